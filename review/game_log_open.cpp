/*
 * Picks the storage behind a game database path: an existing folder opens as Paradox tables and
 * any other existing path as SQLite. A file the user chose is first mapped to the path it stands
 * for.
 */
#include "review/game_log_open.h"

#include <QFile>
#include <QFileInfo>

#include "review/paradox_store.h"
#include "review/sqlite_store.h"

namespace vek {

std::unique_ptr<GameLogStore> OpenGameLog(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        throw DataSetError(
            QStringLiteral("Cannot open game database '%1': no such file or folder").arg(path));
    }
    if (info.isDir()) return OpenParadoxGameLog(path);
    return OpenSqliteGameLog(path);
}

QString GameLogOfChosenFile(const QString& file) {
    QFile data(file);
    static const QByteArray kSqliteMagic("SQLite format 3\0", 16);
    // Compares the first 16 bytes with the SQLite file header. A file that cannot be opened or
    // read falls through to the name test, which ignores case.
    if (data.open(QIODevice::ReadOnly) && data.read(kSqliteMagic.size()) == kSqliteMagic)
        return file;
    const QFileInfo info(file);
    const QString name = info.fileName().toLower();
    if (name == QLatin1String("games.db") || name == QLatin1String("events.db") ||
        name == QLatin1String("paths.db")) {
        return info.absolutePath();
    }
    return file;
}

}  // namespace vek
