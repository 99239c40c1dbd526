/*
 * Runs the viewer engine without a window and lets standard input steer it. RunHeadlessViewer
 * builds a ViewerClient from the stored settings, sends error boxes and status texts to standard
 * output, and turns the client's connectionFinished signal into the application's exit code. On
 * Unix, a socket notifier on standard input gathers bytes into lines and hands each line to
 * RunViewerControl, which maps it onto one engine call. The error-box handler is installed for the
 * run and unset before returning.
 */
#include "viewer/headless_viewer.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <exception>

#include "common/error_box.h"
#include "common/settings_keys.h"
#include "common/settings_store.h"
#include "viewer/viewer_client.h"

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace vek {
namespace {

// Writes the text as one UTF-8 line and flushes it at once, so a reader on a pipe sees each line
// when it is printed rather than when the buffer fills.
void PrintLine(FILE* stream, const QString& text) {
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
    std::fflush(stream);
}

}  // namespace

bool RunViewerControl(ViewerEngine& engine, const QString& line) {
    // simplified collapses inner runs of whitespace and trims the ends, so "  Next   Frag "
    // matches "next frag".
    const QString command = line.simplified().toLower();
    if (command == QLatin1String("replay")) {
        engine.ReplayLast();
    } else if (command == QLatin1String("previous frag")) {
        engine.PreviousFrag();
    } else if (command == QLatin1String("next frag")) {
        engine.NextFrag();
    } else if (command == QLatin1String("live")) {
        engine.BackToLive();
    } else if (command.startsWith(QLatin1String("move "))) {
        bool ok = false;
        const double seconds = command.mid(5).toDouble(&ok);
        // !(seconds >= 0) also rejects NaN, which fails every comparison, and the upper bound
        // keeps seconds * 1000 well inside int64. Example: "move 12.3456" gives 12345.6 + 0.5 =
        // 12346.1, which truncates to 12346 ms.
        if (!ok || !(seconds >= 0) || seconds > 1e7) return false;
        engine.MoveTo(static_cast<int64_t>(seconds * 1000 + 0.5));
    } else {
        return false;
    }
    return true;
}

int RunHeadlessViewer(const QString& host, uint16_t port, const GameRun& run, int tickMs,
                      int startBufferMs, int behindMs) {
    // With no window, each error box becomes one output line and its title is dropped.
    SetErrorBoxHandler([](const QString&, const QString& text) { PrintLine(stdout, text); });
    SettingsStore settings(settings_keys::kConfigSection);
    ViewerClient client(settings, nullptr, tickMs);
    client.SetGameRun(run);
    ViewerEngine& engine = client.Engine();
    engine.SetViewerPort(port);
    // The relay closing the connection ends the run, but only after the
    // packets already received have been written.
    engine.SetDrainOnClose(true);
    QObject::connect(&client, &ViewerClient::statusChanged,
                     [](const QString& text) { PrintLine(stdout, text); });
    // Exit code: 1 when no connection was ever made, 3 when the engine recorded a drop reason,
    // otherwise 0.
    QObject::connect(&client, &ViewerClient::connectionFinished, [&client, &host, port] {
        int code = 0;
        if (!client.WasConnected()) {
            PrintLine(stderr, QStringLiteral("Could not connect to %1 port %2: %3")
                                  .arg(host)
                                  .arg(port)
                                  .arg(client.LastSocketError()));
            code = 1;
        } else if (!client.Engine().DropReason().isEmpty()) {
            PrintLine(stderr,
                      QStringLiteral("Connection dropped: %1").arg(client.Engine().DropReason()));
            code = 3;
        }
        // Queued, so the exit reaches the event loop after this handler returns, and it still
        // takes effect if connectionFinished fires before exec has started.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
            Qt::QueuedConnection);
    });

#ifdef Q_OS_UNIX
    // Control lines on standard input; its end stops reading.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray typed;
    // A terminal is read only while the program runs in its foreground (a
    // background job reading it would be stopped).
    const auto background = [] {
        // True when standard input is a terminal whose foreground process group is not this
        // process's group.
        return ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) != ::getpgrp();
    };
    if (background()) input.setEnabled(false);
    QObject::connect(&input, &QSocketNotifier::activated, [&input, &typed, &engine, background] {
        if (background()) {
            input.setEnabled(false);
            return;
        }
        char buffer[256];
        // One read per activation, at most 256 bytes; any further input makes the notifier fire
        // again.
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero is end of file and a negative count is a read error; either way the notifier is
        // turned off so it stops firing.
        if (count <= 0) {
            input.setEnabled(false);
            return;
        }
        typed.append(buffer, static_cast<qsizetype>(count));
        // Handles every complete line in the buffer; a trailing piece without a newline waits for
        // the next read.
        for (qsizetype end = typed.indexOf('\n'); end >= 0; end = typed.indexOf('\n')) {
            const QString line = QString::fromUtf8(typed.left(end)).trimmed();
            typed.remove(0, end + 1);
            if (line.isEmpty()) continue;
            // An engine call that throws is reported on standard output, and reading goes on.
            try {
                if (!RunViewerControl(engine, line)) {
                    PrintLine(stderr, QStringLiteral("Unknown command: %1").arg(line));
                }
            } catch (const std::exception& error) {
                PrintLine(stdout, WithFullStop(QString::fromLocal8Bit(error.what())));
            }
        }
        // A line longer than any command is dropped.
        if (typed.size() > 1024) typed.clear();
    });
#endif

    // Stays 1 when start-up throws before exec runs, the same code as a failed connection.
    int code = 1;
    try {
        engine.StartUp(client.StoredSettings(), {});
        // A negative value means the option was not given, so the stored setting applies.
        if (startBufferMs >= 0) engine.SetStartBufferMs(startBufferMs);
        if (behindMs >= 0) engine.SetBehindMs(behindMs);
        engine.Connect(host);
        code = QCoreApplication::exec();
    } catch (const std::exception& error) {
        PrintLine(stderr, WithFullStop(QString::fromLocal8Bit(error.what())));
    }
    // Unsets the handler installed at the start of this run.
    SetErrorBoxHandler({});
    return code;
}

}  // namespace vek
