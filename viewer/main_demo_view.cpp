/*
 * Builds the viewer's fixed-size main window with a Connect tab and a Setup tab, and connects each
 * control to a slot that passes the action to the engine reached through the ViewerClient. Engine
 * calls run inside Guarded, so an error that escapes them is shown in an error box. Client signals
 * update the status label, the Watch again button and the buffer bar, and a one-second timer
 * redraws the match panel and the time line. The constructor builds both pages before its connect
 * calls, because those calls use the widgets the pages create. It also creates the client before
 * StartUp and ShowSettings, because both read the engine.
 */
#include "viewer/main_demo_view.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFont>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTabWidget>
#include <QTimer>
#include <exception>

#include "common/error_box.h"
#include "common/game_combo.h"
#include "common/match_view.h"
#include "common/program_icon.h"
#include "common/widget_helpers.h"
#include "folder_select/FolderSelect.h"
#include "viewer/time_line_view.h"
#include "viewer/viewer_client.h"

namespace {

// Text colour for every label made by BoldNavyLabel, on both pages.
const QColor kNavy(0, 0, 128);

// The font and palette are copied, changed and set back, because a widget's getters only hand out
// read-only values.
QLabel* BoldNavyLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, kNavy);
    label->setPalette(palette);
    return label;
}

// A read-only folder edit in the button-face colour.
QLineEdit* FolderEdit(const QString& name, QWidget* parent) {
    auto* edit = new vek::PathEdit(parent);
    edit->setObjectName(name);
    QPalette palette = edit->palette();
    // The field's background (Base) takes the Button role's colour from the same palette, so the
    // edit looks like part of the button face.
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    edit->setPalette(palette);
    return edit;
}

// The object name lets the button be found by name, for example with findChild.
QPushButton* Button(const QString& name, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    return button;
}

}  // namespace

