#include "camera/game_setup.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "camera/uploader.h"
#include "common/paths.h"
#include "common/settings_store.h"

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

const QString kConfigNames[] = {
    QStringLiteral("Quake3Dir"),      QStringLiteral("Quake2Dir"),
    QStringLiteral("Quake2ModName"),  QStringLiteral("Quake3ModName"),
    QStringLiteral("ModName"),        QStringLiteral("RecordDemoKey"),
    QStringLiteral("StartMiniMized"), QStringLiteral("BytesPerSecond"),
};

bool IsExecLine(const QByteArray& line) {
    const QByteArray upper = line.toUpper();
    return upper.contains("EXEC") && upper.contains(QByteArray("vekcam.cfg").toUpper());
}

}  // namespace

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

CamGameSetup::CamGameSetup(CamSettings& settings, SettingsStore& store, CamSetupHost& host)
    : settings_(settings), store_(store), host_(host) {}

void CamGameSetup::LoadSettings() {
    const CamSettings defaults;
    settings_.Quake2Dir = store_.ReadString(QStringLiteral("Quake2Dir"), defaults.Quake2Dir);
    settings_.Quake3Dir = store_.ReadString(QStringLiteral("Quake3Dir"), defaults.Quake3Dir);
    settings_.Quake2ModName =
        store_.ReadString(QStringLiteral("Quake2ModName"), defaults.Quake2ModName);
    settings_.Quake3ModName =
        store_.ReadString(QStringLiteral("Quake3ModName"), defaults.Quake3ModName);
    settings_.RecordDemoKey =
        store_.ReadInteger(QStringLiteral("RecordDemoKey"), defaults.RecordDemoKey);
    // A key the table does not have would need a name that does not exist:
    // it counts as no key, and the next save stores it so.
    if (settings_.RecordDemoKey < -1 || settings_.RecordDemoKey >= kKeyNameCount) {
        settings_.RecordDemoKey = -1;
    }
    settings_.StartMiniMized =
        store_.ReadBool(QStringLiteral("StartMiniMized"), defaults.StartMiniMized);
    settings_.Games.Load(store_);
    const int defaultBytesPerSecond = std::max(settings_.Game('2').Facts->DefaultBytesPerSecond,
                                               settings_.Game('3').Facts->DefaultBytesPerSecond);
    settings_.BytesPerSecond =
        store_.ReadInteger(QStringLiteral("BytesPerSecond"), defaultBytesPerSecond);
}

void CamGameSetup::SaveSettings() {
    store_.WriteString(kConfigNames[0], settings_.Quake3Dir);
    store_.WriteString(kConfigNames[1], settings_.Quake2Dir);
    store_.WriteString(kConfigNames[2], settings_.Quake2ModName);
    store_.WriteString(kConfigNames[3], settings_.Quake3ModName);
    // A copy of the Quake 3 mod name, kept for other programs; never read here.
    store_.WriteString(kConfigNames[4], settings_.Quake3ModName);
    store_.WriteInteger(kConfigNames[5], settings_.RecordDemoKey);
    store_.WriteBool(kConfigNames[6], settings_.StartMiniMized);
    store_.WriteInteger(kConfigNames[7], settings_.BytesPerSecond);
    settings_.Games.Save(store_);
}

QString CamGameSetup::ModFolder(char letter) const {
    return settings_.Game(letter).ModFolder;
}

QString CamGameSetup::RequiredProgram(char letter) const {
    const ResolvedGame game = settings_.Game(letter);
    return game.ProgramInGameFolder ? game.ProgramName : QString();
}

void CamGameSetup::Start() {
    LoadSettings();
    if (!settings_.Quake2Dir.isEmpty() && !RequiredProgram('2').isEmpty()) {
        EnsureGameFolder(RequiredProgram('2'), settings_.Quake2Dir);
    }
    if (!settings_.Quake3Dir.isEmpty() && !RequiredProgram('3').isEmpty()) {
        EnsureGameFolder(RequiredProgram('3'), settings_.Quake3Dir);
    }
    SaveSettings();
    CheckAutoexec(Quake2ModFolder());
    CheckAutoexec(Quake3ModFolder());
    WriteBindFile(kQuake2BindCommand, Quake2ModFolder());
    WriteBindFile(kQuake3BindCommand, Quake3ModFolder());
}

