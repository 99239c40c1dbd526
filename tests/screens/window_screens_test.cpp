// Every window of the programs, offscreen, at the scale this run is started
// with (QT_SCALE_FACTOR 1 or 2): each page, dialog, popup and menu is saved
// as a picture into VEK_SCREENSHOT_DIR, with a drawn title bar (offscreen
// windows have no frame), so a reviewer can look at them. Each one is also
// checked for what a reviewer would see: no control sticks out of its
// parent, and buttons, check boxes, labels and tabs are large enough for
// their texts.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QValueAxis>
#include <functional>
#include <memory>
#include <set>

#include "camera/main_cam.h"
#include "common/error_box.h"
#include "common/settings_store.h"
#include "common/widget_helpers.h"
#include "folder_select/FolderSelect.h"
#include "relay/relay.h"
#include "review/game_log_host.h"
#include "review/route.h"
#include "stream_core/frame.h"
#include "stream_core/zpacket.h"
#include "tests/demo/demo_files.h"
#include "tests/review/review_fixtures.h"
#include "tests/support/camera_upload.h"
#include "tests/support/qt_application.h"
#include "tests/support/wait.h"
#include "viewer/main_demo_view.h"
#include "viewer/time_line_view.h"

namespace {

// Registers one QApplication for the whole test binary. Google Test owns the environment object,
// and the variable exists only so the call runs at start-up.
const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(
    new vek_test::ApplicationEnvironment<QApplication>("window_screens_tests"));

// Five passes of the event loop let posted events such as layout requests, shows and resizes take
// effect before a window is grabbed or measured. Events posted while earlier ones are handled wait
// for the next pass.
void Settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

using vek_test::WaitFor;

// Names a widget in fault messages by its class and object name or, when it has no name, by the
// quoted text of its label or button, so the fault can be found in the picture.
QString Describe(const QWidget* widget) {
    QString name = widget->objectName();
    if (name.isEmpty()) {
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            name = '"' + label->text() + '"';
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            name = '"' + button->text() + '"';
        }
    }
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(widget->metaObject()->className()),
                                       name);
}

// Inside a list, a chart or a scroll box the contents may well be larger than
// the view: that is what scrolling is for.
bool InsideScrolledContents(const QWidget* widget, const QWidget* root) {
    // Walks from the widget up to root, not past it. Qt names its internal helper widgets, such as
    // a scroll area's viewport, with a "qt_" prefix, so anything below one counts as scrolled
    // content.
    for (const QWidget* w = widget; w != nullptr && w != root; w = w->parentWidget()) {
        if (w->objectName().startsWith(QLatin1String("qt_"))) return true;
    }
    return false;
}

// Measures each line in the widget's own font and keeps the widest, so a text with several lines
// is as wide as its longest line, not their sum.
int TextWidth(const QWidget* widget, const QString& text) {
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        widest = std::max(widest, widget->fontMetrics().horizontalAdvance(line));
    }
    return widest;
}

// "&&" stands for a literal "&", and a single "&" only marks the next letter. The doubled ones are
// parked as \x01 so the removal keeps them; for example, "Save && &Quit" becomes "Save & Quit".
QString WithoutMnemonic(QString text) {
    return text.replace(QStringLiteral("&&"), QStringLiteral("\x01"))
        .remove(QLatin1Char('&'))
        .replace(QStringLiteral("\x01"), QStringLiteral("&"));
}