// CustomizeWindowHint limits the title bar to the hints listed here, so the window gets minimise
// and close buttons but no maximise button.
TDemoViewForm::TDemoViewForm(SettingsStore& settings, vek::FolderPrompt prompt, QWidget* parent,
                             vek::GameRun run, int tickMs)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      prompt_(std::move(prompt)) {
    setObjectName(QStringLiteral("DemoViewForm"));
    setWindowTitle(QStringLiteral("Vek Stream"));
    setWindowIcon(vek::MakeProgramIcon(vek::ProgramIcon::Stream));
    // The base size is 384 by 236; ShowTimeLine raises only the height, and only while the time
    // line is shown.
    setFixedSize(kWidth, kHeight);

    // The tab widget must exist before the two Build calls, because each of them adds its page as
    // a tab.
    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    BuildConnectPage();
    BuildSetupPage();
    ShutdownButton = Button(QStringLiteral("ShutdownButton"), QStringLiteral("&Shutdown"), this);
    // The pages fill the window; the Shutdown button sits below them, right.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    // Stretch 1 gives the tab widget all spare height, so the Shutdown row keeps its natural
    // height.
    layout->addWidget(PageControl1, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(ShutdownButton);
    layout->addLayout(bottom);

    // The client has this window as its Qt parent, but the destructor deletes it explicitly.
    DemoClient = new vek::ViewerClient(settings, this, tickMs);
    DemoClient->SetErrorParent(this);
    DemoClient->SetGameRun(std::move(run));
    connect(DemoClient, &vek::ViewerClient::statusChanged, this, [this](const QString& text) {
        DemoClientPanel->setText(text);
        // Watch again shows only when playback is Closed while the demo file is still open; any
        // other status hides it again.
        WatchAgainButton->setVisible(Engine().PlaybackState() ==
                                         vek::ViewerEngine::Playback::Closed &&
                                     Engine().DemoFileOpen());
    });
    connect(DemoClient, &vek::ViewerClient::progressChanged, this,
            [this](int position, int maximum) {
                // The maximum is set first because QProgressBar ignores a value outside its
                // current range: with an old maximum of 100, the pair (150, 300) would otherwise
                // lose the 150.
                BufferBar->setMaximum(maximum);
                BufferBar->setValue(position);
            });

    // One timer drives both redraws, and Qt calls the two slots in the order they were connected:
    // match first, then time line.
    auto* matchTimer = new QTimer(this);
    connect(matchTimer, &QTimer::timeout, this, &TDemoViewForm::ShowMatch);
    connect(matchTimer, &QTimer::timeout, this, &TDemoViewForm::ShowTimeLine);
    matchTimer->start(1000);

    // Pressing Return in the address field does the same as clicking the connect button.
    connect(DemoIP, &QLineEdit::returnPressed, this, &TDemoViewForm::ServerConnectButtonClick);
    connect(ServerConnectButton, &QPushButton::clicked, this,
            &TDemoViewForm::ServerConnectButtonClick);
    connect(DisconnectButton, &QPushButton::clicked, this, &TDemoViewForm::DisconnectButtonClick);
    connect(WatchAgainButton, &QPushButton::clicked, this, &TDemoViewForm::WatchAgainButtonClick);
    connect(Quake2FolderClick, &QPushButton::clicked, this, &TDemoViewForm::Quake2FolderClickClick);
    connect(Quake3Folder, &QPushButton::clicked, this, &TDemoViewForm::Quake3FolderClick);
    // textChanged also fires on setText, so ShowSettings passes the engine's own mod name back
    // through this slot.
    connect(Quake2ModNameEdit, &QLineEdit::textChanged, this,
            &TDemoViewForm::Quake2ModNameEditChange);
    // activated fires only for a choice the user makes, so setting the combo from ShowSettings
    // does not call back into SetGame.
    connect(Quake2GameCombo, &QComboBox::activated, this, &TDemoViewForm::Quake2GameComboChange);
    connect(Quake3GameCombo, &QComboBox::activated, this, &TDemoViewForm::Quake3GameComboChange);
    connect(ShutdownButton, &QPushButton::clicked, this, &TDemoViewForm::ShutdownButtonClick);
    connect(ReplayButton, &QPushButton::clicked, this, &TDemoViewForm::ReplayButtonClick);
    connect(PreviousFragButton, &QPushButton::clicked, this,
            &TDemoViewForm::PreviousFragButtonClick);
    connect(NextFragButton, &QPushButton::clicked, this, &TDemoViewForm::NextFragButtonClick);
    connect(BackToLiveButton, &QPushButton::clicked, this, &TDemoViewForm::BackToLiveButtonClick);
    connect(TimeLine, &vek::TimeLineView::moveRequested, this, &TDemoViewForm::TimeLineClick);
    // R and L work anywhere in the window while the time line is shown.
    auto* replayKey = new QShortcut(QKeySequence(Qt::Key_R), this);
    connect(replayKey, &QShortcut::activated, this, [this] {
        // Each shortcut calls the same slot as its button, and that slot refreshes the time line
        // itself.
        if (TimeLinePanel->isVisible()) ReplayButtonClick();
    });
    auto* liveKey = new QShortcut(QKeySequence(Qt::Key_L), this);
    connect(liveKey, &QShortcut::activated, this, [this] {
        if (TimeLinePanel->isVisible()) BackToLiveButtonClick();
    });

    // Start-up: the "Connect" page, settings, game folder checks, settings shown.
    PageControl1->setCurrentWidget(ConnectPage);
    // If StartUp throws, its error is shown in a box and the window is still finished; any folder
    // questions during start-up go through AskForFolder.
    Guarded([this] {
        DemoClient->StartUp(
            [this](const QString& file, QString& folder) { return AskForFolder(file, folder); });
    });
    // Runs after StartUp so the Setup fields show the settings that StartUp loaded.
    ShowSettings();
}

TDemoViewForm::~TDemoViewForm() {
    // Window destruction closes a connected socket and frees the packets.
    delete DemoClient;
    // The client is deleted before QWidget's destructor deletes its children; deleting a QObject
    // removes it from its parent, so it is not freed twice.
    DemoClient = nullptr;
}

// Valid only while DemoClient is set, which is from the constructor's client creation until the
// destructor.
vek::ViewerEngine& TDemoViewForm::Engine() {
    return DemoClient->Engine();
}

void TDemoViewForm::WatchAgainButtonClick() {
    Guarded([this] { Engine().WatchAgain(); });
    // The button is hidden even if WatchAgain threw; a later status change can show it again.
    WatchAgainButton->hide();
}

void TDemoViewForm::BuildConnectPage() {
    // The page is created without a parent; addTab reparents it into the tab widget.
    ConnectPage = new QWidget();
    ConnectPage->setObjectName(QStringLiteral("ConnectPage"));
    PageControl1->addTab(ConnectPage, QStringLiteral("Connect"));

    auto* label = new QLabel(QStringLiteral("Demo Server IP :"), ConnectPage);
    DemoIP = new QLineEdit(ConnectPage);
    DemoIP->setObjectName(QStringLiteral("DemoIP"));
    label->setBuddy(DemoIP);
    ServerConnectButton = Button(QStringLiteral("ServerConnectButton"),
                                 QStringLiteral("Connect to Demo Server"), ConnectPage);
    DisconnectButton = Button(QStringLiteral("DisconnectButton"),
                              QStringLiteral("Disconnect from Demo Server"), ConnectPage);
    DemoClientPanel = BoldNavyLabel(QString(), ConnectPage);
    DemoClientPanel->setObjectName(QStringLiteral("DemoClientPanel"));
    DemoClientPanel->setFrameShape(QFrame::NoFrame);
    DemoClientPanel->setAlignment(Qt::AlignCenter);
    // One text line plus 6 px, so the label keeps its row while its text is empty.
    DemoClientPanel->setMinimumHeight(DemoClientPanel->fontMetrics().height() + 6);
    BufferBar = new QProgressBar(ConnectPage);
    BufferBar->setObjectName(QStringLiteral("BufferBar"));
    // The bar keeps this starting maximum until the first progressChanged signal sets the real
    // one.
    BufferBar->setRange(0, vek::ViewerEngine::kBarStartMaximum);
    BufferBar->setValue(0);
    BufferBar->setTextVisible(false);
    // Shown while the game the spectator closed could be started again.
    WatchAgainButton =
        Button(QStringLiteral("WatchAgainButton"), QStringLiteral("Watch again"), ConnectPage);
    WatchAgainButton->hide();

    // The time line and its buttons, shown once the stream has a match the
    // viewer can read (the window grows by their height then).
    TimeLinePanel = new QWidget(ConnectPage);
    TimeLinePanel->setObjectName(QStringLiteral("TimeLinePanel"));
    TimeLine = new vek::TimeLineView(TimeLinePanel);
    TimeLine->setObjectName(QStringLiteral("TimeLine"));
    ReplayButton =
        Button(QStringLiteral("ReplayButton"), QStringLiteral("Replay 10 s"), TimeLinePanel);
    ReplayButton->setToolTip(QStringLiteral("R"));
    PreviousFragButton = Button(QStringLiteral("PreviousFragButton"),
                                QStringLiteral("Previous frag"), TimeLinePanel);
    NextFragButton =
        Button(QStringLiteral("NextFragButton"), QStringLiteral("Next frag"), TimeLinePanel);
    BackToLiveButton =
        Button(QStringLiteral("BackToLiveButton"), QStringLiteral("Back to live"), TimeLinePanel);
    BackToLiveButton->setToolTip(QStringLiteral("L"));
    auto* moves = new QHBoxLayout;
    moves->setSpacing(2);
    for (QPushButton* button :
         {ReplayButton, PreviousFragButton, NextFragButton, BackToLiveButton}) {
        // NoFocus makes a click leave keyboard focus where it was, such as in the address field.
        button->setFocusPolicy(Qt::NoFocus);
        moves->addWidget(button, 1);
    }
    auto* timeLine = new QVBoxLayout(TimeLinePanel);
    timeLine->setContentsMargins(0, 0, 0, 0);
    timeLine->setSpacing(2);
    timeLine->addWidget(TimeLine);
    timeLine->addLayout(moves);
    // The panel starts hidden, which is the state ShowTimeLine compares against before it resizes
    // the window.
    TimeLinePanel->hide();

    // One column: address, the two buttons side by side, status, progress;
    // every row ends at the same right edge.
    auto* address = new QHBoxLayout;
    address->addWidget(label);
    address->addWidget(DemoIP, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ServerConnectButton, 1);
    buttons->addWidget(DisconnectButton, 1);
    auto* page = new QVBoxLayout(ConnectPage);
    page->setContentsMargins(8, 8, 8, 8);
    page->addLayout(address);
    page->addLayout(buttons);
    page->addWidget(DemoClientPanel);
    page->addWidget(TimeLinePanel);
    page->addWidget(BufferBar);
    page->addWidget(WatchAgainButton, 0, Qt::AlignHCenter);
    // What the stream shows, once frames arrive: map, game type, time,
    // scores and players. Its place stays while it is hidden.
    MatchPanel = new vek::MatchView(ConnectPage, vek::MatchPlayers::Line);
    MatchPanel->setObjectName(QStringLiteral("MatchPanel"));
    QSizePolicy policy = MatchPanel->sizePolicy();
    // Keeping the panel's space while it is hidden stops the rows above it from moving when it
    // appears.
    policy.setRetainSizeWhenHidden(true);
    MatchPanel->setSizePolicy(policy);
    page->addWidget(MatchPanel, 1);
}

void TDemoViewForm::BuildSetupPage() {
    SetupPage = new QWidget();
    SetupPage->setObjectName(QStringLiteral("SetupPage"));
    PageControl1->addTab(SetupPage, QStringLiteral("Setup"));

    auto* quake2Label = BoldNavyLabel(QStringLiteral("Quake2 Directory"), SetupPage);
    Quake2FolderEdit = FolderEdit(QStringLiteral("Quake2FolderEdit"), SetupPage);
    Quake2FolderClick =
        Button(QStringLiteral("Quake2FolderClick"), QStringLiteral("&Browse"), SetupPage);

    auto* modLabel = BoldNavyLabel(QStringLiteral("Q2 Mod"), SetupPage);
    Quake2ModNameEdit = new QLineEdit(SetupPage);
    Quake2ModNameEdit->setObjectName(QStringLiteral("Quake2ModNameEdit"));
    Quake2ModNameEdit->setFixedWidth(140);
    auto* quake2GameLabel = BoldNavyLabel(QStringLiteral("Q2 Game"), SetupPage);
    // The letter '2' or '3' is the same key this window passes to the engine's SetGame and Game.
    Quake2GameCombo = vek::NewGameCombo('2', QStringLiteral("Quake2GameCombo"), SetupPage);

    auto* quake3Label = BoldNavyLabel(QStringLiteral("Quake3 Directory"), SetupPage);
    Quake3FolderEdit = FolderEdit(QStringLiteral("Quake3FolderEdit"), SetupPage);
    Quake3FolderEdit->setToolTip(
        QStringLiteral("The location of your quake3 directory eg c:\\quake3"));
    Quake3Folder = Button(QStringLiteral("Quake3Folder"), QStringLiteral("&Browse"), SetupPage);

    auto* quake3GameLabel = BoldNavyLabel(QStringLiteral("Q3 Game"), SetupPage);
    Quake3GameCombo = vek::NewGameCombo('3', QStringLiteral("Quake3GameCombo"), SetupPage);

    // Labels above their fields; folder fields with their Browse buttons at
    // the right edge, which the game lists share.
    auto* grid = new QGridLayout(SetupPage);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setVerticalSpacing(2);
    // The grid has three columns: the folder fields span columns 0 and 1, the Browse buttons sit
    // in column 2, and the game lists span columns 1 and 2.
    grid->addWidget(quake2Label, 0, 0, 1, 3);
    grid->addWidget(Quake2FolderEdit, 1, 0, 1, 2);
    grid->addWidget(Quake2FolderClick, 1, 2);
    grid->addWidget(modLabel, 2, 0);
    grid->addWidget(quake2GameLabel, 2, 1, 1, 2);
    grid->addWidget(Quake2ModNameEdit, 3, 0);
    grid->addWidget(Quake2GameCombo, 3, 1, 1, 2);
    grid->addWidget(quake3Label, 4, 0, 1, 3);
    grid->addWidget(Quake3FolderEdit, 5, 0, 1, 2);
    grid->addWidget(Quake3Folder, 5, 2);
    grid->addWidget(quake3GameLabel, 6, 0);
    grid->addWidget(Quake3GameCombo, 6, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    // The empty stretching row 7 pushes all fields to the top of the page.
    grid->setRowStretch(7, 1);
}

template <typename Handler>
void TDemoViewForm::Guarded(Handler&& handler) {
    vek::ShowErrorsInBox(this, handler);
}

// An injected prompt, when one is set, replaces the dialog entirely. The dialog opens at the
// current folder, and folder changes only if the user accepts; on cancel it stays as it was and
// the result is false.
bool TDemoViewForm::AskForFolder(const QString& requiredFile, QString& folder) {
    if (prompt_) return prompt_(requiredFile, folder);
    TFolderSelectForm dialog(this);
    dialog.SelectedFolder = folder;
    dialog.RequiredFile = requiredFile;
    if (dialog.exec() != QDialog::Accepted) return false;
    folder = dialog.SelectedFolder;
    return true;
}

void TDemoViewForm::ConnectTo(const QString& address) {
    // Surrounding whitespace is dropped before the address is shown and used.
    DemoIP->setText(address.trimmed());
    ServerConnectButtonClick();
}

void TDemoViewForm::ServerConnectButtonClick() {
    // The engine gets whatever the address field holds at the moment of the call.
    Guarded([this] { Engine().Connect(DemoIP->text()); });
}

void TDemoViewForm::DisconnectButtonClick() {
    Guarded([this] { Engine().Disconnect(); });
}

void TDemoViewForm::Quake2FolderClickClick() {
    Guarded([this] {
        Engine().ChooseGameFolder('2', [this](const QString& file, QString& folder) {
            return AskForFolder(file, folder);
        });
    });
    // ShowSettings runs even when the choice failed or was cancelled, so the field always shows
    // the folder the engine actually holds.
    ShowSettings();
}

void TDemoViewForm::Quake3FolderClick() {
    Guarded([this] {
        Engine().ChooseGameFolder('3', [this](const QString& file, QString& folder) {
            return AskForFolder(file, folder);
        });
    });
    ShowSettings();
}

void TDemoViewForm::Quake2ModNameEditChange(const QString& text) {
    // text is captured by reference because Guarded runs the lambda before this slot returns.
    Guarded([this, &text] { Engine().SetQuake2ModName(text); });
}

void TDemoViewForm::Quake2GameComboChange(int position) {
    // GameAt turns the list position into a game; ShowSettings then shows the choice the engine
    // kept.
    Guarded([this, position] { Engine().SetGame('2', vek::GameAt(Quake2GameCombo, position)); });
    ShowSettings();
}

void TDemoViewForm::Quake3GameComboChange(int position) {
    Guarded([this, position] { Engine().SetGame('3', vek::GameAt(Quake3GameCombo, position)); });
    ShowSettings();
}

void TDemoViewForm::ShutdownButtonClick() {
    // Closing the window is the whole shutdown; the destructor then releases the client.
    close();
}

void TDemoViewForm::ShowSettings() {
    const vek::ViewerEngine& engine = Engine();
    Quake2ModNameEdit->setText(engine.Quake2ModName());
    Quake2FolderEdit->setText(engine.Quake2Dir());
    Quake3FolderEdit->setText(engine.Quake3Dir());
    vek::ShowChosenGame(Quake2GameCombo, engine.Game('2'));
    vek::ShowChosenGame(Quake3GameCombo, engine.Game('3'));
}

void TDemoViewForm::ShowMatch() {
    // The view receives the engine's current match each second, whether or not frames have
    // arrived.
    MatchPanel->ShowMatch(Engine().Match());
}

void TDemoViewForm::ReplayButtonClick() {
    Guarded([this] { Engine().ReplayLast(); });
    // Refreshing right after the move updates the marker without waiting up to a second for the
    // timer.
    ShowTimeLine();
}

void TDemoViewForm::PreviousFragButtonClick() {
    Guarded([this] { Engine().PreviousFrag(); });
    ShowTimeLine();
}

void TDemoViewForm::NextFragButtonClick() {
    Guarded([this] { Engine().NextFrag(); });
    ShowTimeLine();
}

void TDemoViewForm::BackToLiveButtonClick() {
    Guarded([this] { Engine().BackToLive(); });
    ShowTimeLine();
}

void TDemoViewForm::TimeLineClick(int64_t matchMs) {
    Guarded([this, matchMs] { Engine().MoveTo(matchMs); });
    ShowTimeLine();
}

void TDemoViewForm::ShowTimeLine() {
    const vek::ViewerEngine& engine = Engine();
    const vek::SpectatorTimeLine* line = engine.TimeLine();
    // The time line is shown only with an open demo file, a time line that exists and is readable,
    // and a known first time.
    const bool shown = engine.DemoFileOpen() && line && line->Readable() && line->FirstTime();
    if (shown) {
        TimeLine->Show(line->LengthMs(), line->Frags(), engine.ShownMatchTime());
        // With no frags recorded, both frag buttons are disabled.
        PreviousFragButton->setEnabled(!line->Frags().empty());
        NextFragButton->setEnabled(!line->Frags().empty());
    }
    // The window is resized only when the panel's visibility actually changes.
    if (shown == TimeLinePanel->isVisible()) return;
    // The window grows by the panel's height while it is shown.
    const int extra = TimeLinePanel->sizeHint().height() + layout()->spacing();
    TimeLinePanel->setVisible(shown);
    setFixedSize(kWidth, kHeight + (shown ? extra : 0));
}

void TDemoViewForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // centred_ limits centring to the first show, so showing the window again keeps wherever the
    // user moved it.
    if (!centred_) {
        centred_ = true;
        if (QScreen* screen = this->screen()) {
            // This puts the window's centre on the screen's free area: for an area of 1920 by 1040
            // at 0,0, the window's top left goes to (768, 402).
            move(screen->availableGeometry().center() - rect().center());
        }
    }
    // Focus returns to the address field each time the window is shown.
    DemoIP->setFocus();
}
