#include "camera/uploader.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <utility>

#include "common/game_table.h"
#include "common/paths.h"
#include "stream_core/frame.h"
#include "stream_core/replies.h"
#include "stream_core/zpacket.h"

namespace vek {

CamUploader::CamUploader(CamUploadIo& io, CamIo& files, const CamSettings& settings, int tickMs)
    : io_(io),
      files_(files),
      settings_(settings),
      tickMs_(std::clamp(tickMs, kMinTickMs, kMaxTickMs)),
      continuation_(OverlapFrames(tickMs_)) {}

CamUploader::~CamUploader() = default;

void CamUploader::Move(CamUploadEvent event) {
    const std::optional<CamUploadState> next = NextUploadState(uploadState_, event);
    if (!next) {
        throw StateError(
            QStringLiteral("camera upload: %1 while %2").arg(ToText(event), ToText(uploadState_)));
    }
    uploadState_ = *next;
}

int64_t CamUploader::UploadCap(int bytesPerSecond) {
    // x * 1.5 is exact in a double for every 32-bit x; nearbyint in the
    // default rounding mode sends halves to the even neighbour.
    return static_cast<int64_t>(std::nearbyint(static_cast<double>(bytesPerSecond) * 1.5));
}

int64_t CamUploader::TickCap(int bytesPerSecond, int tickMs) {
    if (tickMs == 1000) return UploadCap(bytesPerSecond);
    // 1.5 x B x tickMs / 1000 = 3 x B x tickMs / 2000, exactly in integers;
    // division truncates toward zero, which rounds a negative product up.
    const int64_t scaled = int64_t{3} * bytesPerSecond * tickMs;
    return scaled > 0 ? (scaled + 1999) / 2000 : scaled / 2000;
}

QString CamUploader::CompressedText(int32_t rawTotal, int32_t compressedTotal) {
    // div 1024, truncating toward zero as integer division does.
    return QStringLiteral("Compressed %1 kb into %2 kb")
        .arg(rawTotal / 1024)
        .arg(compressedTotal / 1024);
}

QString CamUploader::FallingBehindText(int32_t rawTotal, int32_t compressedTotal, int64_t behind) {
    return CompressedText(rawTotal, compressedTotal) +
           QStringLiteral(", falling behind the game by %1 kb").arg(behind / 1024);
}

QString CamUploader::PacketLimitText() {
    return QStringLiteral("Stream stopped: it reached its limit of 1000 packets");
}

QString CamUploader::NewRecordingText() {
    return QStringLiteral("A new recording started: reconnecting to the relay");
}

QString CamUploader::ContinuationText() {
    return QStringLiteral("The stream goes on in a new demo: reconnecting to the relay");
}

QString CamUploader::RelayNotFoundText(const QString& name) {
    return QStringLiteral("Relay not found: ") + name;
}

void CamUploader::SetStatus(const QString& text) {
    statusText_ = text;
    io_.StatusChanged(text);
}

void CamUploader::DeriveGamePaths() {
    if (gameLetter_.IsKnownGame()) {
        const char letter = gameLetter_.Byte();
        waitingText_ = FindLetter(letter)->WaitingText;
        const ResolvedGame game = files_.FindGame(letter, settings_.For(letter));
        recordings_.clear();
        for (const QString& extension : game.Facts->RecordedExtensions) {
            recordings_.append(game.DemosFolder() + QLatin1String(kRecordingName) + extension);
        }
        demoPath_ = recordings_.first();
    }
    if (!demoPath_.isEmpty()) {
        // The folder part: everything up to and including the last separator.
        const qsizetype cut = demoPath_.lastIndexOf(NativeSeparator());
        if (cut >= 0) files_.MakeFolders(demoPath_.left(cut + 1));
    }
}

void CamUploader::DeleteRecordings() {
    // A file that cannot be deleted (the game still records it) is streamed
    // from its beginning.
    for (const QString& path : recordings_) {
        if (files_.IsFile(path)) files_.RemoveFile(path);
    }
}

QString CamUploader::NewestRecording() const {
    QString newest;
    QDateTime newestTime;
    for (const QString& path : recordings_) {
        const QDateTime modified = files_.LastModified(path);
        if (!modified.isValid()) continue;
        if (newest.isEmpty() || modified > newestTime) {
            newest = path;
            newestTime = modified;
        }
    }
    return newest;
}

void CamUploader::Connect(const QString& relayIP, const QByteArray& password) {
    relayIP_ = relayIP;
    password_ = password;
    if (io_.IsConnected()) {
        CloseConnection(CamCloseReason::ByUser);
    } else if (continuation_.Pending()) {
        // No next demo of the old recording any more.
        CloseDemoFile();
        io_.StopUploadTimer();
    }
    // The recordings left from the previous connection.
    DeleteRecordings();
    StartConnecting(false);
}

void CamUploader::StartConnecting(bool newRecording, bool continuation) {
    keepDemoOnAccept_ = newRecording;
    if (!continuation) compressedTotal_ = 0;
    Move(CamUploadEvent::ConnectStarted);
    replyText_.clear();
    unexpectedReplyShown_ = false;
    canSend_ = true;
    try {
        io_.Connect(relayIP_, relayPort_);
    } catch (const IoError&) {
        // A connection that cannot be started (an empty address) leaves
        // everything as it is: no socket event will come for it.
    }
}

void CamUploader::OnConnected() {
    io_.Send(password_);
}

namespace {

// Every reply the camera knows is three bytes long; of a reply that has
// grown past them only this much is kept, to be shown.
constexpr qsizetype kMaxReplyText = 16;

// The reply as text for the status line: printable ASCII as it is, other
// bytes as \xNN.
QString Printable(const QByteArray& bytes) {
    QString text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += (byte >= 0x20 && byte < 0x7f)
                    ? QString(QLatin1Char(c))
                    : QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return text;
}

}  // namespace

void CamUploader::TakeReplyBytes(const QByteArray& bytes) {
    // A reply longer than three bytes never matches, however it goes on:
    // what comes after the first bytes need not be kept.
    if (replyText_.size() < kMaxReplyText)
        replyText_ += bytes.left(kMaxReplyText - replyText_.size());
    const bool possible = uploadState_ == CamUploadState::AwaitingReply
                              ? MayBecomeHandshakeReply(replyText_)
                              : kAckReply.startsWith(replyText_);
    // The camera goes on waiting, and the status line says why.
    if (!possible && !unexpectedReplyShown_) {
        unexpectedReplyShown_ = true;
        SetStatus(QStringLiteral("Unexpected reply from the relay: ") + Printable(replyText_));
    }
}

void CamUploader::OnRelayBytes(const QByteArray& bytes) {
    if (uploadState_ == CamUploadState::AwaitingReply) {
        TakeReplyBytes(bytes);
        char letter = 0;
        switch (ReadHandshakeReply(replyText_, letter)) {
            case HandshakeReply::Accepted: {
                const bool sameGame = gameLetter_ == vek::GameLetter(letter);
                const QString openPath = demoPath_;
                gameLetter_ = vek::GameLetter(letter);
                DeriveGamePaths();
                if (continuation_.Pending()) {
                    // The next demo of the open recording; a relay that now
                    // streams another game gets that game's newest recording
                    // from its start instead.
                    if (sameGame) {
                        demoPath_ = openPath;
                    } else {
                        CloseDemoFile();
                    }
                }
                if (!keepDemoOnAccept_) DeleteRecordings();
                SetStatus(waitingText_);
                Move(CamUploadEvent::Accepted);
                io_.StartUploadTimer(tickMs_);
                replyText_.clear();
                break;
            }
            case HandshakeReply::Refused:
                SetStatus(QString());
                CloseConnection(CamCloseReason::Refused);
                replyText_.clear();
                break;
            case HandshakeReply::Pending:
                break;
        }
    } else if (uploadState_ == CamUploadState::Streaming) {
        TakeReplyBytes(bytes);
        if (IsAck(replyText_)) {
            replyText_.clear();
            canSend_ = true;
        }
    }
    // Idle: whatever arrives is not read.
}

void CamUploader::OnClosed() {
    // A close the engine made itself has been handled already, and a
    // connection that has ended cannot end again.
    if (closing_ || !NextUploadState(uploadState_, CamUploadEvent::Closed)) return;
    DisconnectHandling(CamCloseReason::ByRelay);
}

void CamUploader::OnRelayNotFound() {
    if (!NextUploadState(uploadState_, CamUploadEvent::NotFound)) return;
    // Nothing was opened or sent: the attempt only ends, and the status line
    // says why instead of going blank.
    CloseDemoFile();
    Move(CamUploadEvent::NotFound);
    io_.StopUploadTimer();
    SetStatus(RelayNotFoundText(relayIP_.trimmed()));
    io_.ConnectionEnded(CamCloseReason::NotFound);
}

void CamUploader::Disconnect() {
    if (io_.IsConnected()) {
        CloseConnection(CamCloseReason::ByUser);
    } else if (continuation_.Pending()) {
        // Waiting to connect for the next demo: that ends too.
        CloseDemoFile();
        io_.StopUploadTimer();
        SetStatus(QString());
        io_.ConnectionEnded(CamCloseReason::ByUser);
    }
}

void CamUploader::CloseConnection(CamCloseReason reason) {
    closing_ = true;
    io_.Close();
    closing_ = false;
    DisconnectHandling(reason);
}

void CamUploader::CloseDemoFile() {
    if (demoFileOpen_) files_.CloseRecording();
    demoFileOpen_ = false;
    readPosition_ = 0;
    continuation_.Stop();
}

void CamUploader::DisconnectHandling(CamCloseReason reason) {
    // The relay turned away the next demo's connection before it answered:
    // it may not have seen the one before go yet. Another try at the next
    // tick, for a while.
    const bool tryAgain = reason == CamCloseReason::ByRelay &&
                          uploadState_ == CamUploadState::AwaitingReply &&
                          continuation_.Pending() &&
                          continuation_.Attempts() < std::max(3, kContinuationTryMs / tickMs_);
    // A recording that goes on in a new demo stays open where it was read.
    if (reason != CamCloseReason::Continuation && !tryAgain) CloseDemoFile();
    Move(CamUploadEvent::Closed);
    io_.StopUploadTimer();
    if (tryAgain) {
        io_.StartUploadTimer(tickMs_);
        return;
    }
    SetStatus(QString());
    io_.ConnectionEnded(reason);
}

void CamUploader::NoteGrowth() {
    // A short tick sees a game that writes in bursts grow by a lot in one
    // tick and by nothing in the next: the growth is judged over a second
    // (or the first whole number of ticks past it), against Cap a second.
    spanMs_ += tickMs_;
    if (spanMs_ < 1000) return;
    const int64_t size = files_.RecordingSize();
    const bool fast =
        (size - spanStartSize_) * 1000 > UploadCap(settings_.BytesPerSecond) * int64_t{spanMs_};
    fastMs_ = fast ? fastMs_ + spanMs_ : 0;
    spanStartSize_ = size;
    spanMs_ = 0;
}

bool CamUploader::OpenNewestRecording() {
    packetNumber_ = 0;
    rawTotal_ = 0;
    // The recording the player started: with several, the newest.
    const QString found = NewestRecording();
    if (found.isEmpty()) return false;
    demoPath_ = found;
    // Read-only and shared: the game keeps writing the recording while
    // it is read here.
    if (!files_.OpenRecording(demoPath_)) {
        throw IoError(QStringLiteral("Cannot open file %1").arg(demoPath_));
    }
    demoFileOpen_ = true;
    readPosition_ = 0;
    spanStartSize_ = 0;
    spanMs_ = 0;
    fastMs_ = 0;
    NoteGrowth();
    continuation_.Start(trackerFactory_(gameLetter_.Byte()));
    return true;
}

void CamUploader::OnUploadTick() {
    if (uploadState_ == CamUploadState::Idle && continuation_.Pending()) {
        // The connection for the next demo of the recording.
        io_.StopUploadTimer();
        continuation_.NoteAttempt();
        StartConnecting(true, true);
        return;
    }
    // The game writes whether or not a frame is waiting for its "ACK".
    if (demoFileOpen_) NoteGrowth();
    if (!canSend_) return;
    if (!demoFileOpen_ && !OpenNewestRecording()) return;

    if (continuation_.Pending()) {
        // The relay took the next demo: its frame 000 goes first.
        packetNumber_ = 0;
        SendBody(continuation_.TakeFirst());
        SetStatus(CompressedText(rawTotal_, compressedTotal_));
        return;
    }

    const int64_t available = files_.RecordingSize() - readPosition_;
    // The packet number field holds three digits, so frame 999 is the last
    // one a demo can have. A recording its reader follows goes on in a new
    // demo once there is more to send; any other stops here.
    if (packetNumber_ > kMaxPacketNumber && available >= 0) {
        if (!continuation_.CanGoOn()) {
            StopAtPacketLimit();
        } else if (available > 0) {
            const QByteArray first = continuation_.NextDemoStart();
            if (first.isEmpty()) {
                StopAtPacketLimit();
            } else {
                StartContinuation(first);
            }
        }
        return;
    }

    if (available < 0) {
        // The file is shorter than what was already sent: the game started
        // a new recording under the same name. Sending on from the old
        // position would splice two demos together, so the camera starts a
        // new demo at the relay: a new connection, a new handshake, and
        // numbers from 000 again. The new recording is kept, not deleted.
        CloseConnection(CamCloseReason::NewRecording);
        SetStatus(NewRecordingText());
        StartConnecting(true);
        return;
    }
    const int64_t count = std::min<int64_t>(available, TickCap(settings_.BytesPerSecond, tickMs_));
    rawTotal_ = static_cast<int32_t>(rawTotal_ + count);
    if (count <= 0) return;

    QByteArray piece;
    if (!files_.ReadRecording(readPosition_, count, piece)) {
        throw IoError(QStringLiteral("Cannot read file %1").arg(demoPath_));
    }
    readPosition_ += piece.size();
    continuation_.Follow(piece);
    SendBody(CompressPiece(piece));
    if (FallingBehind()) {
        SetStatus(
            FallingBehindText(rawTotal_, compressedTotal_, files_.RecordingSize() - readPosition_));
    } else {
        SetStatus(CompressedText(rawTotal_, compressedTotal_));
    }
}

void CamUploader::SendBody(const QByteArray& body) {
    compressedTotal_ = static_cast<int32_t>(compressedTotal_ + body.size());
    // Not connected: the piece is dropped; the read position stays advanced.
    if (!io_.IsConnected()) return;
    // The header is built first: a number or length that does not fit its
    // field throws before anything is sent.
    const QByteArray header =
        BuildFrameHeader(gameLetter_.Byte(), packetNumber_, static_cast<int>(body.size()));
    canSend_ = false;
    io_.Send(header);
    io_.Send(body);
    if (packetNumber_ == 0) continuation_.NoteDemoSent();
    ++packetNumber_;
}

// ------------------------------------------------------- the next demo

size_t CamUploader::OverlapFrames(int tickMs) {
    return static_cast<size_t>((kContinuationOverlapMs + tickMs - 1) / tickMs);
}

void CamUploader::StartContinuation(const QByteArray& first) {
    CloseConnection(CamCloseReason::Continuation);
    continuation_.Begin(first);
    SetStatus(ContinuationText());
    // The next demo's connection comes at the next tick: the relay takes a
    // new sender only once it has seen this one go, and its viewers get
    // another pump pass for this demo's last frame.
    io_.StartUploadTimer(tickMs_);
}

void CamUploader::StopAtPacketLimit() {
    CloseConnection(CamCloseReason::PacketLimit);
    SetStatus(PacketLimitText());
}

}  // namespace vek
