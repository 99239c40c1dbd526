/*
 * Simulates the whole chain in one process: a relay engine, a camera and any number of viewers,
 * joined by queued links and driven by a single simulated clock. Each peer adapter turns its
 * engine's Io calls into calls on Chain (OpenLink, PeerSend, PeerClose and timers from NewTimer)
 * and keeps its files on its own MemoryDisk, while Chain serves as the relay's RelayIo. Step
 * performs one event at a time: link announcements, bytes and closes in connection-id order first,
 * then the earliest due timer. Drive repeats Step until nothing more happens, and Run moves the
 * clock from deadline to deadline within its window. Every handler runs through Guarded, so an
 * escaped error lands in its owner's error list instead of ending the run.
 */
#include "tests/support/chain.h"

#include <QDateTime>
#include <stdexcept>

#include "common/game_lookup.h"
#include "common/game_table.h"
#include "common/handler_guard.h"
#include "common/paths.h"

namespace vek_test {
namespace {

// The simulated clock's tick count at its start: a minute before the wrap.
constexpr uint32_t kClockStart = 0xFFFF0000u;
// More events than this in one Run is a world that does not settle.
constexpr int64_t kMaxStepsPerRun = 20'000'000;
// Where the files of the simulated machines live (nothing is on disk there).
const QString kMachines = QStringLiteral("/vek-chain-machines/");

vek::ResolvedGame FindGameOn(char letter, const vek::GameSettings& settings) {
    // No engine on PATH and no home folder: the classic game of the letter,
    // in the folders the settings name.
    vek::GameRun run;
    run.Environment = vek::GameEnvironment{{}, kMachines + QStringLiteral("no-home")};
    // The camera and every viewer resolve through this one function, so for the same letter and
    // settings they see the same game; the viewer then checks the program against its own disk.
    return vek::ResolveGame(letter, settings, run);
}

}  // namespace

// ---------------------------------------------------------------- MemoryDisk

QString MemoryDisk::Key(const QString& path) {
    // Trailing slashes are dropped so that "x/" and "x" name one entry, but a lone "/" survives
    // because the loop stops at size 1.
    QString key = vek::NativeSeparators(path);
    while (key.size() > 1 && key.endsWith(QLatin1Char('/'))) key.chop(1);
    return key;
}

void MemoryDisk::MakeFolders(const QString& folder) {
    QString key = Key(folder);
    // Walks up the path, recording each prefix: "/m/c/q3" inserts "/m/c/q3", "/m/c" and "/m". The
    // root is never inserted because a slash at index 0 gives cut 0. A path with no slash stops
    // after one insert, because cut is -1.
    while (!key.isEmpty() && key != QLatin1String("/")) {
        folders_.insert(key);
        const qsizetype cut = key.lastIndexOf(QLatin1Char('/'));
        if (cut <= 0) break;
        key = key.left(cut);
    }
}

const QByteArray* MemoryDisk::Find(const QString& path) const {
    const auto found = files_.find(Key(path));
    // The pointer stays valid through later insertions because std::map does not move its nodes,
    // but not past Remove of the same path.
    return found == files_.end() ? nullptr : &found->second.bytes;
}

int64_t MemoryDisk::Modified(const QString& path) const {
    const auto found = files_.find(Key(path));
    // A file made by File but never touched reads 0, not -1.
    return found == files_.end() ? -1 : found->second.modified;
}

// ---------------------------------------------------------------- camera

ChainCamera::ChainCamera(Chain& chain, const vek::CamSettings& settings, int tickMs)
    : chain_(chain),
      engine_(std::make_unique<vek::CamUploader>(*this, *this, settings, tickMs)),
      timer_(&chain.NewTimer([this] { engine_->OnUploadTick(); }, &errors)) {}

ChainCamera::~ChainCamera() = default;

void ChainCamera::Connect(const QByteArray& password) {
    // The host name is never resolved: the Io Connect below only rejects a blank address and
    // ignores the port.
    engine_->Connect(QStringLiteral("relay.chain"), password);
}

QString ChainCamera::RecordingPath() const {
    // The game's usual recording: the first the engine waits for.
    return FindGameOn('3', engine_->Settings().For('3')).DemosFolder() +
           QLatin1String(vek::kRecordingName) + QStringLiteral(".dm3");
}

// The parent is the text before the last '/'. Touching with Now lets the engine see the file
// change through LastModified.
void ChainCamera::Record(const QByteArray& bytes) {
    const QString path = RecordingPath();
    disk_.MakeFolders(path.left(path.lastIndexOf(QLatin1Char('/'))));
    disk_.File(path) += bytes;
    disk_.Touch(path, chain_.Now());
}

void ChainCamera::RecordAnew(const QByteArray& bytes) {
    // Emptying first means the file holds only the new bytes, and Record gives it a fresh modified
    // time.
    disk_.File(RecordingPath()).clear();
    Record(bytes);
}

void ChainCamera::Connect(const QString& address, quint16) {
    if (address.trimmed().isEmpty()) throw vek::IoError("no relay address");
    // The relay hears of the link only on a later Step, which also calls Connected.
    link_ = chain_.OpenLink(*this, true, QStringLiteral("192.168.0.2"));
}

bool ChainCamera::IsConnected() const {
    // False as soon as this side closes, because LinkOpen also checks peerClosing, and false once
    // the link is finished.
    return link_ != 0 && chain_.LinkOpen(link_);
}

void ChainCamera::Send(const QByteArray& bytes) {
    if (IsConnected()) chain_.PeerSend(link_, bytes);
}

void ChainCamera::Close() {
    // Because this sets peerClosing, Finish later skips ClosedByRelay, so this side's own close
    // does not call the engine's OnClosed.
    if (link_ != 0) chain_.PeerClose(link_);
    link_ = 0;
}

void ChainCamera::ClosedByRelay() {
    // link_ is cleared first so that IsConnected is already false while the engine handles
    // OnClosed.
    link_ = 0;
    engine_->OnClosed();
}

void ChainCamera::StartUploadTimer(int intervalMs) {
    // A running timer goes on as it is.
    if (timer_->deadline >= 0) return;
    // With periodMs set, the timer repeats: at Now 3000 with 1000 it fires at 4000, 5000 and so on
    // until stopped.
    timer_->deadline = chain_.Now() + intervalMs;
    timer_->periodMs = intervalMs;
}

void ChainCamera::StopUploadTimer() {
    timer_->deadline = -1;
}

bool ChainCamera::MakeFolders(const QString& folder) {
    disk_.MakeFolders(folder);
    return true;
}

QDateTime ChainCamera::LastModified(const QString& path) const {
    const int64_t modified = disk_.Modified(path);
    // A missing file gives a null QDateTime.
    if (modified < 0) return QDateTime();
    // A fixed day, so that the order of times is the order on the clock.
    return QDateTime::fromMSecsSinceEpoch(1'700'000'000'000LL + modified, Qt::UTC);
}

bool ChainCamera::ReadWholeFile(const QString& path, QByteArray& contents) {
    const QByteArray* file = disk_.Find(path);
    if (!file) return false;
    contents = *file;
    return true;
}

bool ChainCamera::WriteWholeFile(const QString& path, const QByteArray& contents) {
    // A missing file is created, but its folders are not.
    disk_.File(path) = contents;
    disk_.Touch(path, chain_.Now());
    return true;
}

bool ChainCamera::OpenRecording(const QString& path) {
    if (!disk_.IsFile(path)) return false;
    // Only the path is kept; each read looks the file up again, so bytes recorded later show in
    // RecordingSize and ReadRecording.
    recording_ = path;
    return true;
}

int64_t ChainCamera::RecordingSize() {
    const QByteArray* file = recording_.isEmpty() ? nullptr : disk_.Find(recording_);
    return file ? file->size() : 0;
}

bool ChainCamera::ReadRecording(int64_t position, int64_t count, QByteArray& piece) {
    const QByteArray* file = recording_.isEmpty() ? nullptr : disk_.Find(recording_);
    // For a 100-byte file, position 90 with count 20 gives 10 bytes and true. Position 100 with
    // count 20 gives an empty piece and false. Count 0 gives true, and position 101 fails here.
    if (!file || position > file->size()) return false;
    piece = file->mid(position, count);
    return !(piece.isEmpty() && count > 0);
}

vek::ResolvedGame ChainCamera::FindGame(char letter, const vek::GameSettings& settings) const {
    return FindGameOn(letter, settings);
}

// ---------------------------------------------------------------- viewer

ChainViewer::ChainViewer(Chain& chain, int index, int tickMs)
    : chain_(chain),
      index_(index),
      engine_(std::make_unique<vek::ViewerEngine>(*this, tickMs)),
      timer_(&chain.NewTimer([this] { engine_->OnWriterTick(); }, &errors)) {
    vek::ViewerSettings settings;
    // Each viewer gets its own folders; index 1 uses "/vek-chain-machines/viewer1/q2/".
    settings.Quake2Dir = kMachines + QStringLiteral("viewer%1/q2/").arg(index);
    settings.Quake3Dir = kMachines + QStringLiteral("viewer%1/q3/").arg(index);
    engine_->LoadSettings(settings);
    // The classic games' programs are in their game folders.
    for (const QString& program : {settings.Quake2Dir + QStringLiteral("quake2.exe"),
                                   settings.Quake3Dir + QStringLiteral("quake3.exe")}) {
        // Creating empty files is enough for ExistingFile, and so FindGame, to find the programs.
        disk_.File(program);
    }
}

ChainViewer::~ChainViewer() = default;

void ChainViewer::Connect() {
    engine_->Connect(QStringLiteral("relay.chain"));
}

QByteArray ChainViewer::DemoFile() const {
    const QByteArray* file = disk_.Find(engine_->DemoFilePath());
    return file ? *file : QByteArray();
}

void ChainViewer::EndGame(bool reachedEnd) {
    if (starts.empty()) throw std::logic_error("no game was started");
    // Ends the game whose id the last StartProgram recorded; the engine decides what follows.
    engine_->OnGameEnded(starts.back().gameId, reachedEnd);
}

void ChainViewer::Hold() {
    // Only the viewer-to-relay direction waits, and it waits only while the link is open. A peer
    // close finishes the link even with held bytes, and those bytes are dropped.
    if (link_ != 0) chain_.HoldPeer(link_, true);
}

void ChainViewer::Release() {
    if (link_ != 0) chain_.HoldPeer(link_, false);
}

bool ChainViewer::IsConnected() const {
    return link_ != 0 && chain_.LinkOpen(link_);
}

void ChainViewer::Connect(const QString& host, uint16_t) {
    if (host.trimmed().isEmpty()) throw vek::IoError("No demo server address given");
    // attempt_ marks a connection whose end the engine must hear of exactly once, either through
    // Close or through ClosedByRelay.
    if (link_ != 0) throw vek::IoError("A connection to the demo server is already being made");
    attempt_ = true;
    // Addresses differ per viewer: index 0 connects from 10.0.0.10.
    link_ = chain_.OpenLink(*this, false, QStringLiteral("10.0.0.%1").arg(index_ + 10));
}

void ChainViewer::Send(const QByteArray& bytes) {
    if (IsConnected()) chain_.PeerSend(link_, bytes);
}

void ChainViewer::Close() {
    // As the adapter does: the engine's closed event at once, once.
    if (link_ != 0) chain_.PeerClose(link_);
    link_ = 0;
    // A second Close, or a Close after the relay closed, finds attempt_ cleared and leaves the
    // engine alone.
    if (!attempt_) return;
    attempt_ = false;
    engine_->OnClosed();
}

void ChainViewer::ClosedByRelay() {
    link_ = 0;
    // Same once-only guard as Close, so a relay close after this side closed cannot reach the
    // engine a second time.
    if (!attempt_) return;
    attempt_ = false;
    engine_->OnClosed();
}

void ChainViewer::StartWriterTimer(int intervalMs) {
    // Started or started again: intervalMs from now, and every intervalMs.
    timer_->deadline = chain_.Now() + intervalMs;
    timer_->periodMs = intervalMs;
}

void ChainViewer::StopWriterTimer() {
    timer_->deadline = -1;
}

uint32_t ChainViewer::TickCount() const {
    return chain_.TickCount();
}

void ChainViewer::OpenDemoFile(const QString& path) {
    // Opening truncates any file already at the path, so a demo always starts empty.
    disk_.File(path).clear();
    demoFile_ = path;
}

void ChainViewer::AppendToDemoFile(const QByteArray& bytes) {
    if (demoFile_.isEmpty()) throw std::logic_error("no demo file open");
    disk_.File(demoFile_) += bytes;
}

bool ChainViewer::MakeFolders(const QString& folder) {
    disk_.MakeFolders(folder);
    return true;
}

QString ChainViewer::ExistingFile(const QString& path) const {
    // An empty path or one with no file gives a null string; a found file comes back in native
    // separators.
    return !path.isEmpty() && disk_.IsFile(path) ? vek::NativeSeparators(path) : QString();
}

vek::ResolvedGame ChainViewer::FindGame(char letter, const vek::GameSettings& settings) const {
    vek::ResolvedGame game = FindGameOn(letter, settings);
    // When the program belongs in the game folder, it is replaced by what exists on this disk,
    // which is empty when absent.
    if (game.ProgramInGameFolder)
        game.Program = ExistingFile(vek::JoinPath({game.GameDir, game.ProgramName}));
    return game;
}

bool ChainViewer::StartProgram(const QString& program, const QStringList& arguments, const QString&,
                               const QString& watchedDemo, uint64_t gameId) {
    // Snapshots the demo file as the game would find it at launch. The working folder is ignored
    // and the start always succeeds.
    starts.push_back({program, arguments, watchedDemo, gameId, DemoFile()});
    return true;
}

// ---------------------------------------------------------------- chain

Chain::Chain(const Options& options) : options_(options), relay_(*this) {
    // The two relay timers must exist before StartUp and GoOnline, because any StartTimer call
    // from them dereferences pump_ or passwords_.
    pump_ = &NewTimer([this] { relay_.Pump(); }, &relayErrors);
    passwords_ = &NewTimer([this] { relay_.OnPasswordTimer(); }, &relayErrors);
    RelaySettings settings;
    settings.Password = StoredPassword::FromClearText(RelaySettings::kDefaultPassword);
    settings.QuakeServer = RelaySettings::kQuake3Server;
    settings.TickMs = options.tickMs;
    settings.Join = options.join;
    settings.Delay = options.delaySeconds;
    relay_.StartUp(settings);
    relay_.GoOnline();
    vek::CamSettings camera;
    camera.Quake2Dir = kMachines + QStringLiteral("camera/q2/");
    camera.Quake3Dir = kMachines + QStringLiteral("camera/q3/");
    camera.BytesPerSecond = options.bytesPerSecond;
    // The camera comes last, after the relay is online, but it connects only when a test calls
    // Connect.
    camera_ = std::make_unique<ChainCamera>(*this, camera, options.tickMs);
}

Chain::~Chain() = default;

ChainViewer& Chain::AddViewer() {
    // Indices run 0, 1, 2… in creation order, matching Viewer(index).
    viewers_.push_back(
        std::make_unique<ChainViewer>(*this, static_cast<int>(viewers_.size()), options_.tickMs));
    return *viewers_.back();
}

uint32_t Chain::TickCount() const {
    // Unsigned addition wraps: 65536 ms after the start the count reads 0.
    return kClockStart + static_cast<uint32_t>(now_);
}

Timer& Chain::NewTimer(std::function<void()> fire, QStringList* errors) {
    // A deque of unique_ptr keeps each Timer at a fixed address, so the references handed back
    // stay valid as more timers are added.
    timers_.push_back(std::make_unique<Timer>());
    timers_.back()->fire = [fire = std::move(fire), errors] { Guarded(fire, *errors); };
    return *timers_.back();
}

void Chain::Guarded(const std::function<void()>& handler, QStringList& errors) {
    vek::GuardHandler(handler, [&errors](const QString& text) { errors << text; });
}

// --- RelayIo

void Chain::Send(ConnectionId connection, const QByteArray& bytes) {
    auto found = links_.find(connection);
    // Bytes are dropped for an unknown or finished link or once the relay has closed it; otherwise
    // each queued send is delivered in its own Step.
    if (found == links_.end() || !found->second.open || found->second.relayClosing) return;
    found->second.toPeer.push_back(bytes);
}

void Chain::Close(ConnectionId connection) {
    auto found = links_.find(connection);
    if (found == links_.end() || !found->second.open) return;
    // Only marks the close; Step finishes it once everything queued for the peer has been
    // delivered.
    found->second.relayClosing = true;
}

bool Chain::IsOpen(ConnectionId connection) const {
    const auto found = links_.find(connection);
    // True until Finish, even while either side is closing.
    return found != links_.end() && found->second.open;
}

QString Chain::PeerAddress(ConnectionId connection) const {
    const auto found = links_.find(connection);
    return found == links_.end() ? QString() : found->second.address;
}

int Chain::ViewerConnectionCount() const {
    int count = 0;
    // Links not yet announced are not counted, so the relay never counts a viewer before
    // OnViewerConnected.
    for (const auto& [id, link] : links_) count += link.open && link.announced && !link.senderPort;
    return count;
}

void Chain::StartTimer(RelayTimer timer, uint32_t intervalMs) {
    // SendDemoData maps to the pump timer and every other kind to the password timer. Relay timers
    // fire once, because periodMs is 0, and the relay restarts them itself.
    Timer& t = timer == RelayTimer::SendDemoData ? *pump_ : *passwords_;
    t.deadline = now_ + intervalMs;
    t.periodMs = 0;
}

void Chain::StopTimer(RelayTimer timer) {
    (timer == RelayTimer::SendDemoData ? *pump_ : *passwords_).deadline = -1;
}

// --- links

ConnectionId Chain::OpenLink(ChainPeer& peer, bool senderPort, const QString& address) {
    // Ids start at 1 so that 0 can mean "no link" in the adapters.
    const ConnectionId id = nextLink_++;
    Link& link = links_[id];
    link.peer = &peer;
    link.senderPort = senderPort;
    link.address = address;
    return id;
}

void Chain::PeerSend(ConnectionId id, const QByteArray& bytes) {
    auto found = links_.find(id);
    if (found == links_.end() || !found->second.open || found->second.peerClosing) return;
    found->second.toRelay.push_back(bytes);
}

void Chain::PeerClose(ConnectionId id) {
    auto found = links_.find(id);
    if (found == links_.end() || !found->second.open) return;
    found->second.peerClosing = true;
    // Bytes the relay queued are discarded, so the closing peer never reads them.
    found->second.toPeer.clear();
}

bool Chain::LinkOpen(ConnectionId id) const {
    const auto found = links_.find(id);
    return found != links_.end() && found->second.open && !found->second.peerClosing;
}

void Chain::HoldPeer(ConnectionId id, bool held) {
    auto found = links_.find(id);
    if (found != links_.end()) found->second.held = held;
}

// --- driving

void Chain::Count() {
    // steps_ is reset by each Run, so the limit applies to one Run at a time.
    if (++steps_ > kMaxStepsPerRun) throw std::runtime_error("the chain does not settle");
}

// Queues are emptied in both directions; only the close flag chooses whether the peer hears. The
// relay is always told, on the port the link used.
void Chain::Finish(ConnectionId id, Link& link) {
    link.open = false;
    link.toPeer.clear();
    link.toRelay.clear();
    // The peer hears of a close only when the relay made it.
    ChainPeer& peer = *link.peer;
    if (!link.peerClosing) Guarded([&peer] { peer.ClosedByRelay(); }, peer.Errors());
    Guarded(
        [this, id, senderPort = link.senderPort] {
            if (senderPort) {
                relay_.OnSenderDisconnected(id);
            } else {
                relay_.OnViewerDisconnected(id);
            }
        },
        relayErrors);
}

bool Chain::Step() {
    // Connections and bytes first, in the order of the connections; one
    // event per connection and direction each round.
    bool happened = false;
    for (auto& [id, link] : links_) {
        if (!link.open) continue;
        if (!link.announced) {
            link.announced = true;
            Guarded(
                [&] {
                    if (link.senderPort) {
                        relay_.OnSenderConnected(id);
                    } else {
                        relay_.OnViewerConnected(id);
                    }
                },
                relayErrors);
            ChainPeer& peer = *link.peer;
            // The relay may close the link inside its connect handler; then the peer is not told
            // it connected.
            if (link.open && !link.relayClosing && !link.peerClosing)
                Guarded([&peer] { peer.Connected(); }, peer.Errors());
            Count();
            return true;
        }
        if (!link.held && !link.toRelay.empty()) {
            const QByteArray bytes = link.toRelay.front();
            link.toRelay.pop_front();
            Guarded(
                [&] {
                    if (link.senderPort) {
                        relay_.OnSenderBytes(id, bytes);
                    } else {
                        relay_.OnViewerBytes(id, bytes);
                    }
                },
                relayErrors);
            Count();
            happened = true;
        }
        if (link.open && !link.toPeer.empty() && !link.peerClosing) {
            const QByteArray bytes = link.toPeer.front();
            link.toPeer.pop_front();
            ChainPeer& peer = *link.peer;
            Guarded([&peer, &bytes] { peer.Received(bytes); }, peer.Errors());
            Count();
            happened = true;
        }
        // Returning here restarts the next Step from the lowest id, so earlier links are served
        // before later ones.
        if (happened) return true;
        // A close once what was sent before it has arrived.
        if (link.relayClosing && link.toPeer.empty()) {
            Finish(id, link);
            Count();
            return true;
        }
        // A peer close waits for its queued bytes unless they are held, in which case Finish
        // discards them.
        if (link.peerClosing && (link.toRelay.empty() || link.held)) {
            Finish(id, link);
            Count();
            return true;
        }
    }
    // Then the timers due now, the earliest first.
    Timer* due = nullptr;
    for (const auto& timer : timers_) {
        if (timer->deadline >= 0 && timer->deadline <= now_ &&
            (!due || timer->deadline < due->deadline)) {
            due = timer.get();
        }
    }
    if (!due) return false;
    // Rescheduling before fire lets the handler restart or stop its own timer. Adding to the
    // deadline rather than now_ avoids drift: deadline 4000 with period 1000 becomes 5000.
    due->deadline = due->periodMs > 0 ? due->deadline + due->periodMs : -1;
    due->fire();
    Count();
    return true;
}

void Chain::Drive() {
    while (Step()) {
    }
}

void Chain::Run(int64_t ms) {
    const int64_t end = now_ + ms;
    steps_ = 0;
    for (;;) {
        Drive();
        int64_t next = -1;
        for (const auto& timer : timers_) {
            if (timer->deadline >= 0 && (next < 0 || timer->deadline < next))
                next = timer->deadline;
        }
        if (next < 0 || next > end) break;
        // With a 1000 ms periodic timer, Run(2500) from 0 fires at 1000 and 2000; the next
        // deadline, 3000, lies past the end, so the clock stops at 2500.
        now_ = std::max(now_, next);
    }
    now_ = end;
    Drive();
}

bool Chain::RunUntil(const std::function<bool()>& done, int64_t limitMs) {
    const int64_t end = now_ + limitMs;
    Drive();
    while (!done()) {
        // done is checked between slices of at most 10 ms. A limit of 25 runs 10, 10 and 5 ms,
        // then returns false if done still fails; it returns true at once when done holds after
        // the first Drive.
        if (now_ >= end) return false;
        Run(std::min<int64_t>(10, end - now_));
    }
    return true;
}

}  // namespace vek_test
