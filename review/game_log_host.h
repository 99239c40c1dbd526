#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "common/game_choice.h"
#include "review/game_dataset.h"

// The host through which the Game Review window reaches the game database:
// the three open tables, the Quake 3 folder and demo playback.
class TGameLogHost {
public:
    virtual ~TGameLogHost() = default;

    vek::GameDataSet* MapTable = nullptr;
    vek::GameDataSet* EventTable = nullptr;
    vek::GameDataSet* PathTable = nullptr;
    // The Quake 3 folder (the one holding "baseq3"), without a trailing separator.
    QString GameFolder;
    // Set by the window just before it asks for a demo.
    bool DemoRequested = false;

    // Plays back the demo name (no folder, no extension).
    virtual void PlayDemo(const QString& name) = 0;
    // The file of the demo name: GameFolder + "\baseq3\demos\" + name + ".dm3".
    virtual QString DemoFile(const QString& name) const;
};

namespace vek {

// Starts a program without waiting: program, arguments, working folder.
// Returns false when it cannot be started.
using ProgramStarter = std::function<bool(const QString&, const QStringList&, const QString&)>;

// folder without trailing separators (a root stays as it is).
QString WithoutTrailingSeparator(const QString& folder);

// A host over a game database on disk (an SQLite file or a folder of Paradox
// tables). PlayDemo starts GameFolder + "\quake3.exe" with "+demo" and
// name + ".dm3", working in GameFolder; or, with a port of Quake III chosen
// (SetGame), that engine's program with its launch arguments on the demo in
// its demos folder.
class TDatabaseGameLogHost : public TGameLogHost {
public:
    // Opens the database; raises DataSetError when it cannot be opened.
    explicit TDatabaseGameLogHost(const QString& databasePath,
                                  const QString& gameFolder = QString());
    ~TDatabaseGameLogHost() override;

    void SetGameFolder(const QString& folder) { GameFolder = WithoutTrailingSeparator(folder); }
    // The Quake III game the demos are played with; a classic game keeps
    // GameFolder and quake3.exe, a port sets GameFolder to its game folder.
    void SetGame(const ResolvedGame& game);
    // Replaces the way programs are started (tests record instead).
    void SetProgramStarter(ProgramStarter starter) { starter_ = std::move(starter); }

    // Raises std::runtime_error naming the program when it cannot be started.
    void PlayDemo(const QString& name) override;
    QString DemoFile(const QString& name) const override;

    // The game program PlayDemo starts.
    QString GameProgram() const;

private:
    std::unique_ptr<GameLogStore> store_;
    // Set for a port of Quake III only.
    ResolvedGame game_;
    ProgramStarter starter_;
};

}  // namespace vek
