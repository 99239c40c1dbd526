#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTimer>
#include <functional>
#include <utility>
#include <vector>

#include "relay/relay_engine.h"
#include "relay/relay_io.h"

class QTcpSocket;

// A listening port that hands each accepted descriptor to its owner. When
// accepting fails, QTcpServer pauses the port and emits acceptError; the
// owner resumes it.
class RelayPort : public QTcpServer {
    Q_OBJECT
public:
    using Handler = std::function<void(qintptr descriptor)>;
    RelayPort(Handler handler, QObject* parent)
        : QTcpServer(parent), handler_(std::move(handler)) {}

protected:
    void incomingConnection(qintptr descriptor) override { handler_(descriptor); }

private:
    Handler handler_;
};

// The relay on real sockets: the sender port (at most one connection; further
// ones are closed right after their open event), the viewer port (no limit),
// the pump's timer (every tick), the authentication timer, and the engine
// they drive. Everything runs on the
// thread of the event loop; sends are queued and never waited on.
class RelayServer : public QObject, public RelayIo {
    Q_OBJECT
public:
    // Bursts of viewers connecting at once are not dropped by the kernel.
    static constexpr int kListenBacklog = 4096;
    // Descriptors kept out of the viewers' reach: standard streams, the
    // signal pipe, the event loop's wake-up, the listening ports, the spare
    // descriptor, sender-port connections (at most 32), the settings files,
    // and the HTTP port's connections (at most 64).
    static constexpr int kReservedDescriptors = 128;
    // After an accept error that shedding cannot cure, accepting resumes
    // this much later.
    static constexpr int kAcceptRetryMs = 250;

    explicit RelayServer(QObject* parent = nullptr);
    ~RelayServer() override;

    vek::RelayEngine& Engine() { return engine_; }
    const vek::RelayEngine& Engine() const { return engine_; }

    // Start-up: reads the settings, opens the sender port, then the viewer
    // port, then starts the pump and goes "Online". A port that cannot be
    // opened stops the start there; error then holds the socket layer's text.
    bool Start(const QHostAddress& address, quint16 senderPort, quint16 viewerPort, QString& error);
    // Closes the viewer port, then the sender port, and every connection.
    void Shutdown();

    // After a failed Start: which port could not be opened ("sender port 38961").
    QString FailedPort() const { return failedPort_; }

    // The most viewers served at once (--max-viewers); 0 leaves it to the
    // MaxViewers setting and, without one, to the descriptor limit. Set
    // before Start. Viewer connections beyond it are closed at once.
    void SetMaxViewers(int maxViewers) { maxViewersOption_ = maxViewers; }
    // --join: overrides the setting Join for this run.
    void SetJoin(std::optional<RelayJoin> join) { joinOption_ = join; }
    // --delay, --live-viewer-port (-1: off) and --live-allow: override the
    // settings Delay, LiveViewerPort and LiveAllow for this run. Set before
    // Start.
    void SetDelay(std::optional<int> seconds) { delayOption_ = seconds; }
    void SetLiveViewerPort(std::optional<int> port) { liveViewerPortOption_ = port; }
    void SetLiveAllow(std::optional<QString> list) { liveAllowOption_ = std::move(list); }
    // One stream of a relay that carries several (set before Start): its
    // settings are those of section "Stream NAME" over "Relay"'s, a password
    // or game type changed in the window is stored in that section, and its
    // log lines carry "[NAME] " after the time.
    void SetStream(const QString& name) { stream_ = name; }
    const QString& StreamName() const { return stream_; }
    // The game of this run ('2' or '3') in place of the settings' game type.
    void SetGame(std::optional<char> game) { game_ = game; }
    // A count of viewer connections shared by every stream of the relay, so
    // that the viewer limit holds for all of them together. Set before Start.
    void ShareViewerCount(int* count) { viewerTotal_ = count; }
    // The pump's interval in milliseconds for this run (--tick-ms, from 20 to
    // 1000); 0 leaves it to the TickMs setting. Set before Start.
    void SetTickMs(int tickMs) { tickMsOption_ = tickMs; }
    // The limit in force since Start: never more than the descriptors leave
    // room for.
    int MaxViewers() const { return maxViewers_; }
    // Viewers the descriptor limit of this process leaves room for.
    static int DescriptorRoom();

    // Keeps port accepting after an accept error, as the relay's own ports
    // do (logged once per episode; waiting connections closed at once when
    // no descriptor is left); take gets each connection accepted meanwhile.
    void WatchAcceptErrors(QTcpServer* port, std::function<void(qintptr)> take);

