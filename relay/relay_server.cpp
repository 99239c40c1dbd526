#include "relay/relay_server.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTime>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

#include "common/handler_guard.h"
#include "common/tick_count.h"
#include "relay/relay_settings_store.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace {

// Dotted IPv4 text, also for an IPv4 peer seen through an IPv6 socket.
QString DottedAddress(const QHostAddress& address) {
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    return isIpv4 ? QHostAddress(ipv4).toString() : address.toString();
}

// A connection the relay closes gets this long to send what is queued for
// it before it is cut off.
constexpr int kCloseGraceMs = 5000;
// Connections taken from one port in one go while recovering from an
// accept error, so other events are not held up behind a flood.
constexpr int kAcceptsPerTurn = 1000;
// Sender-port connections open at once (authorising, streaming, being
// closed); more are closed as they are accepted.
constexpr int kMaxSenderConnections = 32;
// One password check per this many times its cost: a fifth of one core.
constexpr double kPasswordCheckShare = 5.0;
// Accept errors and refused viewers end their episode after this long
// without another.
constexpr uint32_t kEpisodeEndMs = 1000;

// Thread CPU time one password check takes on this machine, in milliseconds.
double MeasurePasswordCheckMs() {
    const StoredPassword sample = StoredPassword::FromClearText(QStringLiteral("sample"));
#ifdef Q_OS_UNIX
    // The CPU time of this thread, so a busy machine does not inflate it.
    timespec before = {};
    timespec after = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    [[maybe_unused]] const bool matched = sample.Matches("sampl!");
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    return double(after.tv_sec - before.tv_sec) * 1000.0 +
           double(after.tv_nsec - before.tv_nsec) / 1e6;
#else
    QElapsedTimer timer;
    timer.start();
    [[maybe_unused]] const bool matched = sample.Matches("sampl!");
    return double(timer.nsecsElapsed()) / 1e6;
#endif
}

#ifdef Q_OS_UNIX
int OpenSpareDescriptor() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}
#endif

// Closes an accepted connection that is not kept.
void CloseDescriptor(qintptr descriptor) {
#ifdef Q_OS_UNIX
    ::close(static_cast<int>(descriptor));
#else
    QTcpSocket socket;
    if (socket.setSocketDescriptor(descriptor)) socket.abort();
#endif
}

}  // namespace

RelayServer::RelayServer(QObject* parent) : QObject(parent), engine_(*this) {
    // Demo identifiers start at the wall clock's milliseconds, so a relay
    // started again never names a demo as an earlier run did: a cache that
    // kept frames of that run never serves them for a new demo.
    engine_.SetFirstDemoId(static_cast<uint64_t>(QDateTime::currentMSecsSinceEpoch()));
    sendDemoData_.setObjectName(QStringLiteral("SendDemoData"));
    passwordTimeOut_.setObjectName(QStringLiteral("PasswordTimeOut"));
    // Until the engine starts them with the intervals it keeps (the pump
    // with this run's tick).
    sendDemoData_.setInterval(static_cast<int>(engine_.PumpIntervalMs()));
    passwordTimeOut_.setInterval(static_cast<int>(vek::RelayEngine::kPasswordTimeOutMs));
    // A coarse timer may fire up to 5% early to share a wake-up with others:
    // passes would then come less than a tick apart, and a password time-out
    // would end early.
    sendDemoData_.setTimerType(Qt::PreciseTimer);
    passwordTimeOut_.setTimerType(Qt::PreciseTimer);
    // The engine starts each run itself (the pump at the end of a pass).
    sendDemoData_.setSingleShot(true);
    passwordTimeOut_.setSingleShot(true);
    connect(&sendDemoData_, &QTimer::timeout, this, [this] { Guard([this] { engine_.Pump(); }); });
    connect(&passwordTimeOut_, &QTimer::timeout, this,
            [this] { Guard([this] { engine_.OnPasswordTimer(); }); });
    // Without a handler of its owner's, an escaped error goes to the log.
    errorHandler_ = [this](const QString& text) { Log(QStringLiteral("ERROR : ") + text); };
    acceptRetry_.setSingleShot(true);
    acceptRetry_.setInterval(kAcceptRetryMs);
    connect(&acceptRetry_, &QTimer::timeout, this, &RelayServer::ResumeAccepting);
}

