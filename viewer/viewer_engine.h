#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/default_ports.h"
#include "common/game_choice.h"
#include "common/tick_interval.h"
#include "demo/demo_tracker.h"
#include "demo/file_tail.h"
#include "stream_core/frame.h"
#include "stream_core/game_letter.h"
#include "stream_core/packetlist.h"
#include "stream_core/zpacket.h"
#include "viewer/demo_file_writer.h"
#include "viewer/game_playback.h"
#include "viewer/spectator_time_line.h"
#include "viewer/stream_game.h"
#include "viewer/viewer_connection.h"
#include "viewer/viewer_io.h"
#include "viewer/viewer_settings.h"

namespace vek {

// Asks the user for a game folder that holds requiredFile. On entry folder is
// the folder to start from; returns true when the user confirmed a folder,
// which is then in folder (ending in a separator), false on Cancel.
using FolderPrompt = std::function<bool(const QString& requiredFile, QString& folder)>;

// The viewer's receiver and writer: the state and handlers of the viewer
// window without any I/O. Sockets, the writer timer, the demo file, folders,
// the game program, the status panel, the progress bar, the error box and
// the settings store are reached through ViewerIo; settings come in and go
// out as values.
//
// Receiving: the relay sends the game letter, then frames; every frame is
// stored under its packet number and answered with "K". Writing: one packet
// per writer tick (a second unless set shorter), in number order, inflated
// and appended to the demo file; past the game's buffer threshold the game is
// started on the growing file.
//
// Failures. Nothing the relay sends makes a handler throw: a failure while
// taking its bytes (a header that is no header, frames sent without waiting
// for "K", a demo file that cannot be made) drops the connection, with
// DropReason() saying why, and the demo file keeps what was written. A body
// that does not inflate stops the writer for the rest of the connection
// (the error box says so) while receiving goes on. Connect throws
// vek::IoError when the attempt cannot start; the connection stays idle.
// Otherwise a handler throws only what ViewerIo throws (vek::IoError: a demo
// file that cannot be made again) or vek::StateError for an event the
// connection state does not allow (a fault of the caller); it stops where it
// failed, and what it did before stays done.
class ViewerEngine {
public:
    // tickMs: the writer tick in milliseconds, 20 to 1000 (kept in range).
    explicit ViewerEngine(ViewerIo& io, int tickMs = kDefaultTickMs);
    ~ViewerEngine();
    ViewerEngine(const ViewerEngine&) = delete;
    ViewerEngine& operator=(const ViewerEngine&) = delete;

    // --- Start-up and settings -------------------------------------------

    // Start-up: takes the stored settings, makes sure each configured game
    // folder holds its game when the game's program lives there (asking
    // through prompt), then stores the settings. With no prompt (headless)
    // the folders are kept as stored and not checked.
    void StartUp(const ViewerSettings& stored, const FolderPrompt& prompt);
    void LoadSettings(const ViewerSettings& stored);
    // The settings as they are now, and storing them (through ViewerIo).
    const ViewerSettings& Settings() const { return settings_; }
    void SaveSettings();
    // Asks for a letter's game folder (Browse): a confirmed folder is stored;
    // true when one was. The folder must hold the program only when it lives
    // in the game folder.
    bool ChooseGameFolder(char letter, const FolderPrompt& prompt);
    // The game picked for a letter: stored; the next game letter from a
    // relay uses it.
    void SetGame(char letter, const QString& name);
    // A new Quake 2 mod name: stored, and the derived paths renewed.
    void SetQuake2ModName(const QString& text);

    // --- Connection ----------------------------------------------------------

    // Connect: ignored while connected; otherwise resets the connection
    // state and starts connecting to address: a host on the viewer port, a
    // vek://HOST[:PORT] address on its own port, or an http:// address (see
    // ParseStreamAddress). Throws vek::IoError for an address that is not a
    // stream address (nothing is reset then) and when the attempt cannot
    // start.
    void Connect(const QString& address);
    // Disconnect: the clean-up, then the connection is closed.
    void Disconnect();
    // The relay accepted the connection.
    void OnConnected();
    // The address did not resolve: the attempt ended before it started; the
    // status panel keeps its text.
    void OnAddressNotFound();
    // All bytes that arrived in one read. A failure ends the connection
    // without a message.
    void OnRelayBytes(const QByteArray& bytes);
    // The connection ended, for any reason; the adapter calls it once per
    // ended attempt.
    void OnClosed();

    // --- Writer ------------------------------------------------------------

    // The writer tick: inflates and appends packet WriteIndex, if it is there.
    void OnWriterTick();
    // The time from the end of one writer tick to the next.
    int TickMs() const { return tickMs_; }
    // Starts the game on the demo file, when program and file exist. A port's
    // program that cannot be found is reported in the status line, which
    // keeps that text for the rest of the connection.
    void StartPlayback();
    // The chosen game of a letter and its folders, from the settings and this
    // run's --game / --game-program.
    ResolvedGame Game(char letter) const;

