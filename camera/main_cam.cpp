/*
 * Builds the camera window and owns the pieces behind it: the settings store, the file access, the
 * set-up host, the game set-up and the relay client. The constructor creates them in dependency
 * order, builds the controls and then runs the start sequence, whose result decides whether the
 * window opens or only the tray icon stays. Each control slot passes its edit to the game set-up
 * or the engine through the client's Guard, so errors appear in an error box parented to this
 * window. After folder and game changes ShowSettings redraws the Setup page from settings_.
 * Closing the window quits the application.
 */
#include "camera/main_cam.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "common/error_box.h"
#include "common/game_combo.h"
#include "common/program_icon.h"
#include "common/settings_keys.h"
#include "common/settings_store.h"
#include "common/tick_setting.h"
#include "common/tray_icon.h"
#include "common/widget_helpers.h"
#include "folder_select/FolderSelect.h"

namespace {

// The real folder dialog and Yes/No box, owned by the camera window.
class DialogHost : public vek::CamSetupHost {
public:
    explicit DialogHost(QWidget* owner) : owner_(owner) {}

    // Cancel leaves the folder reference untouched; Ok writes the folder chosen in the dialog back
    // through it.
    vek::FolderAnswer ChooseGameFolder(const QString& programName, QString& folder) override {
        TFolderSelectForm dialog(owner_);
        dialog.SelectedFolder = folder;
        dialog.RequiredFile = programName;
        if (dialog.exec() != QDialog::Accepted) return vek::FolderAnswer::Cancel;
        folder = dialog.SelectedFolder;
        return vek::FolderAnswer::Ok;
    }

