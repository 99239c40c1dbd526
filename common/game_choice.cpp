/*
 * Picks one letter's stored settings and derives the demos path and the missing-program status
 * text of a resolved game.
 */
#include "common/game_choice.h"

#include "common/paths.h"

namespace vek {

GameSettings GameFolderSettings::For(char letter) const {
    // Only '2' picks the Quake 2 values; '3' and every other character pick the Quake III ones.
    return letter == '2'
               ? GameSettings{Quake2Dir, Quake2ModName, Games.Quake2Game, Games.Quake2Program}
               : GameSettings{Quake3Dir, Quake3ModName, Games.Quake3Game, Games.Quake3Program};
}

QString ResolvedGame::DemosFolder() const {
    return ModFolder + QStringLiteral("demos") + NativeSeparator();
}

QString ResolvedGame::MissingProgramText() const {
    // An empty LookedIn reads "no folder" instead of an empty list.
    return QStringLiteral("Game program not found: %1 (looked in %2)")
        .arg(ProgramName, LookedIn.isEmpty() ? QStringLiteral("no folder")
                                             : LookedIn.join(QStringLiteral(", ")));
}

}  // namespace vek