// What a reviewer would find wrong in the window as it is shown now.
QStringList LayoutFaults(QWidget* root) {
    QStringList faults;
    // findChildren is recursive, so every descendant is checked against its own parent, not
    // against root.
    for (QWidget* widget : root->findChildren<QWidget*>()) {
        // Controls on a tab page not shown, or otherwise hidden below root, are skipped, as is
        // scrolled content.
        if (!widget->isVisibleTo(root) || InsideScrolledContents(widget, root)) continue;
        const QWidget* parent = widget->parentWidget();
        // A child's geometry is in its parent's coordinates, so it must lie within the parent's
        // rect starting at (0, 0).
        if (!parent->rect().contains(widget->geometry())) {
            faults << QStringLiteral("%1 at %2,%3 %4x%5 sticks out of %6 (%7x%8)")
                          .arg(Describe(widget))
                          .arg(widget->x())
                          .arg(widget->y())
                          .arg(widget->width())
                          .arg(widget->height())
                          .arg(Describe(parent))
                          .arg(parent->width())
                          .arg(parent->height());
        }
        // The font's line height is the least vertical room that the text checks below allow.
        const int lineHeight = widget->fontMetrics().height();
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            // A push button needs its text width plus the style's button margin on each side, and
            // one line plus 4 pixels of height; for example, text 60 pixels wide with a 6-pixel
            // margin needs 72.
            const int margin =
                widget->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, widget);
            const int needed = TextWidth(widget, WithoutMnemonic(button->text())) + 2 * margin;
            if (button->width() < needed || button->height() < lineHeight + 4) {
                faults << QStringLiteral("%1 is %2x%3, its text needs %4x%5")
                              .arg(Describe(widget))
                              .arg(button->width())
                              .arg(button->height())
                              .arg(needed)
                              .arg(lineHeight + 4);
            }
        } else if (auto* check = qobject_cast<QCheckBox*>(widget)) {
            // A check box is measured against its own size hint, which covers its indicator and
            // its text.
            if (check->width() < check->sizeHint().width()) {
                faults << QStringLiteral("%1 is %2 wide, needs %3")
                              .arg(Describe(widget))
                              .arg(check->width())
                              .arg(check->sizeHint().width());
            }
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            // A label told to cut its text (ignored width) may do so.
            const bool mayCut = label->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored;
            // The label's contents rect, inside its frame and margins, must hold the widest line
            // and one line height per line, so a text with one "\n" needs two line heights;
            // word-wrapped labels are left out.
            const QString text = WithoutMnemonic(label->text());
            if (!text.isEmpty() && !label->wordWrap() && !mayCut &&
                (label->contentsRect().width() < TextWidth(label, text) ||
                 label->contentsRect().height() < lineHeight * (text.count('\n') + 1))) {
                faults << QStringLiteral("%1 shows %2x%3 of its text's %4x%5")
                              .arg(Describe(widget))
                              .arg(label->contentsRect().width())
                              .arg(label->contentsRect().height())
                              .arg(TextWidth(label, text))
                              .arg(lineHeight * (text.count('\n') + 1));
            }
        } else if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget) ||
                   qobject_cast<QAbstractSpinBox*>(widget)) {
            // Edit fields, combo boxes and spin boxes are checked only for height, against their
            // minimum size hint.
            if (widget->height() < widget->minimumSizeHint().height()) {
                faults << QStringLiteral("%1 is %2 high, needs %3")
                              .arg(Describe(widget))
                              .arg(widget->height())
                              .arg(widget->minimumSizeHint().height());
            }
        } else if (auto* tabs = qobject_cast<QTabBar*>(widget)) {
            // The last tab's right() is its x plus width minus 1, so it must stay below the bar's
            // width. An empty bar gives last = -1 and is skipped.
            const int last = tabs->count() - 1;
            if (last >= 0 && tabs->tabRect(last).right() >= tabs->width()) {
                faults << QStringLiteral("%1: its tabs do not fit").arg(Describe(widget));
            }
        }
    }
    return faults;
}

// Saves the picture of a window (with a title bar showing its icon and
// caption) or of a popup (as it is).
void Save(QWidget* widget, const QString& name, bool titleBar = true) {
    // Pictures go to the folder named by VEK_SCREENSHOT_DIR; the test stops at once when it is
    // unset, and the folder is created with its parents.
    const QString folder = qEnvironmentVariable("VEK_SCREENSHOT_DIR");
    ASSERT_FALSE(folder.isEmpty()) << "VEK_SCREENSHOT_DIR is not set";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QPixmap body = widget->grab();
    // grab() returns a pixmap in device pixels, and carrying its ratio over lets the rest paint in
    // widget units. At QT_SCALE_FACTOR 2, a 384 by 236 window with its 24-unit bar becomes a 768
    // by 520 image.
    const qreal ratio = body.devicePixelRatio();
    const int bar = titleBar ? 24 : 0;
    QImage image((QSizeF(widget->width(), widget->height() + bar) * ratio).toSize(),
                 QImage::Format_ARGB32);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    {
        // The painter lives in its own block, so it ends before the image is saved.
        QPainter painter(&image);
        if (titleBar) {
            // The drawn bar is dark grey, with the 16-pixel icon 4 units in and the title
            // vertically centred from x 26, leaving 4 units free at the right.
            painter.fillRect(QRect(0, 0, widget->width(), bar), QColor(0x3b, 0x3f, 0x45));
            painter.drawPixmap(4, 4, widget->windowIcon().pixmap(16, 16));
            painter.setPen(Qt::white);
            painter.drawText(QRect(26, 0, widget->width() - 30, bar), Qt::AlignVCenter,
                             widget->windowTitle());
        }
        // The grabbed body starts below the bar, or at the top when there is none.
        painter.drawPixmap(0, bar, body);
    }
    EXPECT_TRUE(image.save(folder + "/" + name + ".png")) << name.toStdString();
}

