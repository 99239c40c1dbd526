#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <array>

#include "camera/cam_settings.h"

class SettingsStore;

// The camera's set-up of the player's games: its settings, the game folders
// (each must hold the game's program), the key binding file vekcam.cfg in each
// mod folder and the line that executes it from autoexec.cfg. No widgets
// here: the folder dialog and the Yes/No question go through CamSetupHost, so
// the window shows real ones, the headless program none, and tests fake them.
namespace vek {

constexpr int kKeyNameCount = 83;
// The game key names; the index is what RecordDemoKey stores, so the order
// is part of the stored format.
extern const std::array<const char*, kKeyNameCount> KeyNames;

inline const QString kQuake2BindCommand = QStringLiteral("record streamrecord");
inline const QString kQuake3BindCommand = QStringLiteral(
    "seta cl_noprint 1; seta g_syncronousclients 1; record streamrecord; "
    "seta g_syncronousclients 0; seta cl_noprint 0");
inline const QString kAutoexecQuestion =
    QStringLiteral("Ok to add \"exec vekcam.cfg\" to end of your autoexec.cfg?");

// The lowest and highest "Max Packet Size" the window offers.
constexpr int kMinBytesPerSecond = 0;
constexpr int kMaxBytesPerSecond = 10000;

enum class FolderAnswer {
    Ok,        // folder holds the chosen folder, ending with a separator
    Cancel,    // the user cancelled
    NoDialog,  // no dialog can be shown (headless): the folder stays as it is
};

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
    CamGameSetup(CamSettings& settings, SettingsStore& store, CamSetupHost& host);

    // Reads the settings. With no BytesPerSecond stored, a port engine
    // chosen for either letter gives its larger default.
    void LoadSettings();
    // Writes all values, in the order Quake3Dir, Quake2Dir, Quake2ModName,
    // Quake3ModName, ModName, RecordDemoKey, StartMiniMized, BytesPerSecond,
    // then the chosen games and programs (those not chosen are removed).
    void SaveSettings();

    // The start sequence's game part: load the settings, make sure each
    // non-empty game folder holds its program (only for a program that lives
    // in the game folder), store, check both autoexec files and write both
    // binding files, in the mod folders the engines read. A file that cannot
    // be read or written throws CamError and skips the rest.
    void Start();

    // Asks for the folder until it holds programName; Cancel empties it.
    void EnsureGameFolder(const QString& programName, QString& folder);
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

    // The Setup page's operations. The Browse handlers return true when a
    // folder was chosen.
    bool Quake2FolderClickClick();
    bool Quake3FolderClick();
    void Quake2ModNameEditChange(const QString& text);
    void Quake2ModNameEditExit();
    // position: the list position (0 = "UNASSIGNED", key index + 1).
    void RecordDemoComboChange(int position);
    void BytesPerSecondSpinChange(int value);
    // The game picked for a letter on the Setup page (a name of the game
    // table): stored, then the autoexec check and the binding file follow
    // for that game's mod folder.
    void GameComboChange(char letter, const QString& name);
    void StartMiniMizedCheckboxClick(bool checked);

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
    SettingsStore& store_;
    CamSetupHost& host_;
};

}  // namespace vek
