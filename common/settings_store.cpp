/*
 * Wraps one QSettings opened on the store OpenStore picks, with the section entered as a group, so
 * every later name is relative to that section. Reads convert through text, so a value kept as
 * text or as a native number reads the same way; writes store text and sync at once.
 */
#include "common/settings_store.h"

#include <QSettings>

namespace {

std::unique_ptr<QSettings> OpenStore() {
    // Checked first on every platform, so a set variable overrides the registry too; a variable
    // set to empty counts as unset.
    const QString overridePath = qEnvironmentVariable("VEKCOMM_SETTINGS");
    if (!overridePath.isEmpty()) {
        return std::make_unique<QSettings>(overridePath, QSettings::IniFormat);
    }
#ifdef Q_OS_WIN
    return std::make_unique<QSettings>(QStringLiteral("HKEY_CURRENT_USER\\VekComm"),
                                       QSettings::NativeFormat);
#else
    // Organisation "VekComm" with no application name: <config>/VekComm.ini.
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("VekComm"), QString());
#endif
}

}  // namespace

SettingsStore::SettingsStore(const QString& section) : section_(section), settings_(OpenStore()) {
    // With an empty section no group is entered, so names and Groups refer to the top level.
    if (!section_.isEmpty()) settings_->beginGroup(section_);
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::ReadString(const QString& name, const QString& defaultValue) const {
    const QVariant value = settings_->value(name);
    // An invalid value means the name is absent from the section.
    if (!value.isValid()) return defaultValue;
    return value.toString();
}

QString SettingsStore::ReadCommaText(const QString& name, const QString& defaultValue) const {
    const QVariant value = settings_->value(name);
    if (!value.isValid()) return defaultValue;
    // An unquoted INI value "a,b" comes back as the list {"a", "b"} and is joined to "a,b" again.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

int SettingsStore::ReadInteger(const QString& name, int defaultValue) const {
    const QVariant value = settings_->value(name);
    if (!value.isValid()) return defaultValue;
    bool ok = false;
    // Trimmed, so " 50 " reads 50; "50ms", an empty text or "0x10" (base 10 only) fail and give
    // the default.
    const int parsed = value.toString().trimmed().toInt(&ok, 10);
    return ok ? parsed : defaultValue;
}

bool SettingsStore::ReadBool(const QString& name, bool defaultValue) const {
    // Any nonzero integer, such as "2" or "-1", reads true; text that is not an integer, such as
    // "yes", gives the default.
    return ReadInteger(name, defaultValue ? 1 : 0) != 0;
}

void SettingsStore::WriteString(const QString& name, const QString& value) {
    settings_->setValue(name, value);
    settings_->sync();
}

void SettingsStore::WriteInteger(const QString& name, int value) {
    WriteString(name, QString::number(value));
}

void SettingsStore::WriteBool(const QString& name, bool value) {
    WriteString(name, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool SettingsStore::Contains(const QString& name) const {
    return settings_->contains(name);
}

void SettingsStore::Remove(const QString& name) {
    settings_->remove(name);
    settings_->sync();
}

QStringList SettingsStore::Names() const {
    // Only the names directly in the current section, not those of its subsections.
    return settings_->childKeys();
}

QStringList SettingsStore::Groups() const {
    return settings_->childGroups();
}

void SettingsStore::Sync() {
    settings_->sync();
}

QString SettingsStore::Location() const {
    return settings_->fileName();
}
