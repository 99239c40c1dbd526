#include "relay/relay_server.h"

#include <QTcpSocket>
#include <QTime>
#include <chrono>
#include <exception>

#include "common/error_box.h"

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// Dotted IPv4 text, also for an IPv4 peer seen through an IPv6 socket.
QString DottedAddress(const QHostAddress& address) {
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    return isIpv4 ? QHostAddress(ipv4).toString() : address.toString();
}

constexpr int kPumpIntervalMs = 1000;
constexpr int kPasswordTimeOutMs = 1000;
// A connection the relay closes gets this long to send what is queued for
// it before it is cut off.
constexpr int kCloseGraceMs = 5000;

}  // namespace

RelayServer::RelayServer(QObject* parent) : QObject(parent), engine_(*this) {
    sendDemoData_.setObjectName(QStringLiteral("SendDemoData"));
    passwordTimeOut_.setObjectName(QStringLiteral("PasswordTimeOut"));
    sendDemoData_.setInterval(kPumpIntervalMs);
    passwordTimeOut_.setInterval(kPasswordTimeOutMs);
    // A coarse timer may fire up to 5% early to share a wake-up with others:
    // passes would then come less than 1,000 ms apart, and a password
    // time-out would end early.
    sendDemoData_.setTimerType(Qt::PreciseTimer);
    passwordTimeOut_.setTimerType(Qt::PreciseTimer);
    connect(&sendDemoData_, &QTimer::timeout, this, [this] { Guard([this] { engine_.SendDemoDataTimer(); }); });
    connect(&passwordTimeOut_, &QTimer::timeout, this,
            [this] { Guard([this] { engine_.PasswordTimeOutTimer(); }); });
    errorHandler_ = [](const QString& text) { vek::ShowErrorBox(text); };
}

RelayServer::~RelayServer() { Shutdown(); }

bool RelayServer::Start(const QHostAddress& address, quint16 senderPort, quint16 viewerPort,
                        QString& error) {
    engine_.StartUp();

    senderPort_ = new RelayPort([this](qintptr d) { Accept(PortKind::Sender, d); }, this);
    senderPort_->setListenBacklogSize(kListenBacklog);
    if (!senderPort_->listen(address, senderPort)) {
        error = senderPort_->errorString();
        failedPort_ = QStringLiteral("sender port %1").arg(senderPort);
        return false;
    }
    viewerPort_ = new RelayPort([this](qintptr d) { Accept(PortKind::Viewer, d); }, this);
    viewerPort_->setListenBacklogSize(kListenBacklog);
    if (!viewerPort_->listen(address, viewerPort)) {
        error = viewerPort_->errorString();
        failedPort_ = QStringLiteral("viewer port %1").arg(viewerPort);
        return false;
    }

    engine_.GoOnline();
    return true;
}

void RelayServer::Shutdown() {
    sendDemoData_.stop();
    passwordTimeOut_.stop();
    if (viewerPort_) viewerPort_->close();
    if (senderPort_) senderPort_->close();
    const QList<ConnectionId> ids = connections_.keys();
    for (ConnectionId id : ids) {
        QTcpSocket* socket = connections_.value(id).socket;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    connections_.clear();
    viewerConnections_ = 0;
}

quint16 RelayServer::SenderPort() const { return senderPort_ ? senderPort_->serverPort() : 0; }
quint16 RelayServer::ViewerPort() const { return viewerPort_ ? viewerPort_->serverPort() : 0; }

void RelayServer::Accept(PortKind kind, qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        Log(QStringLiteral("SOCKET ERROR : ") + socket->errorString());
        delete socket;
#ifdef Q_OS_UNIX
        ::close(static_cast<int>(descriptor));
#endif
        return;
    }
    const ConnectionId id = nextId_++;
    Connection& connection = connections_[id];
    connection.socket = socket;
    connection.kind = kind;
    connection.address = DottedAddress(socket->peerAddress());
    connect(socket, &QTcpSocket::readyRead, this, [this, id] { OnReadyRead(id); });
    connect(socket, &QTcpSocket::disconnected, this, [this, id] { OnDisconnected(id); });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, id] { OnSocketError(id); });

    if (kind == PortKind::Viewer) {
        ++viewerConnections_;
        Guard([this, id] { engine_.DemoServerClientConnect(id); });
    } else {
        Guard([this, id] { engine_.DemoRecieveClientConnect(id); });
        // The sender port serves one connection: one more is closed right
        // after its open event. That includes a connection arriving while
        // the current sender is being closed but has not gone yet: the
        // engine did not adopt it, and left open it would count against the
        // limit and shut out every later sender.
        if (connections_.contains(id) && (OpenSenderConnections() > 1 || engine_.SenderClient != id)) {
            Close(id);
        }
    }
}

int RelayServer::OpenSenderConnections() const {
    int count = 0;
    for (const Connection& connection : connections_) {
        if (connection.kind == PortKind::Sender && !connection.closing) ++count;
    }
    return count;
}

void RelayServer::OnReadyRead(ConnectionId id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    const QByteArray bytes = it->socket->readAll();
    if (it->closing || bytes.isEmpty()) return;
    if (it->kind == PortKind::Viewer) {
        Guard([this, id, &bytes] { engine_.ViewerDataAvailable(id, bytes); });
    } else {
        Guard([this, id, &bytes] { engine_.SenderDataAvailable(id, bytes); });
    }
}