// Shows one page of a page control, saves it and checks it.
void ShowPage(QWidget* window, QTabWidget* pages, int index, const QString& name) {
    // Settling after the switch lets the new page be laid out before it is grabbed and checked.
    pages->setCurrentIndex(index);
    Settle();
    Save(window, name);
    // Joining all faults into one string makes a single failure list every fault; an empty string
    // means the check passes.
    EXPECT_EQ(LayoutFaults(window).join("\n").toStdString(), "") << name.toStdString();
}

// Runs work while a modal box is up; returns the box's frame geometry.
QRect WhileModal(const std::function<void()>& open, const QString& name) {
    QRect geometry;
    // The zero-delay timer fires from the nested event loop that open() runs while its modal box
    // is up, so activeModalWidget is that box, and closing it lets open() return. If no box is up
    // when the timer fires, nothing is saved and an empty QRect is returned.
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (box == nullptr) return;
        // The frame geometry includes the window decoration, so its centre can be compared with
        // the screen's centre or a window's frame centre.
        geometry = box->frameGeometry();
        Save(box, name);
        EXPECT_EQ(LayoutFaults(box).join("\n").toStdString(), "") << name.toStdString();
        box->close();
    });
    open();
    return geometry;
}

// Centre of the primary screen's area not taken by panels, where the tests expect boxes for a
// window not yet shown.
QPoint ScreenCentre() {
    return QGuiApplication::primaryScreen()->availableGeometry().center();
}

// A menu, opened as the tray would open it.
void ShowMenu(QMenu* menu, const QString& name) {
    ASSERT_NE(menu, nullptr);
    // popup shows the menu without running a loop of its own, so Settle lays it out before the
    // grab; it is saved with no bar and hidden afterwards.
    menu->popup(QPoint(20, 20));
    Settle();
    Save(menu, name, false);
    EXPECT_EQ(LayoutFaults(menu).join("\n").toStdString(), "") << name.toStdString();
    menu->hide();
}

template <typename T>
T* Find(QWidget* window, const char* name) {
    // Looks the child up by object name anywhere below window. A missing child is recorded as a
    // non-fatal failure naming it, and nullptr is returned.
    T* child = window->findChild<T*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Game folders with long paths, as real installations have, holding the
// game programs, mod folders and autoexec lines, so no window asks anything.
class WindowScreens : public ::testing::Test {
protected:
    // The long folder names under directories with spaces make the path edits show their shortened
    // form.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const QString games = dir_.path() + "/home/player/Games/Installed from CD";
        quake2_ = games + "/Quake II Collectors Edition/";
        // Both folders end in "/", so later paths such as quake3_ + "baseq3/demos/" are built by
        // appending.
        quake3_ = games + "/Quake III Arena Gold Edition/";
        MakeGame(quake2_, "quake2.exe", "baseq2");
        MakeGame(quake3_, "quake3.exe", "baseq3");
        settings_ = dir_.filePath("VekComm.ini");
        QFile ini(settings_);
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // The settings file names both game folders and a record key; VEKCOMM_SETTINGS, set just
        // after, points the programs at this file.
        ini.write(QStringLiteral("[Config]\nQuake2Dir=%1\nQuake3Dir=%2\nRecordDemoKey=15\n")
                      .arg(quake2_, quake3_)
                      .toUtf8());
        ini.close();
        qputenv("VEKCOMM_SETTINGS", settings_.toLocal8Bit());
        vek::SetErrorBoxHandler({});
    }

    // Each game folder gets an empty program file, the mod folder and an autoexec.cfg that already
    // runs vekcam.cfg, which is the line the camera's question offers to add.
    static void MakeGame(const QString& folder, const QString& program, const QString& mod) {
        ASSERT_TRUE(QDir().mkpath(folder + mod));
        QFile exe(folder + program);
        ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
        QFile autoexec(folder + mod + "/autoexec.cfg");
        ASSERT_TRUE(autoexec.open(QIODevice::WriteOnly));
        autoexec.write("exec vekcam.cfg\r\n");
    }

    QTemporaryDir dir_;
    QString quake2_, quake3_, settings_;
};

