#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "camera/cam_io.h"
#include "camera/uploader.h"
#include "relay/relay_engine.h"
#include "viewer/viewer_engine.h"

// The whole chain in one process: a camera engine, a relay engine and any
// number of viewer engines wired through fake Io on one simulated clock, as
// quinn-proto's test Pair wires two endpoints. Connections are queues of the
// bytes each side sent (one read per send, in order); files live in memory;
// timers are deadlines on the simulated clock. Run(ms) delivers what is
// queued and fires the timers as they fall due until ms of simulated time
// have passed, so a stream of minutes runs in milliseconds and the same way
// every time.
namespace vek_test {

class Chain;

// A timer on the simulated clock: it fires at deadline, then every periodMs
// after it (0: once).
struct Timer {
    int64_t deadline = -1;  // -1: not running
    int64_t periodMs = 0;
    std::function<void()> fire;
};

// The files and folders of one simulated machine.
class MemoryDisk {
public:
    bool IsFile(const QString& path) const { return files_.count(Key(path)) > 0; }
    bool IsFolder(const QString& path) const { return folders_.count(Key(path)) > 0; }
    // The folder and every parent.
    void MakeFolders(const QString& folder);
    // The file's bytes; a missing file is made empty.
    QByteArray& File(const QString& path) { return files_[Key(path)].bytes; }
    const QByteArray* Find(const QString& path) const;
    void Remove(const QString& path) { files_.erase(Key(path)); }
    // When the file was last written, on the chain's clock; -1 for none.
    int64_t Modified(const QString& path) const;
    void Touch(const QString& path, int64_t now) { files_[Key(path)].modified = now; }

private:
    struct Entry {
        QByteArray bytes;
        int64_t modified = 0;
    };
    static QString Key(const QString& path);

    std::map<QString, Entry> files_;
    std::set<QString> folders_;
};

// One end of a connection to the relay: the camera or a viewer.
class ChainPeer {
public:
    virtual ~ChainPeer() = default;
    virtual void Connected() = 0;
    virtual void Received(const QByteArray& bytes) = 0;
    // The relay closed the connection (the peer did not close it itself).
    virtual void ClosedByRelay() = 0;
    // Where the errors that escape the peer's handlers go (its error box).
    virtual QStringList& Errors() = 0;
};

// The player's side: the camera's upload engine on a simulated machine where
// the game records into memory.
class ChainCamera : public vek::CamUploadIo, public vek::CamIo, public ChainPeer {
public:
    ChainCamera(Chain& chain, const vek::CamSettings& settings, int tickMs);
    ~ChainCamera() override;

    vek::CamUploader& Engine() { return *engine_; }
    // Connects to the relay with the password.
    void Connect(const QByteArray& password = "halvik");
    // The game records: bytes appended to its recording (the first one its
    // game writes, streamrecord.dm3 for Quake III Arena).
    void Record(const QByteArray& bytes);
    // The game starts a new recording under the same name.
    void RecordAnew(const QByteArray& bytes);
    QString RecordingPath() const;

    QStringList statuses;
    std::vector<vek::CamCloseReason> ended;
    // Errors that escaped a handler (the program's error box).
    QStringList errors;

