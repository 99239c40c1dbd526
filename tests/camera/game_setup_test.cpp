/*
 * Tests the game setup that keeps the camera's settings, each mod folder's binding file and its
 * autoexec line in step. The free-standing tests cover the key table and line splitting. The
 * fixture then builds the setup over its own settings, the file-backed fake and a scripted host.
 * Each test lays out folders and host answers, calls Start or a Setup page operation, and checks
 * the files on disk, the setup's settings and the last settings stored, read back by name through
 * Stored.
 */
#include "camera/game_setup.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <vector>

#include "camera/uploader.h"
#include "fake_cam_io.h"

namespace {

using vek::FolderAnswer;

// Answers the folder dialog and the question from scripts, and records them.
class FakeHost : public vek::CamSetupHost {
public:
    struct Asked {
        QString program;
        QString startFolder;
    };

    // Records the program name and the folder the dialog would start in, then answers from the
    // front of the script. An empty script answers Cancel, and only Ok overwrites folder with the
    // scripted choice.
    FolderAnswer ChooseGameFolder(const QString& programName, QString& folder) override {
        asked.push_back({programName, folder});
        if (folderAnswers.empty()) return FolderAnswer::Cancel;
        const auto [answer, chosen] = folderAnswers.front();
        folderAnswers.erase(folderAnswers.begin());
        if (answer == FolderAnswer::Ok) folder = chosen;
        return answer;
    }
    // Every question is recorded, and all of them get the same answer, yes, until a test changes
    // it.
    bool Confirm(const QString& question) override {
        questions.push_back(question);
        return yes;
    }

    std::vector<std::pair<FolderAnswer, QString>> folderAnswers;
    std::vector<Asked> asked;
    std::vector<QString> questions;
    bool yes = false;
};

// Returns a marker instead of failing, so an absent file compares in EXPECT_EQ like any contents.
QByteArray ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return "<missing>";
    return file.readAll();
}

// Creates the parent folders first; a failed ASSERT_TRUE here returns only from this helper, not
// from the calling test.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class GameSetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // No engine installed: the classic games, unless a test installs one.
        files.run.Environment = vek::GameEnvironment{{}, dir.path() + "/home"};
        // settings is what the setup works on: tests read it directly for the in-memory state, and
        // use Stored for what reached the store.
        setup = std::make_unique<vek::CamGameSetup>(settings, files, host);
        // Both folders end in a slash, so tests build paths by plain concatenation with a mod
        // name.
        q2 = dir.path() + "/quake2/";
        q3 = dir.path() + "/quake3/";
        // Nothing stored yet: no packet size either.
        stored.BytesPerSecondStored = false;
    }

    // A game folder with its program and mod folder.
    void MakeGame(const QString& folder, const QString& program, const QString& mod) {
        // An empty file is enough for the program to count as present in the folder.
        WriteFile(folder + program, "");
        ASSERT_TRUE(QDir().mkpath(folder + mod));
    }
    // A value of what was stored last, as the settings store holds it.
    QString Stored(const QString& name) {
        // With nothing stored at all, every name reads as the marker.
        if (!files.stored) return "<missing>";
        const vek::CamSettings& s = *files.stored;
        // Only game and program names turn empty text into the marker; folder and mod names come
        // back as they are, empty included.
        const auto text = [](const QString& value) {
            return value.isEmpty() ? QStringLiteral("<missing>") : value;
        };
        if (name == "Quake2Dir") return s.Quake2Dir;
        if (name == "Quake3Dir") return s.Quake3Dir;
        if (name == "Quake2ModName") return s.Quake2ModName;
        // ModName is read from the same field as Quake3ModName.
        if (name == "Quake3ModName" || name == "ModName") return s.Quake3ModName;
        if (name == "RecordDemoKey") return QString::number(s.RecordDemoKey);
        if (name == "StartMiniMized") return s.StartMiniMized ? "1" : "0";
        if (name == "BytesPerSecond") return QString::number(s.BytesPerSecond);
        if (name == "Quake2Game") return text(s.Games.Quake2Game);
        if (name == "Quake3Game") return text(s.Games.Quake3Game);
        if (name == "Quake2Program") return text(s.Games.Quake2Program);
        if (name == "Quake3Program") return text(s.Games.Quake3Program);
        // A misspelled name fails the test instead of quietly matching an empty expectation.
        ADD_FAILURE() << name.toStdString();
        return QString();
    }

    QTemporaryDir dir;
    QString q2, q3;
    vek::CamSettings settings;
    // What the settings store holds before the start.
    vek::CamSettings stored;
    FakeHost host;
    FakeCamIo files;
    std::unique_ptr<vek::CamGameSetup> setup;
};