// A relay played by the test for one viewer: the game letter, then each
// frame after the viewer's "K" for the one before.
class FramesForViewer {
public:
    // Port 0 lets the system pick a free port, which Port() reads back.
    FramesForViewer() { server_.listen(QHostAddress::LocalHost, 0); }
    quint16 Port() const { return server_.serverPort(); }
    // Returns false when no viewer connects in time or a piece is not acknowledged in time.
    bool Send(const QByteArray& demo, int pieces) {
        if (!WaitFor([&] { return server_.hasPendingConnections(); })) return false;
        viewer_ = server_.nextPendingConnection();
        QByteArray acks;
        // Every byte the viewer sends is collected, and only the count matters, so any reply after
        // a frame counts as its acknowledgement.
        QObject::connect(viewer_, &QTcpSocket::readyRead, [&] { acks += viewer_->readAll(); });
        viewer_->write("3");
        // Pieces hold the rounded-up share of the demo; for example, 1000 bytes in 6 pieces gives
        // 167-byte pieces, and mid() leaves the last one 165 bytes.
        const qsizetype piece = (demo.size() + pieces - 1) / pieces;
        for (int n = 0; n < pieces; ++n) {
            const qsizetype before = acks.size();
            // Each piece is compressed and framed with game '3' and its index n, and the next
            // piece waits until the viewer's byte count grows.
            viewer_->write(vek::BuildFrame('3', n, vek::CompressPiece(demo.mid(n * piece, piece))));
            if (!WaitFor([&] { return acks.size() > before; })) return false;
        }
        // The readyRead handler captures the local acks, so it is disconnected before Send
        // returns.
        QObject::disconnect(viewer_, nullptr, nullptr, nullptr);
        return true;
    }

private:
    QTcpServer server_;
    // Owned by server_, the parent of each socket it hands out.
    QTcpSocket* viewer_ = nullptr;
};

// Any camera question fails the test; the answers given are Cancel and no.
class NoQuestions : public vek::CamSetupHost {
public:
    vek::FolderAnswer ChooseGameFolder(const QString&, QString&) override {
        ADD_FAILURE() << "the camera asked for a game folder";
        return vek::FolderAnswer::Cancel;
    }
    bool Confirm(const QString& question) override {
        ADD_FAILURE() << "the camera asked: " << question.toStdString();
        return false;
    }
};

TEST_F(WindowScreens, Relay) {
    QApplication::setApplicationName("VekRelay");
    RelayOptions options;
    options.listenAddress = QHostAddress::LocalHost;
    // Port 0 for the sender, viewer and HTTP ports lets the system pick free ports, read back
    // through Server().
    options.senderPort = 0;
    options.viewerPort = 0;
    options.httpPort = HttpPortChoice{true, 0};
    TMainForm form(options);
    ASSERT_TRUE(form.Started());
    form.show();
    // Two viewers, so the list and the log have rows.
    QTcpSocket first, second;
    first.connectToHost(QHostAddress::LocalHost, form.Server().ViewerPort());
    second.connectToHost(QHostAddress::LocalHost, form.Server().ViewerPort());
    auto* list = Find<QTreeWidget>(&form, "ConnectionsListBox");
    // Waits until both connections appear as rows in the list.
    ASSERT_TRUE(WaitFor([&] { return list->topLevelItemCount() == 2; }));
    // Before any demo the first page says there is no match; with
    // OpenArena's own recording streamed it shows the match.
    auto* match = Find<QTextBrowser>(&form, "MatchPanel");
    // ShowMatch is called directly, so the panel is filled from the stream as it stands, once
    // before the upload and once after it.
    form.ShowMatch();
    EXPECT_EQ(match->toPlainText(), "No match readable in the stream.");
    const QByteArray demo = vek::demo::testing::ReadDemo088();
    ASSERT_FALSE(demo.isEmpty()) << "OpenArena's demo088-test1.dm_71 is missing";
    ASSERT_TRUE(vek_test::UploadDemoAsCamera(form.Server().SenderPort(), demo));
    form.ShowMatch();
    const QString shown = match->toPlainText();
    // The panel's first line is the map and its title, and the second starts with the game type
    // and a time, separated by a middle dot.
    EXPECT_TRUE(shown.startsWith("oa_shouse \u2013 The Strange House\nFree For All \u00b7 5:07 "))
        << shown.toStdString();
    for (const char* player : {"Test Player", "Penguin", "Jenna", "Tony"}) {
        EXPECT_TRUE(shown.contains(player)) << player;
    }
    auto* password = Find<QLineEdit>(&form, "PasswordEdit");
    password->setText("secret");

    auto* pages = form.findChild<QTabWidget*>();
    ShowPage(&form, pages, 0, "relay-1-demo-server-info");
    ShowPage(&form, pages, 1, "relay-2-connected-users");
    ShowPage(&form, pages, 2, "relay-3-logging");
    ShowMenu(form.findChild<QMenu*>("PopupMenu1"), "relay-4-tray-menu");

    // The password is masked as in the camera: one "*" a character.
    EXPECT_EQ(password->displayText(), "******");
    EXPECT_EQ(form.windowIcon().name(), "vekrelay");
}

