#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <cerrno>
#include <vector>

#include "test_wait.h"

// A non-blocking socket connecting to 127.0.0.1:port from source (a loopback
// address); -1 when it cannot be made.
inline int ConnectNonBlocking(quint16 port, const char* source = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in from = {};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Plain non-blocking sockets, for tests that open hundreds of connections to
// the relay at once (or from other loopback addresses than 127.0.0.1).
class RawPeers {
public:
    RawPeers() = default;
    RawPeers(const RawPeers&) = delete;
    RawPeers& operator=(const RawPeers&) = delete;
    ~RawPeers() { CloseAll(); }

    // Starts a connection to 127.0.0.1:port from source, without waiting;
    // returns its index, or -1 when no socket could be made.
    int Open(quint16 port, const char* source = "127.0.0.1") {
        const int fd = ConnectNonBlocking(port, source);
        if (fd < 0) return -1;
        peers_.push_back({fd, {}, false});
        return int(peers_.size()) - 1;
    }

    // Takes what has arrived on each open connection and notes closes.
    void Poll() {
        for (Peer& peer : peers_) {
            if (peer.fd < 0 || peer.closed) continue;
            char buffer[65536];
            for (;;) {
                const ssize_t got = ::recv(peer.fd, buffer, sizeof buffer, 0);
                if (got > 0) {
                    peer.received.append(buffer, got);
                    continue;
                }
                if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    peer.closed = true;
                }
                break;
            }
        }
    }

    // Waits until every connection in [first, last) has received at least
    // bytes bytes or has been closed.
    bool WaitSettled(int first, int last, qsizetype bytes, int limitMs = kWaitMs) {
        return WaitFor(
            [&] {
                Poll();
                for (int i = first; i < last; ++i) {
                    if (!peers_[size_t(i)].closed && peers_[size_t(i)].received.size() < bytes)
                        return false;
                }
                return true;
            },
            limitMs);
    }

    bool Send(int index, const QByteArray& bytes) {
        return ::send(peers_[size_t(index)].fd, bytes.constData(), size_t(bytes.size()),
                      MSG_NOSIGNAL) == bytes.size();
    }
    void Close(int index) {
        Peer& peer = peers_[size_t(index)];
        if (peer.fd >= 0) ::close(peer.fd);
        peer.fd = -1;
    }
    void CloseAll() {
        for (size_t i = 0; i < peers_.size(); ++i) Close(int(i));
    }

    int Count() const { return int(peers_.size()); }
    const QByteArray& Received(int index) const { return peers_[size_t(index)].received; }
    bool Closed(int index) const { return peers_[size_t(index)].closed; }

private:
    struct Peer {
        int fd;
        QByteArray received;
        bool closed;
    };
    std::vector<Peer> peers_;
};
