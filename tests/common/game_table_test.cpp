// The table of game facts, and how a letter's game, folders and program are
// found from the settings, the command line and the machine.
#include "common/game_table.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <set>

#include "common/game_lookup.h"
#include "common/game_settings_store.h"
#include "common/paths.h"
#include "common/settings_store.h"

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

using vek::GameEnvironment;
using vek::GameRun;
using vek::GameSettings;
using vek::ResolvedGame;

// Camera and viewer take the waiting text and the viewer its start threshold
// from here; no other letter has them.
TEST(GameTable, FactsOfEachLetter) {
    const struct {
        char letter;
        const char* waiting;
        int threshold;
    } rows[] = {{'2', "Waiting for Quake 2 Demo to start", 20000},
                {'3', "Waiting for Quake 3 Demo to start", 40000}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.letter);
        const vek::LetterFacts* facts = vek::FindLetter(row.letter);
        ASSERT_NE(facts, nullptr);
        EXPECT_EQ(facts->Letter, row.letter);
        EXPECT_EQ(facts->WaitingText, row.waiting);
        EXPECT_EQ(facts->StartThreshold, row.threshold);
    }
    for (const char other : {'\0', '1', '4', 'Q'}) EXPECT_EQ(vek::FindLetter(other), nullptr);
}

TEST(GameTable, FactsOfEveryGame) {
    const struct {
        const char* name;
        char letter;
        bool classic;
        const char* program;
        const char* baseMod;
        const char* home;
        QStringList records;
        const char* plays;
        int bytesPerSecond;
    } rows[] = {
        {"quake2", '2', true, "quake2.exe", "baseq2", "", {".dm2"}, ".dm2", 3000},
        {"yquake2", '2', false, "yquake2", "baseq2", ".yq2", {".dm2"}, ".dm2", 10000},
        {"q2pro", '2', false, "q2pro", "baseq2", ".q2pro", {".dm2"}, ".dm2", 10000},
        {"quake3", '3', true, "quake3.exe", "baseq3", "", {".dm3"}, ".dm3", 3000},
        {"quake3-132", '3', false, "quake3", "baseq3", ".q3a", {".dm_68"}, ".dm_68", 10000},
        {"ioquake3",
         '3',
         false,
         "ioquake3",
         "baseq3",
         ".q3a",
         {".dm_71", ".dm_68"},
         ".dm_71",
         10000},
        {"quake3e", '3', false, "quake3e", "baseq3", ".q3a", {".dm_68"}, ".dm_68", 10000},
        {"openarena", '3', false, "openarena", "baseoa", ".openarena", {".dm_71"}, ".dm_71", 10000},
    };
    ASSERT_EQ(vek::GameTable().size(), std::size(rows));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const vek::GameFacts* game = vek::FindGame(row.name);
        ASSERT_NE(game, nullptr);
        EXPECT_EQ(game->Letter, row.letter);
        EXPECT_EQ(game->Classic, row.classic);
        EXPECT_EQ(game->Programs.first(), row.program);
        EXPECT_EQ(game->BaseMod, row.baseMod);
        EXPECT_EQ(game->HomeFolder, row.home);
        EXPECT_EQ(game->RecordedExtensions, row.records);
        EXPECT_EQ(game->PlayedExtension, row.plays);
        EXPECT_EQ(game->DefaultBytesPerSecond, row.bytesPerSecond);
    }
    EXPECT_EQ(vek::FindGame("Quake3"), nullptr);  // names are exact
    EXPECT_EQ(vek::ClassicGame('2').Name, "quake2");
    EXPECT_EQ(vek::ClassicGame('3').Name, "quake3");
    EXPECT_EQ(vek::GamesOfLetter('2').size(), 3);
    EXPECT_EQ(vek::GamesOfLetter('3').size(), 5);
    EXPECT_EQ(vek::DefaultGameDir('2'), "C:\\Quake2");
    EXPECT_EQ(vek::DefaultGameDir('3'), "C:\\Quake3");
    EXPECT_EQ(vek::DefaultModName('3'), "baseq3");
}