// RecordDemoKey stores an index into this table (15 binds F12 in the tests below), so the size and
// the entries at each section's edges are checked.
TEST(KeyNames, TableOrderIsTheStoredFormat) {
    ASSERT_EQ(vek::KeyNames.size(), 83u);
    const struct {
        int index;
        const char* name;
    } spots[] = {{0, "SHIFT"},    {4, "F1"},     {15, "F12"}, {19, "F16"},    {20, "HOME"},
                 {27, "UPARROW"}, {28, ";"},     {34, "\\"},  {35, ")"},      {36, "a"},
                 {61, "z"},       {62, "1"},     {71, "0"},   {72, "KP_END"}, {74, "KP_PGDOWN"},
                 {76, "KP_5"},    {82, "KP_DEL"}};
    for (const auto& spot : spots) EXPECT_STREQ(vek::KeyNames[spot.index], spot.name);
}

// The whole table, written out once: spelling and order are the stored format.
TEST(KeyNames, EveryNameInItsPlace) {
    // Joined by single spaces, so any added, missing or reordered name fails the comparison.
    const QByteArray expected =
        "SHIFT DEL DOWNARROW END F1 F2 F3 F4 F5 F6 F7 F8 F9 F10 F11 F12 F13 F14 F15 F16 "
        "HOME INS LEFTARROW PGDN PGUP RIGHTARROW TAB UPARROW ; = , . / ( \\ ) "
        "a b c d e f g h i j k l m n o p q r s t u v w x y z 1 2 3 4 5 6 7 8 9 0 "
        "KP_END KP_DOWNARROW KP_PGDOWN KP_LEFTARROW KP_5 KP_RIGHTARROW KP_HOME KP_UPARROW "
        "KP_PGUP KP_INS KP_DEL";
    QList<QByteArray> actual;
    for (const char* name : vek::KeyNames) actual << QByteArray(name);
    EXPECT_EQ(actual, expected.split(' '));
}

TEST(SplitLines, CrLfOrEitherAlone) {
    using L = QList<QByteArray>;
    EXPECT_EQ(vek::SplitLines(""), L{});
    EXPECT_EQ(vek::SplitLines("a"), L{"a"});
    EXPECT_EQ(vek::SplitLines("a\r\n"), L{"a"});
    EXPECT_EQ(vek::SplitLines("a\nb\rc\r\nd"), (L{"a", "b", "c", "d"}));
    // A blank line between two terminators is kept, but a final terminator adds no empty line:
    // "a\r\r\nb\n\n" gives a, empty, b, empty.
    EXPECT_EQ(vek::SplitLines("a\r\r\nb\n\n"), (L{"a", "", "b", ""}));
}