    // CamUploadIo
    void Connect(const QString& address, quint16 port) override;
    bool IsConnected() const override;
    void Send(const QByteArray& bytes) override;
    void Close() override;
    void StartUploadTimer(int intervalMs) override;
    void StopUploadTimer() override;
    void StatusChanged(const QString& text) override { statuses << text; }
    void ConnectionEnded(vek::CamCloseReason reason) override { ended.push_back(reason); }
    // CamIo
    bool IsFile(const QString& path) const override { return disk_.IsFile(path); }
    bool IsFolder(const QString& path) const override { return disk_.IsFolder(path); }
    bool MakeFolders(const QString& folder) override;
    void RemoveFile(const QString& path) override { disk_.Remove(path); }
    QDateTime LastModified(const QString& path) const override;
    bool ReadWholeFile(const QString& path, QByteArray& contents) override;
    bool WriteWholeFile(const QString& path, const QByteArray& contents) override;
    bool OpenRecording(const QString& path) override;
    int64_t RecordingSize() override;
    bool ReadRecording(int64_t position, int64_t count, QByteArray& piece) override;
    void CloseRecording() override { recording_.clear(); }
    vek::ResolvedGame FindGame(char letter, const vek::GameSettings& settings) const override;
    void StoreSettings(const vek::CamSettings&) override {}
    // ChainPeer
    void Connected() override { engine_->OnConnected(); }
    void Received(const QByteArray& bytes) override { engine_->OnRelayBytes(bytes); }
    void ClosedByRelay() override;
    QStringList& Errors() override { return errors; }

private:
    Chain& chain_;
    MemoryDisk disk_;
    std::unique_ptr<vek::CamUploader> engine_;
    Timer* timer_ = nullptr;
    ConnectionId link_ = 0;
    QString recording_;  // the recording open for reading
};

// A spectator's side: a viewer engine on a simulated machine whose game
// program is a record of its starts.
class ChainViewer : public vek::ViewerIo, public ChainPeer {
public:
    struct Start {
        QString program;
        QStringList arguments;
        QString watchedDemo;
        uint64_t gameId = 0;
        QByteArray file;  // the demo file as the game found it
    };

    ChainViewer(Chain& chain, int index, int tickMs);
    ~ChainViewer() override;

    vek::ViewerEngine& Engine() { return *engine_; }
    void Connect();
    // The demo file the viewer writes, as it is now.
    QByteArray DemoFile() const;
    // The newest game started ends; reachedEnd: where its demo ran out.
    void EndGame(bool reachedEnd);
    // The viewer's machine answers nothing for a while: what it sends the
    // relay waits until Release.
    void Hold();
    void Release();

    std::vector<Start> starts;
    // Games the engine ended (their ids), to start another on a moved point.
    std::vector<uint64_t> ended;
    QStringList statuses;
    QStringList errors;
    int finished = 0;

    // ViewerIo
    bool IsConnected() const override;
    void Connect(const QString& host, uint16_t port) override;
    void Send(const QByteArray& bytes) override;
    void Close() override;
    void StartWriterTimer(int intervalMs) override;
    void StopWriterTimer() override;
    uint32_t TickCount() const override;
    void StatusChanged(const QString& text) override { statuses << text; }
    void ProgressChanged(int, int) override {}
    void ShowError(const QString& text) override { errors << text; }
    void ConnectionFinished() override { ++finished; }
    void OpenDemoFile(const QString& path) override;
    void AppendToDemoFile(const QByteArray& bytes) override;
    void CloseDemoFile() override { demoFile_.clear(); }
    bool IsFolder(const QString& path) const override { return disk_.IsFolder(path); }
    bool MakeFolders(const QString& folder) override;
    QString ExistingFile(const QString& path) const override;
    vek::ResolvedGame FindGame(char letter, const vek::GameSettings& settings) const override;
    bool StartProgram(const QString& program, const QStringList& arguments,
                      const QString& workingFolder, const QString& watchedDemo,
                      uint64_t gameId) override;
    void EndProgram(uint64_t gameId) override { ended.push_back(gameId); }
    void StoreSettings(const vek::ViewerSettings&) override {}
    // ChainPeer
    void Connected() override { engine_->OnConnected(); }
    void Received(const QByteArray& bytes) override { engine_->OnRelayBytes(bytes); }
    void ClosedByRelay() override;
    QStringList& Errors() override { return errors; }

private:
    Chain& chain_;
    const int index_;
    MemoryDisk disk_;
    std::unique_ptr<vek::ViewerEngine> engine_;
    Timer* timer_ = nullptr;
    ConnectionId link_ = 0;
    bool attempt_ = false;
    QString demoFile_;  // the path open for appending
};

class Chain : public RelayIo {
public:
    // Set by name: Chain chain({.tickMs = 50, .delaySeconds = 5}).
    struct Options {
        // Every program's tick (relay pump, camera upload, viewer writer).
        int tickMs = 1000;
        // The camera's packet size.
        int bytesPerSecond = 10000;
        RelayJoin join = RelayJoin::Live;
        // The relay's delay in seconds (0: none).
        int delaySeconds = 0;
    };