RelayServer::~RelayServer() {
    Shutdown();
}

bool RelayServer::Start(const QHostAddress& address, quint16 senderPort, quint16 viewerPort,
                        QString& error) {
    bool plainPasswordFound = false;
    RelaySettings settings = LoadRelaySettings(&plainPasswordFound);
    // A clear-text password from an older store is written back in the safe form.
    if (plainPasswordFound) SaveRelaySettings(settings);
    if (!stream_.isEmpty()) {
        settings = LoadStreamSettings(stream_, &plainPasswordFound);
        if (plainPasswordFound) SaveStreamPassword(stream_, settings.Password);
    }
    if (game_) {
        settings.QuakeServer =
            *game_ == '2' ? RelaySettings::kQuake2Server : RelaySettings::kQuake3Server;
    }
    if (joinOption_) settings.Join = *joinOption_;
    if (delayOption_) settings.Delay = *delayOption_;
    if (liveViewerPortOption_) settings.LiveViewerPort = *liveViewerPortOption_;
    if (liveAllowOption_) settings.LiveAllow = *liveAllowOption_;
    // --tick-ms wins for this run; the setting is left as it is.
    if (tickMsOption_ > 0) settings.TickMs = tickMsOption_;
    handed_ = settings;
    engine_.StartUp(settings);
    // Password checks may take about a fifth of one core, whatever the
    // rate of attempts: after a check, the next waits four times its cost.
    engine_.SetPasswordCheckSpacingMs(
        static_cast<uint32_t>(std::ceil(MeasurePasswordCheckMs() * kPasswordCheckShare)));
    const int room = DescriptorRoom();
    const int requested = maxViewersOption_ > 0 ? maxViewersOption_ : settings.MaxViewers;
    maxViewers_ = requested > 0 ? std::min(requested, room) : room;
#ifdef Q_OS_UNIX
    if (spareDescriptor_ < 0) spareDescriptor_ = OpenSpareDescriptor();
#endif

    senderPort_ = new RelayPort([this](qintptr d) { Accept(PortKind::Sender, d); }, this);
    senderPort_->setListenBacklogSize(kListenBacklog);
    WatchAcceptErrors(senderPort_, [this](qintptr d) { Accept(PortKind::Sender, d); });
    if (!senderPort_->listen(address, senderPort)) {
        error = senderPort_->errorString();
        failedPort_ = QStringLiteral("sender port %1").arg(senderPort);
        return false;
    }
    viewerPort_ = new RelayPort([this](qintptr d) { Accept(PortKind::Viewer, d); }, this);
    viewerPort_->setListenBacklogSize(kListenBacklog);
    WatchAcceptErrors(viewerPort_, [this](qintptr d) { Accept(PortKind::Viewer, d); });
    if (!viewerPort_->listen(address, viewerPort)) {
        error = viewerPort_->errorString();
        failedPort_ = QStringLiteral("viewer port %1").arg(viewerPort);
        return false;
    }
    if (settings.LiveViewerPort >= 0) {
        liveViewerPort_ =
            new RelayPort([this](qintptr d) { Accept(PortKind::LiveViewer, d); }, this);
        liveViewerPort_->setListenBacklogSize(kListenBacklog);
        WatchAcceptErrors(liveViewerPort_, [this](qintptr d) { Accept(PortKind::LiveViewer, d); });
        if (!liveViewerPort_->listen(address, static_cast<quint16>(settings.LiveViewerPort))) {
            error = liveViewerPort_->errorString();
            failedPort_ = QStringLiteral("live viewer port %1").arg(settings.LiveViewerPort);
            return false;
        }
    }

    engine_.GoOnline();
    return true;
}

