/*
 * Builds and reads the Setup pages' game drop-down; items are matched by the game name held as
 * item data, never by title.
 */
#include "common/game_combo.h"

#include <QComboBox>

namespace vek {

QComboBox* NewGameCombo(char letter, const QString& name, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    for (const GameFacts* game : GamesOfLetter(letter)) combo->addItem(game->Title, game->Name);
    combo->setToolTip(letter == '2' ? QStringLiteral("The Quake 2 game you play")
                                    : QStringLiteral("The Quake III Arena game you play"));
    return combo;
}

void ShowChosenGame(QComboBox* combo, const ResolvedGame& game) {
    // A name absent from the list gives index -1 and clears the selection; Facts must be set.
    combo->setCurrentIndex(combo->findData(game.Facts->Name));
}

QString GameAt(const QComboBox* combo, int position) {
    return combo->itemData(position).toString();
}

}  // namespace vek
