#pragma once

#include <QString>
#include <vector>

#include "review/game_records.h"

namespace vek {

// A few plausible logged games (free for all, tournament, team deathmatch,
// capture the flag) with events and a walked route, the same every time.
std::vector<LoggedGame> SampleGames();

// Writes SampleGames() as an SQLite file, or as Paradox tables when path ends
// in a separator or is an existing folder. Refuses to touch an existing
// database. Raises DataSetError on failure.
void CreateSampleDatabase(const QString& path);

}  // namespace vek