void RelayServer::Shutdown() {
    sendDemoData_.stop();
    passwordTimeOut_.stop();
    acceptRetry_.stop();
#ifdef Q_OS_UNIX
    if (spareDescriptor_ >= 0) ::close(spareDescriptor_);
    spareDescriptor_ = -1;
#endif
    if (liveViewerPort_) liveViewerPort_->close();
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
    *viewerTotal_ -= viewerConnections_;
    viewerConnections_ = 0;
    liveViewerConnections_ = 0;
    senderConnections_ = 0;
}

quint16 RelayServer::SenderPort() const {
    return senderPort_ ? senderPort_->serverPort() : 0;
}
quint16 RelayServer::ViewerPort() const {
    return viewerPort_ ? viewerPort_->serverPort() : 0;
}
quint16 RelayServer::LiveViewerPort() const {
    return liveViewerPort_ ? liveViewerPort_->serverPort() : 0;
}

int RelayServer::DescriptorRoom() {
#ifdef Q_OS_UNIX
    rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<int>::max();
    }
    const rlim_t reserve = std::min<rlim_t>(kReservedDescriptors, limit.rlim_cur / 2);
    return static_cast<int>(
        std::min<rlim_t>(limit.rlim_cur - reserve, std::numeric_limits<int>::max()));
#else
    return std::numeric_limits<int>::max();
#endif
}

void RelayServer::Accept(PortKind kind, qintptr descriptor) {
    const uint32_t now = TickCount();
    if (acceptFailing_ && vek::TicksSince(now, lastAcceptError_) >= kEpisodeEndMs)
        acceptFailing_ = false;
    if (kind == PortKind::Sender && senderConnections_ >= kMaxSenderConnections) {
        // The engine takes only a few; more than this many at once would
        // only use up descriptors before they are closed.
        CloseDescriptor(descriptor);
        return;
    }
    if (kind == PortKind::Viewer) {
        if (*viewerTotal_ >= maxViewers_) {
            // Beyond the limit: closed at once, before the engine hears of it.
            CloseDescriptor(descriptor);
            lastViewerRefused_ = now;
            if (!viewerLimitReached_) {
                viewerLimitReached_ = true;
                Log(QStringLiteral("VIEWER LIMIT REACHED : %1").arg(maxViewers_));
            }
            return;
        }
        if (viewerLimitReached_ && vek::TicksSince(now, lastViewerRefused_) >= kEpisodeEndMs)
            viewerLimitReached_ = false;
    }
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
        ++*viewerTotal_;
        Guard([this, id] { engine_.OnViewerConnected(id); });
    } else if (kind == PortKind::LiveViewer) {
        // The engine closes at once an address it does not serve there.
        ++liveViewerConnections_;
        Guard([this, id] { engine_.OnLiveViewerConnected(id); });
    } else {
        // The engine closes at once what it does not adopt.
        ++senderConnections_;
        Guard([this, id] { engine_.OnSenderConnected(id); });
    }
}

void RelayServer::WatchAcceptErrors(QTcpServer* port, std::function<void(qintptr)> take) {
    watchedPorts_.append(port);
    connect(port, &QTcpServer::acceptError, this,
            [this, port, take = std::move(take)] { OnAcceptError(port, take); });
}

void RelayServer::OnAcceptError(QTcpServer* port, const std::function<void(qintptr)>& take) {
    // QTcpServer has paused the port: it is resumed here, at once when the
    // waiting connections could be dealt with, otherwise a little later.
#ifdef Q_OS_UNIX
    const qintptr listener = port->socketDescriptor();
    for (int turn = 0; turn < kAcceptsPerTurn; ++turn) {
        const int descriptor =
            ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            take(descriptor);
            continue;
        }
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK) break;
        // A connection that was reset before it was taken: the next one.
        if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
        NoteAcceptError(QString::fromLocal8Bit(std::strerror(error)));
        // Out of descriptors: the excess connections are closed at once, so
        // they neither wait in the queue nor wake the relay again and again.
        if ((error == EMFILE || error == ENFILE) && ShedWaitingConnections(listener)) break;
        acceptRetry_.start();
        return;
    }
    port->resumeAccepting();
#else
    Q_UNUSED(take);
    NoteAcceptError(port->errorString());
    acceptRetry_.start();
#endif
}

