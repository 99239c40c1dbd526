/*
 * Shows the relay as a fixed-size window with three tabs: settings and match, connected viewers,
 * and log. A stream list sits above the tabs when streams are configured, and an icon sits in the
 * notification area. The form starts every stream through RelayStreams, then the HTTP server.
 * current_ picks the one stream whose signals update the pages, and ChooseStream reloads every
 * page from that stream's engine. Edits on the settings tab go to the chosen engine, with any
 * error shown in a box. A one-second timer polls the match and the stream list, and FormDestroy
 * stops HTTP before the streams.
 */
#include "relay/relay.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/error_box.h"
#include "common/match_view.h"
#include "common/program_icon.h"
#include "common/tray_icon.h"
#include "common/widget_helpers.h"
#include "relay/relay_http_routes.h"
#include "relay/relay_http_server.h"

namespace {

// Pixel widths of the connections list's columns; they hold because its last section is kept from
// stretching.
constexpr int kUserColumnWidth = 244;
constexpr int kPositionColumnWidth = 50;

}  // namespace

TMainForm::TMainForm(const RelayOptions& options, const std::vector<RelayStreamConfig>& streams,
                     QWidget* parent)
    : QWidget(parent), streams_(options, streams) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Vek Relay"));
    // Single border with minimize and close buttons, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // Must come before the connections below, which use LogMemo and the labels it creates.
    BuildControls();

    connect(&streams_, &RelayStreams::LogLine, LogMemo, &QPlainTextEdit::appendPlainText);
    for (int i = 0; i < streams_.Count(); ++i) {
        RelayServer* server = &streams_.Server(i);
        // Error boxes are parented to the form, so they stay over it.
        server->SetErrorHandler([this](const QString& text) { vek::ShowErrorBox(text, this); });
        // The pages follow the stream chosen; the others' changes wait until
        // theirs is chosen.
        connect(server, &RelayServer::ServerStatus, this, [this, i](const QString& text) {
            if (i == current_) ServerStatusPanel->setText(text);
        });
        connect(server, &RelayServer::PacketsAvailable, this, [this, i](const QString& text) {
            if (i == current_) PacketsAvailableLabel->setText(text);
        });
        // A signal from a stream that is not chosen is dropped. Nothing is lost: ChooseStream
        // rebuilds the pages from that engine's current state.
        connect(server, &RelayServer::UserList, this, [this, i] {
            if (i == current_) RefreshUserList();
        });
    }
    // Nothing signals a change of match, so the panel and the list are polled every 1000 ms.
    // StreamList is null unless streams are configured.
    auto* matchTimer = new QTimer(this);
    connect(matchTimer, &QTimer::timeout, this, &TMainForm::ShowMatch);
    if (StreamList) connect(matchTimer, &QTimer::timeout, this, &TMainForm::RefreshStreamList);
    matchTimer->start(1000);

    // FormCreate: the first tab, settings, the ports, the pump.
    pages_->setCurrentWidget(TabSheet9);
    QString error;
    started_ = streams_.Start(options.listenAddress, error);
    // Runs even when Start failed, so current_ and the pages are set for the window that is still
    // shown.
    ChooseStream(0);
    if (!started_) {
        // With streams configured, the message names the port that failed. Returning here leaves
        // http_ null, which FormDestroy allows for.
        vek::ShowErrorBox(
            streams_.Configured()
                ? QStringLiteral("Cannot listen on %1: %2").arg(streams_.FailedPort(), error)
                : error,
            this);
        return;
    }
    // The HTTP port is an addition: the relay serves its viewers without it.
    http_ = std::make_unique<RelayHttpServer>(streams_);
    // The option wins over the setting. value_or still reads the settings, because its argument is
    // evaluated first.
    const HttpPortChoice choice = options.httpPort.value_or(HttpPortChoice::FromSettings());
    if (!http_->Start(options.listenAddress, choice, error)) {
        vek::ShowErrorBox(
            QStringLiteral("Cannot listen on HTTP port %1: %2").arg(choice.port).arg(error), this);
    }
}

TMainForm::~TMainForm() {
    // Guarded by destroyed_, so a second call does nothing.
    FormDestroy();
}

void TMainForm::ChooseStream(int index) {
    // Also drops -1 from indexOfTopLevelItem.
    if (index < 0 || index >= streams_.Count()) return;
    // Set first: Server() and the signal filters all follow current_.
    current_ = index;
    const vek::RelayEngine& engine = Server().Engine();
    ShowSettings();
    ServerStatusPanel->setText(engine.ServerStatusPanel());
    PacketsAvailableLabel->setText(engine.PacketsAvailableLabel());
    RefreshUserList();
    ShowMatch();
    // The match panel shows the match as viewers see it: with a delay, S
    // seconds behind, and the window says so.
    const int32_t delay = engine.DelaySeconds();
    // Hidden for a delay of 0 or less.
    DelayLabel->setText(delay > 0 ? DelayText(delay) : QString());
    DelayLabel->setVisible(delay > 0);
    if (StreamList) {
        // Blocks currentItemChanged, which would call ChooseStream again.
        const QSignalBlocker block(StreamList);
        StreamList->setCurrentItem(StreamList->topLevelItem(index));
        RefreshStreamList();
    }
}

