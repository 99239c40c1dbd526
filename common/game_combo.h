#pragma once

#include <QString>

#include "common/game_choice.h"

class QComboBox;
class QWidget;

namespace vek {

// The Setup pages' drop-down list of the games of a letter, named name; each
// item shows a game's title and holds its name as data.
QComboBox* NewGameCombo(char letter, const QString& name, QWidget* parent);
// Selects the game in effect (the chosen one, or the one found here).
void ShowChosenGame(QComboBox* combo, const ResolvedGame& game);
// The game name of the item at position.
QString GameAt(const QComboBox* combo, int position);

}  // namespace vek
