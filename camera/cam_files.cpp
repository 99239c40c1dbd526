/*
 * Implements the camera's access to the machine on top of Qt. Path tests, folder creation and
 * whole-file reads and writes go straight to QFileInfo, QDir and QFile. One recording stays open
 * in recording_ from OpenRecording to CloseRecording, so repeated ReadRecording calls seek and
 * read the same file while the game keeps making it longer. Settings pass through ReadCamSettings
 * and WriteCamSettings against the shared SettingsStore, and game lookup goes to ResolveGame with
 * the run given at construction.
 */
#include "camera/cam_files.h"

#include <QDir>
#include <QFileInfo>

#include "common/game_settings_store.h"
#include "common/settings_keys.h"
#include "common/settings_store.h"

namespace vek {

namespace key = settings_keys;

QtCamIo::QtCamIo(SettingsStore& store, GameRun run) : store_(store), run_(std::move(run)) {}

QtCamIo::~QtCamIo() = default;

CamSettings QtCamIo::StoredSettings() const {
    return ReadCamSettings(store_);
}

bool QtCamIo::IsFile(const QString& path) const {
    // An empty path answers false without asking the file system; IsFolder does the same.
    return !path.isEmpty() && QFileInfo(path).isFile();
}

bool QtCamIo::IsFolder(const QString& path) const {
    return !path.isEmpty() && QFileInfo(path).isDir();
}

bool QtCamIo::MakeFolders(const QString& folder) {
    return QDir().mkpath(folder);
}

void QtCamIo::RemoveFile(const QString& path) {
    QFile::remove(path);
}

QDateTime QtCamIo::LastModified(const QString& path) const {
    const QFileInfo info(path);
    // A missing file gives a default-constructed QDateTime, which is invalid, as CamIo requires.
    return info.exists() ? info.lastModified() : QDateTime();
}

bool QtCamIo::ReadWholeFile(const QString& path, QByteArray& contents) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    contents = file.readAll();
    return true;
}

bool QtCamIo::WriteWholeFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    // A short write counts as failure, but by then the open has already truncated the file.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(contents) == contents.size();
}

bool QtCamIo::OpenRecording(const QString& path) {
    // Read-only; on Windows Qt opens files sharing read and write, so the
    // game keeps writing the recording while it is read here.
    auto file = std::make_unique<QFile>(path);
    // Unbuffered makes each read go to the file rather than to a Qt buffer filled earlier. A
    // failed open leaves any recording opened before still in place.
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;
    recording_ = std::move(file);
    return true;
}

int64_t QtCamIo::RecordingSize() {
    // With no open recording the size reads as 0.
    return recording_ ? recording_->size() : 0;
}

bool QtCamIo::ReadRecording(int64_t position, int64_t count, QByteArray& piece) {
    piece.clear();
    if (!recording_ || !recording_->seek(position)) return false;
    piece = recording_->read(count);
    // Reading at or past the end gives an empty piece with no file error, which still counts as
    // success. Only an empty read with an error set fails. With count 0 the result is always true.
    return !(piece.isEmpty() && count > 0 && recording_->error() != QFileDevice::NoError);
}

void QtCamIo::CloseRecording() {
    recording_.reset();
}

ResolvedGame QtCamIo::FindGame(char letter, const GameSettings& settings) const {
    return ResolveGame(letter, settings, run_);
}

void QtCamIo::StoreSettings(const CamSettings& settings) {
    WriteCamSettings(store_, settings);
}

CamSettings ReadCamSettings(const SettingsStore& store) {
    const CamSettings defaults;
    CamSettings settings;
    // The folder, mod and game fields come from the shared reader; only the camera's own values
    // follow.
    static_cast<GameFolderSettings&>(settings) = ReadGameFolderSettings(store);
    settings.RecordDemoKey = store.ReadInteger(key::kRecordDemoKey, defaults.RecordDemoKey);
    settings.StartMiniMized = store.ReadBool(key::kStartMiniMized, defaults.StartMiniMized);
    // Missing, or not a number: the default, which depends on the games.
    bool ok = false;
    // Read as trimmed text, so " 4000 " gives 4000. An empty value or "4k" leaves ok false, and
    // then LoadSettings picks the games' default.
    const int bytesPerSecond =
        store.ReadString(key::kBytesPerSecond, QString()).trimmed().toInt(&ok, 10);
    settings.BytesPerSecondStored = ok;
    settings.BytesPerSecond = ok ? bytesPerSecond : defaults.BytesPerSecond;
    return settings;
}

void WriteCamSettings(SettingsStore& store, const CamSettings& settings) {
    store.WriteString(key::kQuake3Dir, settings.Quake3Dir);
    store.WriteString(key::kQuake2Dir, settings.Quake2Dir);
    store.WriteString(key::kQuake2ModName, settings.Quake2ModName);
    store.WriteString(key::kQuake3ModName, settings.Quake3ModName);
    // A copy of the Quake 3 mod name, kept for other programs; never read here.
    store.WriteString(key::kModName, settings.Quake3ModName);
    store.WriteInteger(key::kRecordDemoKey, settings.RecordDemoKey);
    store.WriteBool(key::kStartMiniMized, settings.StartMiniMized);
    store.WriteInteger(key::kBytesPerSecond, settings.BytesPerSecond);
    WriteGameKeys(store, settings.Games);
}

}  // namespace vek
