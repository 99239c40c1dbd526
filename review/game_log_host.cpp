/*
 * Locates demo files and starts demo playback for the review window. The base host builds demo
 * paths from the classic game's facts under GameFolder. The database host opens the store and
 * takes the three table pointers from it. Its starter is replaceable, and an optional port game
 * chosen through SetGame redirects the program, the arguments, the folder and the demo paths.
 */
#include "review/game_log_host.h"

#include <QDir>
#include <QProcess>
#include <stdexcept>

#include "common/paths.h"
#include "review/game_log_open.h"

QString TGameLogHost::DemoFile(const QString& name) const {
    const vek::GameFacts& classic = vek::ClassicGame('3');
    return vek::JoinPath({GameFolder,
                          QStringLiteral("\\") + classic.BaseMod + QStringLiteral("\\demos\\"),
                          name, classic.PlayedExtension});
}

namespace vek {

// With backslash as the native separator, "C:\Games\\" becomes "C:\Games", while "C:\" and a lone
// "\" are kept.
QString WithoutTrailingSeparator(const QString& folder) {
    QString result = QDir::toNativeSeparators(folder);
    const QChar native = QDir::separator();
    while (result.size() > 1 && result.endsWith(native) &&
           !result.endsWith(QStringLiteral(":") + native)) {
        result.chop(1);
    }
    return result;
}

// store_ is initialised before the body runs, so the table pointers below can be taken from it.
TDatabaseGameLogHost::TDatabaseGameLogHost(const QString& databasePath, const QString& gameFolder)
    : store_(OpenGameLog(databasePath)),
      starter_([](const QString& program, const QStringList& arguments, const QString& folder) {
          return QProcess::startDetached(program, arguments, folder);
      }) {
    MapTable = &store_->MapTable();
    EventTable = &store_->EventTable();
    PathTable = &store_->PathTable();
    SetGameFolder(gameFolder);
}

TDatabaseGameLogHost::~TDatabaseGameLogHost() = default;

void TDatabaseGameLogHost::SetGame(const ResolvedGame& game) {
    // Only a non-classic game is kept. Otherwise game_ is emptied and GameFolder is left as it
    // was.
    game_ = game.Facts && !game.Facts->Classic ? game : ResolvedGame{};
    if (game_.Facts) SetGameFolder(game_.GameDir);
}

QString TDatabaseGameLogHost::GameProgram() const {
    // When the port names no full Program path, its ProgramName is used.
    if (game_.Facts) return game_.Program.isEmpty() ? game_.ProgramName : game_.Program;
    return JoinPath({GameFolder, QStringLiteral("\\") + ClassicGame('3').Programs.first()});
}

void TDatabaseGameLogHost::PlayDemo(const QString& name) {
    const QString program = GameProgram();
    const GameFacts& facts = game_.Facts ? *game_.Facts : ClassicGame('3');
    const QString mod = game_.Facts ? game_.ModName : facts.BaseMod;
    const QStringList arguments = LaunchArgumentsFor(facts, mod, name + facts.PlayedExtension);
    // A missing starter counts as a failed start, and both raise the same error.
    if (!starter_ || !starter_(program, arguments, GameFolder)) {
        throw std::runtime_error(QStringLiteral("Cannot start %1").arg(program).toStdString());
    }
}

QString TDatabaseGameLogHost::DemoFile(const QString& name) const {
    if (!game_.Facts) return TGameLogHost::DemoFile(name);
    return game_.DemosFolder() + name + game_.Facts->PlayedExtension;
}

}  // namespace vek