// A relay carrying two streams: one line per stream above the pages, which
// show the stream chosen in the list.
TEST_F(WindowScreens, RelayWithTwoStreams) {
    QApplication::setApplicationName("VekRelay");
    RelayOptions options;
    options.listenAddress = QHostAddress::LocalHost;
    options.httpPort = HttpPortChoice{true, 0};
    RelayStreamSpec cup1;
    cup1.name = "cup1";
    RelayStreamSpec cup2;
    cup2.name = "cup2";
    // The second stream is set to game '2', which its page shows as "Quake 2 Server".
    cup2.game = '2';
    TMainForm form(options, {cup1, cup2});
    ASSERT_TRUE(form.Started());
    form.show();
    auto* streams = Find<QTreeWidget>(&form, "StreamList");
    ASSERT_EQ(streams->topLevelItemCount(), 2);
    QTcpSocket viewer;
    // The viewer connects to the second stream, while the demo goes to the first.
    viewer.connectToHost(QHostAddress::LocalHost, form.Streams().Server(1).ViewerPort());
    const QByteArray demo = vek::demo::testing::ReadDemo088();
    ASSERT_FALSE(demo.isEmpty()) << "OpenArena's demo088-test1.dm_71 is missing";
    ASSERT_TRUE(vek_test::UploadDemoAsCamera(form.Streams().Server(0).SenderPort(), demo));
    // RefreshStreamList runs on each poll, and the wait ends when the second row's third column
    // reads "1".
    ASSERT_TRUE(WaitFor([&] {
        form.RefreshStreamList();
        return streams->topLevelItem(1)->text(2) == "1";
    }));
    // Column 0 holds the stream name, column 1 shows "idle" for the stream with no upload, and
    // column 3 the map read from the stream, empty while idle.
    EXPECT_EQ(streams->topLevelItem(0)->text(0), "cup1");
    EXPECT_EQ(streams->topLevelItem(0)->text(3), "oa_shouse");
    EXPECT_EQ(streams->topLevelItem(1)->text(0), "cup2");
    EXPECT_EQ(streams->topLevelItem(1)->text(1), "idle");
    EXPECT_EQ(streams->topLevelItem(1)->text(3), "");

    // The pages follow the list: the second stream has no match and its
    // game type, then the first its match.
    auto* match = Find<QTextBrowser>(&form, "MatchPanel");
    auto* game = Find<QComboBox>(&form, "QuakeServerCombo");
    streams->setCurrentItem(streams->topLevelItem(1));
    // Selecting a row switches form.Server() to that stream's server, and the pages show it.
    EXPECT_EQ(&form.Server(), &form.Streams().Server(1));
    EXPECT_EQ(match->toPlainText(), "No match readable in the stream.");
    EXPECT_EQ(game->currentText(), "Quake 2 Server");
    streams->setCurrentItem(streams->topLevelItem(0));
    EXPECT_TRUE(match->toPlainText().startsWith("oa_shouse")) << match->toPlainText().toStdString();
    EXPECT_EQ(game->currentText(), "Quake 3 Server");

    auto* pages = form.findChild<QTabWidget*>();
    ShowPage(&form, pages, 0, "relay-5-two-streams");
}

TEST_F(WindowScreens, Camera) {
    QApplication::setApplicationName("VekCam");
    NoQuestions host;
    TCamForm form(&host);
    form.show();
    Find<QLineEdit>(&form, "RelayIP")->setText("192.168.10.20");
    auto* password = Find<QLineEdit>(&form, "RelayPassword");
    password->setText("secret");
    EXPECT_EQ(password->displayText(), "******");
    EXPECT_EQ(form.windowIcon().name(), "vekcam");

    auto* pages = Find<QTabWidget>(&form, "PageControl1");
    ShowPage(&form, pages, 0, "camera-1-connect");
    ShowPage(&form, pages, 1, "camera-2-setup");

    // A long game folder shows its end, the whole path when hovered.
    auto* quake3 = Find<vek::PathEdit>(&form, "Quake3FolderEdit");
    EXPECT_EQ(quake3->text(), quake3_);
    // The shown text starts with "…" (U+2026), and the rest is the tail of the path, so the end of
    // a long folder stays visible.
    EXPECT_TRUE(quake3->ShownText().startsWith(QChar(0x2026))) << quake3->ShownText().toStdString();
    EXPECT_TRUE(quake3_.endsWith(quake3->ShownText().mid(1)));
    EXPECT_EQ(quake3->HoverText(),
              quake3_ + "\nThe location of your quake3 directory eg c:\\quake3");

    // The record key list opens with about twenty keys and a scroll bar.
    auto* keys = Find<QComboBox>(&form, "RecordDemoCombo");
    keys->showPopup();
    Settle();
    QWidget* popup = keys->view()->window();
    ASSERT_TRUE(popup->isVisible());
    const int row = keys->view()->sizeHintForRow(0);
    // The popup may show at most 21 rows and at least 18, or a third of the screen's height on a
    // short screen, and it must have a scroll bar.
    EXPECT_LE(keys->view()->viewport()->height(), 21 * row);
    EXPECT_GE(keys->view()->viewport()->height(),
              std::min(18 * row, popup->screen()->availableGeometry().height() / 3));
    EXPECT_TRUE(keys->view()->verticalScrollBar()->isVisible());
    // The popup window is saved as it is, with no bar.
    Save(popup, "camera-3-record-key-list", false);
    keys->hidePopup();

    ShowMenu(form.findChild<QMenu*>("PopupMenu1"), "camera-4-tray-menu");
}

