/*
 * Runs the camera's file interface on the local file system through Qt, so the code under test
 * reads and writes real files, while settings stores are kept in memory for the test to inspect.
 * Recordings are opened once, read piece by piece at given positions, and then closed. Game lookup
 * goes to the shared resolver with the public run, so a test sets run before the code asks for a
 * game.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <optional>

#include "camera/cam_io.h"
#include "common/game_lookup.h"

// A CamIo on real files (the tests keep them in a temporary folder) whose
// settings store is the last settings stored.
class FakeCamIo : public vek::CamIo {
public:
    // This run's --game / --game-program and the machine programs are
    // looked for on.
    vek::GameRun run;
    // Empty until the first StoreSettings; each store overwrites it, so it holds only the latest
    // settings.
    std::optional<vek::CamSettings> stored;
    // Counts every StoreSettings call, including ones that store unchanged settings.
    int stores = 0;

    bool IsFile(const QString& path) const override {
        return !path.isEmpty() && QFileInfo(path).isFile();
    }
    bool IsFolder(const QString& path) const override {
        return !path.isEmpty() && QFileInfo(path).isDir();
    }
    bool MakeFolders(const QString& folder) override { return QDir().mkpath(folder); }
    void RemoveFile(const QString& path) override { QFile::remove(path); }
    QDateTime LastModified(const QString& path) const override {
        const QFileInfo info(path);
        return info.exists() ? info.lastModified() : QDateTime();
    }
    bool ReadWholeFile(const QString& path, QByteArray& contents) override {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return false;
        contents = file.readAll();
        return true;
    }
    bool WriteWholeFile(const QString& path, const QByteArray& contents) override {
        QFile file(path);
        // A short write counts as a failure, just as a failed open does.
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(contents) == contents.size();
    }
    bool OpenRecording(const QString& path) override {
        auto file = std::make_unique<QFile>(path);
        // On failure the recording already open, if any, stays open; only a successful open
        // replaces it.
        if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;
        recording = std::move(file);
        return true;
    }
    int64_t RecordingSize() override { return recording ? recording->size() : 0; }
    bool ReadRecording(int64_t position, int64_t count, QByteArray& piece) override {
        if (!recording || !recording->seek(position)) return false;
        piece = recording->read(count);
        // An empty piece is a failure only when bytes were asked for, so a zero-count read
        // succeeds and a short but nonempty read succeeds too.
        return !(piece.isEmpty() && count > 0);
    }
    void CloseRecording() override { recording.reset(); }
    vek::ResolvedGame FindGame(char letter, const vek::GameSettings& settings) const override {
        return vek::ResolveGame(letter, settings, run);
    }
    void StoreSettings(const vek::CamSettings& settings) override {
        stored = settings;
        ++stores;
    }

    bool RecordingOpen() const { return recording != nullptr; }

private:
    std::unique_ptr<QFile> recording;
};