    bool Confirm(const QString& question) override { return vek::AskYesNo(owner_, question); }

private:
    QWidget* owner_;
};

// Sets the object name and returns the same pointer, so a widget can be created, named and stored
// in one expression.
template <typename T>
T* Named(T* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

}  // namespace

// Members are initialised in declaration order: store_ comes before files_, which takes *store_.
// setup_ and client_ are built in the body, once host_ is known. The settings listener is
// installed before MainFormCreate, so changes made during the start sequence already reach the
// engine.
TCamForm::TCamForm(vek::CamSetupHost* host, QWidget* parent, vek::GameRun run, int tickMs)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      store_(std::make_unique<SettingsStore>(vek::settings_keys::kConfigSection)),
      files_(std::make_unique<vek::QtCamIo>(*store_, std::move(run))) {
    setObjectName(QStringLiteral("CamForm"));
    if (!host) {
        // With no host given, the window owns a DialogHost that shows the real dialogs over
        // itself.
        ownHost_ = std::make_unique<DialogHost>(this);
        host = ownHost_.get();
    }
    host_ = host;
    setup_ = std::make_unique<vek::CamGameSetup>(settings_, *files_, *host_);
    // client_ gets this window as its Qt parent but is deleted explicitly in the destructor.
    client_ = new vek::CamRelayClient(settings_, *files_, vek::ChosenTickMs(tickMs, *store_), this);
    client_->SetErrorParent(this);
    setup_->SetSettingsListener([this](const vek::CamSettings& settings) {
        client_->Engine().OnSettingsChanged(settings);
    });
    BuildControls();
    MainFormCreate();
}

TCamForm::~TCamForm() {
    // The mod field may lose focus while the window goes away.
    Quake2ModNameEdit->removeEventFilter(this);
    // The game set-up tells the relay client of changes: no more once it is gone.
    setup_->SetSettingsListener({});
    // Deleted here, inside the body, so the client goes before setup_, files_ and store_, which
    // the member destructors free only after the body ends.
    delete client_;
}

void TCamForm::BuildControls() {
    setWindowTitle(QStringLiteral("Vek Cam"));
    // The window cannot be resized; the layouts below fit into 384 by 272.
    setFixedSize(384, 272);

    PageControl1 = Named(new QTabWidget(this), "PageControl1");

    // The page captioned "Connect".
    ConnectPage = Named(new QWidget, "ConnectPage");
    auto* connectGrid = new QGridLayout(ConnectPage);
    auto* ipLabel = new QLabel(QStringLiteral("Demo Server IP:"), ConnectPage);
    RelayIP = Named(new QLineEdit(ConnectPage), "RelayIP");
    ipLabel->setBuddy(RelayIP);
    auto* passwordLabel = new QLabel(QStringLiteral("Password"), ConnectPage);
    RelayPassword = Named(new QLineEdit(ConnectPage), "RelayPassword");
    vek::MaskPassword(RelayPassword);
    passwordLabel->setBuddy(RelayPassword);
    RelayConnectButton =
        Named(new QPushButton(QStringLiteral("Connect to Relay Server"), ConnectPage),
              "RelayConnectButton");
    RelayDisconnectButton =
        Named(new QPushButton(QStringLiteral("Disconnect from Relay Server"), ConnectPage),
              "RelayDisconnectButton");
    ServerStatusPanel = Named(new QLabel(ConnectPage), "ServerStatusPanel");
    ServerStatusPanel->setFrameShape(QFrame::NoFrame);
    ServerStatusPanel->setAlignment(Qt::AlignCenter);
    QFont bold = ServerStatusPanel->font();
    bold.setBold(true);
    ServerStatusPanel->setFont(bold);
    QPalette navy = ServerStatusPanel->palette();
    navy.setColor(QPalette::WindowText, QColor(0, 0, 128));
    ServerStatusPanel->setPalette(navy);
    connectGrid->addWidget(ipLabel, 0, 0);
    connectGrid->addWidget(RelayIP, 0, 1);
    connectGrid->addWidget(passwordLabel, 1, 0);
    connectGrid->addWidget(RelayPassword, 1, 1);
    connectGrid->addWidget(RelayConnectButton, 2, 0, 1, 2);
    connectGrid->addWidget(RelayDisconnectButton, 3, 0, 1, 2);
    connectGrid->addWidget(ServerStatusPanel, 4, 0, 1, 2);
    // The empty stretching row keeps the connect controls at the top of the page.
    connectGrid->setRowStretch(5, 1);
    PageControl1->addTab(ConnectPage, QStringLiteral("Connect"));

    // The page captioned "Setup".
    SetupPage = Named(new QWidget, "SetupPage");
    auto* setupGrid = new QGridLayout(SetupPage);
    Quake2FolderEdit = Named(new vek::PathEdit(SetupPage), "Quake2FolderEdit");
    Quake2FolderClick =
        Named(new QPushButton(QStringLiteral("&Browse"), SetupPage), "Quake2FolderClick");
    Quake2ModNameEdit = Named(new QLineEdit(SetupPage), "Quake2ModNameEdit");
    // One combo lists the games for '2', the other those for '3'; what they hold comes from
    // NewGameCombo.
    Quake2GameCombo = vek::NewGameCombo('2', QStringLiteral("Quake2GameCombo"), SetupPage);
    Quake3GameCombo = vek::NewGameCombo('3', QStringLiteral("Quake3GameCombo"), SetupPage);
    Quake3FolderEdit = Named(new vek::PathEdit(SetupPage), "Quake3FolderEdit");
    Quake3FolderEdit->setToolTip(
        QStringLiteral("The location of your quake3 directory eg c:\\quake3"));
    Quake3Folder = Named(new QPushButton(QStringLiteral("&Browse"), SetupPage), "Quake3Folder");
    RecordDemoCombo = Named(new QComboBox(SetupPage), "RecordDemoCombo");
    RecordDemoCombo->setEditable(false);
    vek::LimitPopupRows(RecordDemoCombo, 20);
    RecordDemoCombo->setToolTip(
        QStringLiteral("Pick a key that you press when you want to record a demo"));
    BytesPerSecondSpin = Named(new QSpinBox(SetupPage), "BytesPerSecondSpin");
    BytesPerSecondSpin->setRange(vek::kMinBytesPerSecond, vek::kMaxBytesPerSecond);
    // The start value 3000 is replaced by the stored one when ShowSettings runs.
    BytesPerSecondSpin->setValue(3000);
    setupGrid->addWidget(new QLabel(QStringLiteral("Quake2 Directory"), SetupPage), 0, 0);
    setupGrid->addWidget(Quake2FolderEdit, 0, 1);
    setupGrid->addWidget(Quake2FolderClick, 0, 2);
    setupGrid->addWidget(new QLabel(QStringLiteral("Q2 Mod"), SetupPage), 1, 0);
    auto* quake2Row = new QHBoxLayout;
    quake2Row->addWidget(Quake2ModNameEdit, 1);
    quake2Row->addWidget(Quake2GameCombo, 2);
    setupGrid->addLayout(quake2Row, 1, 1, 1, 2);
    setupGrid->addWidget(new QLabel(QStringLiteral("Quake3 Directory"), SetupPage), 2, 0);
    setupGrid->addWidget(Quake3FolderEdit, 2, 1);
    setupGrid->addWidget(Quake3Folder, 2, 2);
    setupGrid->addWidget(new QLabel(QStringLiteral("Q3 Game"), SetupPage), 3, 0);
    setupGrid->addWidget(Quake3GameCombo, 3, 1, 1, 2);
    setupGrid->addWidget(new QLabel(QStringLiteral("Start Camera Key :"), SetupPage), 4, 0);
    setupGrid->addWidget(RecordDemoCombo, 4, 1);
    setupGrid->addWidget(new QLabel(QStringLiteral("Max Packet Size :"), SetupPage), 5, 0);
    setupGrid->addWidget(BytesPerSecondSpin, 5, 1);
    setupGrid->setVerticalSpacing(2);
    setupGrid->setRowStretch(6, 1);
    PageControl1->addTab(SetupPage, QStringLiteral("Setup"));

    StartMiniMizedCheckbox =
        Named(new QCheckBox(QStringLiteral("Start minimized"), this), "StartMiniMizedCheckbox");
    ShutdownButton = Named(new QPushButton(QStringLiteral("&Shutdown"), this), "ShutdownButton");
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(StartMiniMizedCheckbox);
    bottom->addStretch(1);
    bottom->addWidget(ShutdownButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PageControl1, 1);
    layout->addLayout(bottom);

    // The tray icon, without a tooltip, with its one-item menu.
    const vek::TrayIcon tray = vek::MakeTrayIcon(
        this, vek::ProgramIcon::Camera, QStringLiteral("VekCam"), QString(),
        [this] { ShutdownButtonClick(); }, [this] { CoolTrayIconDblClick(); });
    CoolTrayIcon = tray.icon;
    PopupMenu1 = tray.menu;

    connect(RelayConnectButton, &QPushButton::clicked, this, &TCamForm::RelayConnectButtonClick);
    connect(RelayDisconnectButton, &QPushButton::clicked, this,
            &TCamForm::RelayDisconnectButtonClick);
    // Enter in the address moves on to the password; Enter there connects.
    connect(RelayIP, &QLineEdit::returnPressed, RelayPassword,
            [this] { RelayPassword->setFocus(Qt::TabFocusReason); });
    connect(RelayPassword, &QLineEdit::returnPressed, RelayConnectButton, &QPushButton::click);
    connect(client_, &vek::CamRelayClient::statusChanged, ServerStatusPanel, &QLabel::setText);
    connect(Quake2FolderClick, &QPushButton::clicked, this, &TCamForm::Quake2FolderClickClick);
    connect(Quake3Folder, &QPushButton::clicked, this, &TCamForm::Quake3FolderClick);
    connect(Quake2ModNameEdit, &QLineEdit::textChanged, this, &TCamForm::Quake2ModNameEditChange);
    // The filter catches the field's FocusOut, which runs Quake2ModNameEditExit.
    Quake2ModNameEdit->installEventFilter(this);
    // activated: only a pick by the user, not a position set by the program.
    connect(RecordDemoCombo, &QComboBox::activated, this, &TCamForm::RecordDemoComboChange);
    // valueChanged fires for values set by the program too, so ShowSettings' setValue also stores
    // the value through this slot.
    connect(BytesPerSecondSpin, &QSpinBox::valueChanged, this, &TCamForm::BytesPerSecondSpinChange);
    connect(Quake2GameCombo, &QComboBox::activated, this, &TCamForm::Quake2GameComboChange);
    connect(Quake3GameCombo, &QComboBox::activated, this, &TCamForm::Quake3GameComboChange);
    connect(StartMiniMizedCheckbox, &QCheckBox::toggled, this,
            &TCamForm::StartMiniMizedCheckboxClick);
    connect(ShutdownButton, &QPushButton::clicked, this, &TCamForm::ShutdownButtonClick);
}

void TCamForm::MainFormCreate() {
    PageControl1->setCurrentWidget(ConnectPage);
    RecordDemoCombo->addItem(QStringLiteral("UNASSIGNED"));
    // Position 0 is UNASSIGNED, so key number k sits at position k + 1.
    for (const char* name : vek::KeyNames) RecordDemoCombo->addItem(QString::fromLatin1(name));
    bool started = false;
    // started turns true only when Start returns; when Start throws, Guard shows the error and
    // started stays false.
    client_->Guard([this, &started] {
        setup_->Start(files_->StoredSettings());
        started = true;
    });
    // A failed start makes StartsHidden false, so the window opens to show what went wrong.
    startFailed_ = !started;
    // The settings are shown even when a game file could not be written, so
    // the Setup page never shows values other than the stored ones.
    ShowSettings();
    // changeEvent hides a minimized window only while this icon is visible, so without a tray
    // minimizing keeps an ordinary minimized window.
    if (TrayAvailable()) CoolTrayIcon->show();

    // Centred on the screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Moves the window so its centre lands on the centre of the screen's free area.
        move(screen->availableGeometry().center() - rect().center());
    }
}

