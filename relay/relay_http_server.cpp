#include "relay/relay_http_server.h"

#include <QDateTime>
#include <QFile>
#include <QHttpServerRequest>
#include <QLoggingCategory>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "common/tick_count.h"
#include "relay/relay_server.h"
#include "relay/relay_streams.h"

// The listening socket: hands each accepted descriptor to the HTTP server,
// which sets the connection up before Qt's server sees it.
class RelayHttpListener : public QTcpServer {
public:
    using Handler = std::function<void(qintptr descriptor)>;
    RelayHttpListener(Handler handler, QObject* parent)
        : QTcpServer(parent), handler_(std::move(handler)) {}
    void Add(QTcpSocket* socket) { addPendingConnection(socket); }

protected:
    void incomingConnection(qintptr descriptor) override { handler_(descriptor); }

private:
    Handler handler_;
};

namespace {

constexpr int kTickMs = 1000;
constexpr int kAddressRefreshTicks = 60;

// The value of a header, found without regard to case ("" when absent).
QByteArray HeaderValue(const QHttpServerRequest& request, const QByteArray& name) {
    for (const auto& [key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return QByteArray();
}

bool HasToken(const QByteArray& list, const QByteArray& token) {
    for (const QByteArray& item : list.split(',')) {
        if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

QByteArray MethodName(QHttpServerRequest::Method method) {
    switch (method) {
        case QHttpServerRequest::Method::Get:
            return "GET";
        case QHttpServerRequest::Method::Head:
            return "HEAD";
        case QHttpServerRequest::Method::Post:
            return "POST";
        case QHttpServerRequest::Method::Put:
            return "PUT";
        case QHttpServerRequest::Method::Delete:
            return "DELETE";
        case QHttpServerRequest::Method::Options:
            return "OPTIONS";
        case QHttpServerRequest::Method::Patch:
            return "PATCH";
        case QHttpServerRequest::Method::Connect:
            return "CONNECT";
        case QHttpServerRequest::Method::Trace:
            return "TRACE";
        default:
            return "UNKNOWN";
    }
}

// Drops what arrived, also what Qt's parser holds of an unfinished request.
void Discard(QTcpSocket* socket) {
    if (!socket->isOpen()) return;
    if (socket->isTransactionStarted()) socket->commitTransaction();
    socket->skip(socket->bytesAvailable());
}

QHostAddress Plain(const QHostAddress& address) {
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    return isIpv4 ? QHostAddress(ipv4) : address;
}

}  // namespace

RelayHttpServer::RelayHttpServer(RelayServer& relay, QObject* parent)
    : QAbstractHttpServer(parent), relay_(relay) {
    streams_.push_back({kMainStreamName, &relay});
    log_ = [&relay](const QString& text) { relay.Log(text); };
    Setup();
}

RelayHttpServer::RelayHttpServer(RelayStreams& streams, QObject* parent)
    : QAbstractHttpServer(parent), relay_(streams.Server(0)), configured_(streams.Configured()) {
    for (int i = 0; i < streams.Count(); ++i)
        streams_.push_back({streams.Name(i), &streams.Server(i)});
    // The HTTP port's lines are the relay's, not one stream's.
    log_ = [&streams](const QString& text) { streams.Log(text); };
    Setup();
}

uint64_t RelayHttpServer::BytesDelivered() const {
    uint64_t bytes = 0;
    for (const Stream& stream : streams_)
        bytes += stream.server->Engine().Counters().BytesDelivered;
    return bytes;
}

void RelayHttpServer::Setup() {
    // Qt's server warns on standard error about requests it does not
    // handle itself (WebSocket upgrades); clients must not be able to fill
    // the relay's output with them.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver*.warning=false"));
    figures_.startedAt = QDateTime::currentDateTimeUtc();
    figures_.statusPage = StatusPageHtml();
    tick_.setInterval(kTickMs);
    connect(&tick_, &QTimer::timeout, this, &RelayHttpServer::Tick);
    retry_.setInterval(kListenRetryMs);
    connect(&retry_, &QTimer::timeout, this, &RelayHttpServer::RetryListen);
}

RelayHttpServer::~RelayHttpServer() {
    Shutdown();
}

bool RelayHttpServer::Listen(const QHostAddress& address, quint16 port, QString& error) {
    listener_ = new RelayHttpListener([this](qintptr descriptor) { Accept(descriptor); }, this);
    // A burst of connections waits for the limits to sort it out rather than
    // being dropped by the system, honest ones with it.
    listener_->setListenBacklogSize(RelayServer::kListenBacklog);
    if (!listener_->listen(address, port)) {
        error = listener_->errorString();
        delete listener_;
        listener_ = nullptr;
        return false;
    }
    bind(listener_);
    relay_.WatchAcceptErrors(listener_, [this](qintptr descriptor) { Accept(descriptor); });
    ownAddresses_ = QNetworkInterface::allAddresses();
    bytesAtLastSample_ = BytesDelivered();
    // HTTP followers are offered entry frames from now on.
    for (const Stream& stream : streams_) stream.server->Engine().OfferHttpEntries();
    tick_.start();
    return true;
}

bool RelayHttpServer::Start(const QHostAddress& address, const HttpPortChoice& choice,
                            QString& error) {
    if (!choice.enabled || Listen(address, choice.port, error)) return true;
    if (choice.asked) return false;
    // The default port: the relay serves its sender and viewers without
    // HTTP, and takes the port once it is free.
    log_(QStringLiteral("HTTP OFF : cannot listen on HTTP port %1: %2 (trying again every %3 s)")
             .arg(choice.port)
             .arg(error)
             .arg(retry_.interval() / 1000.0));
    retryAddress_ = address;
    retryPort_ = choice.port;
    retry_.start();
    return true;
}

void RelayHttpServer::RetryListen() {
    QString error;
    if (listener_ || !Listen(retryAddress_, retryPort_, error)) return;
    retry_.stop();
    log_(QStringLiteral("HTTP ON : listening on HTTP port %1").arg(retryPort_));
}

quint16 RelayHttpServer::Port() const {
    return listener_ ? listener_->serverPort() : 0;
}

void RelayHttpServer::Shutdown() {
    tick_.stop();
    retry_.stop();
    if (listener_) listener_->close();
    const QList<QTcpSocket*> sockets = clients_.keys();
    clients_.clear();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
    }
    figures_.connectionsOpen = 0;
}

void RelayHttpServer::Accept(qintptr descriptor) {
    auto* socket = new QTcpSocket(listener_);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    const QHostAddress address = Plain(socket->peerAddress());
    // Within the descriptors the relay keeps for them, and within one
    // address's share: the connection idle longest makes room.
    MakeRoom(address);
    // What is not yet taken from the socket stays with the system, so a
    // client cannot make the relay buffer more than one request head.
    socket->setReadBufferSize(kMaxHeadBytes + 1);
    Client& client = clients_[socket];
    client.address = address;
    client.lastActive = relay_.TickCount();
    client.lastProgress = client.lastActive;
    ++figures_.connectionsAccepted;
    figures_.connectionsOpen = static_cast<int>(clients_.size());
    // Connected before Qt's server connects its own reader, so this sees
    // every byte before the parser does.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnBytesArriving(socket); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { OnBytesWritten(socket); });
    connect(socket, &QObject::destroyed, this, [this, socket] {
        clients_.remove(socket);
        figures_.connectionsOpen = static_cast<int>(clients_.size());
    });
    listener_->Add(socket);
}

void RelayHttpServer::MakeRoom(const QHostAddress& address) {
    const uint32_t now = relay_.TickCount();
    int open = 0;
    int ofAddress = 0;
    QTcpSocket* idlest = nullptr;
    QTcpSocket* idlestOfAddress = nullptr;
    uint32_t idlestFor = 0;
    uint32_t idlestOfAddressFor = 0;
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->closing) continue;
        ++open;
        const uint32_t idleFor = vek::TicksSince(now, it->lastProgress);
        if (!idlest || idleFor > idlestFor) {
            idlest = it.key();
            idlestFor = idleFor;
        }
        if (it->address == address) {
            ++ofAddress;
            if (!idlestOfAddress || idleFor > idlestOfAddressFor) {
                idlestOfAddress = it.key();
                idlestOfAddressFor = idleFor;
            }
        }
    }
    if (ofAddress >= kMaxConnectionsPerAddress) {
        CloseFor(idlestOfAddress, clients_[idlestOfAddress], Closing::AddressLimit);
    } else if (open >= kMaxConnections) {
        CloseFor(idlest, clients_[idlest], Closing::ConnectionLimit);
    }
}

void RelayHttpServer::CloseFor(QTcpSocket* socket, Client& client, Closing why) {
    NoteClosing(why, why == Closing::ConnectionLimit ? QString::number(kMaxConnections)
                                                     : client.address.toString());
    client.closing = true;
    client.waiting.clear();
    // Never called from the connection's own handler: closed at once, and
    // Qt's server releases it (or the tick does, see Tick).
    socket->abort();
}

void RelayHttpServer::NoteClosing(Closing why, const QString& detail) {
    Episode& episode = episodes_[static_cast<int>(why)];
    const uint32_t now = relay_.TickCount();
    const bool starts = !episode.active || vek::TicksSince(now, episode.last) >= kEpisodeEndMs;
    episode.active = true;
    episode.last = now;
    if (!starts) return;
    switch (why) {
        case Closing::HeadTimeout:
            log_(QStringLiteral("HTTP HEAD TIMEOUT : ") + detail);
            break;
        case Closing::Idle:
            log_(QStringLiteral("HTTP IDLE TIMEOUT : ") + detail);
            break;
        case Closing::AddressLimit:
            log_(QStringLiteral("HTTP ADDRESS LIMIT REACHED : ") + detail);
            break;
        case Closing::ConnectionLimit:
        case Closing::Count:
            log_(QStringLiteral("HTTP CONNECTION LIMIT REACHED : ") + detail);
            break;
    }
}

void RelayHttpServer::OnBytesArriving(QTcpSocket* socket) {
    auto it = clients_.find(socket);
    if (it == clients_.end()) return;
    Client& client = *it;
    if (client.closing) {
        // Nothing more is read from a connection being closed.
        Discard(socket);
        return;
    }
    client.lastActive = relay_.TickCount();
    // Qt's parser holds an unfinished request in a read transaction; a
    // socket outside one starts with a new request.
    const qint64 available = socket->bytesAvailable();
    if (!socket->isTransactionStarted()) {
        client.head.clear();
        client.headBytes = 0;
        client.headStarted = client.lastActive;
    }
    client.headBytes += available;
    if (client.head.size() <= kMaxHeadBytes) {
        client.head +=
            socket->peek(std::min<qint64>(available, kMaxHeadBytes + 1 - client.head.size()));
    }
    if (client.headBytes > kMaxHeadBytes) {
        Refuse(socket, client, client.head.contains("\r\n\r\n") ? 413 : 431);
    }
}

void RelayHttpServer::OnBytesWritten(QTcpSocket* socket) {
    auto it = clients_.find(socket);
    if (it == clients_.end()) return;
    it->lastActive = relay_.TickCount();
    it->lastProgress = it->lastActive;
    if (socket->bytesToWrite() > 0 || it->waiting.empty() || it->closing) return;
    const PendingRequest next = std::move(it->waiting.front());
    it->waiting.pop_front();
    Answer(socket, next);
}

bool RelayHttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    auto it = clients_.find(socket);
    if (it == clients_.end() || it->closing) return true;
    Client& client = *it;
    client.lastProgress = relay_.TickCount();
    // Bytes after this request begin the next one.
    client.headStarted = client.lastProgress;
    PendingRequest pending = Describe(request, client, socket);
    if (socket->bytesToWrite() > 0 || !client.waiting.empty()) {
        // The answer before is still queued: this one waits for it.
        if (static_cast<int>(client.waiting.size()) >= kMaxWaitingRequests) {
            client.closing = true;
            client.waiting.clear();
            QMetaObject::invokeMethod(socket, &QTcpSocket::abort, Qt::QueuedConnection);
            return true;
        }
        client.waiting.push_back(std::move(pending));
        return true;
    }
    Answer(socket, pending);
    return true;
}

void RelayHttpServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
    // Every request is answered in handleRequest; this is never reached.
    if (socket) socket->abort();
}

RelayHttpServer::PendingRequest RelayHttpServer::Describe(const QHttpServerRequest& request,
                                                          const Client& client,
                                                          QTcpSocket* socket) {
    PendingRequest pending;
    pending.request.method = MethodName(request.method());
    pending.request.path = request.url().path();
    pending.request.ifNoneMatch = HeaderValue(request, "If-None-Match");
    // A request a proxy forwarded may come from anywhere, even when the
    // proxy runs on this machine.
    const bool forwarded = !HeaderValue(request, "X-Forwarded-For").isEmpty() ||
                           !HeaderValue(request, "Forwarded").isEmpty() ||
                           !HeaderValue(request, "X-Real-IP").isEmpty() ||
                           !HeaderValue(request, "Via").isEmpty();
    pending.request.fromOwnMachine = !forwarded && IsOwnAddress(socket->peerAddress());
    pending.headOnly = request.method() == QHttpServerRequest::Method::Head;
    // HTTP/1.0 closes after each answer unless it asks to keep the connection.
    const qsizetype lineEnd = client.head.indexOf("\r\n");
    const bool http10 = lineEnd > 0 && client.head.left(lineEnd).endsWith("HTTP/1.0");
    const QByteArray connection = HeaderValue(request, "Connection");
    pending.closeAfter =
        HasToken(connection, "close") || (http10 && !HasToken(connection, "keep-alive"));
    return pending;
}

