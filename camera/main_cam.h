#pragma once

#include <QWidget>
#include <memory>

#include "camera/cam_files.h"
#include "camera/cam_settings.h"
#include "camera/game_setup.h"
#include "camera/relay_client.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSpinBox;
class QSystemTrayIcon;
class QTabWidget;
class SettingsStore;

// The camera window "Vek Cam": the "Connect" page (relay address, password,
// connect and disconnect, status line) and the "Setup" page (game folders,
// Quake 2 mod, record key, Max Packet Size), the start-minimized check box,
// the Shutdown button and the tray icon. Creating it runs the start sequence:
// settings, game folders, autoexec lines and binding files. Its slots, named
// after the controls, pass clicks and edits on to the engine.
class TCamForm : public QWidget {
    Q_OBJECT
public:
    // host answers the folder dialog and the Yes/No question; by default the
    // real folder dialog and a message box. run: this run's --game and
    // --game-program, and where programs are looked for. tickMs: this run's
    // --tick-ms; 0 takes the setting TickMs.
    explicit TCamForm(vek::CamSetupHost* host = nullptr, QWidget* parent = nullptr,
                      vek::GameRun run = {}, int tickMs = 0);
    ~TCamForm() override;

    // Command-line extras: the relay address to fill in, the sender port.
    void SetRelayAddress(const QString& address);
    void SetRelayPort(quint16 port);
    // Shows the window unless it starts minimized to the tray.
    void ShowAtStart();
    // The start sequence chose to leave only the tray icon: "Start minimized"
    // is set and the sequence ran to its end (after an error the window
    // opens).
    bool StartsHidden() const { return settings_.StartMiniMized && !startFailed_; }

    vek::CamUploader& Engine() { return client_->Engine(); }
    const vek::CamSettings& Settings() const { return settings_; }
    vek::CamGameSetup& GameSetup() { return *setup_; }

public slots:
    void RelayConnectButtonClick();
    void RelayDisconnectButtonClick();
    void Quake2FolderClickClick();
    void Quake3FolderClick();
    void Quake2ModNameEditChange(const QString& text);
    void Quake2ModNameEditExit();
    void RecordDemoComboChange(int position);
    void BytesPerSecondSpinChange(int value);
    void Quake2GameComboChange(int position);
    void Quake3GameComboChange(int position);
    void StartMiniMizedCheckboxClick(bool checked);
    void CoolTrayIconDblClick();
    void ShutdownButtonClick();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    void MainFormCreate();
    void ShowSettings();
    void FormShow();
    bool TrayAvailable() const;

    vek::CamSettings settings_;
    // An error stopped the start sequence before its end.
    bool startFailed_ = false;
    std::unique_ptr<SettingsStore> store_;
    std::unique_ptr<vek::QtCamIo> files_;
    std::unique_ptr<vek::CamSetupHost> ownHost_;
    vek::CamSetupHost* host_;
    std::unique_ptr<vek::CamGameSetup> setup_;
    vek::CamRelayClient* client_;

    QTabWidget* PageControl1;
    QWidget* ConnectPage;  // the page captioned "Connect"
    QWidget* SetupPage;    // the page captioned "Setup"
    QLineEdit* RelayIP;
    QLineEdit* RelayPassword;
    QPushButton* RelayConnectButton;
    QPushButton* RelayDisconnectButton;
    QLabel* ServerStatusPanel;
    QLineEdit* Quake2FolderEdit;
    QPushButton* Quake2FolderClick;
    QLineEdit* Quake2ModNameEdit;
    QComboBox* Quake2GameCombo;
    QComboBox* Quake3GameCombo;
    QLineEdit* Quake3FolderEdit;
    QPushButton* Quake3Folder;
    QComboBox* RecordDemoCombo;
    QSpinBox* BytesPerSecondSpin;
    QCheckBox* StartMiniMizedCheckbox;
    QPushButton* ShutdownButton;
    QSystemTrayIcon* CoolTrayIcon;
    QMenu* PopupMenu1;
};