void TCamForm::ShowSettings() {
    // Key -1 selects UNASSIGNED; key 0 selects position 1.
    RecordDemoCombo->setCurrentIndex(settings_.RecordDemoKey + 1);
    // setText fires textChanged when the text differs, which stores the same mod name again and
    // re-derives the game paths.
    Quake2ModNameEdit->setText(settings_.Quake2ModName);
    Quake2FolderEdit->setText(settings_.Quake2Dir);
    Quake3FolderEdit->setText(settings_.Quake3Dir);
    vek::ShowChosenGame(Quake2GameCombo, setup_->Game('2'));
    vek::ShowChosenGame(Quake3GameCombo, setup_->Game('3'));
    StartMiniMizedCheckbox->setChecked(settings_.StartMiniMized);
    // Out of 0..10000 the spin edit shows the nearest end and stores it.
    BytesPerSecondSpin->setValue(settings_.BytesPerSecond);
    // If the spin edit already showed the clamped end, setValue changes nothing and fires no
    // signal, so the clamped value is stored here. For example, a stored 20000 while the spin
    // shows 10000 would otherwise never be written back.
    if (BytesPerSecondSpin->value() != settings_.BytesPerSecond) {
        BytesPerSecondSpinChange(BytesPerSecondSpin->value());
    }
}

