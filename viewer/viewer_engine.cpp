#include "viewer/viewer_engine.h"

#include <algorithm>

#include "common/engine_error.h"
#include "common/game_folder.h"
#include "common/game_table.h"
#include "common/paths.h"
#include "common/tick_count.h"
#include "stream_core/replies.h"
#include "viewer/stream_address.h"

namespace vek {
namespace {

bool IsSeparator(QChar c) {
    return c == QLatin1Char('/') || QString(c) == NativeSeparator();
}

// The folder part of a path: everything up to and including its last
// separator (empty when it has none).
QString FolderPart(const QString& path) {
    for (qsizetype i = path.size() - 1; i >= 0; --i) {
        if (IsSeparator(path.at(i))) return path.left(i + 1);
    }
    return QString();
}

}  // namespace

ViewerEngine::ViewerEngine(ViewerIo& io, int tickMs)
    : io_(io), tickMs_(std::clamp(tickMs, kMinTickMs, kMaxTickMs)) {}

ViewerEngine::~ViewerEngine() = default;

// ----------------------------------------------------------- state machine

bool ViewerEngine::Allows(ViewerEvent event) const {
    return NextViewerConnection(state_, event).has_value();
}

void ViewerEngine::Move(ViewerEvent event) {
    const std::optional<ViewerConnection> next = NextViewerConnection(state_, event);
    if (!next) {
        throw StateError(
            QStringLiteral("viewer connection: %1 while %2").arg(ToText(event), ToText(state_)));
    }
    state_ = *next;
}

// ---------------------------------------------------------------- settings

void ViewerEngine::StartUp(const ViewerSettings& stored, const FolderPrompt& prompt) {
    packets_.Clear();
    LoadSettings(stored);
    if (prompt) {
        const FolderDialog ask = [&prompt](const QString& file, QString& folder) {
            return prompt(file, folder) ? FolderAnswer::Ok : FolderAnswer::Cancel;
        };
        const FileTest isFile = [this](const QString& path) { return IsFile(path); };
        for (const char letter : {'2', '3'}) {
            QString& dir = settings_.Dir(letter);
            if (dir.isEmpty()) continue;
            const ResolvedGame game = Game(letter);
            if (game.ProgramInGameFolder) EnsureGameFolder(game.ProgramName, dir, isFile, ask);
        }
    }
    SaveSettings();
}

void ViewerEngine::LoadSettings(const ViewerSettings& stored) {
    settings_ = stored;
}

void ViewerEngine::SaveSettings() {
    io_.StoreSettings(Settings());
}

bool ViewerEngine::ChooseGameFolder(char letter, const FolderPrompt& prompt) {
    QString& dir = settings_.Dir(letter);
    const ResolvedGame game = Game(letter);
    QString chosen = dir;
    if (!prompt || !prompt(game.ProgramInGameFolder ? game.ProgramName : QString(), chosen))
        return false;
    dir = chosen;
    SaveSettings();
    return true;
}

void ViewerEngine::SetGame(char letter, const QString& name) {
    settings_.Games.Game(letter) = name;
    SaveSettings();
}

ResolvedGame ViewerEngine::Game(char letter) const {
    return io_.FindGame(letter, settings_.For(letter));
}

void ViewerEngine::SetQuake2ModName(const QString& text) {
    settings_.Quake2ModName = text;
    SaveSettings();
    DeriveGamePaths();
}

// -------------------------------------------------------------- connection

void ViewerEngine::Connect(const QString& address) {
    if (io_.IsConnected()) return;
    // A vek:// address names its own viewer port; a host as typed is
    // connected to on the viewer port; an http:// address goes on as it is.
    const StreamAddress target = ParseStreamAddress(address, viewerPort_);
    // (A bad http:// address is refused by the HTTP follower, in its words.)
    if (target.AddressKind == StreamAddress::Kind::Invalid && target.Url.isEmpty()) {
        throw IoError(target.Error);
    }
    const bool vek = target.AddressKind == StreamAddress::Kind::Vek;
    // A previous connection still writing its last packets ends here.
    if (state_ == ViewerConnection::Draining) FinishConnection();
    gameLetterTaken_ = false;
    dropReason_.clear();
    endNote_.clear();
    CloseDemoFile();
    packets_.Clear();
    receiveBuffer_.Clear();
    SetProgress(0, barMaximum_);
    compressedTotal_ = 0;
    playback_.Reset();
    io_.Connect(vek ? target.Host : address, vek ? target.Port : viewerPort_);
    Move(ViewerEvent::AttemptStarted);
}

void ViewerEngine::Disconnect() {
    if (state_ == ViewerConnection::Draining) {
        FinishConnection();
    } else {
        CleanUp();
    }
    if (io_.IsConnected()) io_.Close();
}

void ViewerEngine::OnConnected() {
    if (Allows(ViewerEvent::Reached)) Move(ViewerEvent::Reached);
}

void ViewerEngine::OnAddressNotFound() {
    if (Allows(ViewerEvent::AddressNotFound)) Move(ViewerEvent::AddressNotFound);
}

void ViewerEngine::OnClosed() {
    // No attempt to end (never started, or already ended and draining).
    if (!Allows(ViewerEvent::Closed)) return;
    // The connection ended while its demo file was open (not by the user's
    // Disconnect, which has closed it already).
    if (DemoFileOpen()) {
        // Whole frames the relay sent before it closed are still written
        // when the received packets are (there is no connection left to
        // answer them on).
        if (drainOnClose_ && dropReason_.isEmpty()) {
            try {
                while (TakeOneFrame(false)) {
                }
            } catch (const EngineError&) {
                // A header that is no header, or a demo file that cannot be
                // made again: nothing more is taken, and what is left counts
                // as a frame the relay closed in the middle of.
            }
        }
        // A connection that ended badly says so once its clean-up has run.
        if (!dropReason_.isEmpty()) {
            endNote_ = QStringLiteral("Connection dropped: ") + dropReason_;
        } else if (receiveBuffer_.Size() > 0) {
            endNote_ = QStringLiteral("The relay closed the connection in the middle of a frame");
        }
    }
    if (drainOnClose_ && DemoFileOpen() && !writerFailed_ && writeIndex_ < packets_.Count()) {
        // The writer finishes the packets already received, then cleans up.
        Move(ViewerEvent::DrainStarted);
        return;
    }
    FinishConnection();
}

void ViewerEngine::OnRelayBytes(const QByteArray& bytes) {
    // Bytes with no connection to belong to are not taken.
    if (!Allows(ViewerEvent::Bytes)) return;
    try {
        receiveBuffer_.Append(bytes);
        if (!gameLetterTaken_) TakeGameLetter();
        if (!DemoFileOpen()) OpenDemoFile();
        TakeOneFrame(true);
        // Under stop-and-wait the relay sends the next frame only after the
        // "K" for this one: more than a whole frame waiting means a relay
        // that does not wait, and would fill the memory.
        if (receiveBuffer_.Size() > kFrameHeaderSize + kMaxBodyLength) {
            receiveBuffer_.Clear();
            throw PeerError("the relay sends frames without waiting for their acknowledgement");
        }
    } catch (const std::exception& error) {
        // A failure in a socket event (an EngineError, or one of the
        // libraries below) drops the connection silently; the clean-up runs
        // through the closed event.
        dropReason_ = QString::fromLocal8Bit(error.what());
        io_.Close();
    }
}

void ViewerEngine::TakeGameLetter() {
    if (receiveBuffer_.Size() > 0) {
        gameLetter_ = vek::GameLetter(receiveBuffer_.Buffer().at(0));
        DeriveGamePaths();
        SetStatus(game_.WaitingText());
        // A port has a game folder even with none set: its home folder.
        if (gameLetter_.IsQuake2() && game_.GameDir().isEmpty()) {
            SetStatus(QStringLiteral("Specifiy Quake2 Directory to watch"));
        }
        if (gameLetter_.IsQuake3() && game_.GameDir().isEmpty()) {
            SetStatus(QStringLiteral("Specifiy Quake3 Directory to watch"));
        }
        receiveBuffer_.Discard(1);
    }
    gameLetterTaken_ = true;
}

void ViewerEngine::OpenDemoFile() {
    demosContinued_ = 0;
    packets_.Clear();
    decompressedTotal_ = 0;
    compressedTotal_ = 0;
    writeIndex_ = 0;
    CreateDemoFile();
    NewFile();
    writerFailed_ = false;
    SetWriter(true);
}

void ViewerEngine::NewFile() {
    const char letter = gameLetter_.Byte();
    file_.Begin(trackerFactory_(letter));
    skipOfFirstPacket_ = 0;
    playback_.NewFile();
    timeLine_ = std::make_unique<SpectatorTimeLine>(letter);
    timeLinePieces_.clear();
    // On a stream it can read the writer takes the first packet as soon as it
    // comes.
    writerWaiting_ = true;
    lastWriteTick_ = io_.TickCount() - static_cast<uint32_t>(tickMs_);
}

// Creates every missing folder of folder, parents first. With no game folder
// set the demo path is relative to the working folder, and then only a mod
// folder that already exists there is used: its demos folder may be created,
// the mod folder itself is not made up.
void ViewerEngine::CreateFolders(const QString& folder) {
    if (folder.isEmpty()) throw IoError("Unable to create directory");
    if (game_.GameDir().isEmpty() && IsRelativePath(folder)) {
        qsizetype end = 0;
        while (end < folder.size() && !IsSeparator(folder.at(end))) ++end;
        const QString first = folder.left(end);
        if (first.isEmpty() || !io_.IsFolder(first)) {
            throw IoError("Unable to create directory");
        }
    }
    if (!io_.MakeFolders(folder)) throw IoError("Unable to create directory");
}

void ViewerEngine::CreateDemoFile() {
    CreateFolders(FolderPart(game_.DemoFilePath()));
    io_.OpenDemoFile(game_.DemoFilePath());
    Move(ViewerEvent::DemoFileOpened);
}

void ViewerEngine::CloseDemoFile() {
    if (state_ != ViewerConnection::Receiving) return;
    io_.CloseDemoFile();
    Move(ViewerEvent::DemoFileClosed);
}

bool ViewerEngine::TakeOneFrame(bool acknowledge) {
    QByteArray frame;
    FrameHeader header;
    switch (receiveBuffer_.CutFrame(frame, header)) {
        case FrameReassembler::Result::NeedData:
            return false;
        case FrameReassembler::Result::ProtocolError:
            throw PeerError("frame header is not a valid header");
        case FrameReassembler::Result::Frame:
            break;
    }
    // The viewer keeps only the body of each frame.
    const QByteArray block = frame.mid(kFrameHeaderSize);
    const int32_t number = header.PacketNumber;

    // The relay sends a number again on one connection only when a new demo
    // began and it set this viewer back to the first packet: start over,
    // unless the new demo goes on from the file.
    if (number == 0 && packets_.Count() > 0 && !ContinueDemo(block)) RestartDemo();

    if (number < packets_.Count()) {
        packets_.Replace(number, block);
    } else {
        // Slots skipped by a jump in numbering carry this frame's data until
        // a frame with their own number replaces it.
        while (packets_.Count() < number + 1) packets_.Add(block);
    }
    if (acknowledge) io_.Send(kViewerAck);
    // A stream the viewer has read records of is written as soon as a packet
    // comes, when the writer found nothing on its last tick and a tick's time
    // has passed since its last packet: still one packet per tick at most.
    if (acknowledge && writerWaiting_ && writerEnabled_ && Readable() &&
        (file_.Tracker()->RecordsRead() > 0 ||
         (file_.Tracker()->BytesFed() == 0 && ReadsAsDemo(block))) &&
        writeIndex_ < packets_.Count() &&
        TicksSince(io_.TickCount(), lastWriteTick_) >= static_cast<uint32_t>(tickMs_)) {
        OnWriterTick();
    }
    return true;
}

void ViewerEngine::RestartDemo() {
    CloseDemoFile();
    packets_.Clear();
    decompressedTotal_ = 0;
    compressedTotal_ = 0;
    writeIndex_ = 0;
    playback_.Reset();
    SetProgress(0, barMaximum_);
    CreateDemoFile();
    NewFile();
    writerFailed_ = false;
    SetWriter(true);
}

void ViewerEngine::CleanUp() {
    SetProgress(0, barMaximum_);
    SetStatus(QString());
    if (DemoFileOpen()) {
        // Nothing received is lost: an incomplete record goes to the file too
        // once no more can come.
        file_.Flush();
        SetWriter(false);
        // Draining ends in FinishConnection, which moves on from there.
        if (state_ == ViewerConnection::Draining) {
            io_.CloseDemoFile();
        } else {
            CloseDemoFile();
        }
    }
}

void ViewerEngine::FinishConnection() {
    const bool draining = state_ == ViewerConnection::Draining;
    CleanUp();
    if (!endNote_.isEmpty()) SetStatus(endNote_);
    Move(draining ? ViewerEvent::DrainEnded : ViewerEvent::Closed);
    io_.ConnectionFinished();
}

// ------------------------------------------------------------------ writer

void ViewerEngine::OnWriterTick() {
    SetWriter(false);
    writerWaiting_ = false;
    if (DemoFileOpen() && writeIndex_ < packets_.Count()) {
        const TDemoPacket& packet = packets_.Items(writeIndex_);
        QByteArray piece;
        try {
            piece = InflatePacket(writeIndex_);
        } catch (const DataError& error) {
            // Writing stops for the rest of this connection; receiving goes on.
            writerFailed_ = true;
            io_.ShowError(QStringLiteral("Error in Archiving Routines: ") +
                          QString::fromStdString(error.what()));
            if (Draining()) FinishConnection();
            return;
        }
        decompressedTotal_ += piece.size();
        compressedTotal_ += packet.Size;
        lastWriteTick_ = io_.TickCount();
        file_.Write(piece);
        FollowOnTimeLine(writeIndex_, piece);
        // The game quit where its demo ran out and the stream goes on: the
        // file anew at the newest point, the game started again from there.
        if (playback_.Current() == Playback::OutOfData && RestartAtNewestEntry()) {
            playback_.Again();
        }
        ShowWriterProgress();
        if (!playback_.Started() && ReadyToPlay()) {
            playback_.MarkStarted();
            StartPlayback();
        }
        ++writeIndex_;
    } else {
        writerWaiting_ = true;
    }
    if (Draining() && writeIndex_ >= packets_.Count()) {
        FinishConnection();
        return;
    }
    SetWriter(true);
}

void ViewerEngine::ShowWriterProgress() {
    if (Readable()) {
        const auto first = file_.Tracker()->FirstShownTime();
        const auto last = file_.Tracker()->LatestTime();
        const int maximum = std::max(1, settings_.StartBufferMs / kBarStepMs);
        const int64_t held = first && last ? (int64_t{*last} - *first) / kBarStepMs : 0;
        SetProgress(static_cast<int>(std::clamp<int64_t>(held, 0, maximum)), maximum);
    } else {
        const int maximum = game_.BufferThreshold() / kBarStepBytes;
        SetProgress(
            static_cast<int>(std::min<int64_t>(decompressedTotal_ / kBarStepBytes, maximum)),
            maximum);
    }
    // A game that could not be started stays reported.
    if (playback_.Problem().isEmpty()) {
        switch (playback_.Current()) {
            case Playback::NotStarted:
                SetStatus(QStringLiteral("Buffering : Decompressed %1 kb into %2 kb")
                              .arg(compressedTotal_ / 1024)
                              .arg(decompressedTotal_ / 1024));
                break;
            case Playback::Running:
                ShowLiveStatus();
                break;
            case Playback::OutOfData:
            case Playback::Closed:
                break;
        }
    }
}

bool ViewerEngine::IsFile(const QString& path) const {
    return !path.isEmpty() && !io_.ExistingFile(path).isEmpty();
}

void ViewerEngine::StartPlayback() {
    // Only the chosen game of the letter that came in is ever started: a
    // Quake 2 stream never starts a Quake III engine.
    if (!gameLetter_.IsKnownGame()) return;
    QString program;
    if (game_.Played().ProgramInGameFolder) {
        // The classic program in the game folder, as it is now. A relative
        // path (no game folder set) names the file in the current folder,
        // never one found on the search path or under the working folder.
        program = io_.ExistingFile(JoinPath({game_.GameDir(), game_.Program()}));
        if (program.isEmpty()) return;
    } else {
        program = game_.Played().Program;
        if (!IsFile(program)) {
            // Looked for again: it may have been installed since.
            const char letter = gameLetter_.Byte();
            GameSettings settings = settings_.For(letter);
            settings.Game = game_.Played().Facts->Name;
            program = io_.FindGame(letter, settings).Program;
        }
        if (program.isEmpty()) {
            playback_.SetProblem(game_.Played().MissingProgramText());
            SetStatus(playback_.Problem());
            return;
        }
    }
    if (!IsFile(game_.DemoFilePath())) return;
    if (!Readable()) {
        io_.StartProgram(program, game_.LaunchArguments(), NativeSeparators(game_.GameDir()),
                         QString(), 0);
        return;
    }
    // Watched: the game quits where its demo runs out.
    const uint64_t gameId = playback_.NextGameId();
    if (!io_.StartProgram(program, GameArguments(), NativeSeparators(game_.GameDir()),
                          game_.DemoFilePath(), gameId)) {
        return;
    }
    playback_.Began(io_.TickCount(), file_.Tracker()->FirstShownTime().value_or(0));
    ShowLiveStatus();
}

QStringList ViewerEngine::GameArguments() const {
    // Quake III engines run the cvar nextdemo where a demo ends, Quake II
    // engines nextserver: the game quits there.
    const QString next =
        gameLetter_.IsQuake2() ? QStringLiteral("nextserver") : QStringLiteral("nextdemo");
    QStringList arguments{QStringLiteral("+set"), next, QStringLiteral("quit")};
    arguments += game_.LaunchArguments();
    return arguments;
}

// ------------------------------------------------------------ live playback

bool ViewerEngine::RestartAtNewestEntry() {
    if (!Readable() || !file_.Tracker()->HasEntry()) return false;
    QByteArray file;
    try {
        file = file_.Tracker()->Entry() + file_.Tracker()->Pending();
    } catch (const DataError&) {
        return false;
    }
    RewriteFile(file);
    playback_.SetMoved(false);
    return true;
}

bool ViewerEngine::ReadsAsDemo(const QByteArray& body) const {
    try {
        std::unique_ptr<demo::DemoTracker> probe = trackerFactory_(gameLetter_.Byte());
        probe->Feed(InflateBody(body, maxInflatedSize_));
        return probe->Readable() && probe->RecordsRead() > 0;
    } catch (const DataError&) {
        return false;  // the writer reports it when it comes to the packet
    }
}

bool ViewerEngine::ReadyToPlay() const {
    if (!playback_.MayStart()) return false;
    if (!Readable()) return decompressedTotal_ > game_.BufferThreshold();
    // The newest snapshot stands until the next: the file holds the game
    // time up to it and its interval.
    const auto first = file_.Tracker()->FirstShownTime();
    const auto last = file_.Tracker()->LatestTime();
    // In 64 bits: the times are the stream's, whatever they hold.
    return first && last &&
           int64_t{*last} - *first + file_.Tracker()->SnapshotInterval() >= StartHoldMs();
}

void ViewerEngine::OnGameEnded(uint64_t gameId, bool reachedEnd) {
    if (!playback_.Ended(gameId, reachedEnd)) return;
    if (reachedEnd) {
        if (DemoFileOpen()) SetStatus(QStringLiteral("Waiting for the stream to go on"));
    } else {
        SetStatus(QStringLiteral("The game was closed"));
    }
}

void ViewerEngine::WatchAgain() {
    if (playback_.Current() != Playback::Closed || !DemoFileOpen()) return;
    if (!RestartAtNewestEntry()) return;
    playback_.Again();
    SetStatus(game_.WaitingText());
}

void ViewerEngine::DeriveGamePaths() {
    game_.Derive(gameLetter_, [this](char letter) { return Game(letter); });
}

// ----------------------------------------------------------------- helpers

void ViewerEngine::SetStatus(const QString& text) {
    statusText_ = text;
    io_.StatusChanged(text);
}

void ViewerEngine::SetProgress(int position, int maximum) {
    barPosition_ = position;
    barMaximum_ = maximum;
    io_.ProgressChanged(position, maximum);
}

void ViewerEngine::SetWriter(bool enabled) {
    writerEnabled_ = enabled;
    if (enabled) {
        io_.StartWriterTimer(tickMs_);
    } else {
        io_.StopWriterTimer();
    }
}

}  // namespace vek
