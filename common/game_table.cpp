/*
 * Holds the fixed table of game engines and the lookups the rest of the program runs on it.
 * BuildTable fills the list once, and GameTable keeps it in a function-local static, so the
 * GameFacts pointers handed out by FindGame, GamesOfLetter and DetectionOrder stay valid for the
 * whole run. DetectionOrder turns each letter's list of names into program-name steps,
 * LaunchArgumentsFor fills in the {mod} and {demo} placeholders, and GameTableText prints the
 * table as tab-separated lines.
 */
#include "common/game_table.h"

namespace vek {
namespace {

// These lists are shared by every entry of the same letter; LaunchArgumentsFor swaps the {mod} and
// {demo} tokens for each launch.
const QStringList kQuake2Launch{QStringLiteral("+set"), QStringLiteral("game"),
                                QStringLiteral("{mod}"), QStringLiteral("+map"),
                                QStringLiteral("{demo}")};
const QStringList kQuake3Launch{QStringLiteral("+demo"), QStringLiteral("{demo}")};
// Only entries that name this list as their ModArguments get it, and then only when the mod
// differs from BaseMod: mod "m" with demo "d.dm_68" gives +set fs_game m +demo d.dm_68.
const QStringList kQuake3ModLaunch{QStringLiteral("+set"), QStringLiteral("fs_game"),
                                   QStringLiteral("{mod}")};

// The default Max Packet Size of the classic entries; every port entry takes kPortBytesPerSecond
// instead.
constexpr int kClassicBytesPerSecond = 3000;
// A real match records about 6.3 kB a second (OpenArena's own demo088-test1
// holds 1,072,309 bytes over about 170 s): ports get the top of the range,
// a Cap of 15,000 bytes a second.
constexpr int kPortBytesPerSecond = 10000;

// The entries are positional aggregate initialisers in GameFacts field order: name, title, letter,
// classic flag, programs, base mod, home folder, recorded extensions, played extension, launch
// arguments, mod arguments, bytes per second. A field added to GameFacts must go in at the same
// position in every entry.
QList<GameFacts> BuildTable() {
    QList<GameFacts> table;
    // Takes each GameFacts by value and moves it into the list, so each braced entry below is
    // built only once.
    auto add = [&table](GameFacts facts) { table.append(std::move(facts)); };
    // Quake 2.
    add({QStringLiteral("quake2"),
         QStringLiteral("Quake II"),
         '2',
         true,
         {QStringLiteral("quake2.exe")},
         QStringLiteral("baseq2"),
         QString(),
         {QStringLiteral(".dm2")},
         QStringLiteral(".dm2"),
         kQuake2Launch,
         {},
         kClassicBytesPerSecond});
    // Its second program name lets DetectionOrder also try that name on PATH for this entry, but
    // only after every listed entry's first name.
    add({QStringLiteral("yquake2"),
         QStringLiteral("Yamagi Quake II"),
         '2',
         false,
         {QStringLiteral("yquake2"), QStringLiteral("quake2")},
         QStringLiteral("baseq2"),
         QStringLiteral(".yq2"),
         {QStringLiteral(".dm2")},
         QStringLiteral(".dm2"),
         kQuake2Launch,
         {},
         kPortBytesPerSecond});
    add({QStringLiteral("q2pro"),
         QStringLiteral("Q2PRO"),
         '2',
         false,
         {QStringLiteral("q2pro")},
         QStringLiteral("baseq2"),
         QStringLiteral(".q2pro"),
         {QStringLiteral(".dm2")},
         QStringLiteral(".dm2"),
         kQuake2Launch,
         {},
         kPortBytesPerSecond});
    // Quake III Arena.
    add({QStringLiteral("quake3"),
         QStringLiteral("Quake III Arena"),
         '3',
         true,
         {QStringLiteral("quake3.exe")},
         QStringLiteral("baseq3"),
         QString(),
         {QStringLiteral(".dm3")},
         QStringLiteral(".dm3"),
         kQuake3Launch,
         {},
         kClassicBytesPerSecond});
    add({QStringLiteral("quake3-132"),
         QStringLiteral("Quake III 1.32"),
         '3',
         false,
         {QStringLiteral("quake3"), QStringLiteral("quake3.x86")},
         QStringLiteral("baseq3"),
         QStringLiteral(".q3a"),
         {QStringLiteral(".dm_68")},
         QStringLiteral(".dm_68"),
         kQuake3Launch,
         kQuake3ModLaunch,
         kPortBytesPerSecond});
    // ioquake3 records protocol 71, or 68 when connected to a 1.32 server.
    add({QStringLiteral("ioquake3"),
         QStringLiteral("ioquake3"),
         '3',
         false,
         {QStringLiteral("ioquake3"), QStringLiteral("ioquake3.x86_64")},
         QStringLiteral("baseq3"),
         QStringLiteral(".q3a"),
         {QStringLiteral(".dm_71"), QStringLiteral(".dm_68")},
         QStringLiteral(".dm_71"),
         kQuake3Launch,
         kQuake3ModLaunch,
         kPortBytesPerSecond});
    add({QStringLiteral("quake3e"),
         QStringLiteral("Quake3e"),
         '3',
         false,
         {QStringLiteral("quake3e"), QStringLiteral("quake3e.x64")},
         QStringLiteral("baseq3"),
         QStringLiteral(".q3a"),
         {QStringLiteral(".dm_68")},
         QStringLiteral(".dm_68"),
         kQuake3Launch,
         kQuake3ModLaunch,
         kPortBytesPerSecond});
    // Debian's launcher runs the ioquake3 engine with protocol 71.
    add({QStringLiteral("openarena"),
         QStringLiteral("OpenArena"),
         '3',
         false,
         {QStringLiteral("openarena"), QStringLiteral("openarena.x86_64")},
         QStringLiteral("baseoa"),
         QStringLiteral(".openarena"),
         {QStringLiteral(".dm_71")},
         QStringLiteral(".dm_71"),
         kQuake3Launch,
         kQuake3ModLaunch,
         kPortBytesPerSecond});
    return table;
}

// The game names in the order they are looked for on PATH.
const char* const kQuake2Detection[] = {"yquake2", "q2pro"};
// Each name here must match an entry's Name exactly, because DetectionOrder dereferences
// FindGame's result for every name in this list.
const char* const kQuake3Detection[] = {"openarena", "ioquake3", "quake3e", "quake3-132"};

}  // namespace

// Both LetterFacts are function-local statics, so the pointer returned stays valid for the whole
// run.
const LetterFacts* FindLetter(char letter) {
    static const LetterFacts quake2{'2', QStringLiteral("Waiting for Quake 2 Demo to start"),
                                    20000};
    static const LetterFacts quake3{'3', QStringLiteral("Waiting for Quake 3 Demo to start"),
                                    40000};
    if (letter == '2') return &quake2;
    if (letter == '3') return &quake3;
    return nullptr;
}

// The table is built on the first call and never changed afterwards, so the addresses of its
// elements stay stable.
const QList<GameFacts>& GameTable() {
    static const QList<GameFacts> table = BuildTable();
    return table;
}

// A linear scan of the eight entries with an exact, case-sensitive QString comparison.
const GameFacts* FindGame(const QString& name) {
    for (const GameFacts& game : GameTable()) {
        if (game.Name == name) return &game;
    }
    return nullptr;
}

// Dereferences FindGame's result, which cannot be null because BuildTable always adds both classic
// names.
const GameFacts& ClassicGame(char letter) {
    return *FindGame(letter == '2' ? QStringLiteral("quake2") : QStringLiteral("quake3"));
}

// Returns pointers into the static table, so they remain valid after the call.
QList<const GameFacts*> GamesOfLetter(char letter) {
    QList<const GameFacts*> games;
    for (const GameFacts& game : GameTable()) {
        if (game.Letter == letter) games.append(&game);
    }
    return games;
}

// The classic entries are in neither detection list, so they never appear as steps; any letter
// other than '2' or '3' gives an empty list.
QList<DetectionStep> DetectionOrder(char letter) {
    QList<const GameFacts*> games;
    if (letter == '2') {
        for (const char* name : kQuake2Detection) games.append(FindGame(QLatin1String(name)));
    } else if (letter == '3') {
        for (const char* name : kQuake3Detection) games.append(FindGame(QLatin1String(name)));
    }
    // Every game's usual program name first, in the games' order, then their
    // other names: Quake 2 looks for yquake2, q2pro and then quake2 (the name
    // Yamagi Quake II installs upstream).
    QList<DetectionStep> steps;
    // Walks the programs rank by rank: rank 0 takes each game's first program in detection order,
    // rank 1 each game's second, and the loop stops at the first rank that adds nothing. For
    // letter '3', ranks 0 and 1 give four steps each and rank 2 ends the loop with eight steps.
    for (qsizetype rank = 0;; ++rank) {
        bool any = false;
        for (const GameFacts* game : games) {
            if (rank < game->Programs.size()) {
                steps.append({game->Programs.at(rank), game});
                any = true;
            }
        }
        if (!any) break;
    }
    return steps;
}

QString DefaultGameDir(char letter) {
    return letter == '2' ? QStringLiteral("C:\\Quake2") : QStringLiteral("C:\\Quake3");
}

QString DefaultModName(char letter) {
    return ClassicGame(letter).BaseMod;
}

// Mod arguments go before the launch arguments. The placeholder swap compares whole arguments, so
// an argument that only contains {mod} inside other text is left as it is. Example: an entry with
// no ModArguments and launch list +set game {mod} +map {demo}, given mod "ctf" and
// "streamdemo.dm2", yields +set game ctf +map streamdemo.dm2. Such an entry passes its mod even
// when the mod is the base mod.
QStringList LaunchArgumentsFor(const GameFacts& game, const QString& mod, const QString& demoFile) {
    QStringList arguments;
    if (mod != game.BaseMod) arguments += game.ModArguments;
    arguments += game.LaunchArguments;
    for (QString& argument : arguments) {
        if (argument == QLatin1String("{mod}")) argument = mod;
        if (argument == QLatin1String("{demo}")) argument = demoFile;
    }
    return arguments;
}

// The header and every row have eleven tab-separated columns in the same order, each ending in a
// newline. Empty fields, such as a classic entry's home folder, leave empty columns between the
// tabs, so the column count holds.
QString GameTableText() {
    QString text = QStringLiteral(
        "name\tletter\ttitle\tprograms\tbase mod\thome folder\trecords\tplays\tlaunch arguments\t"
        "mod arguments\tmax packet size\n");
    for (const GameFacts& game : GameTable()) {
        text += QStringList{game.Name,
                            QString(QLatin1Char(game.Letter)),
                            game.Title,
                            game.Programs.join(QLatin1Char(',')),
                            game.BaseMod,
                            game.HomeFolder,
                            game.RecordedExtensions.join(QLatin1Char(',')),
                            game.PlayedExtension,
                            game.LaunchArguments.join(QLatin1Char(' ')),
                            game.ModArguments.join(QLatin1Char(' ')),
                            QString::number(game.DefaultBytesPerSecond)}
                    .join(QLatin1Char('\t'));
        text += QLatin1Char('\n');
    }
    return text;
}

}  // namespace vek
