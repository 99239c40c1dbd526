#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

#include "stream_core/frame.h"
#include "test_wait.h"
#include "tests/support/relay_launcher.h"

// The real VekRelay --headless on ports the system picks, with its own
// settings file; its standard output is collected line by line.
class RelayProcess {
public:
    explicit RelayProcess(const QString& settingsPath) : settingsPath_(settingsPath) {}
    ~RelayProcess() { Stop(); }

    // Stores a password through --set-password; returns its exit status.
    int SetPassword(const QByteArray& stdinText) {
        QProcess process;
        process.setProcessEnvironment(Environment());
        process.start(QStringLiteral(VEK_RELAY_PATH), {QStringLiteral("--set-password")});
        process.write(stdinText);
        process.closeWriteChannel();
        if (!process.waitForFinished(kWaitMs)) return -1;
        return process.exitCode();
    }

    // Starts it and waits until its ports listen (the HTTP port on a free
    // port too, unless the arguments choose it). A descriptorLimit above 0
    // is the relay's limit of open descriptors (soft and hard).
    void Start(const QStringList& extraArguments = {}, int descriptorLimit = 0) {
        process_.setProcessEnvironment(Environment());
        if (descriptorLimit > 0) {
            process_.setChildProcessModifier([descriptorLimit] {
                const rlimit limit = {rlim_t(descriptorLimit), rlim_t(descriptorLimit)};
                ::setrlimit(RLIMIT_NOFILE, &limit);
            });
        }
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        QByteArray notes;
        QStringList arguments = vek_test::RelayArgumentsOnFreePorts(extraArguments);
        if (defaultHttpPort) arguments.remove(arguments.indexOf(QStringLiteral("--http-port")), 2);
        // Streams name their own ports.
        if (extraArguments.contains(QStringLiteral("--stream"))) {
            for (const char* option : {"--sender-port", "--viewer-port"}) {
                arguments.remove(arguments.indexOf(QLatin1String(option)), 2);
            }
        }
        const vek_test::RelayPorts ports =
            vek_test::StartRelay(process_, QStringLiteral(VEK_RELAY_PATH), arguments, notes);
        stderr_ += QString::fromLocal8Bit(notes);
        ASSERT_TRUE(ports.found) << "no listening line: " << NoteLines().join('\n').toStdString();
        ASSERT_EQ(ports.address, "127.0.0.1");
        senderPort = ports.sender;
        viewerPort = ports.viewer;
        maxViewers = ports.maxViewers;
        httpPort = ports.http;  // 0: off
    }

    // Ends it with SIGTERM; returns the exit status (-1: did not end cleanly).
    int Stop() {
        if (process_.state() == QProcess::NotRunning) return process_.exitCode();
        process_.terminate();
        if (!process_.waitForFinished(kWaitMs)) {
            process_.kill();
            process_.waitForFinished(kWaitMs);
            return -1;
        }
        if (process_.exitStatus() != QProcess::NormalExit) return -1;
        return process_.exitCode();
    }

    // Ends it with SIGINT; returns the exit status (-1: did not end cleanly).
    int Interrupt() {
        ::kill(static_cast<pid_t>(process_.processId()), SIGINT);
        if (!process_.waitForFinished(kWaitMs) || process_.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        return process_.exitCode();
    }

    qint64 Pid() const { return process_.processId(); }
    // User and system time the relay has used so far, in seconds.
    double CpuSeconds() const {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(Pid()));
        if (!stat.open(QIODevice::ReadOnly)) return -1;
        const QByteArray text = stat.readAll();
        // The fields after the command name, which is in parentheses.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 13) return -1;
        return double(fields[11].toLongLong() + fields[12].toLongLong()) /
               double(::sysconf(_SC_CLK_TCK));
    }
    // Open descriptors of the relay.
    int DescriptorCount() const {
        return int(QDir(QStringLiteral("/proc/%1/fd").arg(Pid()))
                       .entryList(QDir::NoDotAndDotDot | QDir::System)
                       .size());
    }