TEST_F(WindowScreens, CameraQuestionAndErrorAreCentred) {
    QApplication::setApplicationName("VekCam");
    QWidget hidden;  // a window not shown yet, as during the camera's start
    // The hidden window gets a size even though it is not on screen.
    hidden.resize(384, 272);
    const QString question = "Ok to add \"exec vekcam.cfg\" to end of your autoexec.cfg?";
    QRect box = WhileModal([&] { vek::AskYesNo(&hidden, question); }, "camera-5-autoexec-question");
    // The box centre may be at most 4 pixels from the screen centre, counting x and y distances
    // together.
    EXPECT_LE((box.center() - ScreenCentre()).manhattanLength(), 4) << box.x() << "," << box.y();

    box = WhileModal(
        [&] { vek::ShowErrorBox("Cannot create file " + quake3_ + "baseq3/vekcam.cfg", &hidden); },
        "camera-6-error");
    EXPECT_LE((box.center() - ScreenCentre()).manhattanLength(), 4) << box.x() << "," << box.y();

    // Once the window is shown, its boxes are centred on it.
    hidden.move(10, 10);
    // Moving the shown window to (10, 10) takes it away from the screen centre, so centring on it
    // differs from centring on the screen.
    hidden.show();
    Settle();
    box = WhileModal([&] { vek::AskYesNo(&hidden, question); }, "camera-7-question-over-window");
    EXPECT_LE((box.center() - hidden.frameGeometry().center()).manhattanLength(), 4);
}

TEST_F(WindowScreens, Viewer) {
    QApplication::setApplicationName("VekStream");
    SettingsStore settings(QStringLiteral("Config"));
    // The callback fails the test if the viewer asks for any file, and answers no.
    TDemoViewForm form(settings, [](const QString& file, QString&) {
        ADD_FAILURE() << "the viewer asked for " << file.toStdString();
        return false;
    });
    form.show();
    Find<QLineEdit>(&form, "DemoIP")->setText("relay.example.org");
    Find<QLabel>(&form, "DemoClientPanel")->setText("Buffering : Decompressed 14 kb into 31 kb");
    Find<QProgressBar>(&form, "BufferBar")->setValue(31);
    EXPECT_EQ(form.windowIcon().name(), "vekstream");

    auto* pages = Find<QTabWidget>(&form, "PageControl1");
    ShowPage(&form, pages, 0, "viewer-1-connect");

    // Connected to a relay that streams a team game: the page shows the
    // match before the game starts.
    FramesForViewer relay;
    form.Engine().SetViewerPort(relay.Port());
    form.Engine().SetStartBufferMs(1000000000);  // no game started here
    Find<QLineEdit>(&form, "DemoIP")->setText("127.0.0.1");
    Find<QPushButton>(&form, "ServerConnectButton")->click();
    const QByteArray demo = vek::demo::testing::ReadFixture("team_chat.dm_68");
    ASSERT_FALSE(demo.isEmpty());
    // The team game goes out in 6 pieces, each sent after the viewer has acknowledged the one
    // before.
    ASSERT_TRUE(relay.Send(demo, 6));
    auto* match = Find<QTextBrowser>(&form, "MatchPanel");
    // ShowMatch runs on each poll; on failure, the panel and status texts are printed.
    ASSERT_TRUE(WaitFor([&] {
        form.ShowMatch();
        return match->isVisible() && match->toPlainText().contains("Sarge");
    })) << match->toPlainText().toStdString()
        << " | " << Find<QLabel>(&form, "DemoClientPanel")->text().toStdString();
    EXPECT_TRUE(match->toPlainText().startsWith(
        "Q3DM7 \u2013 Temple of Retribution\nTeam Deathmatch \u00b7 "));
    ShowPage(&form, pages, 0, "viewer-3-connect-match");
    Find<QPushButton>(&form, "DisconnectButton")->click();
    form.ShowMatch();
    // After disconnecting, ShowMatch hides the panel.
    EXPECT_FALSE(match->isVisible());
    // Address, buttons, status and bar end at one right edge.
    const int right = Find<QLineEdit>(&form, "DemoIP")->geometry().right();
    EXPECT_EQ(Find<QPushButton>(&form, "DisconnectButton")->geometry().right(), right);
    EXPECT_EQ(Find<QProgressBar>(&form, "BufferBar")->geometry().right(), right);
    // The time line under the status line, on a stream with frags: the
    // match held, its frags, the point shown.
    const QByteArray withFrags = vek::demo::testing::ReadDemo088().left(400000);
    if (!withFrags.isEmpty()) {
        FramesForViewer second;
        form.Engine().SetViewerPort(second.Port());
        Find<QPushButton>(&form, "ServerConnectButton")->click();
        ASSERT_TRUE(second.Send(withFrags, 8));
        auto* timeLine = Find<vek::TimeLineView>(&form, "TimeLine");
        // The wait ends once the time line has counted every byte sent.
        ASSERT_TRUE(WaitFor([&] {
            form.ShowTimeLine();
            return form.Engine().TimeLine() &&
                   form.Engine().TimeLine()->StreamLength() == withFrags.size();
        }));
        form.ShowTimeLine();
        ASSERT_TRUE(Find<QWidget>(&form, "TimeLinePanel")->isVisible());
        // The shown panel makes the window taller than its 236 pixels without it.
        EXPECT_GT(form.height(), 236);
        EXPECT_EQ(timeLine->LengthMs(), form.Engine().TimeLine()->LengthMs());
        ASSERT_FALSE(timeLine->Frags().empty());
        const vek::FragMark& frag = timeLine->Frags().front();
        // Hit-testing at the x where the first frag is drawn must find a frag whose text names its
        // victim.
        ASSERT_NE(timeLine->FragAt(timeLine->XOf(frag.TimeMs)), nullptr);
        EXPECT_TRUE(timeLine->FragAt(timeLine->XOf(frag.TimeMs))->Text().contains(frag.Victim));
        EXPECT_EQ(Find<QPushButton>(&form, "ReplayButton")->text(), "Replay 10 s");
        EXPECT_EQ(Find<QPushButton>(&form, "BackToLiveButton")->text(), "Back to live");
        // The point shown, as a game would show it a third into the match.
        timeLine->Show(timeLine->LengthMs(), timeLine->Frags(), timeLine->LengthMs() / 3);
        Find<QLabel>(&form, "DemoClientPanel")
            ->setText(QStringLiteral("0:09 \u00b7 0:18 behind live"));
        ShowPage(&form, pages, 0, "viewer-4-time-line");
        Find<QPushButton>(&form, "DisconnectButton")->click();
        form.ShowTimeLine();
        EXPECT_FALSE(Find<QWidget>(&form, "TimeLinePanel")->isVisible());
        // Hiding the panel brings the window back to its size without it, 384 by 236.
        EXPECT_EQ(form.size(), QSize(384, 236));
    }
    ShowPage(&form, pages, 1, "viewer-2-setup");
    auto* quake2 = Find<vek::PathEdit>(&form, "Quake2FolderEdit");
    EXPECT_TRUE(quake2->ShownText().startsWith(QChar(0x2026))) << quake2->ShownText().toStdString();
    EXPECT_TRUE(quake2_.endsWith(quake2->ShownText().mid(1))) << quake2->ShownText().toStdString();
}

