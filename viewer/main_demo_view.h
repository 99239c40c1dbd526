#pragma once

#include <QString>
#include <QWidget>

#include "common/game_lookup.h"
#include "viewer/viewer_engine.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class SettingsStore;

namespace vek {
class MatchView;
class TimeLineView;
class ViewerClient;
}  // namespace vek

// The viewer's main window, "Vek Stream": the "Connect" page (relay address,
// connect and disconnect, status panel, buffering bar), the "Setup" page
// (game folders and the Quake 2 mod) and the Shutdown button. It shows the
// engine's state; its slots, named after the controls, pass clicks and edits
// on to the engine.
class TDemoViewForm : public QWidget {
    Q_OBJECT
public:
    // Runs the start-up (settings, game folder checks). prompt asks for a
    // game folder; without one the folder dialog is shown. run: this run's
    // --game / --game-program, and where programs are looked for. tickMs:
    // this run's --tick-ms; 0 takes the setting TickMs.
    explicit TDemoViewForm(SettingsStore& settings, vek::FolderPrompt prompt = {},
                           QWidget* parent = nullptr, vek::GameRun run = {}, int tickMs = 0);
    ~TDemoViewForm() override;

    vek::ViewerEngine& Engine();
    // Puts address into the address field and connects to it, as a click on
    // the connect button does (an address given on the command line).
    void ConnectTo(const QString& address);

public slots:
    void ServerConnectButtonClick();
    void DisconnectButtonClick();
    // The game the spectator closed, started again at the stream's newest point.
    void WatchAgainButtonClick();
    void Quake2FolderClickClick();
    void Quake3FolderClick();
    void Quake2ModNameEditChange(const QString& text);
    void Quake2GameComboChange(int position);
    void Quake3GameComboChange(int position);
    void ShutdownButtonClick();
    // The spectator's time line: moves of the game along the match.
    void ReplayButtonClick();
    void PreviousFragButtonClick();
    void NextFragButtonClick();
    void BackToLiveButtonClick();
    void TimeLineClick(int64_t matchMs);

public:
    void ShowSettings();
    // Shows the match the stream shows on the Connect page (done once a
    // second).
    void ShowMatch();
    // Shows the time line (once a second, and after each move): the match,
    // its frags and the point shown, once the stream has a readable match.
    void ShowTimeLine();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BuildConnectPage();
    void BuildSetupPage();
    // Runs a handler; an error that escapes it is shown in the error box.
    template <typename Handler>
    void Guarded(Handler&& handler);
    bool AskForFolder(const QString& requiredFile, QString& folder);

    static constexpr int kWidth = 384;
    static constexpr int kHeight = 236;
    QTabWidget* PageControl1;
    QWidget* ConnectPage;  // the page captioned "Connect"
    QWidget* SetupPage;    // the page captioned "Setup"
    QLineEdit* DemoIP;
    QPushButton* ServerConnectButton;
    QPushButton* DisconnectButton;
    QPushButton* WatchAgainButton;
    QLabel* DemoClientPanel;
    QProgressBar* BufferBar;
    vek::MatchView* MatchPanel;
    QWidget* TimeLinePanel;  // the time line and its buttons
    vek::TimeLineView* TimeLine;
    QPushButton* ReplayButton;
    QPushButton* PreviousFragButton;
    QPushButton* NextFragButton;
    QPushButton* BackToLiveButton;
    QLineEdit* Quake2FolderEdit;
    QPushButton* Quake2FolderClick;
    QLineEdit* Quake2ModNameEdit;
    QLineEdit* Quake3FolderEdit;
    QPushButton* Quake3Folder;
    QComboBox* Quake2GameCombo;
    QComboBox* Quake3GameCombo;
    QPushButton* ShutdownButton;
    vek::ViewerClient* DemoClient;
    vek::FolderPrompt prompt_;
    bool centred_ = false;
};