// Index 15 writes F12 with the first bind command and 34 writes a backslash with the second; -1
// means no key and leaves an empty file rather than no file.
TEST_F(GameSetupTest, BindFileHoldsOneLineOrNothing) {
    const QString mod = dir.path() + "/mod/";
    ASSERT_TRUE(QDir().mkpath(mod));
    settings.RecordDemoKey = 15;
    setup->WriteBindFile(vek::kQuake2BindCommand, mod);
    EXPECT_EQ(ReadFile(mod + "vekcam.cfg"), "bind F12 \"record streamrecord\"\r\n");

    settings.RecordDemoKey = 34;
    setup->WriteBindFile(vek::kQuake3BindCommand, mod);
    EXPECT_EQ(ReadFile(mod + "vekcam.cfg"),
              "bind \\ \"seta cl_noprint 1; seta g_synchronousClients 1; record streamrecord; "
              "seta g_synchronousClients 0; seta cl_noprint 0\"\r\n");

    settings.RecordDemoKey = -1;
    setup->WriteBindFile(vek::kQuake2BindCommand, mod);
    EXPECT_EQ(ReadFile(mod + "vekcam.cfg"), "");
    EXPECT_TRUE(QFileInfo::exists(mod + "vekcam.cfg"));

    // No mod folder: no file, no error.
    setup->WriteBindFile(vek::kQuake2BindCommand, dir.path() + "/nothere/");
    // Not even the folder is created.
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/nothere"));
}

TEST_F(GameSetupTest, BindFileThatCannotBeWrittenIsReported) {
    const QString mod = dir.path() + "/mod/";
    // The folder makes opening for writing fail; that must come out as an IoError naming the file
    // with native separators.
    ASSERT_TRUE(QDir().mkpath(mod + "vekcam.cfg"));  // a folder in the way
    try {
        setup->WriteBindFile(vek::kQuake2BindCommand, mod);
        FAIL() << "no error";
    } catch (const vek::IoError& e) {
        EXPECT_EQ(e.Text(), "Cannot create file " + QDir::toNativeSeparators(mod + "vekcam.cfg"));
    }
}

// Whether the question comes, and what the file holds after Yes.
TEST_F(GameSetupTest, AutoexecLineIsFoundInAnyCaseAndAddedOnYes) {
    // The rows fit this rule: a single line holding both exec and vekcam.cfg in any case or order
    // counts as present, even inside a comment. The two words on separate lines, as in the fifth
    // row, or a shorter name still ask. After Yes, line ends become CR LF, blank lines are kept
    // ("a\rb\r\r\nc" keeps its empty line) and the exec line is appended.
    const struct {
        const char* before;  // nullptr: no autoexec.cfg
        bool asks;
        const char* afterYes;
    } cases[] = {
        {"exec vekcam.cfg\r\n", false, nullptr},
        {"// Exec VekCam.CFG\n", false, nullptr},
        {"bind x y\r\nVEKCAM.CFG then exec", false, nullptr},
        {"execvekcam.cfg", false, nullptr},
        {"exec autoexec2.cfg\nbind f \"vekcam.cfg\"\r\n", true,
         "exec autoexec2.cfg\r\nbind f \"vekcam.cfg\"\r\nexec vekcam.cfg\r\n"},
        {"a\rb\r\r\nc", true, "a\r\nb\r\n\r\nc\r\nexec vekcam.cfg\r\n"},
        {"exec vekcam.cf\n", true, "exec vekcam.cf\r\nexec vekcam.cfg\r\n"},
        {"", true, "exec vekcam.cfg\r\n"},
        {nullptr, true, "exec vekcam.cfg\r\n"},
    };
    int row = 0;
    for (const auto& c : cases) {
        // Each row gets its own mod folder, so a file written for one row cannot answer the next.
        const QString mod = dir.path() + QString("/mod%1/").arg(row++);
        ASSERT_TRUE(QDir().mkpath(mod));
        if (c.before) WriteFile(mod + "autoexec.cfg", c.before);
        host.questions.clear();
        host.yes = true;
        setup->CheckAutoexec(mod);
        if (!c.asks) {
            EXPECT_TRUE(host.questions.empty()) << c.before;
            // Without a question the file stays byte for byte as it was.
            EXPECT_EQ(ReadFile(mod + "autoexec.cfg"), c.before);
            continue;
        }
        ASSERT_EQ(host.questions.size(), 1u) << (c.before ? c.before : "no file");
        EXPECT_EQ(host.questions[0], "Ok to add \"exec vekcam.cfg\" to end of your autoexec.cfg?");
        EXPECT_EQ(ReadFile(mod + "autoexec.cfg"), c.afterYes);
        // Now it is there: no second question.
        setup->CheckAutoexec(mod);
        EXPECT_EQ(host.questions.size(), 1u);
    }
}

