#pragma once

#include <QString>
#include <memory>

#include "review/game_dataset.h"

// Opening a game database on disk, in whichever storage it is kept.
namespace vek {

// Opens the game database at path: a folder of Paradox tables ("games.db",
// "events.db", "paths.db") or an SQLite file. Raises DataSetError with a clear
// message when it cannot be opened.
std::unique_ptr<GameLogStore> OpenGameLog(const QString& path);

// The game database a file picked by the user stands for: an SQLite file
// stands for itself, one of the Paradox tables for the folder that holds the
// three of them. Anything else is returned as it is, for opening to report.
QString GameLogOfChosenFile(const QString& file);

}  // namespace vek
