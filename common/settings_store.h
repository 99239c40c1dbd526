#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QSettings;

// One section of the programs' settings ("Relay", "Config").
//
// On Windows the section is the registry key HKEY_CURRENT_USER\VekComm\<section>;
// elsewhere it is the [<section>] group of VekComm.ini in the user's config
// folder (XDG_CONFIG_HOME is honoured). The environment variable
// VEKCOMM_SETTINGS names another INI file and wins.
//
// Every value is stored as text: integers as decimal text, booleans as "0" or
// "1". A missing value, or integer text that does not parse, reads as the
// default. Each write is flushed at once, since settings are saved whenever
// they change and never at exit.
class SettingsStore {
public:
    explicit SettingsStore(const QString& section);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    QString ReadString(const QString& name, const QString& defaultValue) const;
    // A text that may hold commas (a list of addresses, say): an INI file
    // reads an unquoted value with commas as a list, joined here again.
    QString ReadCommaText(const QString& name, const QString& defaultValue) const;
    int ReadInteger(const QString& name, int defaultValue) const;
    // True when the stored number is not 0.
    bool ReadBool(const QString& name, bool defaultValue) const;

    void WriteString(const QString& name, const QString& value);
    void WriteInteger(const QString& name, int value);
    void WriteBool(const QString& name, bool value);

    bool Contains(const QString& name) const;
    void Remove(const QString& name);
    // The value names present in the section.
    QStringList Names() const;
    // The sections within this one (with section "": every section).
    QStringList Groups() const;
    // Writes pending changes out (each Write already does).
    void Sync();

    // The file (or registry path) the store uses.
    QString Location() const;

private:
    QString section_;
    std::unique_ptr<QSettings> settings_;
};
