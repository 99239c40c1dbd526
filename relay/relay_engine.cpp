#include "relay/relay_engine.h"

#include <functional>

#include "stream_core/replies.h"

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

void RelayEngine::StartUp() {
    LoadSettings();
    // The window's first showing of the settings counts as an edit of the
    // password box (when the password is not empty) and of the check box
    // (when it is checked); each edit saves all settings.
    if (Password.Length() > 0 || StartMiniMized) SaveSettings();
    Packets.Clear();
    while (Viewers.Count() > 0) Viewers.Delete(Viewers.Count() - 1);
    SenderState = kIdle;
}

void RelayEngine::GoOnline() {
    StartTimer(RelayTimer::SendDemoData);
    SetServerStatus(kStatusOnline);
}

// ---------------------------------------------------------------- settings

void RelayEngine::LoadSettings() {
    bool plainPasswordFound = false;
    const RelaySettings settings = RelaySettings::Load(&plainPasswordFound);
    Password = settings.Password;
    StartMiniMized = settings.StartMiniMized;
    BytesPerSecond = settings.BytesPerSecond;
    QuakeServer = settings.QuakeServer;
    MaxViewers = settings.MaxViewers;
    if (QuakeServer == RelaySettings::kQuake2Server) {
        GameLetter = '2';
    } else if (QuakeServer == RelaySettings::kQuake3Server) {
        GameLetter = '3';
    }
    // A clear-text password from an older store is written back in the safe form.
    if (plainPasswordFound) SaveSettings();
}

void RelayEngine::SaveSettings() {
    RelaySettings settings;
    settings.Password = Password;
    settings.StartMiniMized = StartMiniMized;
    settings.BytesPerSecond = BytesPerSecond;
    settings.QuakeServer = QuakeServer;
    settings.Save();
}

void RelayEngine::PasswordEditChange(const QString& newPassword) {
    Password = StoredPassword::FromClearText(newPassword);
    SaveSettings();
}

void RelayEngine::QuakeServerComboChange(const QString& text) {
    QuakeServer = text;
    SaveSettings();
    LoadSettings();
}

void RelayEngine::StartMiniMizedCheckboxClick(bool checked) {
    StartMiniMized = checked;
    SaveSettings();
}

// ---------------------------------------------------------------- sender port

void RelayEngine::DemoRecieveClientConnect(ConnectionId connection) {
    Log(QStringLiteral("DEMO SENDER CONNECTED"));
    if (SenderState != kIdle) return;  // not adopted; the port's limit of one closes it

    PasswordBuffer.clear();
    IntakeBuffer.Clear();
    SenderClient = connection;
    SenderState = kAuthorising;
    SetServerStatus(kStatusAuthorising);
    // The time-out runs from the adoption on, so a connection that never
    // sends cannot hold the only sender slot. A time-out still running for
    // a departed sender belongs to that one: it starts again for this one.
    StopTimer(RelayTimer::PasswordTimeOut);
    StartTimer(RelayTimer::PasswordTimeOut);
}

void RelayEngine::DemoRecieveClientDisconnect(ConnectionId connection) {
    Log(QStringLiteral("DEMO SENDER DISCONNECTED"));
    if (connection != SenderClient) return;  // a refused extra connection

    SenderState = kIdle;
    SetServerStatus(kStatusOnline);
    PasswordBuffer.clear();
    // An unfinished frame of the departed sender never joins the next
    // sender's first frame.
    IntakeBuffer.Clear();
}

void RelayEngine::SenderDataAvailable(ConnectionId connection, const QByteArray& bytes) {
    // Only the current sender's bytes count; in the idle state they are ignored.
    if (connection != SenderClient) return;

    if (SenderState == kAuthorising) {
        if (!passwordTimeOutRunning_) StartTimer(RelayTimer::PasswordTimeOut);
        PasswordBuffer.append(bytes);
        if (PasswordBuffer.size() >= Password.Length()) {
            StopTimer(RelayTimer::PasswordTimeOut);
            if (!Password.Matches(PasswordBuffer)) {
                Log(QStringLiteral("BAD AUTH : ") + SenderAddress());
                io_.Send(SenderClient, vek::kRefuseReply);
                // A refused sender that stayed connected would keep every
                // later sender out: it is closed once "BAD" is sent.
                io_.Close(SenderClient);
                PasswordBuffer.clear();
                SenderState = kIdle;
                SetServerStatus(kStatusOnline);
            } else {
                // Only an accepted sender begins a new demo; one that is
                // still to be refused leaves the stored demo alone.
                BeginNewDemo();
                Log(QStringLiteral("GOOD AUTH : ") + SenderAddress());
                SenderState = kStreaming;
                SetServerStatus(kStatusWaitingForDemo);
                io_.Send(SenderClient, vek::AcceptReply(GameLetter));
                CompressedTotal = 0;
                PasswordBuffer.clear();
                IntakeBuffer.Clear();
            }
        }
        IdleStamp = 0;
    } else if (SenderState == kStreaming) {
        IdleStamp = io_.TickCount();
        IntakeBuffer.Append(bytes);
        QByteArray frame;
        vek::FrameHeader header;
        switch (IntakeBuffer.CutFrame(frame, header)) {
            case vek::FrameReassembler::Result::NeedData:
                break;
            case vek::FrameReassembler::Result::ProtocolError:
                // The number or length field is not decimal digits: nothing
                // can be cut from this connection any more.
                Log(QStringLiteral("BAD FRAME HEADER : ") + SenderAddress());
                IntakeBuffer.Clear();
                io_.Close(SenderClient);
                break;
            case vek::FrameReassembler::Result::Frame:
                StoreFrame(frame, header);
                break;
        }
    }
}

