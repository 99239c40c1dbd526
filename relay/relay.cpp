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

constexpr int kUserColumnWidth = 244;
constexpr int kPositionColumnWidth = 50;

}  // namespace

TMainForm::TMainForm(const RelayOptions& options, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Vek Relay"));
    // Single border with minimize and close buttons, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    BuildControls();

    server_.SetErrorHandler([this](const QString& text) { vek::ShowErrorBox(text, this); });
    connect(&server_, &RelayServer::LogLine, LogMemo, &QPlainTextEdit::appendPlainText);
    connect(&server_, &RelayServer::ServerStatus, ServerStatusPanel, &QLabel::setText);
    connect(&server_, &RelayServer::PacketsAvailable, PacketsAvailableLabel, &QLabel::setText);
    connect(&server_, &RelayServer::UserList, this, &TMainForm::RefreshUserList);
    auto* matchTimer = new QTimer(this);
    connect(matchTimer, &QTimer::timeout, this, &TMainForm::ShowMatch);
    matchTimer->start(1000);

    // FormCreate: the first tab, settings, the ports, the pump.
    pages_->setCurrentWidget(TabSheet9);
    QString error;
    server_.SetMaxViewers(options.maxViewers);
    server_.SetJoin(options.join);
    server_.SetTickMs(options.tickMs);
    server_.SetDelay(options.delay);
    server_.SetLiveViewerPort(options.liveViewerPort);
    server_.SetLiveAllow(options.liveAllow);
    started_ = server_.Start(options.listenAddress, options.senderPort, options.viewerPort, error);
    ShowSettings();
    // The match panel shows the match as viewers see it: with a delay, S
    // seconds behind, and the window says so.
    const int32_t delay = server_.Engine().DelaySeconds();
    DelayLabel->setText(delay > 0 ? DelayText(delay) : QString());
    DelayLabel->setVisible(delay > 0);
    if (!started_) {
        vek::ShowErrorBox(error, this);
        return;
    }
    // The HTTP port is an addition: the relay serves its viewers without it.
    http_ = std::make_unique<RelayHttpServer>(server_);
    const HttpPortChoice choice = options.httpPort.value_or(HttpPortChoice::FromSettings());
    if (!http_->Start(options.listenAddress, choice, error)) {
        vek::ShowErrorBox(
            QStringLiteral("Cannot listen on HTTP port %1: %2").arg(choice.port).arg(error), this);
    }
}

TMainForm::~TMainForm() {
    FormDestroy();
}

void TMainForm::BuildControls() {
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
    if (TrayAvailable()) CoolTrayIcon->show();

    setFixedSize(420, 330);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

void TMainForm::ShowSettings() {
    const vek::RelayEngine& engine = server_.Engine();
    // The password box stays empty: the stored password is never shown.
    const QSignalBlocker blockCheck(StartMiniMizedCheckbox);
    const QSignalBlocker blockCombo(QuakeServerCombo);
    StartMiniMizedCheckbox->setChecked(engine.StartMiniMized());
    QuakeServerCombo->setCurrentIndex(
        QuakeServerCombo->findText(engine.QuakeServer(), Qt::MatchExactly));
}

void TMainForm::RefreshUserList() {
    const vek::RelayEngine& engine = server_.Engine();
    ConnectionsListBox->setUpdatesEnabled(false);
    ConnectionsListBox->clear();
    QList<QTreeWidgetItem*> rows;
    rows.reserve(engine.Viewers().Count());
    for (int32_t i = 0; i < engine.Viewers().Count(); ++i) {
        const TUserInfo& viewer = engine.Viewers().Items(i);
        auto* row = new QTreeWidgetItem(
            {server_.PeerAddress(viewer.Socket), QString::number(viewer.Position)});
        rows.append(row);
    }
    ConnectionsListBox->addTopLevelItems(rows);
    ConnectionsListBox->setUpdatesEnabled(true);
    ClientCount->setText(QString::number(engine.ClientCount()));
}

void TMainForm::ShowMatch() {
    MatchPanel->ShowMatch(server_.Engine().Match());
}

void TMainForm::PasswordEditChange(const QString& text) {
    vek::ShowErrorsInBox(this, [&] { server_.Engine().SetPassword(text); });
}

void TMainForm::QuakeServerComboChange(int index) {
    vek::ShowErrorsInBox(
        this, [&] { server_.Engine().SetQuakeServer(QuakeServerCombo->itemText(index)); });
}

void TMainForm::StartMiniMizedCheckboxClick(bool checked) {
    vek::ShowErrorsInBox(this, [&] { server_.Engine().SetStartMinimized(checked); });
}

void TMainForm::ShutdownButtonClick() {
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
    server_.Shutdown();  // viewer port, then sender port
}

bool TMainForm::TrayAvailable() const {
    return vek::TrayAvailableOnDesktop();
}

void TMainForm::ShowAtStart() {
    if (!server_.Engine().StartMiniMized()) {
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
        QTimer::singleShot(0, this, &QWidget::hide);
    }
}

int RunWindow(const RelayOptions& options) {
    vek::UseProgramIcon(vek::ProgramIcon::Relay);
    TMainForm form(options);
    form.ShowAtStart();
    return QApplication::exec();
}
