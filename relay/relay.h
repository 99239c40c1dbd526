#pragma once

#include <QWidget>
#include <memory>

#include "relay/relay_options.h"
#include "relay/relay_server.h"

class QCheckBox;
class RelayHttpServer;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class QTreeWidget;

namespace vek {
class MatchView;
}

// The relay's main window "Vek Relay": settings and status, the connected
// viewers, the log. It shows the engine's state and turns edits and clicks
// into engine calls; the relay itself runs in RelayServer.
class TMainForm : public QWidget {
    Q_OBJECT
public:
    // Builds the window and starts the relay (FormCreate): settings, both
    // ports, the pump. A port that cannot be opened shows the error box.
    explicit TMainForm(const RelayOptions& options, QWidget* parent = nullptr);
    ~TMainForm() override;

    RelayServer& Server() { return server_; }
    // The HTTP port; null when the relay did not start.
    RelayHttpServer* Http() { return http_.get(); }
    // Whether the start-up opened both ports.
    bool Started() const { return started_; }
    // Shows the window at start, unless it starts minimized to the tray.
    void ShowAtStart();

    void ShowSettings();
    void RefreshUserList();
    // Shows the match the current demo shows on the first page (done once a
    // second).
    void ShowMatch();

protected:
    void changeEvent(QEvent* event) override;

private:
    void BuildControls();
    void PasswordEditChange(const QString& text);
    void QuakeServerComboChange(int index);
    void StartMiniMizedCheckboxClick(bool checked);
    void ShutdownButtonClick();
    void CoolTrayIconDblClick();
    void FormDestroy();
    bool TrayAvailable() const;

    RelayServer server_;
    std::unique_ptr<RelayHttpServer> http_;
    bool started_ = false;
    bool destroyed_ = false;

    QTabWidget* pages_ = nullptr;
    QWidget* TabSheet9 = nullptr;
    QWidget* UsersSheet = nullptr;
    QWidget* LoggingSheet = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QComboBox* QuakeServerCombo = nullptr;
    QLabel* ServerStatusPanel = nullptr;
    vek::MatchView* MatchPanel = nullptr;
    // "Delayed by S s" while the relay shows the match with a delay.
    QLabel* DelayLabel = nullptr;
    QLabel* PacketsAvailableLabel = nullptr;
    QLabel* ClientCount = nullptr;
    QTreeWidget* ConnectionsListBox = nullptr;
    QPlainTextEdit* LogMemo = nullptr;
    QCheckBox* StartMiniMizedCheckbox = nullptr;
    QPushButton* ShutdownButton = nullptr;
    QSystemTrayIcon* CoolTrayIcon = nullptr;
    QMenu* PopupMenu1 = nullptr;
};

// Runs the relay with its window until it is shut down. Needs a QApplication.
int RunWindow(const RelayOptions& options);