// A No writes nothing and is not remembered, so each call asks again. An existing file is left
// untouched after No, and a missing mod folder is not asked about.
TEST_F(GameSetupTest, AutoexecAnsweredNoIsLeftAndAskedAgain) {
    const QString mod = dir.path() + "/mod/";
    ASSERT_TRUE(QDir().mkpath(mod));
    host.yes = false;
    setup->CheckAutoexec(mod);
    setup->CheckAutoexec(mod);
    EXPECT_EQ(host.questions.size(), 2u);
    EXPECT_FALSE(QFileInfo::exists(mod + "autoexec.cfg"));

    WriteFile(mod + "autoexec.cfg", "bind a b\n");
    setup->CheckAutoexec(mod);
    EXPECT_EQ(ReadFile(mod + "autoexec.cfg"), "bind a b\n");

    setup->CheckAutoexec(dir.path() + "/nothere/");  // no mod folder: no question
    EXPECT_EQ(host.questions.size(), 3u);
}

TEST_F(GameSetupTest, AutoexecThatCannotBeReadIsReported) {
    const QString mod = dir.path() + "/mod/";
    // A folder named autoexec.cfg makes the read fail before any question is put.
    ASSERT_TRUE(QDir().mkpath(mod + "autoexec.cfg"));
    try {
        setup->CheckAutoexec(mod);
        FAIL() << "no error";
    } catch (const vek::IoError& e) {
        EXPECT_EQ(e.Text(), "Cannot open file " + QDir::toNativeSeparators(mod + "autoexec.cfg"));
    }
    EXPECT_TRUE(host.questions.empty());
}

// First start without stored settings: both folders asked for, starting at
// the defaults; cancelled, they are stored empty and not asked for again.
TEST_F(GameSetupTest, StartWithCancelledDialogsStoresEmptyFolders) {
    // With nothing stored, both dialogs start at the default folders. Cancel stores the folders
    // empty, and the rest get their defaults: base mod names, key -1 for none, not minimized, 3000
    // bytes per second.
    setup->Start(stored);
    ASSERT_EQ(host.asked.size(), 2u);
    EXPECT_EQ(host.asked[0].program, "quake2.exe");
    EXPECT_EQ(host.asked[0].startFolder, "C:\\Quake2");
    EXPECT_EQ(host.asked[1].program, "quake3.exe");
    EXPECT_EQ(host.asked[1].startFolder, "C:\\Quake3");
    EXPECT_EQ(Stored("Quake2Dir"), "");
    EXPECT_EQ(Stored("Quake3Dir"), "");
    EXPECT_EQ(Stored("Quake2ModName"), "baseq2");
    EXPECT_EQ(Stored("Quake3ModName"), "baseq3");
    EXPECT_EQ(Stored("ModName"), "baseq3");
    EXPECT_EQ(Stored("RecordDemoKey"), "-1");
    EXPECT_EQ(Stored("StartMiniMized"), "0");
    EXPECT_EQ(Stored("BytesPerSecond"), "3000");

    // A folder stored empty is not asked for again, even though it holds no program.
    setup->Start(*files.stored);
    EXPECT_EQ(host.asked.size(), 2u);
}

