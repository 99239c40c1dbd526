#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The games Vek streams, and what it must know of each: the one place these
// facts live. Camera, viewer, Game Review and the local stream script (through
// the programs' --list-games) all take them from here.
namespace vek {

struct GameFacts {
    // The value of the settings Quake2Game / Quake3Game and of --game.
    QString Name;
    // The name shown on the Setup pages.
    QString Title;
    // The game letter of its streams: '2' for Quake 2, '3' for Quake III Arena.
    char Letter = '3';
    // The first releases for Windows: the program lives in the game folder,
    // demos are ".dm2" / ".dm3", every folder is the game folder.
    bool Classic = false;
    // Program names, the usual one first. A classic program is looked for in
    // the game folder only; a port's in the game folder and on PATH.
    QStringList Programs;
    // The mod folder the engine plays when no mod is chosen.
    QString BaseMod;
    // The folder under the user's home where the engine reads and writes its
    // mod folders (configs, demos) on Linux; empty for the classic games.
    QString HomeFolder;
    // What `record NAME` writes: NAME + one of these (".dm_71", ".dm2").
    QStringList RecordedExtensions;
    // The extension of the demo file the viewer writes for it to play.
    QString PlayedExtension;
    // The arguments that start it on a demo; "{mod}" stands for the mod name
    // and "{demo}" for the demo file name with its extension.
    QStringList LaunchArguments;
    // Put before the launch arguments when the mod is not BaseMod (ports of
    // Quake III, whose "demo" command reads the running mod's demos folder).
    QStringList ModArguments;
    // The camera's "Max Packet Size" when none is stored.
    int DefaultBytesPerSecond = 3000;
};

// The file name (without extension) the player's game records when the
// camera's key is pressed, and the one the viewer writes for the spectator's
// game to play.
inline constexpr char kRecordingName[] = "streamrecord";
inline constexpr char kPlayedDemoName[] = "streamdemo";

// What a stream of one game letter needs, whichever engine records or plays it.
struct LetterFacts {
    char Letter = '3';
    // The status of camera and viewer from the relay's letter until the demo
    // starts: "Waiting for Quake 3 Demo to start".
    QString WaitingText;
    // The decompressed bytes a viewer writes before it starts the game on a
    // stream it cannot read.
    int StartThreshold = 0;
};
// The facts of letter '2' or '3'; nullptr for any other letter.
const LetterFacts* FindLetter(char letter);

// Every game, Quake 2 games first, each letter's classic game first.
const QList<GameFacts>& GameTable();

// The game named name (exactly, as stored), or nullptr.
const GameFacts* FindGame(const QString& name);
// The classic game of a letter ("quake2", "quake3"); any letter other than
// '2' gives Quake III's.
const GameFacts& ClassicGame(char letter);
// The games of a letter, in table order.
QList<const GameFacts*> GamesOfLetter(char letter);
// The games of a letter in the order they are looked for on PATH when none
// is chosen: Quake 2 "yquake2", "q2pro", "quake2"; Quake III "openarena",
// "ioquake3", "quake3e", "quake3"; each paired with the program name that
// finds it. Classic games are never looked for on PATH.
struct DetectionStep {
    QString Program;
    const GameFacts* Game = nullptr;
};
QList<DetectionStep> DetectionOrder(char letter);

// The classic settings defaults of a letter: "C:\Quake2" / "C:\Quake3" (no
// trailing backslash, so a first start asks for the folder) and the classic
// base mod.
QString DefaultGameDir(char letter);
QString DefaultModName(char letter);

// The launch arguments of game for mod and demo file name (with extension).
QStringList LaunchArgumentsFor(const GameFacts& game, const QString& mod, const QString& demoFile);

// One line per game, tab-separated: name, letter, title, programs (comma
// separated), base mod, home folder, recorded extensions (comma separated),
// played extension, launch arguments and mod arguments (space separated,
// with {mod} and {demo}), default Max Packet Size. Headed by a line naming the columns.
QString GameTableText();

}  // namespace vek
