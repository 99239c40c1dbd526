#include "relay/relay_engine.h"

#include <algorithm>
#include <functional>

#include "common/tick_count.h"
#include "stream_core/replies.h"
#include "stream_core/zpacket.h"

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
    password_ = settings.Password;
    startMiniMized_ = settings.StartMiniMized;
    bytesPerSecond_ = settings.BytesPerSecond;
    quakeServer_ = settings.QuakeServer;
    join_ = settings.Join;
    // Kept in range whatever the caller passes: a pump with no pause between
    // passes would take the whole thread.
    pumpIntervalMs_ = static_cast<uint32_t>(
        std::clamp<int32_t>(settings.TickMs, vek::kMinTickMs, vek::kMaxTickMs));
    DeriveGameLetter();
    // The window's first showing of the settings counts as an edit of the
    // password box (when the password is not empty) and of the check box
    // (when it is checked); each edit saves all settings.
    if (password_.Length() > 0 || startMiniMized_) SaveSettings();
    packets_.Clear();
    viewerTier_.Clear();
    liveTier_.Clear();
    sender_.Reset();
    senderClient_ = 0;
    candidates_.clear();
    checkQueue_.clear();
    departedTimeOuts_.clear();
    demoStartTick_ = io_.TickCount();
    ForgetDerivedFrames();
    tracker_.reset();
    delaySeconds_ = std::clamp<int32_t>(settings.Delay, 0, RelaySettings::kMaxDelay);
    liveViewerPort_ = settings.LiveViewerPort;
    liveAllow_ = AddressAllowList::Parse(settings.LiveAllow).value_or(AddressAllowList::Default());
    view_.reset();
    if (delaySeconds_ > 0) {
        // The view reads each demo with the same readers as the store.
        view_ =
            std::make_unique<DelayedView>(static_cast<uint32_t>(delaySeconds_) * 1000,
                                          [this](char letter) { return trackerFactory_(letter); });
        view_->OfferHttpEntries(offerHttpEntries_ && join_ == RelayJoin::Live);
        view_->BeginDemo(demoId_, gameLetter_, demoStartTick_);
    }
}

void RelayEngine::OfferHttpEntries() {
    offerHttpEntries_ = true;
    if (view_) view_->OfferHttpEntries(join_ == RelayJoin::Live);
}

void RelayEngine::GoOnline() {
    StartTimer(RelayTimer::SendDemoData, pumpIntervalMs_);
    SetServerStatus(kStatusOnline);
}

// ---------------------------------------------------------------- settings

RelaySettings RelayEngine::Settings() const {
    RelaySettings settings;
    settings.Password = password_;
    settings.StartMiniMized = startMiniMized_;
    settings.BytesPerSecond = bytesPerSecond_;
    settings.QuakeServer = quakeServer_;
    return settings;
}

void RelayEngine::DeriveGameLetter() {
    if (quakeServer_ == RelaySettings::kQuake2Server) {
        gameLetter_ = '2';
    } else if (quakeServer_ == RelaySettings::kQuake3Server) {
        gameLetter_ = '3';
    }
}

void RelayEngine::SetPassword(const QString& newPassword) {
    password_ = StoredPassword::FromClearText(newPassword);
    SaveSettings();
}

void RelayEngine::SetQuakeServer(const QString& text) {
    quakeServer_ = text;
    SaveSettings();
    DeriveGameLetter();
}

void RelayEngine::SetStartMinimized(bool startMinimized) {
    startMiniMized_ = startMinimized;
    SaveSettings();
}

// ---------------------------------------------------------------- sender port

void RelayEngine::OnSenderConnected(ConnectionId connection) {
    Log(QStringLiteral("DEMO SENDER CONNECTED"));
    // While a sender streams the port serves no one else; while authorising
    // it takes a few at a time, and only two from one address.
    const QString address = io_.PeerAddress(connection);
    const auto fromAddress =
        std::count_if(candidates_.begin(), candidates_.end(),
                      [&](const SenderCandidate& c) { return c.Address == address; });
    if (Streaming() || candidates_.size() >= size_t(kMaxAuthorising) ||
        fromAddress >= kMaxAuthorisingPerAddress) {
        io_.Close(connection);
        return;
    }
    SenderCandidate candidate;
    candidate.Client = connection;
    candidate.Address = address;
    // The time-out runs from the adoption on, so a connection that never
    // sends cannot hold a place.
    candidate.Deadline = io_.TickCount() + kPasswordTimeOutMs;
    candidates_.push_back(candidate);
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
    } else if (SenderCandidate* candidate = FindCandidate(connection)) {
        // Its time-out still ends in "AUTH TIMEOUT", though nothing is sent.
        if (!candidate->Complete && departedTimeOuts_.size() < kMaxDepartedTimeOuts) {
            departedTimeOuts_.push_back(candidate->Deadline);
        }
        RemoveCandidate(connection);
    } else {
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
    // or not adopted) are ignored. Bytes that arrive while a completed
    // password waits for its check are too: the verdict is on the password
    // as it was completed.
    SenderCandidate* candidate = FindCandidate(connection);
    if (candidate == nullptr) return;
    if (!candidate->Complete) {
        candidate->PasswordBuffer.append(bytes);
        if (candidate->PasswordBuffer.size() >= password_.Length()) {
            candidate->Complete = true;
            checkQueue_.push_back(connection);
            CheckPasswords();
            SenderChanged();
        }
    }
    idleStamp_ = 0;
}

