#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "common/game_lookup.h"
#include "viewer/viewer_engine.h"
#include "viewer/viewer_io.h"

class QFile;
class QTcpSocket;
class QTimer;
class SettingsStore;

namespace vek {

class HttpFrameSource;

// The Qt side of the viewer: the client socket (DemoClient), the writer timer
// (WriteStreamToFile, every tick), the demo file, the file system, the program
// starter and the settings store (section Config), wired to one
// ViewerEngine. A relay address beginning with http:// or https:// is
// followed over HTTP instead (HttpFrameSource), which brings the engine the
// same bytes a TCP connection would; that "connection" lasts until it is
// closed, and its troubles show in the status line while it retries. Status and progress changes
// are passed on as signals; errors go to the standard error box (which headless runs and tests
// redirect).
class ViewerClient : public QObject, private ViewerIo {
    Q_OBJECT
public:
    // tickMs: this run's --tick-ms; 0 takes the setting TickMs.
    explicit ViewerClient(SettingsStore& settings, QObject* parent = nullptr, int tickMs = 0);
    ~ViewerClient() override;

    ViewerEngine& Engine() { return *engine_; }
    const ViewerEngine& Engine() const { return *engine_; }

    // This run's --game / --game-program, and where programs are looked for.
    void SetGameRun(GameRun run) { run_ = std::move(run); }
    const GameRun& Run() const { return run_; }
    // The settings as stored (defaults for missing values).
    ViewerSettings StoredSettings() const;
    // The engine's start-up with the stored settings.
    void StartUp(const FolderPrompt& prompt) { engine_->StartUp(StoredSettings(), prompt); }

    // Owner of the error boxes.
    void SetErrorParent(QWidget* parent) { errorParent_ = parent; }

    // Whether the last connection attempt reached the relay, and the socket
    // layer's text for the last error.
    bool WasConnected() const { return wasConnected_; }
    QString LastSocketError() const { return lastSocketError_; }

signals:
    void statusChanged(const QString& text);
    void progressChanged(int position, int maximum);
    // The clean-up of an ended connection has run, or an address that could
    // not be resolved ended the attempt.
    void connectionFinished();

private:
    // ViewerIo
    bool IsConnected() const override;
    void Connect(const QString& host, uint16_t port) override;
    void Send(const QByteArray& bytes) override;
    void Close() override;
    void StartWriterTimer(int intervalMs) override;
    void StopWriterTimer() override;
    void StatusChanged(const QString& text) override;
    void ProgressChanged(int position, int maximum) override;
    void ShowError(const QString& text) override;
    bool StartProgram(const QString& program, const QStringList& arguments,
                      const QString& workingFolder, const QString& watchedDemo,
                      uint64_t gameId) override;
    void EndProgram(uint64_t gameId) override;
    uint32_t TickCount() const override;
    void ConnectionFinished() override;
    void OpenDemoFile(const QString& path) override;
    void AppendToDemoFile(const QByteArray& bytes) override;
    void CloseDemoFile() override;
    bool IsFolder(const QString& path) const override;
    bool MakeFolders(const QString& folder) override;
    QString ExistingFile(const QString& path) const override;
    ResolvedGame FindGame(char letter, const GameSettings& settings) const override;
    void StoreSettings(const ViewerSettings& settings) override;

    // Runs one engine handler for a socket, timer or process event: an error
    // that escapes it goes to the error box (printed when headless).
    void Guard(const std::function<void()>& handler);
    void OnConnected();
    void OnReadyRead();
    void OnDisconnected();
    void OnSocketError();
    // Runs the engine's closed event once per ended attempt.
    void EndAttempt();
    void ConnectHttp(const QString& address);
    // Looks whether a watched game has ended, and tells the engine.
    void CheckGames();

    SettingsStore& settings_;
    GameRun run_;
    QTcpSocket* socket_;
    QPointer<HttpFrameSource> http_;
    QTimer* writerTimer_;
    std::unique_ptr<QFile> demoFile_;
    std::unique_ptr<ViewerEngine> engine_;
    QPointer<QWidget> errorParent_;
    // Games started detached and watched until they end: their process, the
    // engine's identifier, the demo file they play, and when they were last
    // seen having read all of it.
    struct WatchedGame {
        qint64 pid = 0;
        uint64_t id = 0;
        QString demo;
        bool readToEnd = false;
        qint64 readToEndAt = 0;
    };
    std::vector<WatchedGame> games_;
    QTimer* gameWatch_;
    static constexpr int kGameWatchMs = 250;
    // How long a game ended for a move may take to quit before it is killed.
    static constexpr int kEndGraceMs = 1000;
    // A game that had read its whole file this shortly before it ended quit
    // where its demo ran out (the engines quit about 0.3 to 0.5 s after).
    static constexpr qint64 kEndOfDemoWindowMs = 2000;
    // What a game's file buffer may hold beyond what it has played.
    static constexpr qint64 kReadAheadBytes = 8192;
    QElapsedTimer clock_;
    bool attemptActive_ = false;
    bool wasConnected_ = false;
    QString lastSocketError_;
};

}  // namespace vek
