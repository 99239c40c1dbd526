/*
 * Runs the relay without a window, and sets its sender password from standard input. RunHeadless
 * sends error boxes, server errors and status lines to standard error and the log to standard
 * output. When NOTIFY_SOCKET is set, status also goes to the systemd service manager. It starts
 * every stream's ports, then the HTTP port, prints the delay and live-tier notes before the
 * listening lines, and signals readiness. It then runs the event loop until a stop signal's byte
 * on the pipe makes it quit, and shuts down HTTP and then the streams. RunSetPassword reads one
 * line, with echo off at a terminal, and stores its safe form for the first named stream or in the
 * relay's settings.
 */
#include "relay/headless.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTime>
#include <cstdio>
#include <string>

#include "common/error_box.h"
#include "relay/listening_line.h"
#include "relay/relay_http_server.h"
#include "relay/relay_options.h"
#include "relay/relay_server.h"
#include "relay/relay_settings_store.h"
#include "relay/relay_streams.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#endif

#ifdef VEK_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace {

void PrintLine(const QString& line) {
    // Each line is flushed at once, so a reader piping the output sees log lines as they come
    // rather than in buffered blocks.
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void PrintError(const QString& text) {
    const QByteArray bytes = ("VekRelay: " + text).toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// Prefixes the local wall-clock time, so a note "Status: Waiting" prints as "14:03:07 Status:
// Waiting".
QString Stamped(const QString& text) {
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) + QLatin1Char(' ') + text;
}

// Standard output carries the log and nothing else; what the window would show
// besides it (the status line, the ports in use) goes to standard error.
void PrintNote(const QString& text) {
    const QByteArray bytes = Stamped(text).toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// Tells the service manager how the relay is doing, when it runs as a
// systemd service of Type=notify (which sets NOTIFY_SOCKET); otherwise
// nothing is sent.
void NotifyServiceManager(const QString& state) {
#ifdef VEK_HAVE_SYSTEMD
    // The call is skipped when the variable is unset or empty, so outside a notify service nothing
    // is sent.
    if (qEnvironmentVariableIsEmpty("NOTIFY_SOCKET")) return;
    sd_notify(0, state.toUtf8().constData());
#else
    Q_UNUSED(state);
#endif
}

#ifdef Q_OS_UNIX
// SIGTERM and SIGINT are turned into a byte on a pipe that the event loop
// watches, so the program ends from the loop rather than from the handler.
int signalPipe[2] = {-1, -1};

// The handler does nothing but hand a byte to the loop. With the pipe non-blocking, a write to a
// full pipe simply fails, and the bytes already waiting still wake the loop.
void OnStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

bool WatchStopSignals(QCoreApplication& app) {
    if (::pipe(signalPipe) != 0) return false;
    // Close-on-exec keeps the pipe out of child processes. Non-blocking keeps the handler from
    // stalling and lets the drain loop below stop once the pipe is empty.
    for (int fd : signalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte = 0;
        // Drains every byte, so several signals arriving together end in one quit and leftover
        // bytes do not wake the notifier again.
        while (::read(signalPipe[0], &byte, 1) > 0) {
        }
        app.quit();
    });
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A reader of standard output that goes away must not end the relay.
    signal(SIGPIPE, SIG_IGN);
    return true;
}
#endif

}  // namespace

