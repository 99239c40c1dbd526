#include "camera/relay_client.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QWidget>

#include "common/error_box.h"

namespace vek {
namespace {

// A socket closed by the camera gets this long to hand its queued bytes to
// the network before it is dropped.
constexpr int kLingerMs = 30000;

}  // namespace

CamRelayClient::CamRelayClient(const CamSettings& settings, CamIo& files, int tickMs,
                               QObject* parent)
    : QObject(parent), engine_(*this, files, settings, tickMs), DemoStreamTimer(this) {
    DemoStreamTimer.setObjectName(QStringLiteral("DemoStreamTimer"));
    DemoStreamTimer.setInterval(engine_.TickMs());
    // Never earlier than the interval: a coarse timer may fire up to 5% early,
    // and the upload sends at most one frame a tick.
    DemoStreamTimer.setTimerType(Qt::PreciseTimer);
    connect(&DemoStreamTimer, &QTimer::timeout, this,
            [this] { Guard([this] { engine_.OnUploadTick(); }); });
}

CamRelayClient::~CamRelayClient() {
    DemoStreamTimer.stop();
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
    }
}

void CamRelayClient::Guard(const std::function<void()>& handler) {
    ShowErrorsInBox(errorParent_, handler);
}

void CamRelayClient::Connect(const QString& address, quint16 port) {
    const QString text = address.trimmed();
    if (text.isEmpty()) throw IoError("no relay address");
    Detach();
    socket_ = new QTcpSocket(this);
    socket_->setObjectName(QStringLiteral("RelayClient"));
    socketWasConnected_ = false;
    connect(socket_, &QTcpSocket::connected, this, &CamRelayClient::OnConnected);
    connect(socket_, &QTcpSocket::readyRead, this, &CamRelayClient::OnReadyRead);
    connect(socket_, &QTcpSocket::disconnected, this, &CamRelayClient::OnDisconnected);
    connect(socket_, &QTcpSocket::errorOccurred, this, &CamRelayClient::OnError);
    // A numeric address is connected to at once, as it is; a host name is
    // looked up first (IPv4 and IPv6), and each of its addresses is tried in
    // turn until one takes the connection.
    if (QHostAddress host; host.setAddress(text)) {
        socket_->connectToHost(host, port);
    } else {
        socket_->connectToHost(text, port);
    }
}

bool CamRelayClient::IsConnected() const {
    return socket_ && socket_->state() != QAbstractSocket::UnconnectedState;
}

void CamRelayClient::Send(const QByteArray& bytes) {
    // The socket queues whatever the network does not take at once.
    if (socket_) socket_->write(bytes);
}

void CamRelayClient::Close() {
    Detach();
}

// Lets go of the current socket: its events no longer reach the engine (which
// runs its own disconnect handling), queued bytes still go out, and the
// socket is deleted once it is closed.
void CamRelayClient::Detach() {
    if (!socket_) return;
    QTcpSocket* socket = socket_;
    socket_ = nullptr;
    socket->disconnect(this);
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kLingerMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    socket->disconnectFromHost();
}

void CamRelayClient::StartUploadTimer(int intervalMs) {
    if (DemoStreamTimer.isActive()) return;
    DemoStreamTimer.start(intervalMs);
}

void CamRelayClient::StopUploadTimer() {
    DemoStreamTimer.stop();
}

void CamRelayClient::StatusChanged(const QString& text) {
    emit statusChanged(text);
}

void CamRelayClient::ConnectionEnded(CamCloseReason reason) {
    emit connectionEnded(reason);
}

void CamRelayClient::OnConnected() {
    socketWasConnected_ = true;
    Guard([this] { engine_.OnConnected(); });
}

void CamRelayClient::OnReadyRead() {
    if (!socket_) return;
    const QByteArray bytes = socket_->readAll();
    Guard([this, &bytes] { engine_.OnRelayBytes(bytes); });
}

void CamRelayClient::OnDisconnected() {
    QTcpSocket* socket = socket_;
    socket_ = nullptr;
    if (socket) {
        socket->disconnect(this);
        socket->deleteLater();
    }
    Guard([this] { engine_.OnClosed(); });
}

void CamRelayClient::OnError() {
    if (!socket_) return;
    // A peer that closes the connection is not an error: the closed event
    // follows and runs the disconnect handling.
    if (socket_->error() == QAbstractSocket::RemoteHostClosedError) return;
    if (socket_->error() == QAbstractSocket::HostNotFoundError && !socketWasConnected_) {
        // The name did not resolve: the engine says so in the status line;
        // there is no socket error to show.
        QTcpSocket* socket = socket_;
        socket_ = nullptr;
        socket->disconnect(this);
        socket->deleteLater();
        Guard([this] { engine_.OnRelayNotFound(); });
        return;
    }
    const QString text = socket_->errorString();
    const bool wasConnected = socketWasConnected_;
    ShowErrorBox(text, errorParent_);
    emit socketError(text, wasConnected);
}

}  // namespace vek