    // --- Options -------------------------------------------------------------

    void SetViewerPort(uint16_t port) { viewerPort_ = port; }
    uint16_t ViewerPort() const { return viewerPort_; }
    // Headless runs: when the relay closes the connection, the packets
    // already received are still written on the normal writer ticks before
    // the clean-up runs (and ConnectionFinished is reported).
    void SetDrainOnClose(bool drain) { drainOnClose_ = drain; }
    bool Draining() const { return state_ == ViewerConnection::Draining; }
    // Largest size one body may inflate to; more is an inflate error.
    void SetMaxInflatedSize(int64_t bytes) { maxInflatedSize_ = bytes; }
    // Game time the demo file must hold beyond its first shown snapshot
    // before the game is started on a stream the viewer can read.
    static constexpr int kDefaultStartBufferMs = ViewerSettings::kDefaultStartBufferMs;
    void SetStartBufferMs(int ms) { settings_.StartBufferMs = ms; }
    int StartBufferMs() const { return settings_.StartBufferMs; }

    // Makes the tracker that follows each demo file (by default the reader of
    // the stream's game).
    using TrackerFactory = std::function<std::unique_ptr<demo::DemoTracker>(char letter)>;
    void SetTrackerFactory(TrackerFactory factory) { trackerFactory_ = std::move(factory); }

    // --- The game, on a stream the viewer can read ----------------------------
    //
    // The file only ever holds whole demo records; the game is started once
    // the file holds StartBufferMs of game time, told to quit where its demo
    // ends. When it quits there while the stream goes on, the file is made
    // anew at the newest entry point (an entry head, then the records after
    // it) as soon as new data comes, and the game started again. A game the
    // spectator closed stays closed until WatchAgain. Whether the game quit
    // where its demo ended is told by the adapter, which sees how far the
    // game has read the file.
    // NotStarted: not yet started in this connection (or demo); Running:
    // started and watched; OutOfData: quit at the end of its demo, starts
    // again with new data; Closed: closed by the spectator.
    using Playback = GamePlayback::State;
    Playback PlaybackState() const { return playback_.Current(); }
    // A game started by StartPlayback has ended; reachedEnd: it ended where
    // its demo ran out. Only the newest game counts.
    void OnGameEnded(uint64_t gameId, bool reachedEnd);
    // After the spectator closed the game: the file anew from the newest
    // entry point, and the game started again once it holds enough.
    void WatchAgain();
    // The demo file as written (and the incomplete record after it); null
    // before a file is made.
    const demo::DemoTracker* FileTracker() const { return file_.Tracker(); }
    // The match the demo file shows while it is open (receiving or
    // draining); null otherwise or while nothing readable came.
    const demo::MatchState* Match() const {
        return DemoFileOpen() && file_.Tracker() ? file_.Tracker()->Match() : nullptr;
    }

    // --- The spectator's time line -------------------------------------------
    //
    // The match the viewer holds (the current demo's packets), its frags and
    // entry points; null before a demo file is made.
    const SpectatorTimeLine* TimeLine() const { return timeLine_.get(); }
    // Setting "Behind" / --behind: the game plays this far behind the newest
    // point: every start waits until the file holds this much game time (and
    // at least StartBufferMs) past its first shown snapshot.
    void SetBehindMs(int ms) { settings_.BehindMs = std::max(0, ms); }
    int BehindMs() const { return settings_.BehindMs; }
    // Moves the game to a moment of the match (ms of match time, held within
    // the match): the demo file is made anew from the viewer's own data (an
    // entry head there, then the stream from there on, growing as it comes),
    // the running game is ended and the game started again on it. False when
    // the stream cannot be entered there (not readable, nothing held yet,
    // the writer stopped).
    bool MoveTo(int64_t matchMs);
    // "Replay 10 s": the last 10 s again from the point the game shows now.
    bool ReplayLast();
    static constexpr int64_t kReplayMs = 10000;
    // The frag before or after the point shown (a lead-in of kFragLeadMs
    // before it, so that it is seen happening).
    bool PreviousFrag();
    bool NextFrag();
    static constexpr int64_t kFragLeadMs = 2000;
    // "Back to live": the newest point (BehindMs behind it), as after a
    // restart.
    bool BackToLive();
    // The game shows a moment the spectator moved to (not the live edge).
    bool Moved() const { return playback_.Moved(); }
    // The match time the game shows now; none while no game runs.
    std::optional<int64_t> ShownMatchTime() const;
    // How far the game is behind live now (the newest game time received,
    // aged by the time since it came); none while no game runs.
    std::optional<int64_t> BehindLiveMs() const;