void TCamForm::SetRelayAddress(const QString& address) {
    RelayIP->setText(address);
}

void TCamForm::SetRelayPort(quint16 port) {
    // The port goes straight to the engine; there is no control for it on either page.
    Engine().SetRelayPort(port);
}

bool TCamForm::TrayAvailable() const {
    return vek::TrayAvailableOnDesktop();
}

void TCamForm::ShowAtStart() {
    // Minimized to the tray only where there is a tray to come back from.
    if (StartsHidden() && TrayAvailable()) return;
    show();
}

void TCamForm::RelayConnectButtonClick() {
    const QString address = RelayIP->text();
    // The password field's text is passed on as UTF-8 bytes.
    const QByteArray password = RelayPassword->text().toUtf8();
    client_->Guard([&] { Engine().Connect(address, password); });
}

void TCamForm::RelayDisconnectButtonClick() {
    client_->Guard([this] { Engine().Disconnect(); });
}

void TCamForm::Quake2FolderClickClick() {
    client_->Guard([this] { setup_->ChooseQuake2Folder(); });
    // Redrawn even after an error or a cancelled dialog, so the field shows the folder the set-up
    // holds.
    ShowSettings();
}

void TCamForm::Quake3FolderClick() {
    client_->Guard([this] { setup_->ChooseQuake3Folder(); });
    ShowSettings();
}

