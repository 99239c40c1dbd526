#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "relay/listening_line.h"
#include "tests/support/wait.h"

// Starting the real VekRelay for a test on ports the system picks: the relay
// is asked for port 0 and says which ports it got in its "Listening on" line,
// so no port is guessed free and then taken by someone else.
namespace vek_test {

// What the relay's "Listening on" line says.
struct RelayPorts {
    bool found = false;  // false: no such line (yet)
    QString address;
    quint16 sender = 0;
    quint16 viewer = 0;
    int maxViewers = 0;
    quint16 http = 0;  // 0: off
};

// The first "Listening on" line in text, read as the relay writes it.
inline RelayPorts ParseListeningLine(const QString& text) {
    RelayPorts ports;
    const std::optional<vek::ListeningLine> line = vek::FindListeningLine(text.toStdString());
    if (!line) return ports;
    ports.found = true;
    ports.address = QString::fromStdString(line->address);
    ports.sender = line->senderPort;
    ports.viewer = line->viewerPort;
    ports.maxViewers = line->maxViewers;
    ports.http = line->httpPort;
    return ports;
}

// The relay's arguments for a start on loopback with the system's choice of
// sender, viewer and HTTP port (more arguments follow; an --http-port among
// them wins).
// The environment variable VEK_TEST_RELAY_ARGS adds arguments to every such
// start (a test program run again with "--join start", say).
inline QStringList RelayArgumentsOnFreePorts(const QStringList& more = {}) {
    QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--listen"),
                          QStringLiteral("127.0.0.1"),  QStringLiteral("--sender-port"),
                          QStringLiteral("0"),          QStringLiteral("--viewer-port"),
                          QStringLiteral("0")};
    if (!more.contains(QStringLiteral("--http-port")))
        arguments << QStringLiteral("--http-port") << QStringLiteral("0");
    const QString extra = qEnvironmentVariable("VEK_TEST_RELAY_ARGS");
    return arguments + more + extra.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Starts relayProgram in process with arguments and runs events until the
// relay has written its "Listening on" line (on standard error, or on the
// merged channel). What it wrote by then is appended to output. found is
// false when the relay ended or the time ran out first.
inline RelayPorts StartRelay(QProcess& process, const QString& relayProgram,
                             const QStringList& arguments, QByteArray& output,
                             int limitMs = kWaitLimitMs) {
    process.start(relayProgram, arguments);
    RelayPorts ports;
    if (!process.waitForStarted(limitMs)) return ports;
    const bool merged = process.processChannelMode() == QProcess::MergedChannels;
    WaitFor(
        [&] {
            output += merged ? process.readAll() : process.readAllStandardError();
            ports = ParseListeningLine(QString::fromLocal8Bit(output));
            return ports.found || process.state() == QProcess::NotRunning;
        },
        limitMs);
    return ports;
}

// A loopback TCP port that refuses connections for as long as this lives: a
// socket bound to it that does not listen, so no one else can take it.
class RefusingPort {
public:
    RefusingPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~RefusingPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    // 0 when no port could be had.
    quint16 Port() const { return port_; }

private:
    int fd_ = -1;
    quint16 port_ = 0;
};

}  // namespace vek_test