void RelayEngine::StoreFrame(const QByteArray& frame, const vek::FrameHeader& header) {
    if (header.GameLetter != GameLetter) return;  // another game's frame: dropped, no reply
    const auto size = static_cast<int32_t>(frame.size());
    if (header.PacketNumber < Packets.Count()) {
        Packets.Replace(header.PacketNumber, frame, size);
        return;
    }
    Packets.Add(frame, size);
    io_.Send(SenderClient, vek::kAckReply);
    CompressedTotal += header.BodyLength;
    SetServerStatus(QStringLiteral("Read %1kb of Compressed Data").arg(CompressedTotal / 1024));
    SetPacketsAvailable(QStringLiteral("%1 Packets Available").arg(Packets.Count()));
}

void RelayEngine::PasswordTimeOutTimer() {
    StopTimer(RelayTimer::PasswordTimeOut);
    if (SenderClient != 0 && io_.IsOpen(SenderClient)) {
        io_.Send(SenderClient, vek::kRefuseReply);
        io_.Close(SenderClient);
    }
    PasswordBuffer.clear();
    SenderState = kIdle;
    SetServerStatus(kStatusOnline);
    Log(QStringLiteral("AUTH TIMEOUT"));
}

// ---------------------------------------------------------------- viewer port

void RelayEngine::DemoServerClientConnect(ConnectionId connection) {
    io_.Send(connection, QByteArray(1, GameLetter));
    Log(QStringLiteral("CONNECTION : ") + io_.PeerAddress(connection));
    Viewers.Add(connection, 0);
    RefreshUserList();
}

void RelayEngine::ViewerDataAvailable(ConnectionId connection, const QByteArray& bytes) {
    if (!vek::IsViewerAck(bytes)) return;
    const int32_t index = Viewers.IndexOfSocket(connection);
    if (index < 0) return;
    TUserInfo& viewer = Viewers.Items(index);
    if (!earlierDemoInFlight_.isEmpty() && earlierDemoInFlight_.remove(connection)) {
        // The answer to a frame of the demo before: ready for packet 0.
        viewer.Ready = true;
        return;
    }
    viewer.Position += 1;
    viewer.Ready = true;
}

void RelayEngine::DemoServerClientDisconnect(ConnectionId connection) {
    IdleStamp = io_.TickCount();
    Log(QStringLiteral("DISCONNECTION : ") + io_.PeerAddress(connection));
    // Every entry of the connection goes; the index lookup finds each in
    // turn without walking the whole list.
    for (int32_t index = Viewers.IndexOfSocket(connection); index >= 0;
         index = Viewers.IndexOfSocket(connection)) {
        Viewers.Delete(index);
    }
    earlierDemoInFlight_.remove(connection);
    RefreshUserList();
}

// ---------------------------------------------------------------- pump

void RelayEngine::SendDemoDataTimer() {
    StopTimer(RelayTimer::SendDemoData);
    PumpRestart restart([this] { StartTimer(RelayTimer::SendDemoData); });

    // Idle expiry, in unsigned 32-bit arithmetic so the wrap of the tick
    // count does not disturb it.
    if (IdleStamp != 0 && static_cast<uint32_t>(io_.TickCount() - IdleStamp) > kIdleExpiryMs) {
        if (SenderState == kStreaming) {
            io_.Close(SenderClient);
            Log(QStringLiteral("DEMO HAS FINISHED"));
        }
        if (Viewers.Count() == 0) {
            IdleStamp = 0;
            BeginNewDemo();
            Log(QStringLiteral("EMPTIED DEMO"));
        }
    }

    // At most one packet per viewer per pass, each only after the "K" for the
    // previous one. The stored frame is shared, never copied per viewer.
    const int32_t count = Packets.Count();
    const int32_t viewers = Viewers.Count();
    for (int32_t i = 0; i < viewers; ++i) {
        TUserInfo& viewer = Viewers.Items(i);
        if (viewer.Ready && viewer.Position < count) {
            io_.Send(viewer.Socket, Packets.Items(viewer.Position).Data);
            viewer.Ready = false;
        }
    }

    RefreshUserList();
}

void RelayEngine::RefreshUserList() {
    ClientCount = io_.ViewerConnectionCount();
    io_.UserListRefreshed();
}

// ---------------------------------------------------------------- helpers

void RelayEngine::BeginNewDemo() {
    Packets.Clear();
    // A viewer that is not ready was sent a frame it has not answered yet;
    // that answer must not count as one for the new demo's packet 0.
    for (int32_t i = 0; i < Viewers.Count(); ++i) {
        const TUserInfo& viewer = Viewers.Items(i);
        if (!viewer.Ready) earlierDemoInFlight_.insert(viewer.Socket);
    }
    Viewers.ResetPositions();
    SetPacketsAvailable(kNoPacketsAvailable);
}

void RelayEngine::SetServerStatus(const QString& text) {
    ServerStatusPanel = text;
    io_.ServerStatusChanged(text);
}

void RelayEngine::SetPacketsAvailable(const QString& text) {
    PacketsAvailableLabel = text;
    io_.PacketsAvailableChanged(text);
}

void RelayEngine::StartTimer(RelayTimer timer) {
    (timer == RelayTimer::SendDemoData ? sendDemoDataRunning_ : passwordTimeOutRunning_) = true;
    io_.StartTimer(timer);
}

void RelayEngine::StopTimer(RelayTimer timer) {
    (timer == RelayTimer::SendDemoData ? sendDemoDataRunning_ : passwordTimeOutRunning_) = false;
    io_.StopTimer(timer);
}
