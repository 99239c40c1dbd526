#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <memory>

#include "common/error_box.h"
#include "common/settings_store.h"
#include "demo/demo_tracker.h"
#include "tests/demo/demo_files.h"
#include "viewer/main_demo_view.h"
#include "viewer/time_line_view.h"
#include "viewer_test_support.h"

using namespace viewer_test;

namespace {

// The viewer window offscreen, found by control names, with a relay played by
// the test and folder prompts answered by the test.
class ViewerWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        vek_test::EnsureApplication<QApplication>("viewer_window_tests");
        QCoreApplication::setApplicationName("VekStream");
    }

    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        qputenv("VEKCOMM_SETTINGS", temp.filePath("VekComm.ini").toUtf8());
        vek::SetErrorBoxHandler([this](const QString& caption, const QString& text) {
            errors << caption + "|" + text;
        });
        q3 = temp.filePath("q3") + "/";
        q2 = temp.filePath("q2") + "/";
        ASSERT_TRUE(MakeStandInGame(q3, "quake3.exe"));
        ASSERT_TRUE(MakeStandInGame(q2, "quake2.exe"));
        store = std::make_unique<SettingsStore>("Config");
        store->WriteString("Quake3Dir", q3);
    }
    void TearDown() override {
        form.reset();
        vek::SetErrorBoxHandler({});
        qunsetenv("VEKCOMM_SETTINGS");
    }

    // Creates the window; the Quake 2 folder prompt answers with answerQ2
    // (empty: Cancel).
    void Open(const QString& answerQ2 = {}) {
        form = std::make_unique<TDemoViewForm>(
            *store,
            [this, answerQ2](const QString& file, QString& folder) {
                prompts << file + "@" + folder;
                if (answerQ2.isEmpty()) return false;
                folder = answerQ2;
                return true;
            },
            nullptr, NoEngineInstalled());
        form->show();
    }
    // No engine on PATH: the classic games.
    vek::GameRun NoEngineInstalled() {
        vek::GameRun run;
        run.Environment = vek::GameEnvironment{{}, temp.path()};
        return run;
    }
    template <typename T>
    T* Find(const char* name) {
        T* widget = form->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    QTemporaryDir temp;
    QString q2, q3;
    std::unique_ptr<SettingsStore> store;
    std::unique_ptr<TDemoViewForm> form;
    QStringList prompts;
    QStringList errors;
};

TEST_F(ViewerWindowTest, PagesAndControlsAtStartUp) {
    Open();
    EXPECT_EQ(form->windowTitle(), "Vek Stream");
    EXPECT_EQ(form->size(), QSize(384, 236));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());

    auto* pages = Find<QTabWidget>("PageControl1");
    ASSERT_EQ(pages->count(), 2);
    EXPECT_EQ(pages->currentWidget()->objectName(), "ConnectPage");
    EXPECT_EQ(pages->tabText(0), "Connect");
    EXPECT_EQ(pages->widget(1)->objectName(), "SetupPage");
    EXPECT_EQ(pages->tabText(1), "Setup");

    EXPECT_EQ(Find<QLineEdit>("DemoIP")->text(), "");
    EXPECT_EQ(form->focusWidget(), Find<QLineEdit>("DemoIP"));
    EXPECT_EQ(Find<QPushButton>("ServerConnectButton")->text(), "Connect to Demo Server");
    EXPECT_EQ(Find<QPushButton>("DisconnectButton")->text(), "Disconnect from Demo Server");
    EXPECT_EQ(Find<QLabel>("DemoClientPanel")->text(), "");
    auto* bar = Find<QProgressBar>("BufferBar");
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 40);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(Find<QPushButton>("ShutdownButton")->text(), "&Shutdown");
    EXPECT_EQ(Find<QPushButton>("Quake2FolderClick")->text(), "&Browse");
    EXPECT_EQ(Find<QPushButton>("Quake3Folder")->text(), "&Browse");
    EXPECT_TRUE(Find<QLineEdit>("Quake2FolderEdit")->isReadOnly());
    EXPECT_TRUE(Find<QLineEdit>("Quake3FolderEdit")->isReadOnly());
    EXPECT_EQ(Find<QLineEdit>("Quake3FolderEdit")->toolTip(),
              "The location of your quake3 directory eg c:\\quake3");

    // The default Quake 2 folder lacks the game: asked once, cancelled,
    // stored empty; the Quake 3 folder holds it and is not asked for.
    EXPECT_EQ(prompts, QStringList{"quake2.exe@C:\\Quake2"});
    EXPECT_EQ(Find<QLineEdit>("Quake2FolderEdit")->text(), "");
    EXPECT_EQ(Find<QLineEdit>("Quake3FolderEdit")->text(), q3);
    EXPECT_EQ(Find<QLineEdit>("Quake2ModNameEdit")->text(), "baseq2");
    EXPECT_EQ(SettingsStore("Config").ReadString("Quake2Dir", "?"), "");
}

