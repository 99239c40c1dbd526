/*
 * Fills StreamGame's derived values in two steps. DeriveFromLetter builds a program name and a
 * demo extension from the letter alone. For known games, DeriveFromGame follows it and replaces
 * both with the chosen game's values and sets the rest.
 */
#include "viewer/stream_game.h"

#include "common/game_table.h"
#include "common/paths.h"

namespace vek {

void StreamGame::DeriveFromLetter(GameLetter letter) {
    program_ = QStringLiteral("quake") + letter.Text() + QStringLiteral(".exe");
    demoExtension_ = QStringLiteral(".dm") + letter.Text();
}

void StreamGame::DeriveFromGame(GameLetter letter, const ResolvedGame& played) {
    const QString demoBaseName = QLatin1String(kPlayedDemoName);
    played_ = played;
    const GameFacts& facts = *played_.Facts;
    program_ = played_.ProgramName;
    demoExtension_ = facts.PlayedExtension;
    const LetterFacts& letterFacts = *FindLetter(letter.Byte());
    bufferThreshold_ = letterFacts.StartThreshold;
    waitingText_ = letterFacts.WaitingText;
    gameDir_ = played_.GameDir;
    demosFolder_ = JoinPath({played_.ModName, QStringLiteral("\\demos\\")});
    demoFilePath_ = played_.DemosFolder() + demoBaseName + demoExtension_;
    // The launch arguments name only the demo file, while demoFilePath_ uses the resolved demos
    // folder.
    launchArguments_ = LaunchArgumentsFor(facts, played_.ModName, demoBaseName + demoExtension_);
    launchParameters_ = launchArguments_.join(QLatin1Char(' '));
}

}  // namespace vek
