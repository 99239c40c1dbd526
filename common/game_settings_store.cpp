/*
 * Maps the game settings between a SettingsStore and the GameFolderSettings and GameKeys structs,
 * one settings_keys key per field. On reading, folders and mods fall back to the values a
 * default-constructed GameFolderSettings holds, while the four game choices fall back to empty. On
 * writing, every choice goes through WriteOrRemove, so an empty choice deletes its key instead of
 * storing an empty string.
 */
#include "common/game_settings_store.h"

#include "common/settings_keys.h"
#include "common/settings_store.h"

namespace vek {
namespace {

namespace key = settings_keys;

// Contains is checked before Remove, so an absent key is left untouched; a non-empty value
// overwrites whatever the key held.
void WriteOrRemove(SettingsStore& store, const QString& name, const QString& value) {
    if (value.isEmpty()) {
        if (store.Contains(name)) store.Remove(name);
    } else {
        store.WriteString(name, value);
    }
}

}  // namespace

GameFolderSettings ReadGameFolderSettings(const SettingsStore& store) {
    const GameFolderSettings defaults;
    GameFolderSettings settings;
    settings.Quake2Dir = store.ReadString(key::kQuake2Dir, defaults.Quake2Dir);
    settings.Quake3Dir = store.ReadString(key::kQuake3Dir, defaults.Quake3Dir);
    settings.Quake2ModName = store.ReadString(key::kQuake2ModName, defaults.Quake2ModName);
    settings.Quake3ModName = store.ReadString(key::kQuake3ModName, defaults.Quake3ModName);
    settings.Games = ReadGameKeys(store);
    return settings;
}

GameKeys ReadGameKeys(const SettingsStore& store) {
    GameKeys keys;
    keys.Quake2Game = store.ReadString(key::kQuake2Game, QString());
    keys.Quake3Game = store.ReadString(key::kQuake3Game, QString());
    keys.Quake2Program = store.ReadString(key::kQuake2Program, QString());
    keys.Quake3Program = store.ReadString(key::kQuake3Program, QString());
    return keys;
}

void WriteGameKeys(SettingsStore& store, const GameKeys& keys) {
    WriteOrRemove(store, key::kQuake2Game, keys.Quake2Game);
    WriteOrRemove(store, key::kQuake3Game, keys.Quake3Game);
    WriteOrRemove(store, key::kQuake2Program, keys.Quake2Program);
    WriteOrRemove(store, key::kQuake3Program, keys.Quake3Program);
}

}  // namespace vek