void CamGameSetup::EnsureGameFolder(const QString& programName, QString& folder) {
    for (;;) {
        if (QFileInfo(JoinPath({folder, programName})).isFile()) return;
        QString chosen = folder;
        switch (host_.ChooseGameFolder(programName, chosen)) {
            case FolderAnswer::Ok:
                folder = chosen;
                break;
            case FolderAnswer::Cancel:
                folder.clear();
                return;
            case FolderAnswer::NoDialog:
                return;
        }
    }
}

void CamGameSetup::CheckAutoexec(const QString& modFolder) {
    if (!QFileInfo(modFolder).isDir()) return;
    const QString path = JoinPath({modFolder, QStringLiteral("autoexec.cfg")});
    QList<QByteArray> lines;
    if (QFileInfo::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw CamError(QStringLiteral("Cannot open file %1").arg(path));
        }
        lines = SplitLines(file.readAll());
        // Commented-out lines count too: the player chose to have it so.
        if (std::any_of(lines.cbegin(), lines.cend(), IsExecLine)) return;
    }
    if (!host_.Confirm(kAutoexecQuestion)) return;
    lines.append(QByteArrayLiteral("exec vekcam.cfg"));
    QByteArray text;
    for (const QByteArray& line : lines) text += line + "\r\n";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        throw CamError(QStringLiteral("Cannot create file %1").arg(path));
    }
}

void CamGameSetup::WriteBindFile(const QString& bindCommand, const QString& modFolder) {
    if (!QFileInfo(modFolder).isDir()) return;
    const QString path = JoinPath({modFolder, QStringLiteral("vekcam.cfg")});
    QByteArray text;
    if (settings_.RecordDemoKey >= 0 && settings_.RecordDemoKey < kKeyNameCount) {
        text = QByteArray("bind ") + KeyNames[static_cast<size_t>(settings_.RecordDemoKey)] +
               " \"" + bindCommand.toLatin1() + "\"\r\n";
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        throw CamError(QStringLiteral("Cannot create file %1").arg(path));
    }
}

bool CamGameSetup::BrowseGameFolder(char letter) {
    QString& dir = letter == '2' ? settings_.Quake2Dir : settings_.Quake3Dir;
    QString folder = dir;
    if (host_.ChooseGameFolder(RequiredProgram(letter), folder) != FolderAnswer::Ok) return false;
    dir = folder;
    SaveSettings();
    CheckAutoexec(ModFolder(letter));
    return true;
}

bool CamGameSetup::Quake2FolderClickClick() {
    if (!BrowseGameFolder('2')) return false;
    WriteBindFile(kQuake2BindCommand, Quake2ModFolder());
    return true;
}

bool CamGameSetup::Quake3FolderClick() {
    return BrowseGameFolder('3');
}

void CamGameSetup::GameComboChange(char letter, const QString& name) {
    settings_.Games.Game(letter) = name;
    SaveSettings();
    CheckAutoexec(ModFolder(letter));
    WriteBindFile(letter == '2' ? kQuake2BindCommand : kQuake3BindCommand, ModFolder(letter));
}

void CamGameSetup::Quake2ModNameEditChange(const QString& text) {
    settings_.Quake2ModName = text;
    SaveSettings();
}

void CamGameSetup::Quake2ModNameEditExit() {
    CheckAutoexec(Quake2ModFolder());
    WriteBindFile(kQuake2BindCommand, Quake2ModFolder());
}

void CamGameSetup::RecordDemoComboChange(int position) {
    settings_.RecordDemoKey = position - 1;
    SaveSettings();
    WriteBindFile(kQuake2BindCommand, Quake2ModFolder());
    WriteBindFile(kQuake3BindCommand, Quake3ModFolder());
}

void CamGameSetup::BytesPerSecondSpinChange(int value) {
    settings_.BytesPerSecond = value;
    SaveSettings();
}

void CamGameSetup::StartMiniMizedCheckboxClick(bool checked) {
    settings_.StartMiniMized = checked;
    SaveSettings();
}

int CamGameSetup::ShownBytesPerSecond(int value) {
    return std::clamp(value, kMinBytesPerSecond, kMaxBytesPerSecond);
}

}  // namespace vek
