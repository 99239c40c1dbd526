#pragma once

#include <QString>
#include <memory>

#include "review/game_dataset.h"
#include "review/game_records.h"

// The logging program's own Paradox tables ("games.db", "events.db",
// "paths.db" in one folder), read with pxlib. Keyed tables are handed out in
// the order of their primary index whatever order their blocks hold.
namespace vek {

// Raises DataSetError naming the file when a table is missing or unreadable.
// The tables are read in a process of their own, so a damaged table ends in
// that error however it trips the reader up.
std::unique_ptr<GameLogStore> OpenParadoxGameLog(const QString& folder);

// How long reading a table may make no progress before it is given up as
// damaged (10 seconds unless set).
void SetParadoxReaderSilenceLimit(int milliseconds);

// The table file name within folder, matched without regard to case (tables
// copied from Windows often carry upper-case names); the name as given when
// there is no such file.
QString FindTableFile(const QString& folder, const QString& fileName);

// Writes the three tables into folder, replacing tables of the same names,
// with GameID numbered from 1 in the order given. The keyed tables are written
// without a primary index file; readers here sort them by their key fields.
// Raises DataSetError naming the file that cannot be written.
void WriteParadoxGameLog(const QString& folder, const std::vector<LoggedGame>& games);

}  // namespace vek