TEST_F(GameSetupTest, StartAsksUntilAFolderHoldsTheProgram) {
    MakeGame(q2, "quake2.exe", "baseq2");
    MakeGame(q3, "quake3.exe", "baseq3");
    stored.Quake2Dir = q2;  // holds the program: not asked
    stored.Quake3Dir = dir.path() + "/elsewhere";
    stored.RecordDemoKey = 15;
    // Only the second folder lacks the program, so one scripted Ok answers the only dialog shown.
    host.folderAnswers = {{FolderAnswer::Ok, q3}};
    host.yes = true;
    setup->Start(stored);
    ASSERT_EQ(host.asked.size(), 1u);
    EXPECT_EQ(host.asked[0].program, "quake3.exe");
    EXPECT_EQ(Stored("Quake3Dir"), q3);
    EXPECT_EQ(settings.Quake3Dir, q3);
    // Both autoexec files asked for and written, both binding files written.
    EXPECT_EQ(host.questions.size(), 2u);
    EXPECT_EQ(ReadFile(q2 + "baseq2/autoexec.cfg"), "exec vekcam.cfg\r\n");
    EXPECT_EQ(ReadFile(q3 + "baseq3/autoexec.cfg"), "exec vekcam.cfg\r\n");
    EXPECT_EQ(ReadFile(q2 + "baseq2/vekcam.cfg"), "bind F12 \"record streamrecord\"\r\n");
    EXPECT_TRUE(ReadFile(q3 + "baseq3/vekcam.cfg").startsWith("bind F12 \"seta cl_noprint 1;"));
}

// An engine found on PATH is set up in the mod folder it reads under the
// home folder; it needs no game folder, so nothing is asked for.
TEST_F(GameSetupTest, DetectedPortIsSetUpInItsHomeModFolder) {
    const QString bin = dir.path() + "/bin/";
    WriteFile(bin + "openarena", "#!/bin/sh\n");
    // Owner read and execute permission lets the search-path lookup take the file as a program.
    QFile(bin + "openarena").setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    files.run.Environment.SearchPath = {bin};
    const QString mod = dir.path() + "/home/.openarena/baseoa/";
    ASSERT_TRUE(QDir().mkpath(mod));  // the game ran once
    stored.Quake2Dir = "";
    stored.RecordDemoKey = 15;
    host.yes = true;
    setup->Start(stored);
    EXPECT_TRUE(host.asked.empty());
    // With no dialog shown, the unused folder keeps its default.
    EXPECT_EQ(Stored("Quake3Dir"), "C:\\Quake3");
    EXPECT_EQ(setup->Quake3ModFolder(), QDir::toNativeSeparators(mod));
    EXPECT_EQ(ReadFile(mod + "autoexec.cfg"), "exec vekcam.cfg\r\n");
    EXPECT_EQ(ReadFile(mod + "vekcam.cfg"),
              "bind F12 \"" + vek::kQuake3BindCommand.toLatin1() + "\"\r\n");
    // A port's larger default packet size; the detected game is not stored.
    EXPECT_EQ(Stored("BytesPerSecond"), "10000");
    EXPECT_EQ(Stored("Quake3Game"), "<missing>");

    // Browse asks for any folder: the program does not live there.
    host.folderAnswers = {{FolderAnswer::Ok, q3}};
    EXPECT_TRUE(setup->ChooseQuake3Folder());
    // For the detected engine the dialog gets an empty program name, and Ok stores the folder
    // without checking for a program there.
    EXPECT_EQ(host.asked.back().program, "");
    EXPECT_EQ(Stored("Quake3Dir"), q3);
}

