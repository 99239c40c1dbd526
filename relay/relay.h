#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "relay/relay_options.h"
#include "relay/relay_server.h"
#include "relay/relay_streams.h"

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
// into engine calls; the relay itself runs in RelayServer. A relay with
// streams configured has one line per stream (name, state, viewers, map)
// above the pages, which show the stream chosen there; the log shows every
// stream's lines, each marked with its stream's name.
class TMainForm : public QWidget {
    Q_OBJECT
public:
    // Builds the window and starts the relay (FormCreate): settings, both
    // ports, the pump. A port that cannot be opened shows the error box.
    // streams: the configured streams (none: the one stream "main").
    explicit TMainForm(const RelayOptions& options,
                       const std::vector<RelayStreamSpec>& streams = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    // The stream the pages show.
    RelayServer& Server() { return streams_.Server(current_); }
    RelayStreams& Streams() { return streams_; }
    // Shows stream index on the pages.
    void ChooseStream(int index);
    // Rewrites the stream list's lines (done once a second).
    void RefreshStreamList();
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

    RelayStreams streams_;
    int current_ = 0;
    std::unique_ptr<RelayHttpServer> http_;
    bool started_ = false;
    bool destroyed_ = false;

    QTabWidget* pages_ = nullptr;
    // The streams, one line each; only with streams configured.
    QTreeWidget* StreamList = nullptr;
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
int RunWindow(const RelayOptions& options, const std::vector<RelayStreamSpec>& streams);
