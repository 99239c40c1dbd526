#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/engine_error.h"
#include "common/game_lookup.h"
#include "viewer/viewer_engine.h"
#include "viewer/viewer_io.h"

// A ViewerIo that records what the engine asks for. The connection is a flag
// the test sets; Close runs the engine's closed event once, as the adapter
// does. Files and folders are real ones (the tests keep them in a temporary
// folder); the settings store is the last settings stored.
class FakeViewerIo : public vek::ViewerIo {
public:
    struct Start {
        QString program;
        QStringList arguments;
        QString folder;
        QString watchedDemo;  // empty: not watched
        uint64_t gameId = 0;
    };

    vek::ViewerEngine* engine = nullptr;
    bool connected = false;
    bool attempt = false;
    bool refuseConnect = false;
    std::vector<QString> hosts;
    std::vector<uint16_t> ports;
    QByteArray sent;
    int closeCalls = 0;
    bool timer = false;
    int timerSwitches = 0;
    // The fake clock, in milliseconds, and when the writer timer fires next.
    int64_t now = 0;
    int timerInterval = 0;
    int64_t nextTick = 0;
    QStringList statuses;
    int position = -1;
    int maximum = -1;
    QStringList errors;
    std::vector<Start> starts;
    // Games ended by the engine (their ids).
    std::vector<uint64_t> ended;
    int finished = 0;
    // Whether starting a program fails.
    bool startFails = false;
    // This run's --game / --game-program and the machine programs are
    // looked for on.
    vek::GameRun run;
    // What the engine stored last, and how often.
    std::optional<vek::ViewerSettings> stored;
    int stores = 0;

    bool IsConnected() const override { return connected; }
    void Connect(const QString& host, uint16_t port) override {
        if (refuseConnect) throw vek::IoError("cannot connect");
        hosts.push_back(host);
        ports.push_back(port);
        attempt = true;
    }
    void Send(const QByteArray& bytes) override { sent += bytes; }
    void Close() override {
        ++closeCalls;
        connected = false;
        EndAttempt();
    }
    void StartWriterTimer(int intervalMs) override {
        timer = true;
        ++timerSwitches;
        timerInterval = intervalMs;
        nextTick = now + intervalMs;
    }
    void StopWriterTimer() override {
        timer = false;
        ++timerSwitches;
    }
    void StatusChanged(const QString& text) override { statuses << text; }
    void ProgressChanged(int pos, int max) override {
        position = pos;
        maximum = max;
    }
    void ShowError(const QString& text) override { errors << text; }
    uint32_t TickCount() const override { return static_cast<uint32_t>(now); }
    void EndProgram(uint64_t gameId) override { ended.push_back(gameId); }
    bool StartProgram(const QString& program, const QStringList& arguments, const QString& folder,
                      const QString& watchedDemo, uint64_t gameId) override {
        if (startFails) return false;
        starts.push_back({program, arguments, folder, watchedDemo, gameId});
        return true;
    }
    void ConnectionFinished() override { ++finished; }

    void OpenDemoFile(const QString& path) override {
        demoFile.reset();
        QFile create(path);
        if (!create.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw vek::IoError("Cannot create file " + path);
        create.close();
        auto file = std::make_unique<QFile>(path);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            throw vek::IoError("Cannot open file " + path);
        demoFile = std::move(file);
    }
    void AppendToDemoFile(const QByteArray& bytes) override {
        if (!demoFile) throw std::logic_error("no demo file open");
        demoFile->write(bytes);
    }
    void CloseDemoFile() override { demoFile.reset(); }
    bool IsFolder(const QString& path) const override {
        return !path.isEmpty() && QFileInfo(path).isDir();
    }
    bool MakeFolders(const QString& folder) override { return QDir().mkpath(folder); }
    QString ExistingFile(const QString& path) const override {
        const QFileInfo info(path);
        return !path.isEmpty() && info.isFile() ? info.absoluteFilePath() : QString();
    }
    vek::ResolvedGame FindGame(char letter, const vek::GameSettings& settings) const override {
        return vek::ResolveGame(letter, settings, run);
    }
    void StoreSettings(const vek::ViewerSettings& settings) override {
        stored = settings;
        ++stores;
    }

    // The relay accepted the connection.
    void Accept() {
        connected = true;
        engine->OnConnected();
    }
    // The relay closed the connection.
    void PeerClosed() {
        connected = false;
        EndAttempt();
    }
    bool DemoFileOpen() const { return demoFile != nullptr; }
    // Lets the fake clock run for ms, the writer ticking whenever its timer
    // is due; returns the number of ticks.
    int RunClock(int64_t ms) {
        const int64_t end = now + ms;
        int ticks = 0;
        while (timer && nextTick <= end) {
            now = nextTick;
            engine->OnWriterTick();
            ++ticks;
        }
        now = end;
        return ticks;
    }

private:
    void EndAttempt() {
        if (!attempt) return;
        attempt = false;
        engine->OnClosed();
    }

    std::unique_ptr<QFile> demoFile;
};
