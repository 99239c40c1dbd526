/*
 * Builds game logs for the review tests: Ev, Pt and Game wrap the event, path and game record
 * structs with defaults for their trailing fields, and WriteDatabase stores a list of such games
 * in either storage engine inside a temporary directory. Any engine name other than "paradox"
 * selects SQLite, so both engines can be fed the same list.
 */
#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <ostream>
#include <vector>

#include "review/game_records.h"
#include "review/paradox_store.h"
#include "review/sqlite_store.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace vek::test {

inline EventRecordData Ev(qint32 time, qint32 type, const QString& p1,
                          const QString& p2 = QString()) {
    return EventRecordData{time, type, p1, p2};
}

inline PathRecordData Pt(qint32 time, qint32 x, qint32 y, qint32 z = 0, qint32 view = 0) {
    return PathRecordData{time, x, y, z, view};
}

inline LoggedGame Game(const QString& map, const QString& player, QDate date, QTime time,
                       qint32 type, std::vector<EventRecordData> events = {},
                       std::vector<PathRecordData> path = {}) {
    return LoggedGame{GameRecordData{map, player, date, time, type}, std::move(events),
                      std::move(path)};
}

// Writes games into an SQLite file "games.sqlite" or a Paradox folder
// "paradox" inside dir; returns the database path.
inline QString WriteDatabase(const QTemporaryDir& dir, const QString& engine,
                             const std::vector<LoggedGame>& games) {
    if (engine == QLatin1String("paradox")) {
        const QString folder = QDir(dir.path()).filePath(QStringLiteral("paradox"));
        WriteParadoxGameLog(folder, games);
        return folder;
    }
    const QString file = QDir(dir.path()).filePath(QStringLiteral("games.sqlite"));
    // Removing an earlier file lets a second call on the same directory start from an empty log
    // rather than adding to the games already stored there.
    QFile::remove(file);
    CreateSqliteGameLog(file);
    // Games are appended one by one in vector order; the store tests expect them back with GameID
    // 1, 2, 3 in that same order.
    for (const LoggedGame& game : games) AppendSqliteGame(file, game.Game, game.Events, game.Path);
    return file;
}

}  // namespace vek::test
