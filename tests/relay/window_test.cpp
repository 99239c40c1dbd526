/*
 * Tests the relay's main window, TMainForm, inside the test process and drives it the way a user
 * and the network would. Each test starts from a fresh temporary folder, and VEKCOMM_SETTINGS
 * points at its VekComm.ini, so settings start empty and every saved setting can be read back as
 * text. Error boxes are caught into errors_ rather than shown, so a test can demand that there are
 * none or name the exact message. The form's ports are chosen by the system, and tests reach the
 * relay through form.Server(): they upload demos as a camera, connect viewer sockets or send HTTP
 * requests, then use WaitFor until the window reflects the result. The settings variable and the
 * error handler are set up before any form is built, because building the form reads the settings
 * and may already raise errors.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTreeWidget>

#include "common/error_box.h"
#include "relay/relay.h"
#include "relay/relay_http_server.h"
#include "test_wait.h"
#include "tests/demo/demo_files.h"
#include "tests/support/camera_upload.h"

namespace {

// Every test builds its own form from options_, so a test can change the options or write the
// settings file before the form reads them.
class RelayWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Widgets need a QApplication, not only the core application that test_wait.h's
        // EnsureApplication sets up.
        vek_test::EnsureApplication<QApplication>("relay_window_tests");
    }
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Each test gets its own settings file, and SettingsText reads back from the same path.
        qputenv("VEKCOMM_SETTINGS", dir_.filePath("VekComm.ini").toUtf8());
        // Error boxes are recorded instead of shown, so a test neither blocks on a dialog nor
        // misses a message.
        vek::SetErrorBoxHandler(
            [this](const QString&, const QString& text) { errors_.append(text); });
        // Port 0 lets the system pick free ports, so tests can run side by side and never clash
        // over a fixed port.
        options_.listenAddress = QHostAddress::LocalHost;
        options_.senderPort = 0;
        options_.viewerPort = 0;
        // An explicit HTTP port of 0; the HTTP setting test resets this so that the settings file
        // decides.
        options_.httpPort = HttpPortChoice{true, 0};
    }
    void TearDown() override {
        // The handler captures this, which ends with the fixture, so it must be removed before the
        // next test.
        vek::SetErrorBoxHandler({});
        qunsetenv("VEKCOMM_SETTINGS");
    }

    template <typename T>
    static T* Find(QWidget& form, const char* name) {
        // EXPECT rather than ASSERT reports the missing name and lets the test go on; the result
        // is null when no child has that name.
        T* child = form.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(child, nullptr) << name;
        return child;
    }
    QString SettingsText() const {
        QFile file(dir_.filePath("VekComm.ini"));
        // Returns an empty string when the file cannot be opened, for example before anything was
        // saved, so a contains check fails instead of erroring.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    QTemporaryDir dir_;
    RelayOptions options_;
    QStringList errors_;
};

// Checks the window's layout and initial values when there are no settings and no traffic.
TEST_F(RelayWindowTest, ControlsAndTheirTextsAtStart) {
    TMainForm form(options_);
    ASSERT_TRUE(form.Started());
    EXPECT_EQ(form.windowTitle(), "Vek Relay");
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());  // fixed size

    auto* pages = form.findChild<QTabWidget*>();
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->count(), 3);
    const QStringList names = {"TabSheet9", "UsersSheet", "LoggingSheet"};
    const QStringList texts = {"Demo Server Info", "Connected Users", "Logging"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(pages->widget(i)->objectName(), names[i]);
        EXPECT_EQ(pages->tabText(i), texts[i]);
    }
    // The demo server page is the one shown at start.
    EXPECT_EQ(pages->currentWidget()->objectName(), "TabSheet9");

    auto* password = Find<QLineEdit>(form, "PasswordEdit");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(password->text().isEmpty());  // the stored password is never shown
    auto* combo = Find<QComboBox>(form, "QuakeServerCombo");
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(0), "Quake 2 Server");
    EXPECT_EQ(combo->itemText(1), "Quake 3 Server");
    // With no stored setting, Quake 3 is the default choice.
    EXPECT_EQ(combo->currentText(), "Quake 3 Server");
    EXPECT_EQ(Find<QLabel>(form, "ServerStatusPanel")->text(), "Online");
    EXPECT_EQ(Find<QLabel>(form, "PacketsAvailableLabel")->text(), "No Packets Available");
    EXPECT_EQ(Find<QLabel>(form, "ClientCount")->text(), "0");
    // alignment() is a flag set, so the test checks only the right-align bit.
    EXPECT_TRUE(Find<QLabel>(form, "ClientCount")->alignment() & Qt::AlignRight);

    auto* list = Find<QTreeWidget>(form, "ConnectionsListBox");
    EXPECT_EQ(list->headerItem()->text(0), "User");
    EXPECT_EQ(list->headerItem()->text(1), "Position");
    // Column widths in pixels.
    EXPECT_EQ(list->columnWidth(0), 244);
    EXPECT_EQ(list->columnWidth(1), 50);
    EXPECT_EQ(Find<QCheckBox>(form, "StartMiniMizedCheckbox")->text(), "Start minimized");
    EXPECT_FALSE(Find<QCheckBox>(form, "StartMiniMizedCheckbox")->isChecked());
    EXPECT_EQ(Find<QPushButton>(form, "ShutdownButton")->text(), "&Shutdown");
    // Only checks that the log widget exists.
    Find<QPlainTextEdit>(form, "LogMemo");

    // ASSERT here because the lines below dereference the tray icon and its menu.
    auto* tray = form.findChild<QSystemTrayIcon*>("CoolTrayIcon");
    ASSERT_NE(tray, nullptr);
    ASSERT_NE(tray->contextMenu(), nullptr);
    EXPECT_EQ(tray->contextMenu()->objectName(), "PopupMenu1");
    ASSERT_EQ(tray->contextMenu()->actions().size(), 1);
    EXPECT_EQ(tray->contextMenu()->actions()[0]->objectName(), "ShutdownVekComm1");
    EXPECT_EQ(tray->contextMenu()->actions()[0]->text(), "Shutdown VekRelay");
    EXPECT_TRUE(errors_.isEmpty());
}

// The first page shows the match of the stream, refreshed each second, and
// says when there is none to read.
TEST_F(RelayWindowTest, FirstPageShowsTheMatchOfTheStream) {
    TMainForm form(options_);
    ASSERT_TRUE(form.Started());
    form.show();
    // The match panel sits on the first page and shows text until a readable stream arrives.
    auto* match = Find<QTextBrowser>(form, "MatchPanel");
    EXPECT_EQ(match->parentWidget()->objectName(), "TabSheet9");
    EXPECT_EQ(match->toPlainText(), "No match readable in the stream.");

    const QByteArray demo = vek::demo::testing::ReadFixture("team_chat.dm_68");
    ASSERT_FALSE(demo.isEmpty());
    // Sends the fixture demo to the relay's sender port as a camera would.
    ASSERT_TRUE(vek_test::UploadDemoAsCamera(form.Server().SenderPort(), demo));
    // The panel is refreshed each second: the last one after the upload shows
    // the demo's end.
    ASSERT_TRUE(WaitFor([&] { return match->toPlainText().contains("0:40 of 20:00"); }))
        << match->toPlainText().toStdString();
    const QString text = match->toPlainText();
    EXPECT_TRUE(text.startsWith("Q3DM7")) << text.toStdString();
    EXPECT_TRUE(text.contains("Temple of Retribution")) << text.toStdString();
    // The summary line joins the game type, the match clock and the team scores with middle dots.
    EXPECT_TRUE(text.contains("Team Deathmatch \u00b7 0:40 of 20:00 \u00b7 Red -1 : Blue 0"))
        << text.toStdString();
    for (const char* player : {"sausage", "Grunt", "Sarge"}) {
        EXPECT_TRUE(text.contains(player)) << player;
    }
    // Team names in their team's colour.
    EXPECT_TRUE(match->toHtml().contains("#ff6060")) << match->toHtml().toStdString();

    // A stream no reader takes: no match. The sender port takes a new camera
    // only once the relay has seen the last one go.
    ASSERT_TRUE(WaitFor(
        [&] { return form.Server().Engine().SenderState() == vek::RelaySenderState::Idle; }));
    // Bytes the reader cannot read as a match; the panel must fall back to its no-match text.
    QByteArray garbage(20000, '\x7f');
    ASSERT_TRUE(vek_test::UploadDemoAsCamera(form.Server().SenderPort(), garbage));
    ASSERT_TRUE(
        WaitFor([&] { return match->toPlainText() == "No match readable in the stream."; }));
    EXPECT_TRUE(errors_.isEmpty());
}

// With a delay the window says so, and its match panel shows the match as
// the viewers see it: S seconds of game time behind the newest record, the
// rest S seconds after the camera left.
TEST_F(RelayWindowTest, WithADelayTheWindowSaysSoAndShowsTheDelayedMatch) {
    {
        // This form lives only in this block and is destroyed before the delayed one is built.
        TMainForm undelayed(options_);
        ASSERT_TRUE(undelayed.Started());
        undelayed.show();
        EXPECT_FALSE(Find<QLabel>(undelayed, "DelayLabel")->isVisible());
    }
    // A delay of 3 seconds; the label text and visibility follow from this option.
    options_.delay = 3;
    TMainForm form(options_);
    ASSERT_TRUE(form.Started());
    form.show();
    auto* delay = Find<QLabel>(form, "DelayLabel");
    EXPECT_EQ(delay->text(), "Delayed by 3 s");
    EXPECT_TRUE(delay->isVisible());
    auto* match = Find<QTextBrowser>(form, "MatchPanel");

    const QByteArray demo = vek::demo::testing::ReadFixture("team_chat.dm_68");
    ASSERT_FALSE(demo.isEmpty());
    ASSERT_TRUE(vek_test::UploadDemoAsCamera(form.Server().SenderPort(), demo));
    // The clock starts once the upload call has returned, so it measures the delay the viewers
    // see.
    QElapsedTimer sinceUpload;
    sinceUpload.start();
    // Some delayed match text, of any time, shows that the reader has caught the stream.
    ASSERT_TRUE(WaitFor([&] { return match->toPlainText().contains(" of 20:00"); }))
        << match->toPlainText().toStdString();
    // The demo ends 0:40 into the match: not shown before the delay is over.
    if (sinceUpload.elapsed() < 2500) {
        EXPECT_FALSE(match->toPlainText().contains("0:40 of 20:00"))
            << match->toPlainText().toStdString();
    }
    ASSERT_TRUE(WaitFor([&] { return match->toPlainText().contains("0:40 of 20:00"); }))
        << match->toPlainText().toStdString();
    // The demo's end appeared no sooner than 2.5 s after the upload: the delay held the last
    // records back.
    EXPECT_GE(sinceUpload.elapsed(), 2500);
    EXPECT_TRUE(errors_.isEmpty());
}

TEST_F(RelayWindowTest, ConnectedViewerAppearsInTheListAndTheLog) {
    TMainForm form(options_);
    ASSERT_TRUE(form.Started());
    auto* list = Find<QTreeWidget>(form, "ConnectionsListBox");
    // A bare connection with no data sent is enough to be listed as a viewer.
    QTcpSocket viewer;
    viewer.connectToHost(QHostAddress::LocalHost, form.Server().ViewerPort());
    ASSERT_TRUE(WaitFor([&] { return list->topLevelItemCount() == 1; }));
    // The user column shows the viewer's address, and the position column starts at "0".
    EXPECT_EQ(list->topLevelItem(0)->text(0), "127.0.0.1");
    EXPECT_EQ(list->topLevelItem(0)->text(1), "0");
    EXPECT_EQ(Find<QLabel>(form, "ClientCount")->text(), "1");
    // A log line is a time of the form HH:MM:SS, then CONNECTION and the address; static, so the
    // pattern is compiled once.
    static const QRegularExpression line(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d CONNECTION : 127\\.0\\.0\\.1$"));
    const QStringList lines = Find<QPlainTextEdit>(form, "LogMemo")->toPlainText().split('\n');
    // indexOf with a regular expression finds any line that matches in full, whatever else the log
    // holds.
    EXPECT_TRUE(lines.indexOf(line) >= 0) << lines.join('\n').toStdString();

    viewer.disconnectFromHost();
    // Closing the socket removes the row and brings the count back to 0.
    ASSERT_TRUE(WaitFor([&] { return list->topLevelItemCount() == 0; }));
    EXPECT_EQ(Find<QLabel>(form, "ClientCount")->text(), "0");
}

TEST_F(RelayWindowTest, EditsSaveTheSettings) {
    TMainForm form(options_);
    auto* password = Find<QLineEdit>(form, "PasswordEdit");
    // Emitting textEdited copies what a user's typing sends; setText would not emit this signal.
    emit password->textEdited("n3w-pass");
    EXPECT_TRUE(form.Server().Engine().Password().Matches("n3w-pass"));
    // Only the length is stored: "n3w-pass" has 8 characters, and the text itself must be absent
    // from the file.
    EXPECT_TRUE(SettingsText().contains("PasswordLength=8"));
    EXPECT_FALSE(SettingsText().contains("n3w-pass"));

    auto* combo = Find<QComboBox>(form, "QuakeServerCombo");
    combo->setCurrentIndex(0);
    // setCurrentIndex does not emit activated, which Qt raises only for a user's choice, so the
    // test emits it by hand.
    emit combo->activated(0);
    // Choosing the Quake 2 entry sets the engine's game letter to '2'.
    EXPECT_EQ(form.Server().Engine().GameLetter().Byte(), '2');
    EXPECT_TRUE(SettingsText().contains("QuakeServer=Quake 2 Server"));

    // A click toggles the box and emits its signals, so the new state is saved as 1.
    Find<QCheckBox>(form, "StartMiniMizedCheckbox")->click();
    EXPECT_TRUE(SettingsText().contains("StartMiniMized=1"));
}

TEST_F(RelayWindowTest, UnknownServerTypeSelectsNoItem) {
    QFile file(dir_.filePath("VekComm.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A server type that matches no combo entry, next to a valid minimize setting.
    file.write("[Relay]\nQuakeServer=Quake 9 Server\nStartMiniMized=1\n");
    file.close();
    TMainForm form(options_);
    // Index -1: no entry is selected, and the engine's game letter stays the zero byte.
    EXPECT_EQ(Find<QComboBox>(form, "QuakeServerCombo")->currentIndex(), -1);
    EXPECT_TRUE(Find<QCheckBox>(form, "StartMiniMizedCheckbox")->isChecked());
    EXPECT_EQ(form.Server().Engine().GameLetter().Byte(), '\0');

    // Without a notification area the window starts minimized, not hidden.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Only checked where the system offers no tray; with a tray, starting minimized may hide
        // the window instead.
        form.ShowAtStart();
        EXPECT_TRUE(form.isVisible());
        EXPECT_TRUE(form.isMinimized());
    }
}

TEST_F(RelayWindowTest, PortInUseShowsTheErrorAndStaysOffline) {
    QTcpServer occupied;
    ASSERT_TRUE(occupied.listen(QHostAddress::LocalHost, 0));
    // The sender port is held by another listener, so the relay cannot bind it.
    options_.senderPort = occupied.serverPort();
    TMainForm form(options_);
    EXPECT_FALSE(form.Started());
    // Exactly one error box, whose text is a full sentence ending in a period.
    ASSERT_EQ(errors_.size(), 1);
    EXPECT_TRUE(errors_[0].endsWith('.'));
    EXPECT_NE(Find<QLabel>(form, "ServerStatusPanel")->text(), "Online");
    // A form that failed to start does not run the demo sending loop.
    EXPECT_FALSE(form.Server().Engine().SendDemoDataRunning());
}

TEST_F(RelayWindowTest, ShutdownButtonClosesTheWindow) {
    TMainForm form(options_);
    form.show();
    ASSERT_TRUE(form.isVisible());
    Find<QPushButton>(form, "ShutdownButton")->click();
    // The shutdown button closes the window, which leaves it no longer visible.
    EXPECT_FALSE(form.isVisible());
}

}  // namespace

namespace {

TEST_F(RelayWindowTest, HttpPortFromTheSettingAndABusyPortShownAsAnError) {
    // No option: the setting HttpPort decides.
    options_.httpPort.reset();
    // The probe holds a known free port; while it listens, that port is busy for the relay.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 busy = probe.serverPort();
    {
        QFile file(dir_.filePath("VekComm.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Relay]\nHttpPort=" + QByteArray::number(busy) + "\n");
    }
    {
        // The port is taken: the error box says so, the relay still serves.
        TMainForm form(options_);
        ASSERT_TRUE(form.Started());
        ASSERT_EQ(errors_.size(), 1);
        EXPECT_TRUE(
            errors_[0].startsWith(QStringLiteral("Cannot listen on HTTP port %1: ").arg(busy)))
            << errors_[0].toStdString();
        EXPECT_EQ(Find<QLabel>(form, "ServerStatusPanel")->text(), "Online");
        ASSERT_NE(form.Http(), nullptr);
        // Port() is 0 when the HTTP server could not listen.
        EXPECT_EQ(form.Http()->Port(), 0);
    }
    // The second form must report no errors, so the first form's message is cleared.
    errors_.clear();
    // Closing the probe frees the port, so the second form can bind the same number from the
    // setting.
    probe.close();
    {
        TMainForm form(options_);
        EXPECT_TRUE(errors_.isEmpty());
        ASSERT_NE(form.Http(), nullptr);
        EXPECT_EQ(form.Http()->Port(), busy);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, busy);
        // An HTTP/1.0 request, so the server closes the connection after its reply and the wait
        // below can end.
        client.write("GET /stream.json HTTP/1.0\r\n\r\n");
        QByteArray answer;
        ASSERT_TRUE(WaitFor([&] {
            // Reads on each poll, because the reply can arrive in pieces before the connection
            // closes.
            answer += client.readAll();
            return client.state() == QAbstractSocket::UnconnectedState;
        }));
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 200 OK\r\n")) << answer.constData();
        // The stream JSON reports game "3", the Quake 3 default when nothing else is set.
        EXPECT_TRUE(answer.contains("\"game\":\"3\"")) << answer.constData();
    }
}

}  // namespace
