#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "demo/demo_tracker.h"
#include "relay/address_allow_list.h"
#include "relay/delayed_view.h"
#include "relay/password_gate.h"
#include "relay/relay_config.h"
#include "relay/relay_io.h"
#include "relay/relay_settings.h"
#include "relay/relay_store.h"
#include "relay/sender_state.h"
#include "relay/store_entries.h"
#include "relay/viewer_tier.h"
#include "stream_core/frame.h"
#include "stream_core/packetlist.h"
#include "stream_core/socketlist.h"

namespace vek {

// Running totals since start-up, for the relay's status page and metrics.
struct RelayCounters {
    uint64_t FramesReceived = 0;   // frames stored as new packets
    uint64_t BytesReceived = 0;    // their whole size, headers included
    uint64_t FramesDelivered = 0;  // frames the pump handed to viewers
    uint64_t BytesDelivered = 0;
    uint64_t ViewerConnections = 0;  // viewer connections accepted
};

// The relay: one sender on the sender port authenticates with a password and
// uploads frames; the relay stores every frame of the current demo and feeds
// each viewer on the viewer port the stored frames in order, one per pump
// pass, each after the viewer's "K" for the previous one.
//
// One method per event; the state lives in its parts, each with its own:
// the settings (RelayConfig), the sender port's door (PasswordGate), the
// store (RelayStore), what is built from it for late viewers (StoreEntries),
// the viewers of each port (ViewerTier) and, with a delay, the delayed view
// (DelayedView). The engine holds the sender's connection, the pump and what
// the window shows, and does no I/O of its own: sockets, timers, the clock
// and the log are reached through RelayIo. Everything runs on one thread; no
// method waits.
//
// Failures. Nothing a peer sends makes a handler throw: a bad password is
// refused, a bad frame header closes the sender, a demo the relay cannot
// read is served whole from packet 0. A handler throws only when RelayIo
// does (a send that fails, say) or, for an event the sender state does not
// allow, vek::StateError (a fault of the caller). Either way the handler
// stops where it failed: what it did before stays done (the state stays
// consistent, each change being made whole before the next), the rest of
// the event is not handled, and a pump pass that failed still starts the
// next one.
class RelayEngine {
public:
    // Sender silence (while streaming) or absence of viewers after which a
    // demo ends.
    static constexpr uint32_t kIdleExpiryMs = 1200000;
    // A sender-port connection has this long from its adoption to complete
    // its password.
    static constexpr uint32_t kPasswordTimeOutMs = 1000;
    // The limits of the parts, by the names the relay's callers know.
    static constexpr int kMaxAuthorising = PasswordGate::kMaxAuthorising;
    static constexpr int kMaxAuthorisingPerAddress = PasswordGate::kMaxAuthorisingPerAddress;
    static constexpr size_t kMaxDepartedTimeOuts = PasswordGate::kMaxDepartedTimeOuts;
    static constexpr uint32_t kHttpEntrySpacingMs = StoreEntries::kHttpEntrySpacingMs;
    static constexpr size_t kHttpEntriesKept = StoreEntries::kHttpEntriesKept;
    static constexpr int64_t kMaxFollowedBodyBytes = StoreEntries::kMaxFollowedBodyBytes;

    static inline const QString kStatusOnline = QStringLiteral("Online");
    static inline const QString kStatusAuthorising = QStringLiteral("Autherising Demo Sender");
    static inline const QString kStatusWaitingForDemo = QStringLiteral("Online - Waiting For Demo");
    static inline const QString kNoPacketsAvailable = QStringLiteral("No Packets Available");

    explicit RelayEngine(RelayIo& io);
    // Its parts refer to one another: an engine stays where it was made.
    RelayEngine(const RelayEngine&) = delete;
    RelayEngine& operator=(const RelayEngine&) = delete;

    // Start-up before the ports open: takes the settings as the store holds
    // them (TickMs as this run uses it: the pump's interval), hands them back
    // to be stored when the window's first showing of them would (an edit of
    // the password box or the check box), empties the lists, goes idle.
    void StartUp(const RelaySettings& settings);
    // Start-up once both ports listen: starts the pump, status "Online".
    void GoOnline();

    // Settings. Each change hands every setting out to be stored.
    RelaySettings Settings() const;
    void SetPassword(const QString& newPassword);
    // The game letter follows a known server type at once; an unknown one
    // leaves it as it was.
    void SetQuakeServer(const QString& text);
    void SetStartMinimized(bool startMinimized);

    // Sender port. Every connection is told to the engine as it opens; one
    // it does not adopt it closes at once.
    void OnSenderConnected(ConnectionId connection);
    void OnSenderDisconnected(ConnectionId connection);
    void OnSenderBytes(ConnectionId connection, const QByteArray& bytes);
    // The authentication timer: ends the time-outs that are due and checks
    // the passwords whose turn has come.
    void OnPasswordTimer();