// Seventeen players over 289 seconds of a team game: enough to see every
// player's colour and the end of the time axis.
vek::LoggedGame BigTeamGame() {
    using namespace vek::test;
    std::vector<vek::EventRecordData> events;
    QStringList players;
    // Names run from Player01 to Player17, padded to two digits with "0"; the first is then
    // replaced by a longer name.
    for (int i = 0; i < 17; ++i)
        players << QStringLiteral("Player%1").arg(i + 1, 2, 10, QLatin1Char('0'));
    players[0] = "Anarki the Long-Named";
    for (int i = 0; i < players.size(); ++i)
        events.push_back(Ev(0, i % 2 == 0 ? 11 : 12, players[i]));
    // A kill comes every 2.3 s from 1.5 s, 125 in all before 289000 ms, with killer index 7i mod
    // 17, victim index 3i + 1 mod 17, and event types cycling 1 to 8. When the two indexes match,
    // as for i = 13 (91 and 40 are both 6 mod 17), the event is left out.
    for (int i = 0, time = 1500; time < 289000; ++i, time += 2300) {
        const QString& killer = players[(i * 7) % 17];
        const QString& victim = players[(i * 3 + 1) % 17];
        if (killer != victim) events.push_back(Ev(time, 1 + i % 8, victim, killer));
    }
    events.push_back(Ev(289400, 13, players[0]));
    std::vector<vek::PathRecordData> path;
    // One path point a second for 289 s, on a curve within 600 units in x and 400 in y.
    for (int t = 0; t < 289000; t += 1000) {
        path.push_back(Pt(t, int(600 * std::cos(t / 20000.0)), int(400 * std::sin(t / 13000.0))));
    }
    // The game's date, time and map are the parts of the demo file name that GameReview creates
    // for it.
    return Game("q3dm17", players[0], QDate(2000, 1, 15), QTime(21, 5, 9), 3, events, path);
}

