#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <cstdint>

#include "camera/cam_settings.h"
#include "common/game_choice.h"

namespace vek {

// What the camera's engine (the uploader and the game set-up) asks of the
// machine besides the relay connection: files and folders, the recording it
// reads, where the games are, and the settings store. The Qt adapter
// implements it; tests use real files in a temporary folder.
class CamIo {
public:
    virtual ~CamIo() = default;

    // --- Files and folders -------------------------------------------------
    virtual bool IsFile(const QString& path) const = 0;
    virtual bool IsFolder(const QString& path) const = 0;
    // Creates folder with every missing parent; false when it cannot.
    virtual bool MakeFolders(const QString& folder) = 0;
    // Deletes the file when there is one; whether that worked is not asked.
    virtual void RemoveFile(const QString& path) = 0;
    // When the file was last written; invalid when there is no such file.
    virtual QDateTime LastModified(const QString& path) const = 0;
    // A whole (small) file: false when it cannot be read / written.
    virtual bool ReadWholeFile(const QString& path, QByteArray& contents) = 0;
    virtual bool WriteWholeFile(const QString& path, const QByteArray& contents) = 0;

    // --- The recording the game writes ---------------------------------------
    // Opened for reading only, shared so that the game keeps writing it;
    // false when it cannot be opened.
    virtual bool OpenRecording(const QString& path) = 0;
    // Its size now.
    virtual int64_t RecordingSize() = 0;
    // Up to count bytes from position; false on a read error (piece empty).
    virtual bool ReadRecording(int64_t position, int64_t count, QByteArray& piece) = 0;
    virtual void CloseRecording() = 0;

    // --- Games and settings --------------------------------------------------
    // The game of a letter for these settings and this run's --game /
    // --game-program: its folders and its program, looked for in the game
    // folder and on PATH.
    virtual ResolvedGame FindGame(char letter, const GameSettings& settings) const = 0;
    // Writes the settings to the settings store.
    virtual void StoreSettings(const CamSettings& settings) = 0;
};

}  // namespace vek