    QStringList Lines() {
        stdout_ += QString::fromLocal8Bit(process_.readAllStandardOutput());
        QStringList lines = stdout_.split(QLatin1Char('\n'));
        lines.removeLast();  // an unfinished line
        return lines;
    }
    QString Output() { return Lines().join(QLatin1Char('\n')); }
    // Lines on standard error: the status line's changes, the ports in use, errors.
    QStringList NoteLines() {
        stderr_ += QString::fromLocal8Bit(process_.readAllStandardError());
        QStringList lines = stderr_.split(QLatin1Char('\n'));
        lines.removeLast();  // an unfinished line
        return lines;
    }
    // The texts of the notes, without their "hh:mm:ss " time.
    QStringList NoteTexts() {
        QStringList texts;
        for (const QString& line : NoteLines()) texts.append(line.mid(9));
        return texts;
    }
    // The texts of the log lines, without their "hh:mm:ss " time.
    QStringList LogTexts() {
        QStringList texts;
        for (const QString& line : Lines()) texts.append(line.mid(9));
        return texts;
    }
    bool WaitForLog(const QString& text, int count = 1) {
        return WaitFor([&] { return LogTexts().count(text) >= count; });
    }

    quint16 senderPort = 0;
    quint16 viewerPort = 0;
    // Set before Start: more environment for the program.
    QProcessEnvironment extraEnvironment;
    // Set before Start: no --http-port, so the relay takes its default HTTP
    // port (as nothing asked for one).
    bool defaultHttpPort = false;
    int maxViewers = 0;  // as the listening line says
    quint16 httpPort = 0;

private:
    QProcessEnvironment Environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VEKCOMM_SETTINGS"), settingsPath_);
        environment.insert(extraEnvironment);
        return environment;
    }

    QString settingsPath_;
    QProcess process_;
    QString stdout_;
    QString stderr_;
};

// One HTTP/1.0 request on its own connection; the answer whole, head and body.
struct HttpReply {
    int status = 0;
    QByteArray head;
    QByteArray body;
};
inline HttpReply HttpGet(quint16 port, const QByteArray& path, const QByteArray& method = "GET") {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    HttpReply reply;
    if (!WaitFor([&] { return socket.state() == QAbstractSocket::ConnectedState; })) return reply;
    socket.write(method + ' ' + path + " HTTP/1.0\r\n\r\n");
    QByteArray all;
    WaitFor([&] {
        all += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    all += socket.readAll();
    const qsizetype end = all.indexOf("\r\n\r\n");
    if (end < 0) return reply;
    reply.head = all.left(end);
    reply.body = all.mid(end + 4);
    reply.status = all.mid(9, 3).toInt();
    return reply;
}

// A client connection over loopback that collects what it receives.
class Peer {
public:
    // True once the connection was made, also when the relay has closed it
    // again by the time this looks.
    bool Connect(quint16 port) {
        bool connected = false;
        const auto watch =
            QObject::connect(&socket_, &QTcpSocket::connected, [&] { connected = true; });
        socket_.connectToHost(QStringLiteral("127.0.0.1"), port);
        const bool made = WaitFor([&] { return connected; });
        QObject::disconnect(watch);
        return made;
    }
    void Write(const QByteArray& bytes) {
        socket_.write(bytes);
        socket_.flush();
    }
    // Waits until count bytes arrived and takes them.
    QByteArray Take(qsizetype count, int limitMs = kWaitMs) {
        WaitFor(
            [&] {
                buffer_ += socket_.readAll();
                return buffer_.size() >= count;
            },
            limitMs);
        const QByteArray taken = buffer_.left(count);
        buffer_.remove(0, taken.size());
        return taken;
    }
    // Takes one frame (header and body), as a viewer cuts it.
    QByteArray TakeFrame() {
        const QByteArray header = Take(vek::kFrameHeaderSize);
        vek::FrameHeader parsed;
        if (vek::ParseFrameHeader(header.constData(), header.size(), parsed) !=
            vek::HeaderStatus::Valid) {
            return header;
        }
        return header + Take(parsed.BodyLength);
    }
    // True when the relay closed the connection.
    bool WaitClosed(int limitMs = kWaitMs) {
        return WaitFor(
            [&] {
                buffer_ += socket_.readAll();
                return socket_.state() == QAbstractSocket::UnconnectedState;
            },
            limitMs);
    }
    // Lets events run for a while and tells whether nothing arrived.
    bool QuietFor(int ms) {
        WaitFor([] { return false; }, ms);
        buffer_ += socket_.readAll();
        return buffer_.isEmpty();
    }
    QByteArray Pending() const { return buffer_; }
    QTcpSocket& Socket() { return socket_; }

private:
    QTcpSocket socket_;
    QByteArray buffer_;
};