TEST(GameTable, LaunchArguments) {
    const struct {
        const char* game;
        const char* mod;
        const char* demo;
        QStringList arguments;
    } rows[] = {
        {"quake2", "ctf", "streamdemo.dm2", {"+set", "game", "ctf", "+map", "streamdemo.dm2"}},
        {"yquake2",
         "baseq2",
         "streamdemo.dm2",
         {"+set", "game", "baseq2", "+map", "streamdemo.dm2"}},
        {"quake3", "baseq3", "streamdemo.dm3", {"+demo", "streamdemo.dm3"}},
        // The classic Quake III names no mod, whatever the mod.
        {"quake3", "osp", "streamdemo.dm3", {"+demo", "streamdemo.dm3"}},
        {"openarena", "baseoa", "streamdemo.dm_71", {"+demo", "streamdemo.dm_71"}},
        // A port plays another mod's demos folder only with that mod running.
        {"ioquake3",
         "osp",
         "streamdemo.dm_71",
         {"+set", "fs_game", "osp", "+demo", "streamdemo.dm_71"}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(vek::LaunchArgumentsFor(*vek::FindGame(row.game), row.mod, row.demo),
                  row.arguments)
            << row.game << " " << row.mod;
    }
}

TEST(GameTable, DetectionOrderAndListing) {
    QStringList quake2, quake3;
    for (const auto& step : vek::DetectionOrder('2'))
        quake2 << step.Program + "=" + step.Game->Name;
    for (const auto& step : vek::DetectionOrder('3')) quake3 << step.Program;
    EXPECT_EQ(quake2, QStringList({"yquake2=yquake2", "q2pro=q2pro", "quake2=yquake2"}));
    EXPECT_EQ(quake3.mid(0, 4), QStringList({"openarena", "ioquake3", "quake3e", "quake3"}));
    EXPECT_FALSE(quake3.contains("quake3.exe"));

    const QStringList lines = vek::GameTableText().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1 + vek::GameTable().size());
    EXPECT_TRUE(lines.first().startsWith("name\tletter\t"));
    EXPECT_TRUE(
        lines.contains("openarena\t3\tOpenArena\topenarena,openarena.x86_64\tbaseoa\t.openarena\t"
                       ".dm_71\t.dm_71\t+demo {demo}\t+set fs_game {mod}\t10000"))
        << lines.join('\n').toStdString();
}

// Camera and viewer keep the same per-letter settings; each letter takes its
// own folder, mod, game and program (any letter but '2' the Quake III ones).
TEST(GameFolderSettings, EachLetterTakesItsOwn) {
    vek::GameFolderSettings settings;
    EXPECT_EQ(settings.Quake2Dir, "C:\\Quake2");
    EXPECT_EQ(settings.Quake3Dir, "C:\\Quake3");
    EXPECT_EQ(settings.Quake2ModName, "baseq2");
    EXPECT_EQ(settings.Quake3ModName, "baseq3");
    settings.Quake2Dir = "/games/q2/";
    settings.Quake3Dir = "/games/q3/";
    settings.Quake2ModName = "ctf";
    settings.Quake3ModName = "cpma";
    settings.Games = {"yquake2", "openarena", "/bin/yq2", "/bin/oa"};
    const struct {
        char letter;
        GameSettings expected;
    } rows[] = {{'2', {"/games/q2/", "ctf", "yquake2", "/bin/yq2"}},
                {'3', {"/games/q3/", "cpma", "openarena", "/bin/oa"}},
                {'7', {"/games/q3/", "cpma", "openarena", "/bin/oa"}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.letter);
        const GameSettings got = settings.For(row.letter);
        EXPECT_EQ(got.Dir, row.expected.Dir);
        EXPECT_EQ(got.ModName, row.expected.ModName);
        EXPECT_EQ(got.Game, row.expected.Game);
        EXPECT_EQ(got.Program, row.expected.Program);
        EXPECT_EQ(settings.Dir(row.letter), row.expected.Dir);
    }
}

// A machine of temporary folders: a home folder and a PATH folder that
// stand-in engines are put in.
class GameChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        home = temp.filePath("home");
        bin = temp.filePath("bin");
        QDir().mkpath(home);
        QDir().mkpath(bin);
        run.Environment = GameEnvironment{{bin}, home};
    }
    // An executable file.
    QString Put(const QString& path) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        return QFileInfo(path).absoluteFilePath();
    }
    QString Chosen(char letter, const GameSettings& settings) {
        return vek::ChooseGame(letter, settings, run).Name;
    }
    static QString Native(const QString& path) { return QDir::toNativeSeparators(path); }

    QTemporaryDir temp;
    QString home, bin;
    GameRun run;
};