    // --- A new demo that goes on from the file -------------------------------
    //
    // A sender starts a new demo in the middle of a recording with an entry
    // head at a message the viewer already has, then the recording from
    // there on. When a new demo begins (packet 0 again) on a stream the
    // viewer reads, the packets of the old one not written yet are written
    // first; then, when the new demo repeats the file's last records up to
    // its end (and whatever incomplete record follows them) and shows the
    // same game there, only what follows is appended to the same file, and
    // the game plays on. Any other new demo starts the file and the game
    // over.
    //
    // New demos taken as going on from the file in this connection.
    int DemosContinued() const { return demosContinued_; }
    // The file's last records kept to recognise such a demo (a bounded
    // number, however small the records).
    const demo::FileTail& Tail() const { return file_.Tail(); }
    // Bytes of the current demo's packet 0 the file had before that demo
    // began (0 unless it went on from the file).
    int64_t FirstPacketSkip() const { return skipOfFirstPacket_; }

    // --- What the window shows ---------------------------------------------

    ViewerConnection State() const { return state_; }
    // The demo file is open (receiving, or draining).
    bool DemoFileOpen() const {
        return state_ == ViewerConnection::Receiving || state_ == ViewerConnection::Draining;
    }
    const QString& StatusText() const { return statusText_; }
    // The progress bar counts toward the game's start: on a stream the
    // viewer reads, in steps of game time held (up to StartBufferMs); on any
    // other, in steps of bytes written (up to the game's byte threshold).
    // Before anything is written it stands at 0 of kBarStartMaximum.
    static constexpr int kBarStepMs = 100;
    static constexpr int kBarStepBytes = 1000;
    static constexpr int kBarStartMaximum = 40;
    int BarPosition() const { return barPosition_; }
    int BarMaximum() const { return barMaximum_; }
    bool WriterEnabled() const { return writerEnabled_; }
    // Why this viewer dropped the current (or last) connection itself after a
    // failure in a data event; empty when it did not.
    const QString& DropReason() const { return dropReason_; }

    // --- Settings (section Config), in storage order ------------------------
    const QString& Quake2Dir() const { return settings_.Quake2Dir; }
    const QString& Quake3Dir() const { return settings_.Quake3Dir; }
    const QString& Quake2ModName() const { return settings_.Quake2ModName; }
    const QString& Quake3ModName() const { return settings_.Quake3ModName; }
    const QString& LastDemoServer() const { return settings_.LastDemoServer; }
    int32_t LastValidPacket() const { return settings_.LastValidPacket; }
    // Quake2Game, Quake3Game, Quake2Program, Quake3Program.
    const GameKeys& Games() const { return settings_.Games; }

    // --- Connection state ----------------------------------------------------
    const FrameReassembler& ReceiveBuffer() const { return receiveBuffer_; }
    bool GameLetterTaken() const { return gameLetterTaken_; }
    vek::GameLetter GameLetter() const { return gameLetter_; }
    const TPacketList& Packets() const { return packets_; }
    // The next packet the writer appends.
    int32_t WriteIndex() const { return writeIndex_; }
    int64_t CompressedTotal() const { return compressedTotal_; }
    int64_t DecompressedTotal() const { return decompressedTotal_; }
    bool PlaybackStarted() const { return playback_.Started(); }

    // --- Derived from the game letter -----------------------------------------
    const QString& GameProgram() const { return game_.Program(); }
    const QString& DemoExtension() const { return game_.DemoExtension(); }
    int32_t BufferThreshold() const { return game_.BufferThreshold(); }
    const QString& WaitingText() const { return game_.WaitingText(); }
    const QString& GameDir() const { return game_.GameDir(); }
    const QString& DemosFolder() const { return game_.DemosFolder(); }
    const QString& DemoFilePath() const { return game_.DemoFilePath(); }
    const QString& LaunchParameters() const { return game_.LaunchParameters(); }
    // LaunchParameters as the program's arguments, and the game they start.
    const QStringList& LaunchArguments() const { return game_.LaunchArguments(); }
    const ResolvedGame& PlayedGame() const { return game_.Played(); }

private:
    // --- The connection (viewer_engine.cpp) ----------------------------------

    // Applies event to the connection state; an event the state does not
    // allow is a fault of the caller and throws vek::StateError.
    void Move(ViewerEvent event);
    // True when event may happen now; a socket event that may not is ignored.
    bool Allows(ViewerEvent event) const;
    void TakeGameLetter();
    // Sets the derived values from GameLetter and the game chosen for it.
    void DeriveGamePaths();
    // Cuts one frame from ReceiveBuffer and stores it, answering "K" when
    // acknowledge is set; false when no whole frame was there.
    bool TakeOneFrame(bool acknowledge);
    void CleanUp();
    void FinishConnection();

