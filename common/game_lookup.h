#pragma once

#include <QString>
#include <QStringList>

#include "common/game_choice.h"

// Finding the chosen game of a letter on this machine: its program in the
// game folder or on PATH, its home folder. Reads the environment and the
// file system; the engines ask it of their Io, never directly.
namespace vek {

// How a program sees the machine: the folders a program name is searched in
// and the user's home folder. Tests give their own.
struct GameEnvironment {
    QStringList SearchPath;
    QString Home;

    // PATH and the home folder of this process.
    static GameEnvironment System();
    // The executable file name in the first SearchPath folder that has one,
    // as an absolute path; empty when none has.
    QString FindOnPath(const QString& name) const;
};

// What one run adds to the stored choice: --game NAME replaces the stored
// game of its letter and --game-program PATH that game's program, for this
// run only; plus the environment.
struct GameRun {
    QString Game;
    QString Program;
    GameEnvironment Environment = GameEnvironment::System();

    // Empty when --game / --game-program are usable, else what is wrong.
    static QString CheckOptions(const QString& game, const QString& program);
};

// The game of letter: the run's --game when it is of that letter, else the
// stored one when it names a game of that letter; else, when the game folder
// holds the classic program, the classic game; else the first port found on
// PATH; else the classic game.
const GameFacts& ChooseGame(char letter, const GameSettings& settings, const GameRun& run);
ResolvedGame ResolveGame(char letter, const GameSettings& settings, const GameRun& run);

}  // namespace vek