TEST_F(GameChoiceTest, DetectionPicksTheClassicGameThenTheFirstEngineOnPath) {
    const GameSettings unset{"C:\\Quake3", "baseq3", {}, {}};
    // Nothing installed: today's classic game.
    EXPECT_EQ(Chosen('3', unset), "quake3");
    EXPECT_EQ(Chosen('2', {"C:\\Quake2", "baseq2", {}, {}}), "quake2");

    Put(bin + "/quake3");
    EXPECT_EQ(Chosen('3', unset), "quake3-132");
    Put(bin + "/quake3e");
    EXPECT_EQ(Chosen('3', unset), "quake3e");
    Put(bin + "/ioquake3");
    EXPECT_EQ(Chosen('3', unset), "ioquake3");
    Put(bin + "/openarena");
    EXPECT_EQ(Chosen('3', unset), "openarena");
    // A game folder that holds the classic program keeps the classic game.
    const QString q3 = temp.filePath("q3") + "/";
    Put(q3 + "quake3.exe");
    EXPECT_EQ(Chosen('3', {q3, "baseq3", {}, {}}), "quake3");

    Put(bin + "/quake2");
    EXPECT_EQ(Chosen('2', {{}, "baseq2", {}, {}}), "yquake2");
    Put(bin + "/q2pro");
    EXPECT_EQ(Chosen('2', {{}, "baseq2", {}, {}}), "q2pro");
    Put(bin + "/yquake2");
    EXPECT_EQ(Chosen('2', {{}, "baseq2", {}, {}}), "yquake2");
    // Not executable: not a program.
    QFile::remove(bin + "/yquake2");
    QFile plain(bin + "/yquake2");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_EQ(Chosen('2', {{}, "baseq2", {}, {}}), "q2pro");
}

TEST_F(GameChoiceTest, StoredChoiceAndCommandLineWinOnlyForTheirLetter) {
    Put(bin + "/openarena");
    // A stored game wins over detection; one of the other letter, or one
    // that does not exist, is no choice.
    EXPECT_EQ(Chosen('3', {{}, "baseq3", "ioquake3", {}}), "ioquake3");
    EXPECT_EQ(Chosen('3', {{}, "baseq3", "yquake2", {}}), "openarena");
    EXPECT_EQ(Chosen('3', {{}, "baseq3", "doom", {}}), "openarena");
    EXPECT_EQ(Chosen('2', {{}, "baseq2", "openarena", {}}), "quake2");
    // --game wins over the stored game of its letter only.
    run.Game = "quake3e";
    EXPECT_EQ(Chosen('3', {{}, "baseq3", "ioquake3", {}}), "quake3e");
    EXPECT_EQ(Chosen('2', {{}, "baseq2", "q2pro", {}}), "q2pro");

    EXPECT_EQ(GameRun::CheckOptions("openarena", ""), "");
    EXPECT_EQ(GameRun::CheckOptions("openarena", "/usr/games/openarena"), "");
    EXPECT_EQ(GameRun::CheckOptions("", "/usr/games/openarena"),
              "--game-program needs --game NAME");
    EXPECT_EQ(GameRun::CheckOptions("OpenArena", ""),
              "unknown game \"OpenArena\" for --game (one of quake2, yquake2, q2pro, quake3, "
              "quake3-132, ioquake3, quake3e, openarena)");
}

TEST_F(GameChoiceTest, ClassicGamesJoinTheStoredValuesAsTheyAre) {
    const QString q3 = temp.filePath("q3") + "/";
    const QString program = Put(q3 + "quake3.exe");
    const ResolvedGame game = vek::ResolveGame('3', {q3, "osp", {}, {}}, run);
    EXPECT_EQ(game.Facts->Name, "quake3");
    EXPECT_EQ(game.GameDir, q3);
    EXPECT_EQ(game.ModName, "osp");
    EXPECT_EQ(game.ModFolder, Native(q3 + "osp/"));
    EXPECT_EQ(game.DemosFolder(), Native(q3 + "osp/demos/"));
    EXPECT_TRUE(game.ProgramInGameFolder);
    EXPECT_EQ(game.Program, program);

    // The defaults lack the trailing separator and are joined as written.
    const ResolvedGame unset = vek::ResolveGame('2', {"C:\\Quake2", "baseq2", {}, {}}, run);
    EXPECT_EQ(unset.ModFolder, vek::NativeSeparators("C:\\Quake2baseq2\\"));
    EXPECT_EQ(unset.Program, "");
    EXPECT_EQ(unset.ProgramName, "quake2.exe");
}

