#pragma once

#include <QAbstractHttpServer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "relay/http_port_choice.h"
#include "relay/relay_http_routes.h"

class QTcpSocket;
class RelayHttpListener;
class RelayServer;
class RelayStreams;

// The relay's HTTP port, on the relay's own event loop: Qt's HTTP server
// parses the requests, the routes answer them from the relay's state, and
// this class keeps every client within bounds Qt's server does not set, so
// that slow or silent clients cannot lock honest ones out:
//
// - a request head (or anything sent ahead of a complete request) over
//   8 kB is refused with 431 (413 when the head ended and a body follows)
//   and the connection closed;
// - a request must be complete within 5 s of its first byte;
// - a kept connection with no request under way is closed after 10 s, and
//   any connection with nothing received or sent for 30 s;
// - at most 64 connections are open at once, at most 16 of them from one
//   address: a connection beyond either limit closes the connection that
//   has been idle longest (among those of its address, or among all) to
//   make room, idle meaning that it has neither completed a request nor
//   taken bytes of an answer; the port goes on accepting after an accept
//   error;
// - answers go out one at a time: a request that arrives while the answer
//   before is still queued waits for it (as a few bytes of request, never
//   as a second answer), so a client that does not read holds at most one
//   answer's memory; more than a few such requests close the connection.
//
// Each kind of closing (a slow head, an idle connection, one address's
// limit, the connection limit) is logged once per episode; an episode ends
// when that kind has not happened for 2 s.
//
// Answers are built and queued in one handler and never waited on; nothing
// here changes the relay.
class RelayHttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    static constexpr qint64 kMaxHeadBytes = 8192;
    static constexpr int kIdleCloseMs = 30000;
    // From a request's first byte to its end.
    static constexpr int kHeadTimeoutMs = 5000;
    // A kept connection between requests.
    static constexpr int kKeepAliveIdleMs = 10000;
    static constexpr int kMaxWaitingRequests = 4;
    // HTTP connections open at once, and from one address.
    static constexpr int kMaxConnections = 64;
    static constexpr int kMaxConnectionsPerAddress = 16;
    // A default HTTP port that is taken is tried again this often.
    static constexpr int kListenRetryMs = 5000;
    // An episode of one kind of closing ends when none happened for this long.
    static constexpr uint32_t kEpisodeEndMs = 2000;

    // The HTTP port of a relay of one stream, "main".
    explicit RelayHttpServer(RelayServer& relay, QObject* parent = nullptr);
    // The HTTP port of every stream the relay carries.
    explicit RelayHttpServer(RelayStreams& streams, QObject* parent = nullptr);
    ~RelayHttpServer() override;

    // Listens on address:port (0: a free port). False with the socket
    // layer's text in error when the port cannot be opened.
    bool Listen(const QHostAddress& address, quint16 port, QString& error);
    // Listens as chosen; an HTTP port that is off is no failure. Nor is a
    // port that was not asked for (the default) and cannot be opened: HTTP
    // stays off, the relay's log says why ("HTTP OFF : "), and the port is
    // tried again every few seconds until it opens ("HTTP ON : ").
    bool Start(const QHostAddress& address, const HttpPortChoice& choice, QString& error);
    // The port in use; 0 when off (also while a taken port is tried again).
    quint16 Port() const;
    // A taken default port is being tried again.
    bool Retrying() const { return retry_.isActive(); }
    // Closes the port and every HTTP connection.
    void Shutdown();

    const HttpFigures& Figures() const { return figures_; }
    // How long a connection may stay silent (tests shorten it).
    void SetIdleCloseMs(int ms) { idleCloseMs_ = ms; }
    // The time a request may take from its first byte, and a kept
    // connection may wait for the next request (tests change them).
    void SetHeadTimeoutMs(int ms) { headTimeoutMs_ = ms; }
    void SetKeepAliveIdleMs(int ms) { keepAliveIdleMs_ = ms; }
    // How often a taken default port is tried again (tests shorten it).
    void SetListenRetryMs(int ms) { retry_.setInterval(ms); }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct PendingRequest {
        HttpRequest request;
        bool headOnly = false;
        bool closeAfter = false;
    };
    struct Client {
        QHostAddress address;     // the peer, IPv4 as such
        uint32_t lastActive = 0;  // a byte received or sent
        // Accepted, a request completed or bytes of an answer taken.
        uint32_t lastProgress = 0;
        uint32_t headStarted = 0;  // the first byte of the request being read
        QByteArray head;           // the first bytes of the request being read
        qint64 headBytes = 0;      // how many bytes of it arrived so far
        std::deque<PendingRequest> waiting;
        bool closing = false;
    };
    // The kinds of closing the log tells of, once per episode.
    enum class Closing { HeadTimeout, Idle, AddressLimit, ConnectionLimit, Count };
    struct Episode {
        bool active = false;
        uint32_t last = 0;
    };

    void Accept(qintptr descriptor);
    // Before a connection from address is added: closes the connection idle
    // longest when the address, or the port, is at its limit.
    void MakeRoom(const QHostAddress& address);
    // Closes a connection at once for one of the reasons the log tells of.
    void CloseFor(QTcpSocket* socket, Client& client, Closing why);
    void NoteClosing(Closing why, const QString& detail);
    // Tries a taken default port again.
    void RetryListen();
    void OnBytesArriving(QTcpSocket* socket);
    void OnBytesWritten(QTcpSocket* socket);
    void Refuse(QTcpSocket* socket, Client& client, int status);
    void Answer(QTcpSocket* socket, const PendingRequest& pending);
    void CloseLater(QTcpSocket* socket, Client& client);
    PendingRequest Describe(const QHttpServerRequest& request, const Client& client,
                            QTcpSocket* socket);
    bool IsOwnAddress(const QHostAddress& address);
    // Once a second: closes idle connections, takes a sample for the chart.
    void Tick();

    struct Stream {
        QString name;
        RelayServer* server = nullptr;
    };
    void Setup();
    uint64_t BytesDelivered() const;

    // The first stream: its server lends the clock and the accept-error
    // watch, which are the same for every stream.
    RelayServer& relay_;
    std::vector<Stream> streams_;
    bool configured_ = false;
    std::function<void(const QString&)> log_;
    RelayHttpListener* listener_ = nullptr;
    QHash<QTcpSocket*, Client> clients_;
    QTimer tick_;
    HttpFigures figures_;
    uint64_t bytesAtLastSample_ = 0;
    QList<QHostAddress> ownAddresses_;
    int ticksSinceAddresses_ = 0;
    int idleCloseMs_ = kIdleCloseMs;
    int headTimeoutMs_ = kHeadTimeoutMs;
    int keepAliveIdleMs_ = kKeepAliveIdleMs;
    Episode episodes_[static_cast<int>(Closing::Count)];
    QTimer retry_;
    QHostAddress retryAddress_;
    quint16 retryPort_ = 0;
};

// The status page from the program's resources: one self-contained HTML
// document.
QByteArray StatusPageHtml();