void RelayHttpServer::Answer(QTcpSocket* socket, const PendingRequest& pending) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The request counts itself among those served.
    ++figures_.requestsServed;
    std::vector<HttpStreamView> views;
    views.reserve(streams_.size());
    for (const Stream& stream : streams_) {
        views.push_back(
            {stream.name, &stream.server->Engine(), stream.server, stream.server->ViewerPort()});
    }
    const HttpAnswer answer =
        AnswerRelayRequest(pending.request, views, configured_, figures_, now);
    const QByteArray bytes = HttpResponseBytes(answer, pending.headOnly, pending.closeAfter, now);
    ++figures_.answers[{answer.route, answer.status}];
    figures_.responseBytes += static_cast<uint64_t>(bytes.size());
    socket->write(bytes);
    if (pending.closeAfter) {
        auto it = clients_.find(socket);
        if (it != clients_.end()) CloseLater(socket, *it);
    }
}

void RelayHttpServer::Refuse(QTcpSocket* socket, Client& client, int status) {
    client.closing = true;
    client.waiting.clear();
    // What arrived is dropped before Qt's parser sees it.
    Discard(socket);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    ++figures_.requestsServed;
    const HttpAnswer answer = HttpErrorAnswer(status);
    const QByteArray bytes = HttpResponseBytes(answer, false, true, now);
    ++figures_.answers[{answer.route, answer.status}];
    figures_.responseBytes += static_cast<uint64_t>(bytes.size());
    // The client may still be sending; only what is queued goes out before the close.
    if (socket->bytesToWrite() == 0) socket->write(bytes);
    socket->disconnectFromHost();
}