TEST_F(ViewerWindowTest, SetupPageStoresBrowseAndModName) {
    Open(q2);
    EXPECT_EQ(Find<QLineEdit>("Quake2FolderEdit")->text(), q2);
    Find<QLineEdit>("Quake2ModNameEdit")->setText("ctf");
    EXPECT_EQ(SettingsStore("Config").ReadString("Quake2ModName", "?"), "ctf");
    EXPECT_EQ(form->Engine().Quake2ModName(), "ctf");

    const QString other = temp.filePath("other q2") + "/";
    ASSERT_TRUE(MakeStandInGame(other, "quake2.exe"));
    form.reset();
    prompts.clear();
    Open(other);
    EXPECT_TRUE(prompts.isEmpty());
    Find<QPushButton>("Quake2FolderClick")->click();
    EXPECT_EQ(prompts, QStringList{"quake2.exe@" + q2});
    EXPECT_EQ(Find<QLineEdit>("Quake2FolderEdit")->text(), other);
    EXPECT_EQ(SettingsStore("Config").ReadString("Quake2Dir", "?"), other);
    EXPECT_EQ(Find<QLineEdit>("Quake2ModNameEdit")->text(), "ctf");
}

// The Setup page shows the game of each letter and stores the one picked.
TEST_F(ViewerWindowTest, SetupPageShowsAndStoresTheGameOfEachLetter) {
    Open(q2);
    auto* quake2 = Find<QComboBox>("Quake2GameCombo");
    auto* quake3 = Find<QComboBox>("Quake3GameCombo");
    QStringList titles;
    for (int i = 0; i < quake3->count(); ++i) titles << quake3->itemText(i);
    EXPECT_EQ(titles, QStringList({"Quake III Arena", "Quake III 1.32", "ioquake3", "Quake3e",
                                   "OpenArena"}));
    EXPECT_EQ(quake2->count(), 3);
    EXPECT_EQ(quake2->currentText(), "Quake II");
    EXPECT_EQ(quake3->currentText(), "Quake III Arena");
    EXPECT_FALSE(store->Contains("Quake3Game"));

    quake3->setCurrentIndex(4);
    emit quake3->activated(4);
    EXPECT_EQ(SettingsStore("Config").ReadString("Quake3Game", "?"), "openarena");
    EXPECT_EQ(form->Engine().Game('3').Facts->Name, "openarena");
    EXPECT_EQ(quake3->currentText(), "OpenArena");
    EXPECT_EQ(quake2->currentText(), "Quake II");
    // Browse for a game whose program is not in its folder asks for any folder.
    Find<QPushButton>("Quake3Folder")->click();
    EXPECT_EQ(prompts.back(), "@" + q3);
}