// A store of the classic games, written before the game settings existed,
// stays as it is; picking a game on the Setup page stores it and sets up the
// mod folder that game reads.
TEST_F(GameSetupTest, ClassicStoreStaysAndAPickedGameIsStoredAndSetUp) {
    MakeGame(q3, "quake3.exe", "baseq3");
    stored.Quake2Dir = "";
    stored.Quake3Dir = q3;
    stored.RecordDemoKey = 15;
    // The folder holds its program and the store has no packet size, so nothing is asked and the
    // classic 3000 default applies.
    setup->Start(stored);
    EXPECT_TRUE(host.asked.empty());
    EXPECT_EQ(Stored("BytesPerSecond"), "3000");
    for (const char* key : {"Quake2Game", "Quake3Game", "Quake2Program", "Quake3Program"}) {
        EXPECT_EQ(Stored(key), "<missing>") << key;
    }
    EXPECT_EQ(setup->Quake3ModFolder(), QDir::toNativeSeparators(q3 + "baseq3/"));

    const QString mod = dir.path() + "/home/.q3a/baseq3/";
    ASSERT_TRUE(QDir().mkpath(mod));
    host.yes = true;
    host.questions.clear();
    // Picking a game by letter stores its name and asks the autoexec question once, for the mod
    // folder that game reads under home.
    setup->SetGame('3', "ioquake3");
    EXPECT_EQ(Stored("Quake3Game"), "ioquake3");
    EXPECT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(ReadFile(mod + "autoexec.cfg"), "exec vekcam.cfg\r\n");
    EXPECT_TRUE(ReadFile(mod + "vekcam.cfg").startsWith("bind F12 \"seta cl_noprint 1;"));
    // The packet size stays what the player had.
    EXPECT_EQ(Stored("BytesPerSecond"), "3000");
}

TEST_F(GameSetupTest, WithoutADialogTheFolderStaysAsItIs) {
    stored.Quake3Dir = dir.path() + "/noquake/";
    // NoDialog keeps each folder as stored, or at the default when nothing was stored, although
    // neither holds the program; both dialogs were still requested.
    host.folderAnswers = {{FolderAnswer::NoDialog, ""}, {FolderAnswer::NoDialog, ""}};
    setup->Start(stored);
    EXPECT_EQ(host.asked.size(), 2u);
    EXPECT_EQ(Stored("Quake3Dir"), dir.path() + "/noquake/");
    EXPECT_EQ(Stored("Quake2Dir"), "C:\\Quake2");
}

TEST_F(GameSetupTest, StoredRecordKeyOutsideTheTableCountsAsNone) {
    MakeGame(q2, "quake2.exe", "baseq2");
    // 83 is one past the last index. Each value resets the key to -1 in memory and in the store,
    // and empties the binding file written earlier.
    for (const int key : {83, -2, 999999}) {
        stored.Quake2Dir = q2;
        stored.Quake3Dir = "";
        stored.RecordDemoKey = key;
        WriteFile(q2 + "baseq2/vekcam.cfg", "old");
        setup->Start(stored);
        EXPECT_EQ(settings.RecordDemoKey, -1) << key;
        EXPECT_EQ(Stored("RecordDemoKey"), "-1");
        EXPECT_EQ(ReadFile(q2 + "baseq2/vekcam.cfg"), "");
    }
}

TEST_F(GameSetupTest, StartStopsAtAFileThatCannotBeWritten) {
    MakeGame(q2, "quake2.exe", "baseq2");
    stored.Quake2Dir = q2;
    stored.Quake3Dir = "";
    stored.BytesPerSecond = 1234;
    stored.BytesPerSecondStored = true;
    ASSERT_TRUE(QDir().mkpath(q2 + "baseq2/autoexec.cfg"));
    // The autoexec check fails on the folder in the way. The packet size was already stored, and
    // the binding file, which comes after the check, is never written.
    EXPECT_THROW(setup->Start(stored), vek::IoError);
    EXPECT_EQ(Stored("BytesPerSecond"), "1234");                // stored before the failure
    EXPECT_FALSE(QFileInfo::exists(q2 + "baseq2/vekcam.cfg"));  // skipped
}

