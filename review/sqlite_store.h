#pragma once

#include <QString>
#include <memory>

#include "review/game_dataset.h"
#include "review/game_records.h"

// The game database as one SQLite file with the tables games, events and paths
// (dates as "YYYY-MM-DD" text, times of day as "HH:MM:SS" text), so that other
// tools can write it too.
namespace vek {

// Opens an existing database read-only; raises DataSetError when the file is
// not an SQLite database or lacks one of the three tables.
std::unique_ptr<GameLogStore> OpenSqliteGameLog(const QString& file);

// Creates the three tables and their unique indexes in file (created when
// missing; tables that already exist are left as they are).
void CreateSqliteGameLog(const QString& file);

// Appends one game (all in one transaction) to an SQLite game database and
// returns its GameID. Values are bound as parameters. Records that repeat an
// index key are stored once.
qint32 AppendSqliteGame(const QString& file, const GameRecordData& game,
                        const std::vector<EventRecordData>& events,
                        const std::vector<PathRecordData>& path);

}  // namespace vek
