#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "common/default_ports.h"
#include "common/game_choice.h"
#include "stream_core/frame.h"
#include "stream_core/packetlist.h"
#include "stream_core/zpacket.h"
#include "viewer/viewer_io.h"

class SettingsStore;

namespace vek {

// Asks the user for a game folder that holds requiredFile. On entry folder is
// the folder to start from; returns true when the user confirmed a folder,
// which is then in folder (ending in a separator), false on Cancel.
using FolderPrompt = std::function<bool(const QString& requiredFile, QString& folder)>;

// The viewer's receiver and writer: the state and handlers of the viewer
// window without any I/O of its own besides the demo file. Sockets, the
// writer timer, the status panel, the progress bar, the error box and the
// program starter are reached through ViewerIo; settings through the store.
//
// Receiving: the relay sends the game letter, then frames; every frame is
// stored under its packet number and answered with "K". Writing: one packet
// per writer tick, in number order, inflated and appended to the demo file;
// past the game's buffer threshold the game is started on the growing file.
class ViewerEngine {
public:
    ViewerEngine(ViewerIo& io, SettingsStore& settings);
    ~ViewerEngine();
    ViewerEngine(const ViewerEngine&) = delete;
    ViewerEngine& operator=(const ViewerEngine&) = delete;

    // --- Start-up and settings -------------------------------------------

    // Start-up: loads the settings, makes sure each configured game folder
    // holds its game when the game's program lives there (asking through
    // prompt), then saves the settings. With no prompt (headless) the folders
    // are kept as stored and not checked.
    void MainFormCreate(const FolderPrompt& prompt);
    void LoadSettings();
    void SaveSettings();
    // While folder + program is not an existing file: asks for a folder;
    // Cancel empties folder.
    void EnsureGameFolder(const QString& program, QString& folder, const FolderPrompt& prompt);
    // Browse buttons: a confirmed folder is stored; true when one was. The
    // folder must hold the program only when it lives in the game folder.
    bool Quake2FolderClickClick(const FolderPrompt& prompt);
    bool Quake3FolderClick(const FolderPrompt& prompt);
    // The game picked for a letter on the Setup page: stored; the next game
    // letter from a relay uses it.
    void GameComboChange(char letter, const QString& name);
    // The Quake 2 mod edit changed: store it and renew the derived paths.
    void Quake2ModNameEditChange(const QString& text);

    // --- Connection (socket events and buttons) --------------------------

    // Connect: ignored while connected; otherwise resets the connection
    // state and starts connecting to address on the viewer port. Throws what
    // the socket layer throws when the attempt cannot start.
    void ServerConnectButtonClick(const QString& address);
    void DisconnectButtonClick();
    void DemoClientSessionConnected() {}
    // All bytes that arrived in one read. A failure ends the connection
    // without a message.
    void DemoClientDataAvailable(const QByteArray& bytes);
    // The connection ended, for any reason; the adapter calls it once per
    // ended connection.
    void DemoClientSessionClosed();

    // --- Writer ------------------------------------------------------------

    // The writer tick: inflates and appends packet WriteIndex, if it is there.
    void WriteStreamToFileTimer();
    // Starts the game on the demo file, when program and file exist. A port's
    // program that cannot be found is reported in the status line, which
    // keeps that text for the rest of the connection.
    void StartPlayback();
    // Sets the derived values from GameLetter and the game chosen for it.
    void DeriveGamePaths();
    // The chosen game of a letter and its folders, from the settings and this
    // run's --game / --game-program.
    ResolvedGame Game(char letter) const;

    // --- Options -------------------------------------------------------------

    void SetViewerPort(uint16_t port) { viewerPort_ = port; }
    // This run's --game / --game-program, and where programs are looked for.
    void SetGameRun(GameRun run) { run_ = std::move(run); }
    const GameRun& Run() const { return run_; }
    uint16_t ViewerPort() const { return viewerPort_; }
    // Headless runs: when the relay closes the connection, the packets
    // already received are still written on the normal writer ticks before
    // the clean-up runs (and ConnectionFinished is reported).
    void SetDrainOnClose(bool drain) { drainOnClose_ = drain; }
    bool Draining() const { return draining_; }
    // Largest size one body may inflate to; more is an inflate error.
    void SetMaxInflatedSize(int64_t bytes) { maxInflatedSize_ = bytes; }

    // --- What the window shows ---------------------------------------------

    const QString& StatusText() const { return statusText_; }
    int BarPosition() const { return barPosition_; }
    int BarMaximum() const { return barMaximum_; }
    bool WriterEnabled() const { return writerEnabled_; }
    // Why this viewer dropped the current (or last) connection itself after a
    // failure in a data event; empty when it did not.
    const QString& DropReason() const { return dropReason_; }

    // --- Settings (section Config), in storage order ------------------------
    QString Quake2Dir;
    QString Quake3Dir;
    QString Quake2ModName;
    QString Quake3ModName;
    QString LastDemoServer;
    int32_t LastValidPacket = -1;
    // Quake2Game, Quake3Game, Quake2Program, Quake3Program.
    GameKeys Games;

    // --- Connection state ----------------------------------------------------
    FrameReassembler ReceiveBuffer;
    bool GameLetterTaken = false;
    QString GameLetter;
    TPacketList Packets;
    std::unique_ptr<QFile> DemoFile;  // null: no demo file open
    int32_t WriteIndex = 0;
    int64_t CompressedTotal = 0;
    int64_t DecompressedTotal = 0;
    bool PlaybackStarted = false;

    // --- Derived from the game letter -----------------------------------------
    QString GameProgram;
    QString DemoExtension;
    int32_t BufferThreshold = 0;
    QString WaitingText;
    QString GameDir;
    QString DemosFolder;
    QString DemoFilePath;
    QString LaunchParameters;
    // LaunchParameters as the program's arguments, and the game they start.
    QStringList LaunchArguments;
    ResolvedGame PlayedGame;

private:
    bool BrowseGameFolder(char letter, const FolderPrompt& prompt);
    void TakeGameLetter();
    void OpenDemoFile();
    void CreateDemoFile();
    void CloseDemoFile();
    // Cuts one frame from ReceiveBuffer and stores it, answering "K" when
    // acknowledge is set; false when no whole frame was there.
    bool TakeOneFrame(bool acknowledge);
    void RestartDemo();
    void CleanUp();
    void FinishConnection();
    void SetStatus(const QString& text);
    void SetProgress(int position, int maximum);
    void SetWriter(bool enabled);

    ViewerIo& io_;
    SettingsStore& settings_;
    uint16_t viewerPort_ = kDefaultViewerPort;
    GameRun run_;
    // Set when the game could not be started; the status line keeps it.
    QString playbackProblem_;
    bool drainOnClose_ = false;
    bool draining_ = false;
    bool writerFailed_ = false;
    bool writerEnabled_ = false;
    int64_t maxInflatedSize_ = kMaxInflatedBodySize;
    QString statusText_;
    QString dropReason_;
    // What the status line says once the connection's clean-up has run.
    QString endNote_;
    int barPosition_ = 0;
    int barMaximum_ = 40;
};

}  // namespace vek
