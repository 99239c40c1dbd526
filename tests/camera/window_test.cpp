// The camera window, offscreen: pages, texts, and what its controls do.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "camera/cam_files.h"
#include "camera/main_cam.h"
#include "common/error_box.h"
#include "common/settings_store.h"
#include "tests/support/qt_application.h"
#include "tests/support/wait.h"

namespace {

// Scripted CamSetupHost: each folder request is recorded, then answered from the front of the
// answers queue, and once the queue is empty the request is cancelled; each confirmation is
// recorded and declined.
class FakeHost : public vek::CamSetupHost {
public:
    // Answers are consumed in order. With answers {q2} and two calls, the first call returns Ok
    // with folder set to q2 and the second returns Cancel, leaving folder untouched.
    vek::FolderAnswer ChooseGameFolder(const QString& programName, QString& folder) override {
        asked.push_back(programName);
        if (answers.empty()) return vek::FolderAnswer::Cancel;
        folder = answers.front();
        answers.erase(answers.begin());
        return vek::FolderAnswer::Ok;
    }
    // Returning false declines every question, so tests can count how many were asked without any
    // being accepted.
    bool Confirm(const QString& question) override {
        questions.push_back(question);
        return false;
    }
    // Folders handed out by ChooseGameFolder, front first; tests fill this before the call they
    // want answered.
    std::vector<QString> answers;
    // Program names passed to ChooseGameFolder, in call order; tests compare this to the
    // executables they expect to be asked for.
    std::vector<QString> asked;
    // Texts passed to Confirm, in call order; only the count is checked.
    std::vector<QString> questions;
};

// One QApplication for the whole run, gone before static destruction.
[[maybe_unused]] ::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(
    new vek_test::ApplicationEnvironment<QApplication>("camera_window_tests"));

using vek_test::WaitFor;

// Each test gets a fresh temporary directory holding the ini, two game installs with their default
// mod folders, and a list of error-box texts.
class CamWindowTest : public ::testing::Test {
protected:
    // Every test starts from the same state: an ini with both game folders stored and an error
    // handler that records texts.
    void SetUp() override {
        QCoreApplication::setApplicationName("VekCam");
        ASSERT_TRUE(dir.isValid());
        ini = dir.path() + "/VekComm.ini";
        // The ini inside the temporary directory is named through VEKCOMM_SETTINGS; Store and
        // Stored use the same path.
        qputenv("VEKCOMM_SETTINGS", ini.toLocal8Bit());
        q2 = dir.path() + "/quake2/";
        q3 = dir.path() + "/quake3/";
        // Each executable is created empty, because the file is opened for writing and closed at
        // the end of each loop pass.
        for (const QString& path : {q2 + "quake2.exe", q3 + "quake3.exe"}) {
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        // Each install gets the default mod folder, so files meant for baseq2 and baseq3 have
        // somewhere to go.
        ASSERT_TRUE(QDir().mkpath(q2 + "baseq2"));
        ASSERT_TRUE(QDir().mkpath(q3 + "baseq3"));
        // With both folders already stored, Create does not ask for them; PagesControlsAndTexts
        // checks that host.asked stays empty.
        Store("Quake2Dir", q2);
        Store("Quake3Dir", q3);
        // The box title is dropped and only the text is kept, so tests can compare exact messages
        // or expect none.
        vek::SetErrorBoxHandler(
            [this](const QString&, const QString& text) { errors.push_back(text); });
    }
    // The window is destroyed while the handler still records into errors; only then is the
    // handler cleared and the variable removed, so the next test starts clean.
    void TearDown() override {
        form.reset();
        vek::SetErrorBoxHandler({});
        qunsetenv("VEKCOMM_SETTINGS");
    }

    // Keys go into the Config group, the same group the window's SettingsStore is opened on.
    void Store(const QString& name, const QString& value) {
        QSettings(ini, QSettings::IniFormat).setValue("Config/" + name, value);
    }
    // A missing key reads as an empty string, which the TickMs and first-start tests rely on.
    QString Stored(const QString& name) {
        return QSettings(ini, QSettings::IniFormat).value("Config/" + name).toString();
    }
    // No engine installed: the classic games.
    void Create() {
        // The environment's second value is the temporary directory; the OpenArena test expects
        // its per-user mod folder under dir.path()/.openarena.
        vek::GameRun run;
        run.Environment = vek::GameEnvironment{{}, dir.path()};
        form = std::make_unique<TCamForm>(&host, nullptr, run);
    }
    // Uses EXPECT rather than ASSERT because ASSERT needs a void function. A missing child reports
    // its name and returns null, which fails the test when dereferenced.
    template <typename T>
    T* Find(const char* name) {
        T* widget = form->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // Removed with everything in it when the fixture is destroyed.
    QTemporaryDir dir;
    QString ini, q2, q3;
    FakeHost host;
    std::vector<QString> errors;
    // Declared last, so it is destroyed before host and errors, which the window refers to.
    std::unique_ptr<TCamForm> form;
};

// The settings store behind the engine's values: text that does not parse
// reads as the default (a packet size then as not stored, so the games'
// default applies), and a start writes the whole section back.
TEST_F(CamWindowTest, StoredTextIsReadWithDefaultsAndWrittenBackWhole) {
    // "F12" is not a number, so the key reads as -1.
    Store("RecordDemoKey", "F12");
    Store("BytesPerSecond", "fast");
    // "yes" does not parse as a number, so this reads as false.
    Store("StartMiniMized", "yes");
    {
        SettingsStore store("Config");
        const vek::CamSettings read = vek::ReadCamSettings(store);
        EXPECT_EQ(read.RecordDemoKey, -1);
        EXPECT_FALSE(read.BytesPerSecondStored);
        EXPECT_FALSE(read.StartMiniMized);
        EXPECT_EQ(read.Quake2Dir, q2);
        // No Quake2ModName is stored, so the default baseq2 is read.
        EXPECT_EQ(read.Quake2ModName, "baseq2");
        // Spaces around a number are ignored: " 4200 " reads as stored and as 4200.
        Store("BytesPerSecond", " 4200 ");
        EXPECT_TRUE(vek::ReadCamSettings(store).BytesPerSecondStored);
        EXPECT_EQ(vek::ReadCamSettings(store).BytesPerSecond, 4200);
        // Set back to text that does not parse, so the write-back below shows the 3000 default.
        Store("BytesPerSecond", "fast");
    }
    // Constructing the window writes the whole section: -1, 3000, 0, and baseq3 as ModName.
    Create();
    EXPECT_EQ(Stored("RecordDemoKey"), "-1");
    EXPECT_EQ(Stored("BytesPerSecond"), "3000");
    EXPECT_EQ(Stored("StartMiniMized"), "0");
    EXPECT_EQ(Stored("ModName"), "baseq3");
    EXPECT_EQ(Stored("Quake3Dir"), q3);
    // Exactly these eight keys, in sorted order; neither TickMs nor Quake3Game is written when
    // neither was stored.
    EXPECT_EQ(QSettings(ini, QSettings::IniFormat).allKeys(),
              (QStringList{"Config/BytesPerSecond", "Config/ModName", "Config/Quake2Dir",
                           "Config/Quake2ModName", "Config/Quake3Dir", "Config/Quake3ModName",
                           "Config/RecordDemoKey", "Config/StartMiniMized"}));
}

TEST_F(CamWindowTest, PagesControlsAndTexts) {
    // The combo index is the stored key plus one, because item 0 is UNASSIGNED: 15 selects index
    // 16, "F12", and -1 would select index 0.
    Store("RecordDemoKey", "15");
    Store("BytesPerSecond", "4200");
    Store("Quake2ModName", "ctf");
    Create();
    EXPECT_TRUE(host.asked.empty());
    EXPECT_EQ(form->windowTitle(), "Vek Cam");
    // Equal minimum and maximum sizes fix the window at 384 by 272.
    EXPECT_EQ(form->minimumSize(), QSize(384, 272));
    EXPECT_EQ(form->maximumSize(), QSize(384, 272));

    auto* pages = Find<QTabWidget>("PageControl1");
    ASSERT_EQ(pages->count(), 2);
    EXPECT_EQ(pages->tabText(0), "Connect");
    EXPECT_EQ(pages->widget(0)->objectName(), "ConnectPage");
    EXPECT_EQ(pages->tabText(1), "Setup");
    EXPECT_EQ(pages->widget(1)->objectName(), "SetupPage");
    EXPECT_EQ(pages->currentIndex(), 0);

    QStringList labels;
    for (const QLabel* label : form->findChildren<QLabel*>()) labels << label->text();
    for (const char* text : {"Demo Server IP:", "Password", "Quake2 Directory", "Q2 Mod",
                             "Quake3 Directory", "Start Camera Key :", "Max Packet Size :"}) {
        EXPECT_TRUE(labels.contains(text)) << text;
    }
    auto* password = Find<QLineEdit>("RelayPassword");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // Typed text shows as one star per character, then is cleared so nothing is left in the field.
    password->setText("pa55");
    EXPECT_EQ(password->displayText(), "****");
    password->clear();
    EXPECT_EQ(Find<QPushButton>("RelayConnectButton")->text(), "Connect to Relay Server");
    EXPECT_EQ(Find<QPushButton>("RelayDisconnectButton")->text(), "Disconnect from Relay Server");
    auto* status = Find<QLabel>("ServerStatusPanel");
    EXPECT_TRUE(status->text().isEmpty());
    EXPECT_TRUE(status->font().bold());
    // The status text is drawn in navy (0, 0, 128).
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(0, 0, 128));

    EXPECT_EQ(Find<QLineEdit>("Quake2FolderEdit")->text(), q2);
    EXPECT_TRUE(Find<QLineEdit>("Quake2FolderEdit")->isReadOnly());
    EXPECT_EQ(Find<QLineEdit>("Quake3FolderEdit")->text(), q3);
    EXPECT_TRUE(Find<QLineEdit>("Quake3FolderEdit")->isReadOnly());
    EXPECT_EQ(Find<QLineEdit>("Quake3FolderEdit")->toolTip(),
              "The location of your quake3 directory eg c:\\quake3");
    EXPECT_EQ(Find<QPushButton>("Quake2FolderClick")->text(), "&Browse");
    EXPECT_EQ(Find<QPushButton>("Quake3Folder")->text(), "&Browse");
    EXPECT_EQ(Find<QLineEdit>("Quake2ModNameEdit")->text(), "ctf");
    auto* keys = Find<QComboBox>("RecordDemoCombo");
    ASSERT_EQ(keys->count(), 84);
    EXPECT_EQ(keys->itemText(0), "UNASSIGNED");
    EXPECT_EQ(keys->itemText(16), "F12");
    EXPECT_EQ(keys->itemText(83), "KP_DEL");
    EXPECT_EQ(keys->currentIndex(), 16);
    EXPECT_FALSE(keys->isEditable());
    EXPECT_EQ(keys->toolTip(), "Pick a key that you press when you want to record a demo");
    auto* spin = Find<QSpinBox>("BytesPerSecondSpin");
    EXPECT_EQ(spin->minimum(), 0);
    EXPECT_EQ(spin->maximum(), 10000);
    EXPECT_EQ(spin->value(), 4200);
    EXPECT_EQ(Find<QCheckBox>("StartMiniMizedCheckbox")->text(), "Start minimized");
    EXPECT_EQ(Find<QPushButton>("ShutdownButton")->text(), "&Shutdown");
    auto* menu = Find<QMenu>("PopupMenu1");
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Shutdown VekCam");
    EXPECT_TRUE(errors.empty());
}

// Without an ini, neither game folder is known, so both are asked for in order: quake2.exe first,
// then quake3.exe.
TEST_F(CamWindowTest, FirstStartAsksForBothFoldersAndStoresTheChoice) {
    QFile::remove(ini);
    // With one answer queued, the second request finds the queue empty and is cancelled.
    host.answers = {q2};  // Quake 2 chosen, Quake 3 cancelled
    Create();
    EXPECT_EQ(host.asked, (std::vector<QString>{"quake2.exe", "quake3.exe"}));
    EXPECT_EQ(Stored("Quake2Dir"), q2);
    // A cancelled choice is stored as an empty string.
    EXPECT_EQ(Stored("Quake3Dir"), "");
    EXPECT_EQ(Find<QLineEdit>("Quake2FolderEdit")->text(), q2);
    EXPECT_EQ(Find<QLineEdit>("Quake3FolderEdit")->text(), "");
    // Only the Quake 2 mod folder exists: one autoexec question, one binding file.
    EXPECT_EQ(host.questions.size(), 1u);
    // The binding file is written even though the autoexec question was declined.
    EXPECT_TRUE(QFileInfo::exists(q2 + "baseq2/vekcam.cfg"));
}

TEST_F(CamWindowTest, SetupPageControlsStoreTheirValues) {
    // Above the spin box's 10000 maximum.
    Store("BytesPerSecond", "25000");
    Create();
    // Shown as the top of the range and stored back so.
    EXPECT_EQ(Find<QSpinBox>("BytesPerSecondSpin")->value(), 10000);
    EXPECT_EQ(Stored("BytesPerSecond"), "10000");
    // The upload engine reads with what the window shows.
    EXPECT_EQ(form->Engine().Settings().BytesPerSecond, 10000);

    auto* keys = Find<QComboBox>("RecordDemoCombo");
    keys->setCurrentIndex(16);
    // setCurrentIndex alone does not emit activated, and the key is stored only on activated, so
    // the signal is sent by hand.
    emit keys->activated(16);  // as a pick by the user
    // Index 16 is stored as key 15, the reverse of the index-is-key-plus-one rule.
    EXPECT_EQ(Stored("RecordDemoKey"), "15");
    QFile bind(q2 + "baseq2/vekcam.cfg");
    ASSERT_TRUE(bind.open(QIODevice::ReadOnly));
    // The binding file is rewritten at once with the picked key, ending in CRLF.
    EXPECT_EQ(bind.readAll(), "bind F12 \"record streamrecord\"\r\n");

    // Unlike the key combo, the spin box stores on each value change, and the engine sees the new
    // value at once.
    Find<QSpinBox>("BytesPerSecondSpin")->setValue(1500);
    EXPECT_EQ(Stored("BytesPerSecond"), "1500");
    EXPECT_EQ(form->Engine().Settings().BytesPerSecond, 1500);
    Find<QCheckBox>("StartMiniMizedCheckbox")->setChecked(true);
    EXPECT_EQ(Stored("StartMiniMized"), "1");
    auto* mod = Find<QLineEdit>("Quake2ModNameEdit");
    // Each text change stores the mod name right away; files for the mod are written only on focus
    // loss, as the next test shows.
    mod->setText("rocketarena");
    EXPECT_EQ(Stored("Quake2ModName"), "rocketarena");
    EXPECT_EQ(form->Engine().Settings().Quake2ModName, "rocketarena");

    // One answer for the Quake 3 button. The Quake 2 click after it finds the queue empty, so it
    // is cancelled and the stored folder stays.
    host.answers = {q3};
    Find<QPushButton>("Quake3Folder")->click();
    EXPECT_EQ(host.asked.back(), "quake3.exe");
    EXPECT_EQ(Find<QLineEdit>("Quake3FolderEdit")->text(), q3);
    EXPECT_EQ(form->Engine().Settings().Quake3Dir, q3);
    Find<QPushButton>("Quake2FolderClick")->click();  // cancelled: unchanged
    EXPECT_EQ(host.asked.back(), "quake2.exe");
    EXPECT_EQ(Find<QLineEdit>("Quake2FolderEdit")->text(), q2);
    EXPECT_EQ(Stored("Quake2Dir"), q2);
}

// The Setup page shows the game of each letter; a game picked is stored and
// its mod folder set up.
TEST_F(CamWindowTest, SetupPageShowsAndStoresTheGameOfEachLetter) {
    Store("RecordDemoKey", "15");
    Create();
    auto* quake2 = Find<QComboBox>("Quake2GameCombo");
    auto* quake3 = Find<QComboBox>("Quake3GameCombo");
    EXPECT_EQ(quake2->currentText(), "Quake II");
    EXPECT_EQ(quake3->currentText(), "Quake III Arena");
    // Quake 2 letters offer three games and Quake 3 letters offer five.
    EXPECT_EQ(quake2->count(), 3);
    EXPECT_EQ(quake3->count(), 5);

    // OpenArena's mod folder is made before the pick so the binding file has a folder to be
    // written to.
    const QString mod = dir.path() + "/.openarena/baseoa/";
    ASSERT_TRUE(QDir().mkpath(mod));
    const int openarena = quake3->findText("OpenArena");
    quake3->setCurrentIndex(openarena);
    // As with the key combo, only activated stores the choice.
    emit quake3->activated(openarena);
    EXPECT_EQ(Stored("Quake3Game"), "openarena");
    EXPECT_EQ(quake3->currentText(), "OpenArena");
    QFile bind(mod + "vekcam.cfg");
    ASSERT_TRUE(bind.open(QIODevice::ReadOnly));
    // This game's binding starts with a different command than the plain record binding used for
    // Quake 2.
    EXPECT_TRUE(bind.readAll().startsWith("bind F12 \"seta cl_noprint 1;"));
    EXPECT_TRUE(errors.empty());
}

TEST_F(CamWindowTest, LeavingTheModFieldWritesItsFiles) {
    // Key 4 selects index 5, "F1", the key expected in the binding below.
    Store("RecordDemoKey", "4");
    Create();
    // Focus changes need a shown, active window; the Setup page is brought to the front so the mod
    // field can take focus.
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    Find<QTabWidget>("PageControl1")->setCurrentIndex(1);
    auto* mod = Find<QLineEdit>("Quake2ModNameEdit");
    ASSERT_TRUE(QDir().mkpath(q2 + "ctf"));
    mod->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(WaitFor([&] { return mod->hasFocus(); }));
    mod->setText("ctf");
    // Typing into the field alone writes no binding file.
    EXPECT_FALSE(QFileInfo::exists(q2 + "ctf/vekcam.cfg"));
    const size_t asked = host.questions.size();
    // Moving focus away is what writes the mod's files: one more autoexec question, then the
    // binding for F1.
    Find<QComboBox>("RecordDemoCombo")->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(WaitFor([&] { return !mod->hasFocus(); }));
    EXPECT_EQ(host.questions.size(), asked + 1);
    QFile bind(q2 + "ctf/vekcam.cfg");
    ASSERT_TRUE(bind.open(QIODevice::ReadOnly));
    EXPECT_EQ(bind.readAll(), "bind F1 \"record streamrecord\"\r\n");
}

TEST_F(CamWindowTest, StartErrorGoesToTheErrorBoxAndTheWindowStillOpens) {
    Store("BytesPerSecond", "777");
    Store("StartMiniMized", "1");
    // A directory named like the binding file makes that file impossible to create.
    ASSERT_TRUE(QDir().mkpath(q2 + "baseq2/vekcam.cfg"));  // cannot be written
    QSettings(ini, QSettings::IniFormat).setValue("Config/RecordDemoKey", "3");
    {
        // The Quake 2 autoexec already holds the exec line.
        QFile autoexec(q2 + "baseq2/autoexec.cfg");
        ASSERT_TRUE(autoexec.open(QIODevice::WriteOnly));
        autoexec.write("exec vekcam.cfg\n");
    }
    Create();
    // Exactly one error, naming the path with the platform's native separators.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "Cannot create file " + QDir::toNativeSeparators(q2 + "baseq2/vekcam.cfg") + ".");
    // Settings read before the failure still reach the controls: 777, and key 3 shows as index 4.
    EXPECT_EQ(Find<QSpinBox>("BytesPerSecondSpin")->value(), 777);
    EXPECT_EQ(Find<QComboBox>("RecordDemoCombo")->currentIndex(), 4);
    // The sequence stopped before it could hide the window: it opens.
    EXPECT_FALSE(form->StartsHidden());
}

// The same stored setting is read again on each construction: 1 gives a hidden start, 0 does not.
TEST_F(CamWindowTest, StartMinimizedLeavesOnlyTheTrayAfterACompleteStart) {
    Store("StartMiniMized", "1");
    Create();
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(Find<QCheckBox>("StartMiniMizedCheckbox")->isChecked());
    EXPECT_TRUE(form->StartsHidden());
    form.reset();
    Store("StartMiniMized", "0");
    Create();
    EXPECT_FALSE(form->StartsHidden());
}

// The upload tick: 1000 ms, off until a relay accepts, and never early.
TEST_F(CamWindowTest, UploadTimerTicksEverySecondAndIsOffAtStart) {
    Create();
    auto* timer = form->findChild<QTimer*>("DemoStreamTimer");
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 1000);
    EXPECT_FALSE(timer->isSingleShot());
    // A precise timer keeps the one-second ticks from being coarsened or coalesced.
    EXPECT_EQ(timer->timerType(), Qt::PreciseTimer);
    EXPECT_FALSE(timer->isActive());
}

// The upload tick of the run: --tick-ms when given, else the setting TickMs
// (20 to 1000, anything else 1000); neither is written by the window.
TEST_F(CamWindowTest, UploadTimerRunsOnTheTickOfTheOptionOrTheSetting) {
    // One run of the window per case, comparing the engine's tick with the timer's interval.
    struct Case {
        const char* setting;  // nullptr: none stored
        int option;           // 0: no --tick-ms
        int interval;
    };
    // No setting gives 1000; "50" gives 50; --tick-ms 200 beats "50"; "10" is below 20 and gives
    // 1000; --tick-ms 20 alone gives 20.
    for (const Case& c : {Case{nullptr, 0, 1000}, Case{"50", 0, 50}, Case{"50", 200, 200},
                          Case{"10", 0, 1000}, Case{nullptr, 20, 20}}) {
        SCOPED_TRACE(testing::Message() << (c.setting ? c.setting : "none") << " / " << c.option);
        // Removed first so each case sees only its own setting.
        QSettings(ini, QSettings::IniFormat).remove("Config/TickMs");
        if (c.setting) Store("TickMs", c.setting);
        vek::GameRun run;
        run.Environment = vek::GameEnvironment{{}, dir.path()};
        form = std::make_unique<TCamForm>(&host, nullptr, run, c.option);
        EXPECT_EQ(form->Engine().TickMs(), c.interval);
        EXPECT_EQ(form->findChild<QTimer*>("DemoStreamTimer")->interval(), c.interval);
        form.reset();
        // After the window is destroyed the stored TickMs is unchanged, or still absent when none
        // was stored.
        EXPECT_EQ(Stored("TickMs"), c.setting ? c.setting : "");
    }
}

// Enter in the address moves to the password, Enter there connects; the
// relay's acceptance shows the waiting text, its close clears the status.
TEST_F(CamWindowTest, ConnectPageTalksToARelay) {
    QTcpServer relay;
    // Port 0 lets the system pick a free port, which SetRelayPort then gives to the window.
    ASSERT_TRUE(relay.listen(QHostAddress::LocalHost, 0));
    Create();
    form->SetRelayPort(relay.serverPort());
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    auto* ip = Find<QLineEdit>("RelayIP");
    auto* password = Find<QLineEdit>("RelayPassword");
    // On a shown Connect page the address field has the focus from the start.
    EXPECT_TRUE(ip->hasFocus());
    QTest::keyClicks(ip, "127.0.0.1");
    QTest::keyClick(ip, Qt::Key_Return);
    EXPECT_TRUE(password->hasFocus());
    QTest::keyClicks(password, "halvik");
    QTest::keyClick(password, Qt::Key_Return);

    ASSERT_TRUE(relay.waitForNewConnection(30000));
    std::unique_ptr<QTcpSocket> camera(relay.nextPendingConnection());
    QByteArray received;
    // Bytes may arrive in pieces, so they are gathered until the six bytes of "halvik" are in.
    ASSERT_TRUE(WaitFor([&] {
        received += camera->readAll();
        return received.size() >= 6;
    }));
    // The password is sent as-is, with nothing else sent ahead of it.
    EXPECT_EQ(received, "halvik");
    // The relay's "OK3" reply leads to the Quake 3 waiting text and a demos folder under baseq3.
    camera->write("OK3");
    auto* status = Find<QLabel>("ServerStatusPanel");
    ASSERT_TRUE(WaitFor([&] { return status->text() == "Waiting for Quake 3 Demo to start"; }));
    EXPECT_TRUE(QFileInfo(q3 + "baseq3/demos").isDir());
    // The relay closing returns the engine to Idle and empties the status line.
    camera->close();
    ASSERT_TRUE(WaitFor([&] { return form->Engine().UploadState() == vek::CamUploadState::Idle; }));
    EXPECT_EQ(status->text(), "");
    EXPECT_TRUE(errors.empty());
}

// The address field takes a host name, looked up for IPv4 and IPv6 addresses
// and each tried until one takes the connection, or an IPv6 address; a name
// that does not resolve is said in the status line, with no error box.
TEST_F(CamWindowTest, RelayByHostNameOrIPv6Address) {
    struct Case {
        const char* address;
        QHostAddress listen;
    };
    Create();
    auto* status = Find<QLabel>("ServerStatusPanel");
    // The padded name shows that spaces around the address are ignored; ::1 is a literal IPv6
    // address with no lookup.
    for (const Case& c : {Case{"localhost", QHostAddress(QHostAddress::LocalHost)},
                          Case{" localhost ", QHostAddress(QHostAddress::LocalHost)},
                          Case{"::1", QHostAddress(QHostAddress::LocalHostIPv6)}}) {
        SCOPED_TRACE(c.address);
        QTcpServer relay;
        // Only the IPv6 case may fail to listen; any other failure fails the test.
        if (!relay.listen(c.listen, 0)) {
            // A machine without IPv6 loopback cannot take this one.
            EXPECT_EQ(c.listen.protocol(), QAbstractSocket::IPv6Protocol);
            continue;
        }
        form->SetRelayPort(relay.serverPort());
        Find<QLineEdit>("RelayIP")->setText(c.address);
        Find<QLineEdit>("RelayPassword")->setText("halvik");
        // The button's slot is called directly, since this window is never shown.
        form->RelayConnectButtonClick();
        // The lookup's answer comes through the event loop: keep it running.
        ASSERT_TRUE(WaitFor([&] { return relay.hasPendingConnections(); }));
        std::unique_ptr<QTcpSocket> camera(relay.nextPendingConnection());
        QByteArray received;
        ASSERT_TRUE(WaitFor([&] {
            received += camera->readAll();
            return received.size() >= 6;
        }));
        EXPECT_EQ(received, "halvik");
        camera->write("OK3");
        ASSERT_TRUE(WaitFor([&] { return status->text() == "Waiting for Quake 3 Demo to start"; }));
        // Disconnecting reaches Idle at once, without waiting on the event loop.
        form->RelayDisconnectButtonClick();
        EXPECT_EQ(form->Engine().UploadState(), vek::CamUploadState::Idle);
    }

    // Names under .invalid do not resolve.
    Find<QLineEdit>("RelayIP")->setText("nonexistent.invalid");
    form->RelayConnectButtonClick();
    ASSERT_TRUE(WaitFor([&] { return form->Engine().UploadState() == vek::CamUploadState::Idle; }));
    EXPECT_EQ(status->text(), "Relay not found: nonexistent.invalid");
    // The streamed message runs only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(errors.empty()) << errors.front().toStdString();
}

// With the Setup page in front, showing the window does not move focus to the address field.
TEST_F(CamWindowTest, ShownWithTheSetupPageInFrontLeavesTheFocusAlone) {
    Create();
    Find<QTabWidget>("PageControl1")->setCurrentIndex(1);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_NE(form->focusWidget(), Find<QLineEdit>("RelayIP"));
    // Shown again (back from the tray) with the Connect page in front.
    form->hide();
    Find<QTabWidget>("PageControl1")->setCurrentIndex(0);
    form->show();
    // Back on the Connect page, showing alone puts focus in the address field, without waiting for
    // activation.
    EXPECT_EQ(form->focusWidget(), Find<QLineEdit>("RelayIP"));
}

// The Shutdown button and the popup menu's only action both hide the window; it is shown again in
// between so the second check means something.
TEST_F(CamWindowTest, ShutdownClosesTheWindow) {
    Create();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    Find<QPushButton>("ShutdownButton")->click();
    EXPECT_FALSE(form->isVisible());
    form->show();
    Find<QMenu>("PopupMenu1")->actions()[0]->trigger();
    EXPECT_FALSE(form->isVisible());
}

}  // namespace