void TMainForm::RefreshStreamList() {
    if (!StreamList) return;
    // Stops at the smaller of the two counts. The columns are name, state ("streaming" only in the
    // Streaming state, otherwise "idle"), viewer connections, and the match's map (empty without a
    // match).
    for (int i = 0; i < streams_.Count() && i < StreamList->topLevelItemCount(); ++i) {
        const RelayServer& server = streams_.Server(i);
        const vek::RelayEngine& engine = server.Engine();
        QTreeWidgetItem* row = StreamList->topLevelItem(i);
        row->setText(0, streams_.Name(i));
        row->setText(1, engine.SenderState() == vek::RelaySenderState::Streaming
                            ? QStringLiteral("streaming")
                            : QStringLiteral("idle"));
        row->setText(2, QString::number(server.ViewerConnectionCount()));
        row->setText(3, engine.Match() ? engine.Match()->Map : QString());
    }
}

void TMainForm::BuildControls() {
    if (streams_.Configured()) {
        // Created only for configured streams; everywhere else a null StreamList means a single
        // relay.
        StreamList = new QTreeWidget(this);
        StreamList->setObjectName(QStringLiteral("StreamList"));
        StreamList->setColumnCount(4);
        StreamList->setHeaderLabels({QStringLiteral("Stream"), QStringLiteral("State"),
                                     QStringLiteral("Viewers"), QStringLiteral("Map")});
        StreamList->setRootIsDecorated(false);
        StreamList->setUniformRowHeights(true);
        StreamList->setColumnWidth(0, 120);
        StreamList->setColumnWidth(1, 80);
        StreamList->setColumnWidth(2, 60);
        for (int i = 0; i < streams_.Count(); ++i) {
            StreamList->addTopLevelItem(new QTreeWidgetItem({streams_.Name(i)}));
        }
        connect(StreamList, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
            // item is null when the list loses its current row.
            if (item) ChooseStream(StreamList->indexOfTopLevelItem(item));
        });
    }
    pages_ = new QTabWidget(this);
    pages_->setObjectName(QStringLiteral("PageControl1"));

    // Demo Server Info
    TabSheet9 = new QWidget;
    TabSheet9->setObjectName(QStringLiteral("TabSheet9"));
    auto* passwordLabel = new QLabel(QStringLiteral("Send Demo Password"), TabSheet9);
    PasswordEdit = new QLineEdit(TabSheet9);
    PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
    // The stored password is never shown; typing here sets a new one.
    vek::MaskPassword(PasswordEdit);
    PasswordEdit->setPlaceholderText(QStringLiteral("(unchanged)"));
    auto* typeLabel = new QLabel(QStringLiteral("Server Type :"), TabSheet9);
    QuakeServerCombo = new QComboBox(TabSheet9);
    QuakeServerCombo->setObjectName(QStringLiteral("QuakeServerCombo"));
    // ShowSettings selects one of these items by its exact text.
    QuakeServerCombo->addItems({RelaySettings::kQuake2Server, RelaySettings::kQuake3Server});
    ServerStatusPanel = new QLabel(TabSheet9);
    ServerStatusPanel->setObjectName(QStringLiteral("ServerStatusPanel"));
    // A styled sunken panel draws all four edges in every style; the plain
    // panel's light lower and right edges vanish on a light background.
    ServerStatusPanel->setFrameShape(QFrame::StyledPanel);
    ServerStatusPanel->setFrameShadow(QFrame::Sunken);
    ServerStatusPanel->setAlignment(Qt::AlignCenter);
    // Bold navy text through the palette and font: a style sheet would stop
    // the sunken panel frame from being drawn.
    QPalette statusPalette = ServerStatusPanel->palette();
    statusPalette.setColor(QPalette::WindowText, QColor(0, 0, 128));
    ServerStatusPanel->setPalette(statusPalette);
    QFont statusFont = ServerStatusPanel->font();
    statusFont.setBold(true);
    ServerStatusPanel->setFont(statusFont);
    // Leaves room for the sunken frame around one line of text.
    ServerStatusPanel->setMinimumHeight(ServerStatusPanel->fontMetrics().height() + 8);
    auto* infoLayout = new QGridLayout(TabSheet9);
    infoLayout->addWidget(passwordLabel, 0, 0);
    infoLayout->addWidget(PasswordEdit, 0, 1);
    infoLayout->addWidget(typeLabel, 1, 0);
    infoLayout->addWidget(QuakeServerCombo, 1, 1);
    infoLayout->addWidget(ServerStatusPanel, 2, 0, 1, 2);
    // The match the stream shows: map, game type, time, scores, players.
    MatchPanel = new vek::MatchView(TabSheet9);
    MatchPanel->setObjectName(QStringLiteral("MatchPanel"));
    MatchPanel->SetEmptyText(QStringLiteral("No match readable in the stream."));
    DelayLabel = new QLabel(TabSheet9);
    DelayLabel->setObjectName(QStringLiteral("DelayLabel"));
    // Stays hidden until ChooseStream finds a delay.
    DelayLabel->setVisible(false);
    infoLayout->addWidget(DelayLabel, 3, 0, 1, 2);
    infoLayout->addWidget(MatchPanel, 4, 0, 1, 2);
    infoLayout->setRowStretch(4, 1);

    // Connected Users
    UsersSheet = new QWidget;
    UsersSheet->setObjectName(QStringLiteral("UsersSheet"));
    PacketsAvailableLabel = new QLabel(vek::RelayEngine::kNoPacketsAvailable, UsersSheet);
    PacketsAvailableLabel->setObjectName(QStringLiteral("PacketsAvailableLabel"));
    ClientCount = new QLabel(QStringLiteral("0"), UsersSheet);
    ClientCount->setObjectName(QStringLiteral("ClientCount"));
    ClientCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ConnectionsListBox = new QTreeWidget(UsersSheet);
    ConnectionsListBox->setObjectName(QStringLiteral("ConnectionsListBox"));
    ConnectionsListBox->setColumnCount(2);
    ConnectionsListBox->setHeaderLabels({QStringLiteral("User"), QStringLiteral("Position")});
    ConnectionsListBox->setRootIsDecorated(false);
    ConnectionsListBox->setUniformRowHeights(true);
    // Keeps the Position column at its width instead of filling the rest of the row.
    ConnectionsListBox->header()->setStretchLastSection(false);
    ConnectionsListBox->setColumnWidth(0, kUserColumnWidth);
    ConnectionsListBox->setColumnWidth(1, kPositionColumnWidth);
    auto* usersTop = new QHBoxLayout;
    usersTop->addWidget(PacketsAvailableLabel);
    usersTop->addStretch(1);
    usersTop->addWidget(ClientCount);
    auto* usersLayout = new QVBoxLayout(UsersSheet);
    usersLayout->addLayout(usersTop);
    usersLayout->addWidget(ConnectionsListBox);

    // Logging
    LoggingSheet = new QWidget;
    LoggingSheet->setObjectName(QStringLiteral("LoggingSheet"));
    LogMemo = new QPlainTextEdit(LoggingSheet);
    LogMemo->setObjectName(QStringLiteral("LogMemo"));
    LogMemo->setReadOnly(true);
    auto* logLayout = new QVBoxLayout(LoggingSheet);
    logLayout->setContentsMargins(0, 0, 0, 0);
    logLayout->addWidget(LogMemo);

    pages_->addTab(TabSheet9, QStringLiteral("Demo Server Info"));
    pages_->addTab(UsersSheet, QStringLiteral("Connected Users"));
    pages_->addTab(LoggingSheet, QStringLiteral("Logging"));

    StartMiniMizedCheckbox = new QCheckBox(QStringLiteral("Start minimized"), this);
    StartMiniMizedCheckbox->setObjectName(QStringLiteral("StartMiniMizedCheckbox"));
    ShutdownButton = new QPushButton(QStringLiteral("&Shutdown"), this);
    ShutdownButton->setObjectName(QStringLiteral("ShutdownButton"));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(StartMiniMizedCheckbox);
    bottom->addStretch(1);
    bottom->addWidget(ShutdownButton);
    auto* layout = new QVBoxLayout(this);
    // The stream list: a header and up to four lines at once, then it scrolls.
    int listHeight = 0;
    if (StreamList) {
        // A header plus four rows, with a little slack: a font 13 pixels high gives 13 × 6 + 12 =
        // 90 pixels. The layout spacing is added as well, since the window's fixed height has to
        // grow by both.
        listHeight = StreamList->fontMetrics().height() * 6 + 12;
        StreamList->setFixedHeight(listHeight);
        layout->addWidget(StreamList);
        listHeight += layout->spacing();
    }
    layout->addWidget(pages_);
    layout->addLayout(bottom);

    // Notification-area icon with its menu.
    const vek::TrayIcon tray = vek::MakeTrayIcon(
        this, vek::ProgramIcon::Relay, QStringLiteral("VekRelay"), QStringLiteral("VekRelay"),
        [this] { ShutdownButtonClick(); }, [this] { CoolTrayIconDblClick(); });
    CoolTrayIcon = tray.icon;
    PopupMenu1 = tray.menu;

    connect(PasswordEdit, &QLineEdit::textEdited, this, &TMainForm::PasswordEditChange);
    connect(QuakeServerCombo, &QComboBox::activated, this, &TMainForm::QuakeServerComboChange);
    connect(StartMiniMizedCheckbox, &QCheckBox::clicked, this,
            &TMainForm::StartMiniMizedCheckboxClick);
    connect(ShutdownButton, &QPushButton::clicked, this, &TMainForm::ShutdownButtonClick);
    // Without a notification area the icon is never shown, and minimizing keeps the window, as
    // changeEvent and ShowAtStart require.
    if (TrayAvailable()) CoolTrayIcon->show();

    // 420 × 330 fits the tabs; the stream list's height comes on top. The window is centred on the
    // primary screen's free area.
    setFixedSize(420, 330 + listHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

void TMainForm::ShowSettings() {
    const vek::RelayEngine& engine = Server().Engine();
    // The password box stays empty: the stored password is never shown.
    const QSignalBlocker blockCheck(StartMiniMizedCheckbox);
    const QSignalBlocker blockCombo(QuakeServerCombo);
    StartMiniMizedCheckbox->setChecked(engine.StartMiniMized());
    // findText gives -1 for a value that is neither item, which leaves the combo empty.
    QuakeServerCombo->setCurrentIndex(
        QuakeServerCombo->findText(engine.QuakeServer(), Qt::MatchExactly));
}

void TMainForm::RefreshUserList() {
    const vek::RelayEngine& engine = Server().Engine();
    // Updates stay off during the rebuild, and all rows go in with one call, so a long list is
    // drawn once.
    ConnectionsListBox->setUpdatesEnabled(false);
    ConnectionsListBox->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(engine.Viewers().Count());
    for (int32_t i = 0; i < engine.Viewers().Count(); ++i) {
        const TUserInfo& viewer = engine.Viewers().Items(i);
        auto* row = new QTreeWidgetItem(
            {Server().PeerAddress(viewer.Socket), QString::number(viewer.Position)});
        rows.append(row);
    }
    ConnectionsListBox->addTopLevelItems(rows);
    ConnectionsListBox->setUpdatesEnabled(true);
    ClientCount->setText(QString::number(engine.ClientCount()));
}

void TMainForm::ShowMatch() {
    MatchPanel->ShowMatch(Server().Engine().Match());
}

void TMainForm::PasswordEditChange(const QString& text) {
    // textEdited comes only from typing, so each keystroke stores the whole text so far as the
    // chosen stream's password.
    vek::ShowErrorsInBox(this, [&] { Server().Engine().SetPassword(text); });
}

void TMainForm::QuakeServerComboChange(int index) {
    vek::ShowErrorsInBox(
        this, [&] { Server().Engine().SetQuakeServer(QuakeServerCombo->itemText(index)); });
}

void TMainForm::StartMiniMizedCheckboxClick(bool checked) {
    vek::ShowErrorsInBox(this, [&] { Server().Engine().SetStartMinimized(checked); });
}

void TMainForm::ShutdownButtonClick() {
    // The streams are stopped only later, by the destructor, once RunWindow's exec has returned.
    close();
    QCoreApplication::quit();
}

void TMainForm::CoolTrayIconDblClick() {
    showNormal();
    raise();
    activateWindow();
}

void TMainForm::FormDestroy() {
    if (destroyed_) return;
    destroyed_ = true;
    if (http_) http_->Shutdown();
    streams_.Shutdown();  // each stream: viewer port, then sender port
}

bool TMainForm::TrayAvailable() const {
    return vek::TrayAvailableOnDesktop();
}

void TMainForm::ShowAtStart() {
    // With start-minimized and a notification area, the window is not shown at all: only the icon
    // is.
    if (!Server().Engine().StartMiniMized()) {
        show();
    } else if (!TrayAvailable()) {
        // Without a notification area the window is never hidden: it only
        // starts minimized.
        showMinimized();
    }
}

void TMainForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Minimizing hides the window to the notification-area icon.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && TrayAvailable()) {
        // Deferred until this event has been handled, instead of hiding in the middle of the state
        // change.
        QTimer::singleShot(0, this, &QWidget::hide);
    }
}

int RunWindow(const RelayOptions& options, const std::vector<RelayStreamConfig>& streams) {
    vek::UseProgramIcon(vek::ProgramIcon::Relay);
    // On the stack: leaving RunWindow destroys the form, and so shuts down the HTTP server and the
    // streams.
    TMainForm form(options, streams);
    form.ShowAtStart();
    return QApplication::exec();
}