    explicit Chain(const Options& options);
    Chain() : Chain(Options{}) {}
    ~Chain() override;
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    vek::RelayEngine& Relay() { return relay_; }
    ChainCamera& Camera() { return *camera_; }
    // A new viewer machine (not yet connected).
    ChainViewer& AddViewer();
    ChainViewer& Viewer(int index) { return *viewers_.at(static_cast<size_t>(index)); }

    // Simulated milliseconds since the chain was made.
    int64_t Now() const { return now_; }
    // The tick count every engine reads: the clock starts a minute before the
    // 32-bit count wraps, so streams run across the wrap.
    uint32_t TickCount() const override;

    // Delivers everything queued and fires the timers due now, until nothing
    // more happens at this moment.
    void Drive();
    // Lets ms of simulated time pass, driving the world at every moment
    // something is due.
    void Run(int64_t ms);
    // Runs until done() holds or limitMs of simulated time have passed; true
    // when it holds.
    bool RunUntil(const std::function<bool()>& done, int64_t limitMs);

    // RelayIo
    void Send(ConnectionId connection, const QByteArray& bytes) override;
    void Close(ConnectionId connection) override;
    bool IsOpen(ConnectionId connection) const override;
    QString PeerAddress(ConnectionId connection) const override;
    int ViewerConnectionCount() const override;
    void StartTimer(RelayTimer timer, uint32_t intervalMs) override;
    void StopTimer(RelayTimer timer) override;
    void SaveSettings(const RelaySettings&) override {}
    void Log(const QString& text) override { relayLog << text; }
    void ServerStatusChanged(const QString&) override {}
    void PacketsAvailableChanged(const QString&) override {}
    void UserListRefreshed() override {}

    QStringList relayLog;
    // Errors that escaped a relay handler (its log's "ERROR : " lines).
    QStringList relayErrors;

    // --- for the endpoints ---------------------------------------------------

    // A connection from peer to the relay's sender or viewer port; the
    // relay and the peer hear of it on the next Drive.
    ConnectionId OpenLink(ChainPeer& peer, bool senderPort, const QString& address);
    // What the peer sends the relay, in order after what it sent before.
    void PeerSend(ConnectionId link, const QByteArray& bytes);
    // The peer closes: what it sent still reaches the relay, then the relay
    // hears of the close; what the relay sent it is not read any more.
    void PeerClose(ConnectionId link);
    bool LinkOpen(ConnectionId link) const;
    void HoldPeer(ConnectionId link, bool held);

    // A timer on the simulated clock, firing fire through the adapters' guard
    // (an escaped error goes to errors).
    Timer& NewTimer(std::function<void()> fire, QStringList* errors);
    // Runs one handler through the adapters' guard, as the programs run
    // every socket and timer event: an escaped error goes to errors.
    static void Guarded(const std::function<void()>& handler, QStringList& errors);

private:
    struct Link {
        ChainPeer* peer = nullptr;
        bool senderPort = false;
        QString address;
        bool announced = false;  // the relay and the peer heard of it
        bool open = true;
        bool relayClosing = false;
        bool peerClosing = false;
        bool held = false;  // what the peer sends waits
        std::deque<QByteArray> toPeer;
        std::deque<QByteArray> toRelay;
    };
    // One event of the world: true when something happened.
    bool Step();
    void Finish(ConnectionId id, Link& link);
    void Count();

    Options options_;
    int64_t now_ = 0;
    int64_t steps_ = 0;
    std::map<ConnectionId, Link> links_;
    ConnectionId nextLink_ = 1;
    std::deque<std::unique_ptr<Timer>> timers_;
    Timer* pump_ = nullptr;
    Timer* passwords_ = nullptr;
    vek::RelayEngine relay_;
    std::unique_ptr<ChainCamera> camera_;
    std::vector<std::unique_ptr<ChainViewer>> viewers_;
};

}  // namespace vek_test
