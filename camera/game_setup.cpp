/*
 * Keeps the camera's game set-up in step with the player's folders. Settings are loaded, corrected
 * and stored through CamIo, and each game folder is checked for its program. In each mod folder,
 * autoexec.cfg gets a line that executes vekcam.cfg, and vekcam.cfg binds the chosen record key.
 * Every setter changes settings_, stores them through SaveSettings (which also tells the
 * listener), then rewrites the files that depend on that value. File errors throw IoError and stop
 * the sequence; questions and folder choices go to CamSetupHost.
 */
#include "camera/game_setup.h"

#include <algorithm>

#include "camera/uploader.h"
#include "common/paths.h"

namespace vek {

// clang-format off
const std::array<const char*, kKeyNameCount> KeyNames = {
    "SHIFT", "DEL", "DOWNARROW", "END", "F1", "F2", "F3", "F4", "F5", "F6",  // 0-9
    "F7", "F8", "F9", "F10", "F11", "F12", "F13", "F14", "F15", "F16",  // 10-19
    "HOME", "INS", "LEFTARROW", "PGDN", "PGUP", "RIGHTARROW", "TAB", "UPARROW", ";", "=",  // 20-29
    ",", ".", "/", "(", "\\", ")", "a", "b", "c", "d",  // 30-39
    "e", "f", "g", "h", "i", "j", "k", "l", "m", "n",  // 40-49
    "o", "p", "q", "r", "s", "t", "u", "v", "w", "x",  // 50-59
    "y", "z", "1", "2", "3", "4", "5", "6", "7", "8",  // 60-69
    "9", "0", "KP_END", "KP_DOWNARROW", "KP_PGDOWN", "KP_LEFTARROW", "KP_5",  // 70-76
    "KP_RIGHTARROW", "KP_HOME", "KP_UPARROW", "KP_PGUP", "KP_INS", "KP_DEL",  // 77-82
};
// clang-format on

namespace {

// The match ignores case and position, so "// exec VEKCAM.CFG" counts.
bool IsExecLine(const QByteArray& line) {
    const QByteArray upper = line.toUpper();
    return upper.contains("EXEC") && upper.contains(QByteArray("vekcam.cfg").toUpper());
}

}  // namespace

// One pass; a CR LF pair is a single break. For example, "a\r\nb\n\nc" gives "a", "b", "", "c",
// and an empty text gives no lines.
QList<QByteArray> SplitLines(const QByteArray& text) {
    QList<QByteArray> lines;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const char c = text.at(i);
        if (c == '\r' || c == '\n') {
            lines.append(text.mid(start, i - start));
            ++i;
            if (c == '\r' && i < text.size() && text.at(i) == '\n') ++i;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) lines.append(text.mid(start));
    return lines;
}

CamGameSetup::CamGameSetup(CamSettings& settings, CamIo& io, CamSetupHost& host)
    : settings_(settings), io_(io), host_(host) {}

void CamGameSetup::LoadSettings(const CamSettings& stored) {
    settings_ = stored;
    // A key the table does not have would need a name that does not exist:
    // it counts as no key, and the next save stores it so.
    if (settings_.RecordDemoKey < -1 || settings_.RecordDemoKey >= kKeyNameCount) {
        settings_.RecordDemoKey = -1;
    }
    // The larger of the two chosen games' defaults is taken. The flag is then set true, so the
    // next save stores this value.
    if (!stored.BytesPerSecondStored) {
        settings_.BytesPerSecond = std::max(Game('2').Facts->DefaultBytesPerSecond,
                                            Game('3').Facts->DefaultBytesPerSecond);
    }
    settings_.BytesPerSecondStored = true;
    // The listener gets the corrected settings, not the stored ones.
    if (listener_) listener_(settings_);
}

void CamGameSetup::SaveSettings() {
    io_.StoreSettings(settings_);
    if (listener_) listener_(settings_);
}

ResolvedGame CamGameSetup::Game(char letter) const {
    return io_.FindGame(letter, settings_.For(letter));
}

QString CamGameSetup::ModFolder(char letter) const {
    return Game(letter).ModFolder;
}

QString CamGameSetup::RequiredProgram(char letter) const {
    const ResolvedGame game = Game(letter);
    // Empty when the program is found elsewhere, such as on PATH; Start then skips the folder
    // check for that letter.
    return game.ProgramInGameFolder ? game.ProgramName : QString();
}

void CamGameSetup::Start(const CamSettings& stored) {
    LoadSettings(stored);
    const FileTest isFile = [this](const QString& path) { return io_.IsFile(path); };
    const FolderDialog ask = [this](const QString& program, QString& folder) {
        return host_.ChooseGameFolder(program, folder);
    };
    // Only a folder that is already set, for a game whose program must be in it, is checked. The
    // file test and the folder dialog are handed in.
    if (!settings_.Quake2Dir.isEmpty() && !RequiredProgram('2').isEmpty()) {
        EnsureGameFolder(RequiredProgram('2'), settings_.Quake2Dir, isFile, ask);
    }
    if (!settings_.Quake3Dir.isEmpty() && !RequiredProgram('3').isEmpty()) {
        EnsureGameFolder(RequiredProgram('3'), settings_.Quake3Dir, isFile, ask);
    }
    // Stored before any file is touched, so the folders checked above are kept even if a later
    // file step throws IoError.
    SaveSettings();
    CheckAutoexec(Quake2ModFolder());
    CheckAutoexec(Quake3ModFolder());
    WriteBindFile(kQuake2BindCommand, Quake2ModFolder());
    WriteBindFile(kQuake3BindCommand, Quake3ModFolder());
}

void CamGameSetup::CheckAutoexec(const QString& modFolder) {
    if (!io_.IsFolder(modFolder)) return;
    const QString path = JoinPath({modFolder, QStringLiteral("autoexec.cfg")});
    QList<QByteArray> lines;
    // Whatever is at that path is read first; a failed read throws rather than letting the file be
    // replaced.
    if (io_.IsFile(path) || io_.IsFolder(path)) {
        QByteArray text;
        if (!io_.ReadWholeFile(path, text)) {
            throw IoError(QStringLiteral("Cannot open file %1").arg(path));
        }
        lines = SplitLines(text);
        // Commented-out lines count too: the player chose to have it so.
        if (std::any_of(lines.cbegin(), lines.cend(), IsExecLine)) return;
    }
    // No line executes it yet: a Yes appends the line, a No writes nothing.
    if (!host_.Confirm(kAutoexecQuestion)) return;
    lines.append(QByteArrayLiteral("exec vekcam.cfg"));
    QByteArray text;
    // The whole file is rewritten with CR LF after every line, so a file with LF endings comes
    // back with CR LF.
    for (const QByteArray& line : lines) text += line + "\r\n";
    if (!io_.WriteWholeFile(path, text)) {
        throw IoError(QStringLiteral("Cannot create file %1").arg(path));
    }
}

void CamGameSetup::WriteBindFile(const QString& bindCommand, const QString& modFolder) {
    if (!io_.IsFolder(modFolder)) return;
    const QString path = JoinPath({modFolder, QStringLiteral("vekcam.cfg")});
    QByteArray text;
    // With no key (-1) the file is still written, empty, which clears an older binding.
    if (settings_.RecordDemoKey >= 0 && settings_.RecordDemoKey < kKeyNameCount) {
        // For example, key 4 with the Quake 2 command gives: bind F1 "record " followed by
        // kRecordingName.
        text = QByteArray("bind ") + KeyNames[static_cast<size_t>(settings_.RecordDemoKey)] +
               " \"" + bindCommand.toLatin1() + "\"\r\n";
    }
    if (!io_.WriteWholeFile(path, text)) {
        throw IoError(QStringLiteral("Cannot create file %1").arg(path));
    }
}

bool CamGameSetup::BrowseGameFolder(char letter) {
    QString& dir = letter == '2' ? settings_.Quake2Dir : settings_.Quake3Dir;
    QString folder = dir;
    // A cancelled dialog leaves the stored folder as it was; the dialog starts at the current
    // folder.
    if (host_.ChooseGameFolder(RequiredProgram(letter), folder) != FolderAnswer::Ok) return false;
    dir = folder;
    SaveSettings();
    CheckAutoexec(ModFolder(letter));
    return true;
}

bool CamGameSetup::ChooseQuake2Folder() {
    if (!BrowseGameFolder('2')) return false;
    // Only Quake 2 rewrites its binding file after Browse; Quake 3 stops at the autoexec check.
    WriteBindFile(kQuake2BindCommand, Quake2ModFolder());
    return true;
}

bool CamGameSetup::ChooseQuake3Folder() {
    return BrowseGameFolder('3');
}

void CamGameSetup::SetGame(char letter, const QString& name) {
    settings_.Games.Game(letter) = name;
    SaveSettings();
    CheckAutoexec(ModFolder(letter));
    // ModFolder is asked again after storing, because the new game may read another mod folder.
    WriteBindFile(letter == '2' ? kQuake2BindCommand : kQuake3BindCommand, ModFolder(letter));
}

void CamGameSetup::SetQuake2ModName(const QString& text) {
    settings_.Quake2ModName = text;
    SaveSettings();
}

void CamGameSetup::SetUpQuake2ModFolder() {
    CheckAutoexec(Quake2ModFolder());
    WriteBindFile(kQuake2BindCommand, Quake2ModFolder());
}

void CamGameSetup::SetRecordDemoKey(int key) {
    settings_.RecordDemoKey = key;
    SaveSettings();
    // Both binding files change because both games share the one record key.
    WriteBindFile(kQuake2BindCommand, Quake2ModFolder());
    WriteBindFile(kQuake3BindCommand, Quake3ModFolder());
}

void CamGameSetup::SetBytesPerSecond(int value) {
    // Stored as given; ShownBytesPerSecond limits only what is displayed.
    settings_.BytesPerSecond = value;
    SaveSettings();
}

void CamGameSetup::SetStartMinimized(bool checked) {
    settings_.StartMiniMized = checked;
    SaveSettings();
}

int CamGameSetup::ShownBytesPerSecond(int value) {
    // For example, -5 shows as 0 and 12000 as 10000.
    return std::clamp(value, kMinBytesPerSecond, kMaxBytesPerSecond);
}

}  // namespace vek