void RelayHttpServer::CloseLater(QTcpSocket* socket, Client& client) {
    client.closing = true;
    client.waiting.clear();
    // Sends what is queued, then closes; never inside Qt's own handler.
    QMetaObject::invokeMethod(socket, &QTcpSocket::disconnectFromHost, Qt::QueuedConnection);
}

bool RelayHttpServer::IsOwnAddress(const QHostAddress& address) {
    const QHostAddress plain = Plain(address);
    if (plain.isLoopback()) return true;
    for (const QHostAddress& own : ownAddresses_) {
        if (Plain(own).isEqual(plain)) return true;
    }
    return false;
}

void RelayHttpServer::Tick() {
    const uint32_t now = relay_.TickCount();
    std::vector<std::pair<QTcpSocket*, Closing>> closing;
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        QTcpSocket* socket = it.key();
        if (it->closing) {
            // Closed, and not released by Qt's server (it may have let go of
            // a connection whose request it could not parse).
            if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
            continue;
        }
        // Bytes of a request not complete yet, held by Qt's parser or not
        // read by it yet.
        const bool inRequest = socket->isTransactionStarted() || socket->bytesAvailable() > 0;
        const bool answering = socket->bytesToWrite() > 0 || !it->waiting.empty();
        if (inRequest &&
            vek::TicksSince(now, it->headStarted) >= static_cast<uint32_t>(headTimeoutMs_)) {
            closing.emplace_back(socket, Closing::HeadTimeout);
        } else if (vek::TicksSince(now, it->lastActive) >= static_cast<uint32_t>(idleCloseMs_) ||
                   (!inRequest && !answering &&
                    vek::TicksSince(now, it->lastProgress) >=
                        static_cast<uint32_t>(keepAliveIdleMs_))) {
            closing.emplace_back(socket, Closing::Idle);
        }
    }
    // Closed after the walk: Qt's server releases each once it is closed.
    for (const auto& [socket, why] : closing) {
        auto it = clients_.find(socket);
        if (it != clients_.end()) CloseFor(socket, *it, why);
    }

    const uint64_t bytes = BytesDelivered() + figures_.responseBytes;
    HttpHistorySample sample;
    for (const Stream& stream : streams_) sample.viewers += stream.server->ViewerConnectionCount();
    sample.bytesPerSecond = bytes - bytesAtLastSample_;
    bytesAtLastSample_ = bytes;
    figures_.history.push_back(sample);
    while (figures_.history.size() > static_cast<size_t>(HttpFigures::kHistorySamples)) {
        figures_.history.pop_front();
    }

    if (++ticksSinceAddresses_ >= kAddressRefreshTicks) {
        ticksSinceAddresses_ = 0;
        ownAddresses_ = QNetworkInterface::allAddresses();
    }
}

QByteArray StatusPageHtml() {
    static const QByteArray page = [] {
        QFile file(QStringLiteral(":/relay/status_page.html"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    return page;
}