void RelayEngine::CheckPasswords() {
    while (!checkQueue_.empty()) {
        const uint32_t now = io_.TickCount();
        if (passwordCheckSpacingMs_ > 0 && checkMade_ && !vek::TickReached(now, nextCheckAt_))
            return;
        const ConnectionId connection = checkQueue_.front();
        checkQueue_.pop_front();
        SenderCandidate* candidate = FindCandidate(connection);
        if (candidate == nullptr) continue;

        checkMade_ = true;
        nextCheckAt_ = now + passwordCheckSpacingMs_;
        ++passwordChecks_;
        if (password_.Matches(candidate->PasswordBuffer)) {
            AcceptSender(*candidate);
            return;
        }
        Log(QStringLiteral("BAD AUTH : ") + candidate->Address);
        io_.Send(connection, vek::kRefuseReply);
        // A refused connection that stayed would hold a place: it is closed
        // once "BAD" is sent.
        io_.Close(connection);
        RemoveCandidate(connection);
    }
}

void RelayEngine::AcceptSender(const SenderCandidate& candidate) {
    const ConnectionId sender = candidate.Client;
    const QString address = candidate.Address;
    // The others are closed, as connections that arrive while a sender
    // streams are.
    for (const SenderCandidate& other : candidates_) {
        if (other.Client != sender) io_.Close(other.Client);
    }
    candidates_.clear();
    checkQueue_.clear();

    // Only an accepted sender begins a new demo; one that is still to be
    // refused leaves the stored demo alone.
    BeginNewDemo();
    Log(QStringLiteral("GOOD AUTH : ") + address);
    senderClosing_ = false;
    senderClient_ = sender;
    Move(RelaySenderEvent::PasswordAccepted);
    SenderChanged();
    io_.Send(sender, vek::AcceptReply(gameLetter_));
    compressedTotal_ = 0;
    intakeBuffer_.Clear();
}

void RelayEngine::StoreFrame(const QByteArray& frame, const vek::FrameHeader& header) {
    if (header.GameLetter != gameLetter_) return;  // another game's frame: dropped, no reply
    frameStoredInDemo_ = true;
    lastFrameTick_ = io_.TickCount();
    // The store keeps whole frames: a viewer is sent the bytes as they came.
    if (header.PacketNumber < packets_.Count()) {
        packets_.Replace(header.PacketNumber, frame);
        // The demo is no longer what the tracker read: it is served as a
        // whole from here on.
        tracker_.reset();
        ForgetDerivedFrames();
        if (view_) view_->OnFrameReplaced(header.PacketNumber, frame);
        return;
    }
    packets_.Add(frame);
    Follow(frame);
    if (view_) view_->OnFrameStored(frame, lastFrameTick_);
    counters_.FramesReceived += 1;
    counters_.BytesReceived += static_cast<uint64_t>(frame.size());
    io_.Send(senderClient_, vek::kAckReply);
    compressedTotal_ += header.BodyLength;
    SetServerStatus(QStringLiteral("Read %1kb of Compressed Data").arg(compressedTotal_ / 1024));
    SetPacketsAvailable(QStringLiteral("%1 Packets Available").arg(packets_.Count()));
}

