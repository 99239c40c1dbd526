#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>
#include <functional>

#include "camera/cam_io.h"
#include "camera/cam_settings.h"
#include "common/game_folder.h"
#include "common/game_table.h"

// The camera's set-up of the player's games: its settings, the game folders
// (each must hold the game's program), the key binding file vekcam.cfg in each
// mod folder and the line that executes it from autoexec.cfg. No I/O here:
// files, games and the settings store are reached through CamIo; the folder
// dialog and the Yes/No question through CamSetupHost, so the window shows
// real ones, the headless program none, and tests fake them.
namespace vek {

constexpr int kKeyNameCount = 83;
// The game key names; the index is what RecordDemoKey stores, so the order
// is part of the stored format.
extern const std::array<const char*, kKeyNameCount> KeyNames;

inline const QString kQuake2BindCommand = QStringLiteral("record ") + QLatin1String(kRecordingName);
inline const QString kQuake3BindCommand =
    QStringLiteral("seta cl_noprint 1; seta g_synchronousClients 1; record ") +
    QLatin1String(kRecordingName) +
    QStringLiteral("; seta g_synchronousClients 0; seta cl_noprint 0");
inline const QString kAutoexecQuestion =
    QStringLiteral("Ok to add \"exec vekcam.cfg\" to end of your autoexec.cfg?");

// The lowest and highest "Max Packet Size" the window offers.
constexpr int kMinBytesPerSecond = 0;
constexpr int kMaxBytesPerSecond = 10000;

class CamSetupHost {
public:
    virtual ~CamSetupHost() = default;
    // The folder dialog: starts at folder and accepts only a folder holding
    // programName (any folder when programName is empty).
    virtual FolderAnswer ChooseGameFolder(const QString& programName, QString& folder) = 0;
    // A Yes/No confirmation; true for Yes.
    virtual bool Confirm(const QString& question) = 0;
};

// A text file's lines: a line ends at CR, LF or CR LF; a line break at the
// very end adds no empty line.
QList<QByteArray> SplitLines(const QByteArray& text);

class CamGameSetup {
public:
    CamGameSetup(CamSettings& settings, CamIo& io, CamSetupHost& host);

    // Takes the stored settings. A stored key outside the table counts as no
    // key; with no BytesPerSecond stored, a port engine chosen for either
    // letter gives its larger default.
    void LoadSettings(const CamSettings& stored);
    // Stores all values (through CamIo).
    void SaveSettings();
    // Told the settings whenever they were taken or stored (every change is
    // stored): the upload engine keeps its own copy.
    using SettingsListener = std::function<void(const CamSettings&)>;
    void SetSettingsListener(SettingsListener listener) { listener_ = std::move(listener); }

    // The start sequence's game part: take the stored settings, make sure
    // each non-empty game folder holds its program (only for a program that
    // lives in the game folder), store, check both autoexec files and write
    // both binding files, in the mod folders the engines read. A file that
    // cannot be read or written throws IoError and skips the rest.
    void Start(const CamSettings& stored);

    // The game of a letter and its folders.
    ResolvedGame Game(char letter) const;
    // Offers to add "exec vekcam.cfg" to modFolder's autoexec.cfg unless a
    // line already executes it.
    void CheckAutoexec(const QString& modFolder);
    // Writes modFolder's vekcam.cfg: the record key bound to bindCommand,
    // or nothing when no key is chosen.
    void WriteBindFile(const QString& bindCommand, const QString& modFolder);

    // The mod folder the chosen game of a letter reads (for a port, under
    // its home folder).
    QString ModFolder(char letter) const;
    QString Quake2ModFolder() const { return ModFolder('2'); }
    QString Quake3ModFolder() const { return ModFolder('3'); }

    // The Setup page's operations. Choosing a folder (Browse) returns true
    // when one was chosen: it is stored and its mod folder set up (for
    // Quake 3 without the binding file).
    bool ChooseQuake2Folder();
    bool ChooseQuake3Folder();
    // A new Quake 2 mod name is stored; its mod folder is set up once the
    // name is complete (SetUpQuake2ModFolder).
    void SetQuake2ModName(const QString& text);
    // The autoexec check and the binding file for the Quake 2 mod folder.
    void SetUpQuake2ModFolder();
    // key: the index in KeyNames, -1 for none. Stored, and both binding
    // files rewritten.
    void SetRecordDemoKey(int key);
    void SetBytesPerSecond(int value);
    // The game picked for a letter (a name of the game table): stored, then
    // the autoexec check and the binding file follow for that game's mod
    // folder.
    void SetGame(char letter, const QString& name);
    void SetStartMinimized(bool checked);

    // What the "Max Packet Size" spin edit shows for a value: the nearest
    // end of 0..10000 when outside.
    static int ShownBytesPerSecond(int value);

private:
    // Browse for a letter's folder; the dialog asks for the program only when
    // it lives in the game folder.
    bool BrowseGameFolder(char letter);
    // The classic program's name when the chosen game's program lives in the
    // game folder, else empty.
    QString RequiredProgram(char letter) const;

    CamSettings& settings_;
    CamIo& io_;
    CamSetupHost& host_;
    SettingsListener listener_;
};

}  // namespace vek