// Runs on every keystroke: the name is stored and the paths re-derived each time, while the folder
// set-up waits for the field to lose focus.
void TCamForm::Quake2ModNameEditChange(const QString& text) {
    client_->Guard([&] {
        setup_->SetQuake2ModName(text);
        Engine().DeriveGamePaths();
    });
}

void TCamForm::Quake2ModNameEditExit() {
    client_->Guard([this] { setup_->SetUpQuake2ModFolder(); });
}

void TCamForm::RecordDemoComboChange(int position) {
    // Turns the combo position back into a key number, for example UNASSIGNED at 0 into -1.
    client_->Guard([&] { setup_->SetRecordDemoKey(position - 1); });
}

void TCamForm::BytesPerSecondSpinChange(int value) {
    client_->Guard([&] { setup_->SetBytesPerSecond(value); });
}

void TCamForm::Quake2GameComboChange(int position) {
    // The name is read before Guard; ShowSettings afterwards puts the combo back on the set-up's
    // game if SetGame failed.
    const QString name = vek::GameAt(Quake2GameCombo, position);
    client_->Guard([&] { setup_->SetGame('2', name); });
    ShowSettings();
}

void TCamForm::Quake3GameComboChange(int position) {
    const QString name = vek::GameAt(Quake3GameCombo, position);
    client_->Guard([&] { setup_->SetGame('3', name); });
    ShowSettings();
}

void TCamForm::StartMiniMizedCheckboxClick(bool checked) {
    client_->Guard([&] { setup_->SetStartMinimized(checked); });
}

void TCamForm::CoolTrayIconDblClick() {
    // showNormal undoes both the minimized state and the hide done in changeEvent.
    showNormal();
    raise();
    activateWindow();
}

void TCamForm::ShutdownButtonClick() {
    // Goes through closeEvent, which ends the program.
    close();
}

void TCamForm::FormShow() {
    // With the "Setup" page in front the address field is hidden and cannot
    // take the focus; it is left alone then.
    if (PageControl1->currentWidget() == ConnectPage && RelayIP->isEnabled()) RelayIP->setFocus();
}

void TCamForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormShow();
}

void TCamForm::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Minimizing leaves only the tray icon, where there is a tray.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && CoolTrayIcon->isVisible()) {
        // The hide runs once control returns to the event loop, after the state change has been
        // handled.
        QTimer::singleShot(0, this, &QWidget::hide);
    }
}

void TCamForm::closeEvent(QCloseEvent* event) {
    // Closing the window ends the program, also while a hidden window (the
    // Game Review window) exists; an open relay connection closes with it.
    CoolTrayIcon->hide();
    event->accept();
    QCoreApplication::quit();
}

bool TCamForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Quake2ModNameEdit && event->type() == QEvent::FocusOut) {
        // Leaving the field for another control; not the window losing the
        // focus to a dialog or another program.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // ActiveWindowFocusReason and PopupFocusReason mean the window or a popup took the focus;
        // only other reasons count as leaving the field.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            Quake2ModNameEditExit();
        }
    }
    // Never consumes the event, so the line edit still receives its own FocusOut.
    return QWidget::eventFilter(watched, event);
}