    // Viewer port.
    void OnViewerConnected(ConnectionId connection);
    void OnViewerBytes(ConnectionId connection, const QByteArray& bytes);
    void OnViewerDisconnected(ConnectionId connection);

    // Live viewer port: the same demo without the delay, on the same wire,
    // for the addresses in LiveAllow; any other connection is closed at once.
    void OnLiveViewerConnected(ConnectionId connection);
    void OnLiveViewerBytes(ConnectionId connection, const QByteArray& bytes);
    void OnLiveViewerDisconnected(ConnectionId connection);

    // One pass of the distribution pump.
    void Pump();
    void RefreshUserList();

    // How viewers that connect while a demo is in progress are served.
    RelayJoin Join() const { return config_.Join(); }
    // Makes the tracker that follows each new demo (by default the reader of
    // the demo's game); set before start-up.
    using TrackerFactory = StoreEntries::TrackerFactory;
    void SetTrackerFactory(TrackerFactory factory) {
        entries_.SetTrackerFactory(std::move(factory));
    }
    // The current demo as read so far (followed whichever way viewers
    // join); null when it could not be read (then it is served from packet
    // 0 and a late viewer is never entered).
    const vek::demo::DemoTracker* Tracker() const { return entries_.Tracker(); }
    // The match as the relay shows it (with a delay: the delayed match);
    // null while nothing readable is shown.
    const vek::demo::MatchState* Match() const {
        if (view_) return view_->Match();
        return Tracker() ? Tracker()->Match() : nullptr;
    }
    // An entry frame: number 000, its body the entry head at the newest
    // entry point and the demo's data after it up to the end of stored packet
    // Frame; a viewer goes on with packet Frame + 1.
    using EntryFrame = RelayEntryFrame;
    // The entry frames offered over HTTP, oldest first (with a delay: those
    // of the delayed demo); made only once the HTTP port listens
    // (OfferHttpEntries).
    const std::deque<EntryFrame>& HttpEntries() const {
        return view_ ? view_->HttpEntries() : entries_.HttpEntries();
    }
    void OfferHttpEntries();

    // --- The delay -------------------------------------------------------------

    // Seconds of game time the viewer port and HTTP show the match behind the
    // newest record; 0: no delay.
    int32_t DelaySeconds() const { return config_.DelaySeconds(); }
    // The delayed view of the store; null without a delay.
    const DelayedView* View() const { return view_.get(); }
    // What the viewer port and HTTP serve: the store's frames and demo, or
    // with a delay the delayed view's.
    const TPacketList& ServedFrames() const { return view_ ? view_->Frames() : store_.Packets(); }
    uint64_t ServedDemoId() const { return view_ ? view_->DemoId() : store_.DemoId(); }
    uint32_t ServedDemoStartTick() const {
        return view_ ? view_->DemoStartTick() : store_.DemoStartTick();
    }
    // The viewers of the live viewer port, served the store undelayed.
    const TUserDemoList& LiveViewers() const { return liveTier_.Viewers(); }
    const AddressAllowList& LiveAllow() const { return config_.LiveAllow(); }
    // A live viewer port is set (LiveViewerPort not -1).
    bool LiveTierOn() const { return config_.LiveViewerPort() >= 0; }

    // A sender-port connection trying the password.
    using SenderCandidate = vek::SenderCandidate;

    // --- Start-up values, set before StartUp ---------------------------------

    // The identifier of the first demo; each new demo takes the next one.
    // The adapter starts from the wall clock, so that a relay started again
    // never names a demo as an earlier run did.
    void SetFirstDemoId(uint64_t id) { store_.SetFirstDemoId(id); }
    // The least time between two password checks (each takes a salted
    // digest, which is slow on purpose); 0: no limit. A password completed
    // sooner waits for its turn.
    void SetPasswordCheckSpacingMs(uint32_t ms) { gate_.SetCheckSpacingMs(ms); }
    uint32_t PasswordCheckSpacingMs() const { return gate_.CheckSpacingMs(); }

    // --- Settings (Password in its stored, safe form) ------------------------
    const StoredPassword& Password() const { return config_.Password(); }
    bool StartMiniMized() const { return config_.StartMiniMized(); }
    int32_t BytesPerSecond() const { return config_.BytesPerSecond(); }
    const QString& QuakeServer() const { return config_.QuakeServer(); }
    // The zero byte until first derived from QuakeServer.
    vek::GameLetter GameLetter() const { return config_.GameLetter(); }

    // --- The sender port -------------------------------------------------------