int RunHeadless(const RelayOptions& options, const std::vector<RelayStreamSpec>& specs) {
    QCoreApplication& app = *QCoreApplication::instance();
    // Anything the windowed relay would show in an error box goes to standard error with the
    // "VekRelay: " prefix.
    vek::SetErrorBoxHandler([](const QString&, const QString& text) { PrintError(text); });
#ifdef Q_OS_UNIX
    if (!WatchStopSignals(app)) {
        PrintError(QStringLiteral("cannot watch for stop signals"));
        return 1;
    }
#endif

    RelayStreams streams(options, specs);
    const bool configured = streams.Configured();
    QObject::connect(&streams, &RelayStreams::LogLine, &app, PrintLine);
    for (int i = 0; i < streams.Count(); ++i) {
        RelayServer& server = streams.Server(i);
        // A stream's name goes with what is said of it when there are several.
        const QString of = configured ? QStringLiteral(" of stream ") + streams.Name(i) : QString();
        server.SetErrorHandler([of](const QString& text) {
            PrintError(vek::WithFullStop(of.isEmpty() ? text : text + QLatin1Char(',') + of));
        });
        QObject::connect(&server, &RelayServer::ServerStatus, &app, [of](const QString& text) {
            const QString status =
                of.isEmpty() ? text : text + QStringLiteral(" (") + of.mid(4) + ')';
            PrintNote(QStringLiteral("Status: ") + status);
            NotifyServiceManager(QStringLiteral("STATUS=") + status);
        });
    }

    QString error;
    // Sender and viewer ports of every stream are started first; a failure names the failed port
    // and exits with status 1 before HTTP is tried.
    if (!streams.Start(options.listenAddress, error)) {
        PrintError(QStringLiteral("cannot listen on %1, %2: %3")
                       .arg(options.listenAddress.toString(), streams.FailedPort(), error));
        return 1;
    }
    RelayHttpServer http(streams);
    // An HTTP port given as an option overrides the stored setting.
    const HttpPortChoice httpChoice = options.httpPort.value_or(HttpPortChoice::FromSettings());
    if (!http.Start(options.listenAddress, httpChoice, error)) {
        PrintError(QStringLiteral("cannot listen on %1, HTTP port %2: %3")
                       .arg(options.listenAddress.toString())
                       .arg(httpChoice.port)
                       .arg(error));
        return 1;
    }
    // Before the listening lines, so that whoever reads those finds these.
    for (int i = 0; i < streams.Count(); ++i) {
        const RelayServer& server = streams.Server(i);
        const QString of = configured ? QStringLiteral(", stream ") + streams.Name(i) : QString();
        if (server.Engine().DelaySeconds() > 0) {
            PrintNote(QStringLiteral("Delayed by %1 s").arg(server.Engine().DelaySeconds()) + of);
        }
        if (server.Engine().LiveTierOn()) {
            PrintNote(QStringLiteral("Live viewer port %1 for %2")
                          .arg(server.LiveViewerPort())
                          .arg(server.Engine().LiveAllow().Text()) +
                      of);
        }
    }
    QString listening;
    for (int i = 0; i < streams.Count(); ++i) {
        const RelayServer& server = streams.Server(i);
        vek::ListeningLine line;
        line.address = options.listenAddress.toString().toStdString();
        if (configured) line.stream = streams.Name(i).toStdString();
        line.senderPort = server.SenderPort();
        line.viewerPort = server.ViewerPort();
        line.maxViewers = server.MaxViewers();
        line.httpPort = http.Port();  // 0: off
        // listening keeps only the last stream's line; with one unconfigured stream, that line
        // becomes the status sent to systemd at readiness.
        listening = QString::fromStdString(vek::ListeningLineText(line));
        PrintNote(listening);
    }
    // Every port listens: the service is ready.
    NotifyServiceManager(
        QStringLiteral("READY=1\nSTATUS=") +
        (configured ? QStringLiteral("Listening, %1 streams").arg(streams.Count()) : listening));
    // Blocks until a stop signal's byte makes the loop quit, which makes exec return 0.
    const int status = app.exec();
    // The service manager learns that shutdown has begun before HTTP and then the streams are shut
    // down.
    NotifyServiceManager(QStringLiteral("STOPPING=1"));
    http.Shutdown();
    streams.Shutdown();
    return status;
}

int RunSetPassword(const RelayOptions& options) {
#ifdef Q_OS_UNIX
    // Typed at a terminal: ask, and do not echo.
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved = {};
    if (terminal) {
        std::fputs("New sender password: ", stderr);
        std::fflush(stderr);
        if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        }
    }
#endif
    std::string line;
    bool gotLine = false;
    // Reads up to the first newline or end of input. Any character, even a lone newline, sets
    // gotLine, so an empty line stores an empty password, while input with no character at all
    // changes nothing.
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
        gotLine = true;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
    }
#ifdef Q_OS_UNIX
    // The saved terminal settings are put back, turning echo on again, and the newline the user
    // typed, which was not echoed, is written.
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fputs("\n", stderr);
    }
#endif
    if (!gotLine) {
        PrintError(QStringLiteral("no password on standard input; nothing was changed"));
        return 1;
    }
    // Drops a trailing carriage return from CRLF input, so "secret\r\n" stores "secret".
    if (!line.empty() && line.back() == '\r') line.pop_back();

    const StoredPassword password = StoredPassword::FromClearText(
        QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
    // With --stream NAME, only the first stream given gets the password; the relay-wide setting is
    // left untouched.
    if (!options.streams.empty()) {
        const QString& name = options.streams.front().name;
        SaveStreamPassword(name, password);
        const QByteArray done =
            QStringLiteral("VekRelay: the sender password of stream %1 is stored.\n")
                .arg(name)
                .toLocal8Bit();
        std::fputs(done.constData(), stdout);
        return 0;
    }
    // Loads the whole settings, so only the password changes when they are saved again.
    RelaySettings settings = LoadRelaySettings();
    settings.Password = password;
    SaveRelaySettings(settings);
    std::fputs("VekRelay: the sender password is stored.\n", stdout);
    return 0;
}