TEST_F(GameSetupTest, SetupPageOperationsStoreAndRewrite) {
    MakeGame(q2, "quake2.exe", "baseq2");
    MakeGame(q3, "quake3.exe", "baseq3");
    ASSERT_TRUE(QDir().mkpath(q2 + "ctf"));
    settings.Quake2Dir = q2;
    settings.Quake3Dir = q3;

    // Picking F12 stores 15 and rewrites both files.
    setup->SetRecordDemoKey(15);
    EXPECT_EQ(Stored("RecordDemoKey"), "15");
    EXPECT_EQ(ReadFile(q2 + "baseq2/vekcam.cfg"), "bind F12 \"record streamrecord\"\r\n");
    EXPECT_TRUE(ReadFile(q3 + "baseq3/vekcam.cfg").startsWith("bind F12 \"seta"));

    // Typing the mod name stores each letter; files follow on leaving.
    setup->SetQuake2ModName("c");
    EXPECT_EQ(Stored("Quake2ModName"), "c");
    setup->SetQuake2ModName("ctf");
    EXPECT_EQ(Stored("Quake2ModName"), "ctf");
    EXPECT_TRUE(host.questions.empty());
    EXPECT_FALSE(QFileInfo::exists(q2 + "ctf/vekcam.cfg"));
    // Leaving the field sets up the new mod folder: one autoexec question and a new binding file
    // there.
    setup->SetUpQuake2ModFolder();
    EXPECT_EQ(host.questions.size(), 1u);
    EXPECT_EQ(ReadFile(q2 + "ctf/vekcam.cfg"), "bind F12 \"record streamrecord\"\r\n");

    setup->SetBytesPerSecond(10000);
    EXPECT_EQ(Stored("BytesPerSecond"), "10000");
    setup->SetStartMinimized(true);
    EXPECT_EQ(Stored("StartMiniMized"), "1");
    // ShownBytesPerSecond clamps into 0 to 10000 for display: -5 shows 0, 20000 shows 10000, and
    // 4321 stays as it is.
    EXPECT_EQ(vek::CamGameSetup::ShownBytesPerSecond(-5), 0);
    EXPECT_EQ(vek::CamGameSetup::ShownBytesPerSecond(20000), 10000);
    EXPECT_EQ(vek::CamGameSetup::ShownBytesPerSecond(4321), 4321);
}

TEST_F(GameSetupTest, BrowseChangesTheFolderOnlyOnOk) {
    MakeGame(q2, "quake2.exe", "baseq2");
    MakeGame(q3, "quake3.exe", "baseq3");
    settings.RecordDemoKey = 4;
    host.yes = true;

    // An empty script answers Cancel, so the folder stays at its default and false is returned.
    EXPECT_FALSE(setup->ChooseQuake3Folder());  // cancelled
    EXPECT_EQ(settings.Quake3Dir, "C:\\Quake3");

    host.folderAnswers = {{FolderAnswer::Ok, q3}, {FolderAnswer::Ok, q2}};
    EXPECT_TRUE(setup->ChooseQuake3Folder());
    EXPECT_EQ(Stored("Quake3Dir"), q3);
    EXPECT_EQ(host.asked.back().startFolder, "C:\\Quake3");
    EXPECT_EQ(ReadFile(q3 + "baseq3/autoexec.cfg"), "exec vekcam.cfg\r\n");
    EXPECT_FALSE(QFileInfo::exists(q3 + "baseq3/vekcam.cfg"));  // Quake 3: not rewritten

    // The second scripted answer goes to this dialog; key 4 is F1 in the table, so the rewritten
    // binding names F1.
    EXPECT_TRUE(setup->ChooseQuake2Folder());
    EXPECT_EQ(host.asked.back().program, "quake2.exe");
    EXPECT_EQ(Stored("Quake2Dir"), q2);
    EXPECT_EQ(ReadFile(q2 + "baseq2/vekcam.cfg"), "bind F1 \"record streamrecord\"\r\n");
}

}  // namespace