TEST_F(ViewerWindowTest, EnterInTheAddressConnectsAndThePanelFollowsTheStream) {
    Open();
    ScriptedRelay relay;
    form->Engine().SetViewerPort(relay.Port());
    auto* address = Find<QLineEdit>("DemoIP");
    address->setText("127.0.0.1");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QCoreApplication::sendEvent(address, &enter);
    ASSERT_TRUE(relay.WaitForViewer());

    auto* panel = Find<QLabel>("DemoClientPanel");
    auto* bar = Find<QProgressBar>("BufferBar");
    relay.Send("3");
    ASSERT_TRUE(WaitFor([&] { return panel->text() == "Waiting for Quake 3 Demo to start"; }));
    ASSERT_TRUE(relay.SendFrame('3', 0, QByteArray(12345, 'd')));
    ASSERT_TRUE(WaitFor([&] { return panel->text().startsWith("Buffering"); }));
    EXPECT_EQ(panel->text(), "Buffering : Decompressed 0 kb into 12 kb");
    EXPECT_EQ(bar->maximum(), 40);
    EXPECT_EQ(bar->value(), 12);

    // An empty body: the writer's error box, receiving goes on.
    relay.Send(vek::BuildFrameHeader('3', 1, 0));
    ASSERT_TRUE(WaitFor([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors, QStringList{"VekStream|Error in Archiving Routines: buffer error."});
    ASSERT_TRUE(relay.SendFrame('3', 2, "more"));

    Find<QPushButton>("DisconnectButton")->click();
    EXPECT_EQ(panel->text(), "");
    EXPECT_EQ(bar->value(), 0);
    ASSERT_TRUE(WaitFor([&] { return relay.ViewerClosed(); }));
}

// A spectator sees what the stream shows (map, game type, time, players)
// as soon as the first frame is in, before the game starts.
TEST_F(ViewerWindowTest, ConnectPageShowsTheMatchBeforeTheGameStarts) {
    Open();
    auto* match = Find<QTextBrowser>("MatchPanel");
    EXPECT_FALSE(match->isVisible());
    EXPECT_EQ(match->parentWidget()->objectName(), "ConnectPage");

    // The demo's start up to its first snapshot: less than the game time
    // the game waits for.
    const QByteArray demo = SharedDemo("team_chat.dm_68");
    ASSERT_FALSE(demo.isEmpty());
    QByteArray start;
    const auto tracker = vek::demo::DemoTracker::ForGame('3');
    for (const auto& record : vek::demo::testing::SplitRecords(demo)) {
        start = demo.left(record.Offset + record.Size);
        tracker->Feed(demo.mid(record.Offset, record.Size));
        if (tracker->FirstShownTime()) break;
    }

    ScriptedRelay relay;
    form->Engine().SetViewerPort(relay.Port());
    Find<QLineEdit>("DemoIP")->setText("127.0.0.1");
    Find<QPushButton>("ServerConnectButton")->click();
    ASSERT_TRUE(relay.WaitForViewer());
    relay.Send("3");
    ASSERT_TRUE(relay.SendFrame('3', 0, start));
    // The page looks once a second.
    ASSERT_TRUE(WaitFor([&] { return match->isVisible(); }));
    const QString text = match->toPlainText();
    EXPECT_TRUE(text.startsWith("Q3DM7 \u2013 Temple of Retribution\nTeam Deathmatch \u00b7 0:09"))
        << text.toStdString();
    for (const char* player : {"sausage", "Grunt", "Sarge"}) {
        EXPECT_TRUE(text.contains(player)) << player;
    }
    EXPECT_EQ(form->Engine().PlaybackState(), vek::ViewerEngine::Playback::NotStarted);
    EXPECT_TRUE(RecordedStarts(q3).empty());

    // The rest follows: the time moves on.
    ASSERT_TRUE(relay.SendFrame('3', 1, demo.mid(start.size())));
    ASSERT_TRUE(WaitFor([&] { return match->toPlainText().contains("0:40"); }))
        << match->toPlainText().toStdString();

    // Disconnected: no match shown.
    Find<QPushButton>("DisconnectButton")->click();
    ASSERT_TRUE(WaitFor([&] { return !match->isVisible(); }));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// Once the stream reads, the time line shows under the status line (the
// window grows by it); a click on it and "Replay 10 s" move the game,
// "Back to live" brings it back.
TEST_F(ViewerWindowTest, TimeLineMovesTheGame) {
    Open();
    auto* panel = Find<QWidget>("TimeLinePanel");
    EXPECT_FALSE(panel->isVisible());
    const QByteArray demo = SharedDemo("team_chat.dm_68");
    ASSERT_FALSE(demo.isEmpty());
    ScriptedRelay relay;
    form->Engine().SetViewerPort(relay.Port());
    Find<QLineEdit>("DemoIP")->setText("127.0.0.1");
    Find<QPushButton>("ServerConnectButton")->click();
    ASSERT_TRUE(relay.WaitForViewer());
    relay.Send("3");
    ASSERT_TRUE(relay.SendFrame('3', 0, demo));
    ASSERT_TRUE(WaitFor([&] { return panel->isVisible(); }));
    EXPECT_GT(form->height(), 236);
    auto* line = Find<vek::TimeLineView>("TimeLine");
    EXPECT_EQ(line->LengthMs(), form->Engine().TimeLine()->LengthMs());
    EXPECT_FALSE(form->Engine().Moved());

    const QPointF middle(line->width() / 2.0, line->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, middle, line->mapToGlobal(middle), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(line, &press);
    EXPECT_TRUE(form->Engine().Moved());
    Find<QPushButton>("BackToLiveButton")->click();
    EXPECT_FALSE(form->Engine().Moved());
    Find<QPushButton>("ReplayButton")->click();
    EXPECT_TRUE(form->Engine().Moved());
    Find<QPushButton>("DisconnectButton")->click();
    ASSERT_TRUE(WaitFor([&] { return !panel->isVisible(); }));
    EXPECT_EQ(form->size(), QSize(384, 236));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(ViewerWindowTest, ConnectErrorsGoToTheErrorBoxAndShutdownCloses) {
    Open();
    Find<QPushButton>("ServerConnectButton")->click();  // no address
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith("VekStream|")) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].endsWith(".")) << errors[0].toStdString();
    EXPECT_TRUE(form->isVisible());
    Find<QPushButton>("ShutdownButton")->click();
    EXPECT_FALSE(form->isVisible());
}

}  // namespace

// An address given on the command line (a "Watch" link): it goes into the
// address field and a vek:// address is connected to on its own port; one
// that is no stream address is said in the error box, nothing is attempted.
TEST_F(ViewerWindowTest, AddressFromTheCommandLineIsConnectedToOrRefusedInTheErrorBox) {
    Open();
    ScriptedRelay relay;
    form->Engine().SetViewerPort(1);  // not used by a vek:// address
    auto* address = Find<QLineEdit>("DemoIP");
    auto* panel = Find<QLabel>("DemoClientPanel");
    const QString before = panel->text();
    form->ConnectTo("ftp://127.0.0.1:21");
    EXPECT_EQ(address->text(), "ftp://127.0.0.1:21");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0],
              "VekStream|Not a stream address: ftp://127.0.0.1:21 (unknown scheme \"ftp\"; give "
              "vek://HOST[:PORT] or http://HOST:PORT/streams/NAME/).");
    EXPECT_EQ(panel->text(), before);

    const QString link = QStringLiteral("vek://127.0.0.1:%1/").arg(relay.Port());
    form->ConnectTo(" " + link);
    EXPECT_EQ(address->text(), link);
    ASSERT_TRUE(relay.WaitForViewer());
    relay.Send("3");
    ASSERT_TRUE(WaitFor([&] { return panel->text() == "Waiting for Quake 3 Demo to start"; }));
    EXPECT_EQ(errors.size(), 1);
}
