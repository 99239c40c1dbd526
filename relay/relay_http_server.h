#pragma once

#include <QAbstractHttpServer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <deque>

#include "relay/http_port_choice.h"
#include "relay/relay_http_routes.h"

class QTcpSocket;
class RelayHttpListener;
class RelayServer;

// The relay's HTTP port, on the relay's own event loop: Qt's HTTP server
// parses the requests, the routes answer them from the relay's state, and
// this class keeps every client within bounds Qt's server does not set:
//
// - a request head (or anything sent ahead of a complete request) over
//   8 kB is refused with 431 (413 when the head ended and a body follows)
//   and the connection closed;
// - a connection with nothing received or sent for 30 s is closed;
// - at most 64 connections are open at once (more are closed as they
//   arrive), and the port goes on accepting after an accept error;
// - answers go out one at a time: a request that arrives while the answer
//   before is still queued waits for it (as a few bytes of request, never
//   as a second answer), so a client that does not read holds at most one
//   answer's memory; more than a few such requests close the connection.
//
// Answers are built and queued in one handler and never waited on; nothing
// here changes the relay.
class RelayHttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    static constexpr qint64 kMaxHeadBytes = 8192;
    static constexpr int kIdleCloseMs = 30000;
    static constexpr int kMaxWaitingRequests = 4;
    // HTTP connections open at once; more are closed as they arrive.
    static constexpr int kMaxConnections = 64;

    explicit RelayHttpServer(RelayServer& relay, QObject* parent = nullptr);
    ~RelayHttpServer() override;

    // Listens on address:port (0: a free port). False with the socket
    // layer's text in error when the port cannot be opened.
    bool Listen(const QHostAddress& address, quint16 port, QString& error);
    // Listens as chosen; an HTTP port that is off is no failure.
    bool Start(const QHostAddress& address, const HttpPortChoice& choice, QString& error);
    // The port in use; 0 when off.
    quint16 Port() const;
    // Closes the port and every HTTP connection.
    void Shutdown();

    const HttpFigures& Figures() const { return figures_; }
    // How long a connection may stay silent (tests shorten it).
    void SetIdleCloseMs(int ms) { idleCloseMs_ = ms; }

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
        uint32_t lastActive = 0;
        QByteArray head;       // the first bytes of the request being read
        qint64 headBytes = 0;  // how many bytes of it arrived so far
        std::deque<PendingRequest> waiting;
        bool closing = false;
    };

    void Accept(qintptr descriptor);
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

    RelayServer& relay_;
    RelayHttpListener* listener_ = nullptr;
    QHash<QTcpSocket*, Client> clients_;
    QTimer tick_;
    HttpFigures figures_;
    uint64_t bytesAtLastSample_ = 0;
    QList<QHostAddress> ownAddresses_;
    int ticksSinceAddresses_ = 0;
    int idleCloseMs_ = kIdleCloseMs;
};

// The status page from the program's resources: one self-contained HTML
// document.
QByteArray StatusPageHtml();
