#pragma once

#include <QFile>
#include <memory>

#include "camera/cam_io.h"
#include "common/game_lookup.h"

class SettingsStore;

namespace vek {

// The camera's CamIo on the real machine: QFile and QDir for files and
// folders, the game table's lookup on PATH for the games, and the settings
// store (section Config) for the settings.
class QtCamIo : public CamIo {
public:
    explicit QtCamIo(SettingsStore& store, GameRun run = {});
    ~QtCamIo() override;

    // This run's --game / --game-program, and where programs are looked for.
    const GameRun& Run() const { return run_; }
    // The settings as stored (defaults for missing values).
    CamSettings StoredSettings() const;

    bool IsFile(const QString& path) const override;
    bool IsFolder(const QString& path) const override;
    bool MakeFolders(const QString& folder) override;
    void RemoveFile(const QString& path) override;
    QDateTime LastModified(const QString& path) const override;
    bool ReadWholeFile(const QString& path, QByteArray& contents) override;
    bool WriteWholeFile(const QString& path, const QByteArray& contents) override;
    bool OpenRecording(const QString& path) override;
    int64_t RecordingSize() override;
    bool ReadRecording(int64_t position, int64_t count, QByteArray& piece) override;
    void CloseRecording() override;
    ResolvedGame FindGame(char letter, const GameSettings& settings) const override;
    void StoreSettings(const CamSettings& settings) override;

private:
    SettingsStore& store_;
    GameRun run_;
    std::unique_ptr<QFile> recording_;
};

// The camera's settings in section Config: read with the defaults for
// missing values (and integer text that does not parse), and written whole
// in the order Quake3Dir, Quake2Dir, Quake2ModName, Quake3ModName, ModName
// (a copy of Quake3ModName, never read), RecordDemoKey, StartMiniMized,
// BytesPerSecond, then the chosen games and programs (those not chosen are
// removed).
CamSettings ReadCamSettings(const SettingsStore& store);
void WriteCamSettings(SettingsStore& store, const CamSettings& settings);

}  // namespace vek