TEST_F(GameChoiceTest, PortsLiveInTheirHomeFolder) {
    const QString engine = Put(bin + "/openarena");
    // The default game folder does not exist here: the home folder is used,
    // and the classic mod becomes OpenArena's base mod.
    ResolvedGame game = vek::ResolveGame('3', {"C:\\Quake3", "baseq3", {}, {}}, run);
    EXPECT_EQ(game.Facts->Name, "openarena");
    EXPECT_EQ(game.GameDir, Native(home + "/.openarena/"));
    EXPECT_EQ(game.ModName, "baseoa");
    EXPECT_EQ(game.ModFolder, Native(home + "/.openarena/baseoa/"));
    EXPECT_EQ(game.DemosFolder(), Native(home + "/.openarena/baseoa/demos/"));
    EXPECT_FALSE(game.ProgramInGameFolder);
    EXPECT_EQ(game.Program, engine);
    EXPECT_EQ(vek::ResolveGame('3', {{}, {}, {}, {}}, run).ModName, "baseoa");

    // A baseq3 folder in the home folder, or another mod, is kept.
    QDir().mkpath(home + "/.openarena/baseq3");
    EXPECT_EQ(vek::ResolveGame('3', {{}, "baseq3", {}, {}}, run).ModName, "baseq3");
    EXPECT_EQ(vek::ResolveGame('3', {{}, "mymod", {}, {}}, run).ModFolder,
              Native(home + "/.openarena/mymod/"));

    // An existing game folder is the working folder and is searched for the
    // program first; the mod folders stay in the home folder.
    const QString folder = temp.filePath("oa");
    const QString own = Put(folder + "/openarena.x86_64");
    game = vek::ResolveGame('3', {folder, "baseoa", {}, {}}, run);
    EXPECT_EQ(game.GameDir, Native(folder + "/"));
    EXPECT_EQ(game.ModFolder, Native(home + "/.openarena/baseoa/"));
    EXPECT_EQ(game.Program, engine);  // the usual name on PATH before the other name
    QFile::remove(engine);
    EXPECT_EQ(vek::ResolveGame('3', {folder, "baseoa", "openarena", {}}, run).Program, own);

    const ResolvedGame quake2 = vek::ResolveGame('2', {{}, "baseq2", "yquake2", {}}, run);
    EXPECT_EQ(quake2.ModFolder, Native(home + "/.yq2/baseq2/"));
}

TEST_F(GameChoiceTest, ProgramsSetByNameOrPathAndTheMissingProgramText) {
    const QString wrapper = Put(temp.filePath("tools/oa-wrapper"));
    Put(bin + "/my-ioq3");
    // A path as given; a name on PATH.
    EXPECT_EQ(vek::ResolveGame('3', {{}, {}, "openarena", wrapper}, run).Program, wrapper);
    EXPECT_EQ(vek::ResolveGame('3', {{}, {}, "ioquake3", "my-ioq3"}, run).Program,
              QFileInfo(bin + "/my-ioq3").absoluteFilePath());
    // --game-program goes with --game, for that game only.
    run.Game = "openarena";
    run.Program = wrapper;
    EXPECT_EQ(vek::ResolveGame('3', {{}, {}, {}, {}}, run).Program, wrapper);
    EXPECT_EQ(vek::ResolveGame('2', {{}, {}, "yquake2", {}}, run).Program, "");

    // Not found: the text names the program and where it was looked for.
    run = GameRun{{}, {}, GameEnvironment{{bin, "/nowhere"}, home}};
    const ResolvedGame missing = vek::ResolveGame('3', {{}, {}, "ioquake3", {}}, run);
    EXPECT_EQ(missing.Program, "");
    EXPECT_EQ(missing.MissingProgramText(),
              "Game program not found: ioquake3 (looked in " + bin + ", /nowhere)");
    const ResolvedGame missingPath =
        vek::ResolveGame('3', {{}, {}, "ioquake3", temp.filePath("tools/ioq3")}, run);
    EXPECT_EQ(missingPath.MissingProgramText(),
              "Game program not found: " + temp.filePath("tools/ioq3") + " (looked in " +
                  Native(temp.filePath("tools")) + ")");
}

TEST_F(GameChoiceTest, KeysAreStoredOnlyWhenChosen) {
    const QString ini = temp.filePath("VekComm.ini");
    qputenv("VEKCOMM_SETTINGS", ini.toLocal8Bit());
    {
        SettingsStore store("Config");
        store.WriteString("Quake3Dir", "C:\\Quake3");
        vek::GameKeys keys = vek::ReadGameKeys(store);
        EXPECT_TRUE(keys.Quake3Game.isEmpty());
        vek::WriteGameKeys(store, keys);
        // A store that never had them gets none.
        EXPECT_EQ(store.Names(), QStringList{"Quake3Dir"});
        keys.Quake3Game = "openarena";
        keys.Quake2Program = "/opt/q2pro";
        vek::WriteGameKeys(store, keys);
    }
    {
        QSettings file(ini, QSettings::IniFormat);
        EXPECT_EQ(file.value("Config/Quake3Game").toString(), "openarena");
        EXPECT_EQ(file.value("Config/Quake2Program").toString(), "/opt/q2pro");
        EXPECT_FALSE(file.contains("Config/Quake2Game"));
    }
    {
        SettingsStore store("Config");
        vek::GameKeys keys = vek::ReadGameKeys(store);
        EXPECT_EQ(keys.Quake3Game, "openarena");
        keys.Quake3Game.clear();
        vek::WriteGameKeys(store, keys);
        EXPECT_FALSE(store.Contains("Quake3Game"));
        EXPECT_TRUE(store.Contains("Quake2Program"));
    }
    qunsetenv("VEKCOMM_SETTINGS");
}

}  // namespace