void RelayEngine::OnPasswordTimer() {
    StopTimer(RelayTimer::PasswordTimeOut);
    const uint32_t now = io_.TickCount();
    // A password still incomplete when its time is up: "BAD", and closed.
    // One completed in time waits for its check however long that takes.
    for (size_t i = 0; i < candidates_.size();) {
        const SenderCandidate& candidate = candidates_[i];
        if (candidate.Complete || !vek::TickReached(now, candidate.Deadline)) {
            ++i;
            continue;
        }
        const ConnectionId connection = candidate.Client;
        if (io_.IsOpen(connection)) {
            io_.Send(connection, vek::kRefuseReply);
            io_.Close(connection);
        }
        Log(QStringLiteral("AUTH TIMEOUT"));
        candidates_.erase(candidates_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    while (!departedTimeOuts_.empty() && vek::TickReached(now, departedTimeOuts_.front())) {
        departedTimeOuts_.pop_front();
        Log(QStringLiteral("AUTH TIMEOUT"));
    }
    CheckPasswords();
    SenderChanged();
}

// ---------------------------------------------------------------- viewer port

void RelayEngine::OnViewerConnected(ConnectionId connection) {
    io_.Send(connection, QByteArray(1, gameLetter_));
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
    if (!liveAllow_.Allows(address)) {
        // Not one of the casters: nothing of the live match reaches it.
        Log(QStringLiteral("LIVE VIEWER REFUSED : ") + address);
        io_.Close(connection);
        return;
    }
    io_.Send(connection, QByteArray(1, gameLetter_));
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
    PumpRestart restart([this] { StartTimer(RelayTimer::SendDemoData, pumpIntervalMs_); });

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
    const bool joinLive = join_ == RelayJoin::Live;
    FrameSource& served = view_ ? static_cast<FrameSource&>(*view_) : storeSource_;
    viewerTier_.Pump(io_, served, joinLive, counters_.FramesDelivered, counters_.BytesDelivered);
    liveTier_.Pump(io_, storeSource_, joinLive, counters_.FramesDelivered,
                   counters_.BytesDelivered);

    RefreshUserList();
}

void RelayEngine::RefreshUserList() {
    clientCount_ = io_.ViewerConnectionCount();
    io_.UserListRefreshed();
}

// ---------------------------------------------------------------- helpers

void RelayEngine::BeginNewDemo() {
    packets_.Clear();
    ForgetDerivedFrames();
    tracker_.reset();
    // Followed in both join modes: the match is shown either way.
    tracker_ = trackerFactory_(gameLetter_);
    demoId_ += 1;
    demoStartTick_ = io_.TickCount();
    frameStoredInDemo_ = false;
    if (view_) {
        // The delayed viewers go on with the demo before until the view has
        // released it in full.
        view_->BeginDemo(demoId_, gameLetter_, demoStartTick_);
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

RelayEngine::SenderCandidate* RelayEngine::FindCandidate(ConnectionId connection) {
    for (SenderCandidate& candidate : candidates_) {
        if (candidate.Client == connection) return &candidate;
    }
    return nullptr;
}

void RelayEngine::RemoveCandidate(ConnectionId connection) {
    candidates_.erase(
        std::remove_if(candidates_.begin(), candidates_.end(),
                       [connection](const SenderCandidate& c) { return c.Client == connection; }),
        candidates_.end());
    checkQueue_.erase(std::remove(checkQueue_.begin(), checkQueue_.end(), connection),
                      checkQueue_.end());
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
    if (sender_.State() == RelaySenderState::Authorising && candidates_.empty()) {
        Move(RelaySenderEvent::LastCandidateGone);
    }
    if (!Streaming() && !candidates_.empty()) senderClient_ = candidates_.front().Client;

    // The authentication timer: the next time-out due (of a candidate, or of
    // one that left), or the next password check when one waits its turn.
    const uint32_t now = io_.TickCount();
    bool due = false;
    uint32_t next = 0;
    auto consider = [&](uint32_t at) {
        if (!due || vek::TickBefore(at, next)) next = at;
        due = true;
    };
    for (const SenderCandidate& candidate : candidates_) {
        if (!candidate.Complete) consider(candidate.Deadline);
    }
    if (!departedTimeOuts_.empty()) consider(departedTimeOuts_.front());
    if (!checkQueue_.empty()) consider(nextCheckAt_);
    if (!due) {
        if (passwordTimeOutRunning_) StopTimer(RelayTimer::PasswordTimeOut);
        return;
    }
    StartTimer(RelayTimer::PasswordTimeOut, vek::TickReached(now, next) ? 0 : next - now);
}

void RelayEngine::StopTimer(RelayTimer timer) {
    (timer == RelayTimer::SendDemoData ? sendDemoDataRunning_ : passwordTimeOutRunning_) = false;
    io_.StopTimer(timer);
}

// ---------------------------------------------------------------- live entry

void RelayEngine::Follow(const QByteArray& frame) {
    if (!tracker_ || !tracker_->Readable()) return;
    try {
        tracker_->Feed(vek::InflateBody(frame.mid(vek::kFrameHeaderSize), kMaxFollowedBodyBytes));
    } catch (const vek::ZlibError&) {
        // Not a demo this relay can follow (or not within a pass's share):
        // served whole from here on.
        tracker_.reset();
        ForgetDerivedFrames();
        return;
    }
    // A new entry for HTTP followers now and then; the newest few are kept.
    // Viewers that join at the start are offered none, and none is made
    // before the HTTP port listens.
    // With a delay, HTTP offers the delayed view's entries instead.
    if (join_ != RelayJoin::Live || !offerHttpEntries_ || view_) return;
    const uint32_t now = io_.TickCount();
    const bool due =
        httpEntries_.empty() || vek::TicksSince(now, lastHttpEntryTick_) >= kHttpEntrySpacingMs;
    if (!due || packets_.Count() < 2) return;
    QByteArray entry = BuildEntryFrame();
    if (entry.isEmpty()) return;
    httpEntries_.push_back(EntryFrame{packets_.Count() - 1, entry});
    while (httpEntries_.size() > kHttpEntriesKept) httpEntries_.pop_front();
    lastHttpEntryTick_ = now;
}

QByteArray RelayEngine::BuildEntryFrame() const {
    return ::BuildEntryFrame(Tracker(), gameLetter_);
}

QByteArray RelayEngine::JoinEntry() {
    return derived_.JoinEntry(Tracker(), gameLetter_, packets_.Count());
}

QByteArray RelayEngine::Renumbered(int32_t index, int32_t number) {
    return derived_.Renumbered(packets_, index, number);
}

void RelayEngine::ForgetDerivedFrames() {
    derived_.Clear();
}
