#include "relay/relay_engine.h"

#include <algorithm>
#include <functional>

#include "common/tick_count.h"
#include "stream_core/replies.h"
#include "stream_core/zpacket.h"

namespace vek {

namespace {

// Starts the pump again when a pass ends, also when an error escapes it, so
// the pump keeps running whatever happens in one pass.
class PumpRestart {
public:
    explicit PumpRestart(std::function<void()> restart) : restart_(std::move(restart)) {}
    ~PumpRestart() { restart_(); }
    PumpRestart(const PumpRestart&) = delete;
    PumpRestart& operator=(const PumpRestart&) = delete;

private:
    std::function<void()> restart_;
};

}  // namespace

RelayEngine::RelayEngine(RelayIo& io) : io_(io) {}

void RelayEngine::StartUp(const RelaySettings& settings) {
    config_.Load(settings);
    // The window's first showing of the settings counts as an edit of the
    // password box (when the password is not empty) and of the check box
    // (when it is checked); each edit saves all settings.
    if (config_.Password().Length() > 0 || config_.StartMiniMized()) SaveSettings();
    store_.Reset(io_.TickCount());
    viewerTier_.Clear();
    liveTier_.Clear();
    sender_.Reset();
    senderClient_ = 0;
    gate_.Clear();
    entries_.Reset();
    view_.reset();
    if (config_.DelaySeconds() > 0) {
        // The view reads each demo with the same readers as the store.
        view_ = std::make_unique<DelayedView>(
            static_cast<uint32_t>(config_.DelaySeconds()) * 1000,
            [this](char letter) { return entries_.Factory()(letter); });
        view_->OfferHttpEntries(entries_.OffersHttpEntries() && config_.Join() == RelayJoin::Live);
        view_->BeginDemo(store_.DemoId(), config_.GameLetter(), store_.DemoStartTick());
    }
}

void RelayEngine::OfferHttpEntries() {
    entries_.OfferHttpEntries();
    if (view_) view_->OfferHttpEntries(config_.Join() == RelayJoin::Live);
}

void RelayEngine::GoOnline() {
    StartTimer(RelayTimer::SendDemoData, config_.PumpIntervalMs());
    SetServerStatus(kStatusOnline);
}

// ---------------------------------------------------------------- settings

RelaySettings RelayEngine::Settings() const {
    return config_.Stored();
}

void RelayEngine::SetPassword(const QString& newPassword) {
    config_.SetPassword(newPassword);
    SaveSettings();
}

void RelayEngine::SetQuakeServer(const QString& text) {
    config_.SetQuakeServer(text);
    SaveSettings();
}

void RelayEngine::SetStartMinimized(bool startMinimized) {
    config_.SetStartMinimized(startMinimized);
    SaveSettings();
}

// ---------------------------------------------------------------- sender port

void RelayEngine::OnSenderConnected(ConnectionId connection) {
    Log(QStringLiteral("DEMO SENDER CONNECTED"));
    // While a sender streams the port serves no one else; while authorising
    // it takes a few at a time, and only two from one address.
    const QString address = io_.PeerAddress(connection);
    if (Streaming() || !gate_.HasRoomFor(address)) {
        io_.Close(connection);
        return;
    }
    // The time-out runs from the adoption on, so a connection that never
    // sends cannot hold a place.
    gate_.Adopt(connection, address, io_.TickCount() + kPasswordTimeOutMs);
    Move(RelaySenderEvent::CandidateAdopted);
    SenderChanged();
}

void RelayEngine::OnSenderDisconnected(ConnectionId connection) {
    Log(QStringLiteral("DEMO SENDER DISCONNECTED"));
    if (Streaming() && connection == senderClient_) {
        Move(RelaySenderEvent::SenderGone);
        // The demo has ended: the delayed view releases the rest of it
        // S seconds from now.
        if (view_) view_->EndDemo(io_.TickCount());
        // An unfinished frame of the departed sender never joins the next
        // sender's first frame.
        intakeBuffer_.Clear();
    } else if (!gate_.Depart(connection)) {
        return;  // refused at once, or already given its verdict
    }
    SenderChanged();
}

void RelayEngine::OnSenderBytes(ConnectionId connection, const QByteArray& bytes) {
    if (Streaming() && connection == senderClient_) {
        // A sender the relay is closing is not listened to any more.
        if (senderClosing_) return;
        idleStamp_ = io_.TickCount();
        intakeBuffer_.Append(bytes);
        QByteArray frame;
        vek::FrameHeader header;
        switch (intakeBuffer_.CutFrame(frame, header)) {
            case vek::FrameReassembler::Result::NeedData:
                break;
            case vek::FrameReassembler::Result::ProtocolError:
                // The number or length field is not decimal digits: nothing
                // can be cut from this connection any more.
                Log(QStringLiteral("BAD FRAME HEADER : ") + SenderAddress());
                intakeBuffer_.Clear();
                CloseSender();
                break;
            case vek::FrameReassembler::Result::Frame:
                StoreFrame(frame, header);
                break;
        }
        return;
    }

    // Only an authorising connection's bytes count; any other's (refused,
    // or not adopted) are ignored.
    switch (gate_.Take(connection, bytes, config_.Password().Length())) {
        case PasswordGate::Intake::NotCandidate:
            return;
        case PasswordGate::Intake::Completed:
            CheckPasswords();
            SenderChanged();
            break;
        case PasswordGate::Intake::Taken:
            break;
    }
    idleStamp_ = 0;
}

void RelayEngine::CheckPasswords() {
    while (SenderCandidate* candidate = gate_.NextCheck(io_.TickCount())) {
        if (config_.Password().Matches(candidate->PasswordBuffer)) {
            AcceptSender(*candidate);
            return;
        }
        const ConnectionId connection = candidate->Client;
        Log(QStringLiteral("BAD AUTH : ") + candidate->Address);
        io_.Send(connection, vek::kRefuseReply);
        // A refused connection that stayed would hold a place: it is closed
        // once "BAD" is sent.
        io_.Close(connection);
        gate_.Remove(connection);
    }
}

void RelayEngine::AcceptSender(const SenderCandidate& candidate) {
    const ConnectionId sender = candidate.Client;
    const QString address = candidate.Address;
    // The others are closed, as connections that arrive while a sender
    // streams are.
    for (const SenderCandidate& other : gate_.Candidates()) {
        if (other.Client != sender) io_.Close(other.Client);
    }
    gate_.Settle();

    // Only an accepted sender begins a new demo; one that is still to be
    // refused leaves the stored demo alone.
    BeginNewDemo();
    Log(QStringLiteral("GOOD AUTH : ") + address);
    senderClosing_ = false;
    senderClient_ = sender;
    Move(RelaySenderEvent::PasswordAccepted);
    SenderChanged();
    io_.Send(sender, vek::AcceptReply(config_.GameLetter().Byte()));
    compressedTotal_ = 0;
    intakeBuffer_.Clear();
}

void RelayEngine::StoreFrame(const QByteArray& frame, const vek::FrameHeader& header) {
    // Another game's frame: dropped, no reply.
    if (vek::GameLetter(header.GameLetter) != config_.GameLetter()) return;
    // The store keeps whole frames: a viewer is sent the bytes as they came.
    if (store_.Store(header.PacketNumber, frame, io_.TickCount())) {
        // The demo is no longer what was read and built from it: it is served
        // as a whole from here on.
        entries_.OnFrameReplaced(header.PacketNumber);
        if (view_) view_->OnFrameReplaced(header.PacketNumber, frame);
        return;
    }
    // With a delay, HTTP offers the delayed view's entries instead; viewers
    // that join at the start are offered none.
    entries_.Follow(frame, store_.LastFrameTick(), config_.Join() == RelayJoin::Live && !view_);
    if (view_) view_->OnFrameStored(frame, store_.LastFrameTick());
    counters_.FramesReceived += 1;
    counters_.BytesReceived += static_cast<uint64_t>(frame.size());
    io_.Send(senderClient_, vek::kAckReply);
    compressedTotal_ += header.BodyLength;
    SetServerStatus(QStringLiteral("Read %1kb of Compressed Data").arg(compressedTotal_ / 1024));
    SetPacketsAvailable(QStringLiteral("%1 Packets Available").arg(store_.Packets().Count()));
}

void RelayEngine::OnPasswordTimer() {
    StopTimer(RelayTimer::PasswordTimeOut);
    const uint32_t now = io_.TickCount();
    // A password still incomplete when its time is up: "BAD", and closed.
    for (const ConnectionId connection : gate_.TakeTimedOut(now)) {
        if (io_.IsOpen(connection)) {
            io_.Send(connection, vek::kRefuseReply);
            io_.Close(connection);
        }
        Log(QStringLiteral("AUTH TIMEOUT"));
    }
    for (int due = gate_.TakeDepartedTimeOuts(now); due > 0; --due) {
        Log(QStringLiteral("AUTH TIMEOUT"));
    }
    CheckPasswords();
    SenderChanged();
}

// ---------------------------------------------------------------- viewer port

void RelayEngine::OnViewerConnected(ConnectionId connection) {
    io_.Send(connection, QByteArray(1, config_.GameLetter().Byte()));
    Log(QStringLiteral("CONNECTION : ") + io_.PeerAddress(connection));
    viewerTier_.Add(connection);
    counters_.ViewerConnections += 1;
    RefreshUserList();
}

void RelayEngine::OnViewerBytes(ConnectionId connection, const QByteArray& bytes) {
    if (!vek::IsViewerAck(bytes)) return;
    viewerTier_.OnAck(connection);
}

void RelayEngine::OnViewerDisconnected(ConnectionId connection) {
    idleStamp_ = io_.TickCount();
    Log(QStringLiteral("DISCONNECTION : ") + io_.PeerAddress(connection));
    viewerTier_.Remove(connection);
    RefreshUserList();
}

// ---------------------------------------------------------------- live viewer port

void RelayEngine::OnLiveViewerConnected(ConnectionId connection) {
    const QString address = io_.PeerAddress(connection);
    if (!config_.LiveAllow().Allows(address)) {
        // Not one of the casters: nothing of the live match reaches it.
        Log(QStringLiteral("LIVE VIEWER REFUSED : ") + address);
        io_.Close(connection);
        return;
    }
    io_.Send(connection, QByteArray(1, config_.GameLetter().Byte()));
    Log(QStringLiteral("LIVE CONNECTION : ") + address);
    liveTier_.Add(connection);
    counters_.ViewerConnections += 1;
    RefreshUserList();
}

void RelayEngine::OnLiveViewerBytes(ConnectionId connection, const QByteArray& bytes) {
    if (!vek::IsViewerAck(bytes)) return;
    liveTier_.OnAck(connection);
}

void RelayEngine::OnLiveViewerDisconnected(ConnectionId connection) {
    // A refused connection was never a viewer: its end changes nothing.
    if (liveTier_.Viewers().IndexOfSocket(connection) < 0) return;
    idleStamp_ = io_.TickCount();
    Log(QStringLiteral("LIVE DISCONNECTION : ") + io_.PeerAddress(connection));
    liveTier_.Remove(connection);
    RefreshUserList();
}

// ---------------------------------------------------------------- pump

void RelayEngine::Pump() {
    StopTimer(RelayTimer::SendDemoData);
    PumpRestart restart([this] { StartTimer(RelayTimer::SendDemoData, config_.PumpIntervalMs()); });

    // Idle expiry.
    if (idleStamp_ != 0 && vek::TicksSince(io_.TickCount(), idleStamp_) > kIdleExpiryMs) {
        if (Streaming()) {
            CloseSender();
            Log(QStringLiteral("DEMO HAS FINISHED"));
        }
        if (viewerTier_.Viewers().Count() == 0 && liveTier_.Viewers().Count() == 0) {
            idleStamp_ = 0;
            BeginNewDemo();
            Log(QStringLiteral("EMPTIED DEMO"));
        }
    }

    // With a delay, the view releases what is due first; when it moves on
    // to the next demo, its viewers start that demo.
    if (view_ && view_->Advance(io_.TickCount())) viewerTier_.StartDemo();
    const bool joinLive = config_.Join() == RelayJoin::Live;
    FrameSource& served = view_ ? static_cast<FrameSource&>(*view_) : entries_;
    viewerTier_.Pump(io_, served, joinLive, counters_.FramesDelivered, counters_.BytesDelivered);
    liveTier_.Pump(io_, entries_, joinLive, counters_.FramesDelivered, counters_.BytesDelivered);

    RefreshUserList();
}

void RelayEngine::RefreshUserList() {
    clientCount_ = io_.ViewerConnectionCount();
    io_.UserListRefreshed();
}

// ---------------------------------------------------------------- helpers

void RelayEngine::BeginNewDemo() {
    store_.BeginDemo(io_.TickCount());
    entries_.BeginDemo();
    if (view_) {
        // The delayed viewers go on with the demo before until the view has
        // released it in full.
        view_->BeginDemo(store_.DemoId(), config_.GameLetter(), store_.DemoStartTick());
    } else {
        viewerTier_.StartDemo();
    }
    liveTier_.StartDemo();
    SetPacketsAvailable(kNoPacketsAvailable);
}

void RelayEngine::SetServerStatus(const QString& text) {
    serverStatusPanel_ = text;
    io_.ServerStatusChanged(text);
}

void RelayEngine::SetPacketsAvailable(const QString& text) {
    packetsAvailableLabel_ = text;
    io_.PacketsAvailableChanged(text);
}

void RelayEngine::StartTimer(RelayTimer timer, uint32_t intervalMs) {
    (timer == RelayTimer::SendDemoData ? sendDemoDataRunning_ : passwordTimeOutRunning_) = true;
    io_.StartTimer(timer, intervalMs);
}

void RelayEngine::CloseSender() {
    senderClosing_ = true;
    io_.Close(senderClient_);
}

void RelayEngine::Move(RelaySenderEvent event) {
    if (!sender_.On(event)) return;
    switch (sender_.State()) {
        case RelaySenderState::Idle:
            SetServerStatus(kStatusOnline);
            break;
        case RelaySenderState::Authorising:
            SetServerStatus(kStatusAuthorising);
            break;
        case RelaySenderState::Streaming:
            SetServerStatus(kStatusWaitingForDemo);
            break;
    }
}

void RelayEngine::SenderChanged() {
    const std::vector<SenderCandidate>& candidates = gate_.Candidates();
    if (sender_.State() == RelaySenderState::Authorising && candidates.empty()) {
        Move(RelaySenderEvent::LastCandidateGone);
    }
    if (!Streaming() && !candidates.empty()) senderClient_ = candidates.front().Client;

    // The authentication timer: the next time-out due (of a candidate, or of
    // one that left), or the next password check when one waits its turn.
    const uint32_t now = io_.TickCount();
    const std::optional<uint32_t> next = gate_.NextDue();
    if (!next) {
        if (passwordTimeOutRunning_) StopTimer(RelayTimer::PasswordTimeOut);
        return;
    }
    StartTimer(RelayTimer::PasswordTimeOut, vek::TickReached(now, *next) ? 0 : *next - now);
}

void RelayEngine::StopTimer(RelayTimer timer) {
    (timer == RelayTimer::SendDemoData ? sendDemoDataRunning_ : passwordTimeOutRunning_) = false;
    io_.StopTimer(timer);
}

}  // namespace vek