    quint16 SenderPort() const;
    quint16 ViewerPort() const;
    // The live viewer port; 0 while it is off.
    quint16 LiveViewerPort() const;
    int LiveViewerConnectionCount() const { return liveViewerConnections_; }

    // Errors that escape an engine handler go here (by default to the log,
    // as "ERROR : " and the text; a window shows them in its error box); the
    // handler is skipped and the relay goes on.
    void SetErrorHandler(std::function<void(const QString&)> handler) {
        errorHandler_ = std::move(handler);
    }

    // --- RelayIo
    void Send(ConnectionId connection, const QByteArray& bytes) override;
    void Close(ConnectionId connection) override;
    bool IsOpen(ConnectionId connection) const override;
    QString PeerAddress(ConnectionId connection) const override;
    int ViewerConnectionCount() const override { return viewerConnections_; }
    uint32_t TickCount() const override;
    void StartTimer(RelayTimer timer, uint32_t intervalMs) override;
    void StopTimer(RelayTimer timer) override;
    void SaveSettings(const RelaySettings& settings) override;
    void Log(const QString& text) override;
    void ServerStatusChanged(const QString& text) override { emit ServerStatus(text); }
    void PacketsAvailableChanged(const QString& text) override { emit PacketsAvailable(text); }
    void UserListRefreshed() override { emit UserList(); }

signals:
    // One log line: local time "hh:mm:ss", a blank, the text.
    void LogLine(const QString& line);
    void ServerStatus(const QString& text);
    void PacketsAvailable(const QString& text);
    // The viewer list changed or a pass ran; read it from Engine().
    void UserList();

private:
    enum class PortKind { Sender, Viewer, LiveViewer };
    struct Connection {
        QTcpSocket* socket = nullptr;
        PortKind kind = PortKind::Viewer;
        QString address;
        bool closing = false;  // a close was asked for: its data is no longer read
    };

    void Accept(PortKind kind, qintptr descriptor);
    void OnAcceptError(QTcpServer* port, const std::function<void(qintptr)>& take);
    void NoteAcceptError(const QString& text);
    // Takes every connection waiting on listener and closes it at once,
    // using the spare descriptor; false when that was not possible.
    bool ShedWaitingConnections(qintptr listener);
    void ResumeAccepting();
    void OnReadyRead(ConnectionId id);
    void OnDisconnected(ConnectionId id);
    void OnSocketError(ConnectionId id);
    void FinishClose(ConnectionId id);
    void FlushOutbox();
    void SendNow(ConnectionId connection, const QByteArray& bytes);
    // Runs one engine handler; an escaping error is reported, not propagated.
    void Guard(const std::function<void()>& handler);

    vek::RelayEngine engine_;
    RelayPort* senderPort_ = nullptr;
    RelayPort* viewerPort_ = nullptr;
    RelayPort* liveViewerPort_ = nullptr;
    // Children named after the timers they are, so a test can find them.
    QTimer sendDemoData_{this};
    QTimer passwordTimeOut_{this};
    QHash<ConnectionId, Connection> connections_;
    ConnectionId nextId_ = 1;
    int viewerConnections_ = 0;
    int liveViewerConnections_ = 0;
    int senderConnections_ = 0;
    int maxViewersOption_ = 0;
    std::optional<RelayJoin> joinOption_;
    std::optional<int> delayOption_;
    std::optional<int> liveViewerPortOption_;
    std::optional<QString> liveAllowOption_;
    int tickMsOption_ = 0;
    int maxViewers_ = 0;
    QString stream_;
    std::optional<char> game_;
    // The settings handed to the engine at Start, and since saved: what a
    // stream's save compares against.
    RelaySettings handed_;
    int ownViewerTotal_ = 0;
    int* viewerTotal_ = &ownViewerTotal_;
    // A descriptor held in reserve: given back for a moment, it lets a
    // connection that arrives when no descriptor is left be taken and closed.
    int spareDescriptor_ = -1;
    QTimer acceptRetry_{this};
    QList<QPointer<QTcpServer>> watchedPorts_;
    // Accept errors and viewers over the limit are logged once per episode;
    // an episode ends when accepting has gone well for a second.
    bool acceptFailing_ = false;
    uint32_t lastAcceptError_ = 0;
    bool viewerLimitReached_ = false;
    uint32_t lastViewerRefused_ = 0;
    QString failedPort_;
    // Sends of the running handler, in order, carried out when it returns.
    std::vector<std::pair<ConnectionId, QByteArray>> outbox_;
    int handlerDepth_ = 0;
    bool flushing_ = false;
    std::function<void(const QString&)> errorHandler_;
};
