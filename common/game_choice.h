#pragma once

#include <QString>
#include <QStringList>

#include "common/game_table.h"

// Which game of each letter the player runs, and where its folders and its
// program are, as values (common/game_lookup.h finds them on the machine).
// Camera and viewer share the choice through section "Config"; Game Review
// uses the Quake III one.
namespace vek {

// The stored game choices, shared by camera and viewer. Empty means not
// chosen: the game is detected, and the program is the game's own.
struct GameKeys {
    QString Quake2Game;
    QString Quake3Game;
    QString Quake2Program;
    QString Quake3Program;

    QString& Game(char letter) { return letter == '2' ? Quake2Game : Quake3Game; }
    const QString& Game(char letter) const { return letter == '2' ? Quake2Game : Quake3Game; }
    const QString& Program(char letter) const {
        return letter == '2' ? Quake2Program : Quake3Program;
    }
};

// One letter's settings as a program holds them.
struct GameSettings {
    QString Dir;      // Quake2Dir / Quake3Dir
    QString ModName;  // Quake2ModName / Quake3ModName
    QString Game;     // Quake2Game / Quake3Game
    QString Program;  // Quake2Program / Quake3Program
};

// The game settings camera and viewer keep alike in section "Config": each
// letter's game folder and mod, and the game choices. A game folder chosen in
// the folder dialog ends with a separator; the defaults do not, so the first
// start asks for the folders.
struct GameFolderSettings {
    QString Quake2Dir = DefaultGameDir('2');
    QString Quake3Dir = DefaultGameDir('3');
    QString Quake2ModName = DefaultModName('2');
    QString Quake3ModName = DefaultModName('3');
    // Quake2Game, Quake3Game, Quake2Program, Quake3Program.
    GameKeys Games;

    // One letter's settings: Quake2Dir, Quake2ModName, Quake2Game and
    // Quake2Program for '2', the Quake3 ones for any other letter.
    GameSettings For(char letter) const;
    QString& Dir(char letter) { return letter == '2' ? Quake2Dir : Quake3Dir; }
};

// Where the chosen game of a letter lives.
//
// The classic games keep the plain concatenation of the stored values: the
// game folder as stored, the mod folder game folder + mod + "\", the program
// game folder + "quake2.exe" / "quake3.exe". A port on Linux reads and writes
// its mod folders under its home folder (~/.openarena/baseoa/); its game
// folder, the working folder it is started in, is the stored folder when that
// exists and the home folder otherwise; a mod left at the classic base
// ("baseq3") becomes the port's own base mod ("baseoa") unless the home folder
// has that mod; its program is looked for in a stored game folder and on PATH.
struct ResolvedGame {
    const GameFacts* Facts = nullptr;
    QString GameDir;
    QString ModName;
    // Ends with a separator.
    QString ModFolder;
    // The program to start, as an absolute path; empty when it was not found.
    QString Program;
    // What was looked for (a name or a path) and the folders looked in.
    QString ProgramName;
    QStringList LookedIn;
    // The program is the classic one in the game folder: the folder dialog
    // asks for a folder holding it.
    bool ProgramInGameFolder = false;

    // ModFolder + "demos" + separator.
    QString DemosFolder() const;
    // The status text when the program was not found.
    QString MissingProgramText() const;
};

}  // namespace vek