void RelayServer::OnDisconnected(ConnectionId id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    QTcpSocket* socket = it->socket;
    const PortKind kind = it->kind;
    // The handler still sees the peer's address, but no longer an open connection.
    it->closing = true;
    if (kind == PortKind::Viewer) {
        --viewerConnections_;
        Guard([this, id] { engine_.DemoServerClientDisconnect(id); });
    } else {
        Guard([this, id] { engine_.DemoRecieveClientDisconnect(id); });
    }
    connections_.remove(id);
    socket->disconnect(this);
    socket->deleteLater();
}

void RelayServer::OnSocketError(ConnectionId id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    // A peer closing its end is the normal end of a connection, not an error.
    if (it->socket->error() == QAbstractSocket::RemoteHostClosedError) return;
    Log(QStringLiteral("SOCKET ERROR : ") + it->address + QStringLiteral(" : ") +
        it->socket->errorString());
}

void RelayServer::Guard(const std::function<void()>& handler) {
    QString failure;
    ++handlerDepth_;
    try {
        handler();
    } catch (const std::exception& e) {
        failure = QString::fromLocal8Bit(e.what());
        if (failure.isEmpty()) failure = QStringLiteral("Unknown error");
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }
    --handlerDepth_;
    // What the handler sent before it failed is still sent.
    if (handlerDepth_ == 0 && !flushing_) FlushOutbox();
    if (!failure.isEmpty() && errorHandler_) errorHandler_(failure);
}

// ---------------------------------------------------------------- RelayIo

void RelayServer::Send(ConnectionId connection, const QByteArray& bytes) {
    // Inside a handler the bytes wait until it returns: a pump pass only
    // hands out its packets and is over, and the next one starts 1,000 ms
    // after that, however long the network takes to carry them.
    outbox_.push_back({connection, bytes});
    if (handlerDepth_ == 0 && !flushing_) FlushOutbox();
}

void RelayServer::FlushOutbox() {
    // Sends made while this runs are appended and carried out in turn.
    flushing_ = true;
    for (size_t i = 0; i < outbox_.size(); ++i) {
        const ConnectionId connection = outbox_[i].first;
        const QByteArray bytes = std::move(outbox_[i].second);
        SendNow(connection, bytes);
    }
    outbox_.clear();
    flushing_ = false;
}

void RelayServer::SendNow(ConnectionId connection, const QByteArray& bytes) {
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    QTcpSocket* socket = it->socket;
    if (socket->state() != QAbstractSocket::ConnectedState) return;
    QByteArray rest = bytes;
#ifdef Q_OS_UNIX
    // With nothing queued, hand the bytes to the system at once: no copy into
    // the socket's queue and no extra turn of the event loop per viewer. What
    // the system cannot take now is queued behind, in order.
    if (socket->bytesToWrite() == 0) {
        const ssize_t sent = ::send(static_cast<int>(socket->socketDescriptor()), bytes.constData(),
                                    static_cast<size_t>(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent == bytes.size()) return;
        if (sent > 0) rest = bytes.sliced(sent);
        // On a failure the socket meets the same error when it sends, and
        // reports it and closes.
    }
#endif
    if (socket->write(rest) < 0) {
        Log(QStringLiteral("SOCKET ERROR : ") + it->address + QStringLiteral(" : ") +
            socket->errorString());
    }
}

void RelayServer::Close(ConnectionId connection) {
    auto it = connections_.find(connection);
    if (it == connections_.end() || it->closing) return;
    it->closing = true;
    // Never from inside the caller's handler: its closed event would run in
    // the middle of it.
    QMetaObject::invokeMethod(this, [this, connection] { FinishClose(connection); }, Qt::QueuedConnection);
}

void RelayServer::FinishClose(ConnectionId id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    QTcpSocket* socket = it->socket;
    socket->disconnectFromHost();  // sends what is queued, then closes
    if (connections_.contains(id) && socket->state() != QAbstractSocket::UnconnectedState) {
        QTimer::singleShot(kCloseGraceMs, socket, [socket] { socket->abort(); });
    }
}

bool RelayServer::IsOpen(ConnectionId connection) const {
    auto it = connections_.constFind(connection);
    return it != connections_.cend() && it->socket->state() == QAbstractSocket::ConnectedState;
}

QString RelayServer::PeerAddress(ConnectionId connection) const {
    return connections_.value(connection).address;
}

uint32_t RelayServer::TickCount() const {
    // Milliseconds of the monotonic clock (time since boot here), wrapping at 32 bits.
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void RelayServer::StartTimer(RelayTimer timer) {
    (timer == RelayTimer::SendDemoData ? sendDemoData_ : passwordTimeOut_).start();
}

void RelayServer::StopTimer(RelayTimer timer) {
    (timer == RelayTimer::SendDemoData ? sendDemoData_ : passwordTimeOut_).stop();
}

void RelayServer::Log(const QString& text) {
    emit LogLine(QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) + QLatin1Char(' ') + text);
}