    // Idle: no sender-port connection adopted; authorising: at least one
    // candidate; streaming: a sender was accepted.
    RelaySenderState SenderState() const { return sender_.State(); }
    // The streaming sender; while authorising, the candidate adopted first.
    ConnectionId SenderClient() const { return senderClient_; }
    // The connections authorising, in the order they were adopted.
    const std::vector<SenderCandidate>& Candidates() const { return gate_.Candidates(); }
    // The streaming sender's bytes not yet cut into a frame.
    const vek::FrameReassembler& IntakeBuffer() const { return intakeBuffer_; }
    // Compressed bytes stored since the sender was accepted.
    int32_t CompressedTotal() const { return compressedTotal_; }
    // When the sender last sent or a viewer last left, the idle expiry
    // counting from there; 0: none (a connection trying the password clears
    // it).
    uint32_t IdleStamp() const { return idleStamp_; }

    // --- The current demo and its viewers ------------------------------------

    const TPacketList& Packets() const { return store_.Packets(); }
    const TUserDemoList& Viewers() const { return viewerTier_.Viewers(); }
    // Its identifier, new whenever a demo begins (an accepted sender, or the
    // idle expiry emptying the store) and never one this engine used before,
    // and the tick count at which it began.
    uint64_t DemoId() const { return store_.DemoId(); }
    uint32_t DemoStartTick() const { return store_.DemoStartTick(); }
    // Whether a frame was stored in the current demo, and the tick count of
    // the last one.
    bool FrameStoredInDemo() const { return store_.FrameStoredInDemo(); }
    uint32_t LastFrameTick() const { return store_.LastFrameTick(); }
    const RelayCounters& Counters() const { return counters_; }

    // --- What the window shows -----------------------------------------------
    const QString& ServerStatusPanel() const { return serverStatusPanel_; }
    const QString& PacketsAvailableLabel() const { return packetsAvailableLabel_; }
    int ClientCount() const { return clientCount_; }

    // Time from the end of one pump pass to the start of the next; the idle
    // expiry and the password time-outs are times, not passes, and do not
    // follow it.
    uint32_t PumpIntervalMs() const { return config_.PumpIntervalMs(); }
    bool SendDemoDataRunning() const { return sendDemoDataRunning_; }
    bool PasswordTimeOutRunning() const { return passwordTimeOutRunning_; }
    // Password checks made since start.
    uint64_t PasswordChecks() const { return gate_.Checks(); }

private:
    void SaveSettings() { io_.SaveSettings(Settings()); }
    void Log(const QString& text) { io_.Log(text); }
    void SetServerStatus(const QString& text);
    void SetPacketsAvailable(const QString& text);
    void StartTimer(RelayTimer timer, uint32_t intervalMs);
    void StopTimer(RelayTimer timer);
    QString SenderAddress() const { return io_.PeerAddress(senderClient_); }
    // Closes the streaming sender; what it still sends is not read.
    void CloseSender();
    // Checks the completed passwords in the order they were completed, as
    // far as the spacing allows; the first right one becomes the sender.
    void CheckPasswords();
    void AcceptSender(const SenderCandidate& candidate);
    // Moves the sender state (the one place it changes) and shows the new
    // state in the status panel.
    void Move(RelaySenderEvent event);
    bool Streaming() const { return sender_.State() == RelaySenderState::Streaming; }
    // After the candidates or the sender changed: idle once the last
    // candidate is gone, SenderClient, and the authentication timer set for
    // the next time-out or check.
    void SenderChanged();
    // A new demo begins: the store is emptied and every viewer starts again
    // at position 0, those with a frame of the old demo in flight included
    // (with a delay, the viewer port's viewers once the delayed view moves
    // on to it).
    void BeginNewDemo();
    void StoreFrame(const QByteArray& frame, const vek::FrameHeader& header);

    RelayIo& io_;
    RelayConfig config_;
    PasswordGate gate_;
    RelayStore store_;
    StoreEntries entries_{store_, config_};
    ViewerTier viewerTier_;
    ViewerTier liveTier_;
    // With a delay: what the viewer port and HTTP are served.
    std::unique_ptr<DelayedView> view_;

    RelaySenderMachine sender_;
    ConnectionId senderClient_ = 0;
    bool senderClosing_ = false;
    vek::FrameReassembler intakeBuffer_;
    int32_t compressedTotal_ = 0;
    uint32_t idleStamp_ = 0;
    RelayCounters counters_;

    QString serverStatusPanel_;
    QString packetsAvailableLabel_ = kNoPacketsAvailable;
    int clientCount_ = 0;
    bool sendDemoDataRunning_ = false;
    bool passwordTimeOutRunning_ = false;
};

}  // namespace vek