    // --- The writer and the demo file (viewer_engine.cpp) --------------------

    void OpenDemoFile();
    void CreateDemoFile();
    void CreateFolders(const QString& folder);
    void CloseDemoFile();
    // A new demo on the same connection that does not go on from the file:
    // the file and the packets start over.
    void RestartDemo();
    // A new demo file: empty, followed by a new tracker.
    void NewFile();
    // A packet's body holds at least one whole record the tracker reads.
    bool ReadsAsDemo(const QByteArray& body) const;
    bool Readable() const { return file_.Readable(); }
    void SetWriter(bool enabled);
    // After a packet was written: the bar and the status line say how far
    // the game's start is, or how far the game is behind live.
    void ShowWriterProgress();

    // --- A new demo that goes on from the file (viewer_continuation.cpp) -----

    // For packet 0 of a new demo (its body): true when it goes on from the
    // file, which then stays; packet 0 is to be written from
    // skipOfFirstPacket_ on.
    bool ContinueDemo(const QByteArray& block);
    // Packet index inflated, without what the file already has of it.
    QByteArray InflatePacket(int32_t index) const;

    // --- The game's start and restart (viewer_engine.cpp) --------------------
    //
    // The game's own state (started, running, ended or closed, moved to a
    // moment, why it could not start) is a part of its own, GamePlayback
    // (viewer/game_playback.cpp); these methods start the program.

    // Enough is written to start the game.
    bool ReadyToPlay() const;
    QStringList GameArguments() const;
    // The file made anew at the newest entry point of the stream written so
    // far (false when there is none).
    bool RestartAtNewestEntry();

    // --- Moving along the match (viewer_moves.cpp) ---------------------------

    // The demo file made anew with these bytes (a demo's start).
    void RewriteFile(const QByteArray& file);
    // The stream's bytes from a time-line offset on, inflated again from the
    // packets written; empty when they cannot be.
    QByteArray StreamFrom(int64_t offset) const;
    // Feeds the time line the packet just written (written: what the file
    // got of it).
    void FollowOnTimeLine(int32_t index, const QByteArray& written);
    // Ends the running game (before it is started on another file).
    void EndRunningGame();
    // The game time the file must hold past its first shown snapshot before
    // the game starts.
    int StartHoldMs() const;
    void ShowLiveStatus();

    // --- Helpers (viewer_engine.cpp) -----------------------------------------

    bool IsFile(const QString& path) const;
    void SetStatus(const QString& text);
    void SetProgress(int position, int maximum);

    ViewerIo& io_;

    // Settings (StartBufferMs as this run uses it).
    ViewerSettings settings_;

    // Connection state.
    FrameReassembler receiveBuffer_;
    bool gameLetterTaken_ = false;
    vek::GameLetter gameLetter_;
    TPacketList packets_;
    int32_t writeIndex_ = 0;
    int64_t compressedTotal_ = 0;
    int64_t decompressedTotal_ = 0;

    // Derived from the game letter.
    StreamGame game_;

    const int tickMs_;
    uint16_t viewerPort_ = kDefaultViewerPort;
    ViewerConnection state_ = ViewerConnection::Idle;
    bool drainOnClose_ = false;
    // Writing stopped for the rest of the connection after an inflate error.
    bool writerFailed_ = false;
    bool writerEnabled_ = false;
    int64_t maxInflatedSize_ = kMaxInflatedBodySize;
    QString statusText_;
    QString dropReason_;
    // What the status line says once the connection's clean-up has run.
    QString endNote_;
    int barPosition_ = 0;
    int barMaximum_ = kBarStartMaximum;

    TrackerFactory trackerFactory_ = &demo::DemoTracker::ForGame;
    // The demo file: whole records written, an incomplete one held back,
    // the last ones kept to recognise a new demo that goes on from it.
    DemoFileWriter file_{io_};
    // Bytes at the start of packet 0 that the file already has (a new demo
    // that goes on from it).
    int64_t skipOfFirstPacket_ = 0;
    int demosContinued_ = 0;
    // The spectator's game: started, running, ended or closed, when it was
    // started, whether it shows a moment moved to, why it could not start.
    GamePlayback playback_;
    // When the writer last wrote a packet; whether its last tick found none.
    uint32_t lastWriteTick_ = 0;
    bool writerWaiting_ = false;
    std::unique_ptr<SpectatorTimeLine> timeLine_;
    // What each piece the time line was fed came from: a packet's body
    // (shared with the packet list, and kept when a new demo goes on from
    // the file) and the bytes left out at its start.
    struct TimeLinePiece {
        QByteArray Body;
        int64_t Skip = 0;
    };
    std::vector<TimeLinePiece> timeLinePieces_;
};

}  // namespace vek