void RelayServer::NoteAcceptError(const QString& text) {
    lastAcceptError_ = TickCount();
    if (acceptFailing_) return;
    acceptFailing_ = true;
    Log(QStringLiteral("ACCEPT ERROR : ") + text);
}

bool RelayServer::ShedWaitingConnections(qintptr listener) {
#ifdef Q_OS_UNIX
    if (spareDescriptor_ < 0) spareDescriptor_ = OpenSpareDescriptor();
    if (spareDescriptor_ < 0) return false;
    ::close(spareDescriptor_);
    spareDescriptor_ = -1;
    bool shed = true;
    for (int turn = 0; turn < kAcceptsPerTurn; ++turn) {
        const int descriptor =
            ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor >= 0) {
            ::close(descriptor);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        shed = errno == EAGAIN || errno == EWOULDBLOCK;
        break;
    }
    spareDescriptor_ = OpenSpareDescriptor();
    return shed && spareDescriptor_ >= 0;
#else
    Q_UNUSED(listener);
    return false;
#endif
}

void RelayServer::ResumeAccepting() {
    for (const QPointer<QTcpServer>& port : watchedPorts_) {
        if (port) port->resumeAccepting();
    }
}

void RelayServer::OnReadyRead(ConnectionId id) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    const QByteArray bytes = it->socket->readAll();
    if (it->closing || bytes.isEmpty()) return;
    if (it->kind == PortKind::Viewer) {
        Guard([this, id, &bytes] { engine_.OnViewerBytes(id, bytes); });
    } else if (it->kind == PortKind::LiveViewer) {
        Guard([this, id, &bytes] { engine_.OnLiveViewerBytes(id, bytes); });
    } else {
        Guard([this, id, &bytes] { engine_.OnSenderBytes(id, bytes); });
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
        --*viewerTotal_;
        Guard([this, id] { engine_.OnViewerDisconnected(id); });
    } else if (kind == PortKind::LiveViewer) {
        --liveViewerConnections_;
        Guard([this, id] { engine_.OnLiveViewerDisconnected(id); });
    } else {
        --senderConnections_;
        Guard([this, id] { engine_.OnSenderDisconnected(id); });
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
    vek::GuardHandler(handler, [&failure](const QString& text) { failure = text; });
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
    QMetaObject::invokeMethod(
        this, [this, connection] { FinishClose(connection); }, Qt::QueuedConnection);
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
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

void RelayServer::StartTimer(RelayTimer timer, uint32_t intervalMs) {
    (timer == RelayTimer::SendDemoData ? sendDemoData_ : passwordTimeOut_).start(int(intervalMs));
}

void RelayServer::StopTimer(RelayTimer timer) {
    (timer == RelayTimer::SendDemoData ? sendDemoData_ : passwordTimeOut_).stop();
}

void RelayServer::SaveSettings(const RelaySettings& settings) {
    if (stream_.isEmpty()) {
        SaveRelaySettings(settings);
        return;
    }
    // A stream keeps its own password and game type once they are changed
    // for it; until then it goes on taking the "Relay" section's.
    if (settings.Password.DigestHex() != handed_.Password.DigestHex() ||
        settings.Password.SaltHex() != handed_.Password.SaltHex()) {
        SaveStreamPassword(stream_, settings.Password);
    }
    if (settings.QuakeServer != handed_.QuakeServer)
        SaveStreamQuakeServer(stream_, settings.QuakeServer);
    if (settings.StartMiniMized != handed_.StartMiniMized) {
        RelaySettings relay = LoadRelaySettings();
        relay.StartMiniMized = settings.StartMiniMized;
        SaveRelaySettings(relay);
    }
    handed_.Password = settings.Password;
    handed_.QuakeServer = settings.QuakeServer;
    handed_.StartMiniMized = settings.StartMiniMized;
}

void RelayServer::Log(const QString& text) {
    const QString stamp = QTime::currentTime().toString(QStringLiteral("hh:mm:ss"));
    if (stream_.isEmpty()) {
        emit LogLine(stamp + QLatin1Char(' ') + text);
    } else {
        emit LogLine(stamp + QStringLiteral(" [") + stream_ + QStringLiteral("] ") + text);
    }
}