TEST_F(WindowScreens, GameReview) {
    QApplication::setApplicationName("VekReview");
    using namespace vek::test;
    // Two games go into the database: a short one with two players, and BigTeamGame, the newer
    // one.
    const QString database = WriteDatabase(
        dir_, "sqlite",
        {Game("q3tourney2", "Visor", QDate(2000, 1, 14), QTime(20, 1, 2), 1,
              {Ev(1000, 10, "Visor"), Ev(2000, 10, "Sarge"), Ev(9000, 7, "Sarge", "Visor")}),
         BigTeamGame()});
    // The newest game has its demo file, so the play button shows.
    const QString demos = quake3_ + "baseq3/demos/";
    ASSERT_TRUE(QDir().mkpath(demos));
    // The empty demo file is named from the newer game's date, time and map and placed in the
    // quake3 demos folder, where the review looks for it.
    QFile demo(demos + "20000115_210509_q3dm17.dm3");
    ASSERT_TRUE(demo.open(QIODevice::WriteOnly));
    demo.close();
    vek::TDatabaseGameLogHost host(database, quake3_);
    TRouteForm form(&host);
    form.show();
    Settle();
    EXPECT_EQ(form.windowIcon().name(), "vekreview");

    auto* pages = Find<QTabWidget>(&form, "PageControl");
    ShowPage(&form, pages, 0, "review-1-scores");
    auto* games = Find<QTreeWidget>(&form, "GameListBox");
    auto* scores = Find<QTreeWidget>(&form, "ScoreBoardListBox");
    EXPECT_FALSE(games->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(scores->horizontalScrollBar()->isVisible());
    // Every scoreboard column, Efficiency last, within the list's width.
    const int last = scores->columnCount() - 1;
    // The last column's end, its position plus its width, must fit inside the viewport.
    EXPECT_LE(scores->header()->sectionPosition(last) + scores->header()->sectionSize(last),
              scores->viewport()->width());

    ShowPage(&form, pages, 1, "review-2-frag-chart");
    QChart* chart = form.FragChart();
    std::set<QRgb> colours;
    // Each series' pen colour goes into a set, so 17 entries mean no two players share a colour.
    for (QAbstractSeries* series : chart->series()) {
        colours.insert(qobject_cast<QLineSeries*>(series)->pen().color().rgb());
    }
    EXPECT_EQ(chart->series().size(), 17);
    EXPECT_EQ(colours.size(), 17u);
    auto* time = qobject_cast<QValueAxis*>(chart->axes(Qt::Horizontal).first());
    EXPECT_EQ(time->max(), 300);  // last event at second 289, closing points at 290

    ShowPage(&form, pages, 2, "review-3-route");
    ShowPage(&form, pages, 3, "review-4-events");

    // The older game has no demo: no button, and no empty strip above the
    // scoreboard.
    pages->setCurrentIndex(0);
    // Row 1 is the older game, which has no demo file.
    form.SelectRow(1);
    Settle();
    EXPECT_FALSE(Find<QPushButton>(&form, "DemoPlayButton")->isVisible());
    // Without the button, the scoreboard starts at the very top of its page.
    EXPECT_EQ(scores->geometry().top(), 0);
    Save(&form, "review-5-scores-without-demo");
    EXPECT_EQ(LayoutFaults(&form).join("\n").toStdString(), "");
}

TEST_F(WindowScreens, FolderDialog) {
    QApplication::setApplicationName("VekCam");
    TFolderSelectForm dialog;
    dialog.RequiredFile = "quake3.exe";
    dialog.SelectedFolder = "C:\\Quake3";  // the first start's default: not a folder here
    QString caption;
    // exec() runs a modal loop, so the zero-delay timer fires inside it; the picture is taken
    // there, and reject() ends exec().
    QTimer::singleShot(0, [&] {
        Settle();
        caption = dialog.findChild<QLabel*>("FolderCaption")->text();
        Save(&dialog, "folder-1-first-start");
        EXPECT_EQ(LayoutFaults(&dialog).join("\n").toStdString(), "");
        dialog.reject();
    });
    dialog.exec();
    EXPECT_EQ(dialog.windowTitle(),
              "Select Folder that contains quake3.exe or click cancel if you dont have it");
    // Since the given folder does not exist here, the caption falls back to the home folder with
    // native separators.
    EXPECT_EQ(caption, QDir::toNativeSeparators(QDir::homePath()));

    TFolderSelectForm chosen;
    chosen.RequiredFile = "quake3.exe";
    chosen.SelectedFolder = quake3_;
    QTimer::singleShot(0, [&] {
        Settle();
        Save(&chosen, "folder-2-game-folder");
        EXPECT_EQ(LayoutFaults(&chosen).join("\n").toStdString(), "");
        chosen.reject();
    });
    chosen.exec();
}

}  // namespace
