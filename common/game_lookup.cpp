/*
 * Decides which game of a letter runs and where its folders and program are, from the stored
 * settings, the run's options and an environment that supplies the PATH folders and the home
 * folder. ChooseGame picks the game. ResolveGame then either joins the stored values as they are
 * for a classic game, or, for a port, works out a game folder, a data folder and a base-mod
 * fallback. The program comes from FindExplicitProgram when one was given, otherwise from the
 * classic game-folder check or FindPortProgram. File tests read the real file system.
 */
#include "common/game_lookup.h"

#include <QDir>
#include <QFileInfo>

#include "common/paths.h"

namespace vek {
namespace {

bool IsFile(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isFile();
}

bool IsFolder(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isDir();
}

bool HasSeparator(const QString& text) {
    return text.contains(QLatin1Char('/')) || text.contains(QLatin1Char('\\'));
}

// The folder a port reads and writes its mod folders in.
QString DataFolder(const GameFacts& game, const QString& gameDir,
                   const GameEnvironment& environment) {
#ifdef Q_OS_WIN
    (void)game;
    (void)environment;
    // On Windows the data folder is the game folder itself.
    return gameDir;
#else
    (void)gameDir;
    // Elsewhere it ignores the game folder: Home "/home/u" with HomeFolder ".openarena" gives
    // "/home/u/.openarena/".
    return WithTrailingSeparator(environment.Home + QLatin1Char('/') + game.HomeFolder);
#endif
}

// Finds an explicitly set program: a path as given, a name on PATH.
void FindExplicitProgram(ResolvedGame& game, const QString& program,
                         const GameEnvironment& environment) {
    game.ProgramName = program;
    // A value holding either slash is a path, and only its folder is reported as looked in; a bare
    // name is searched on SearchPath.
    if (HasSeparator(program)) {
        const QString path = NativeSeparators(program);
        game.LookedIn = {QDir::toNativeSeparators(QFileInfo(path).absolutePath())};
        if (IsFile(path)) game.Program = QFileInfo(path).absoluteFilePath();
        return;
    }
    game.LookedIn = environment.SearchPath;
    game.Program = environment.FindOnPath(program);
}

// Finds a port's own program: each of its names in a chosen game folder,
// then on PATH.
void FindPortProgram(ResolvedGame& game, bool gameDirChosen, const GameEnvironment& environment) {
    const GameFacts& facts = *game.Facts;
    game.ProgramName = facts.Programs.first();
    // A game folder is searched only when it exists, and it comes before PATH in LookedIn, in the
    // same order as the search.
    if (gameDirChosen) game.LookedIn.append(game.GameDir);
    game.LookedIn += environment.SearchPath;
    // Each name is tried in the folder and then on PATH before the next name, so an earlier name
    // found on PATH wins over a later name in the folder.
    for (const QString& name : facts.Programs) {
        if (gameDirChosen) {
            const QFileInfo inFolder(JoinPath({game.GameDir, name}));
            // Unlike the classic check, the copy in the folder must also be executable.
            if (inFolder.isFile() && inFolder.isExecutable()) {
                game.Program = inFolder.absoluteFilePath();
                return;
            }
        }
        game.Program = environment.FindOnPath(name);
        if (!game.Program.isEmpty()) return;
    }
}

}  // namespace

GameEnvironment GameEnvironment::System() {
    GameEnvironment environment;
    const QString path = qEnvironmentVariable("PATH");
    // Empty entries are skipped, so on Linux "a::b" yields two folders.
    for (const QString& folder : path.split(QDir::listSeparator(), Qt::SkipEmptyParts)) {
        environment.SearchPath.append(QDir::toNativeSeparators(folder));
    }
    environment.Home = QDir::homePath();
    return environment;
}

QString GameEnvironment::FindOnPath(const QString& name) const {
    if (name.isEmpty()) return QString();
    for (const QString& folder : SearchPath) {
        const QFileInfo candidate(QDir(folder).filePath(name));
        if (candidate.isFile() && candidate.isExecutable()) return candidate.absoluteFilePath();
#ifdef Q_OS_WIN
        // On Windows a bare name also matches name.exe, which is accepted as soon as it is a file.
        const QFileInfo withExe(QDir(folder).filePath(name + QStringLiteral(".exe")));
        if (withExe.isFile()) return withExe.absoluteFilePath();
#endif
    }
    return QString();
}

QString GameRun::CheckOptions(const QString& game, const QString& program) {
    // --game is checked against the whole table, so a name of either letter passes here.
    if (!game.isEmpty() && !FindGame(game)) {
        QStringList names;
        for (const GameFacts& facts : GameTable()) names.append(facts.Name);
        return QStringLiteral("unknown game \"%1\" for --game (one of %2)")
            .arg(game, names.join(QStringLiteral(", ")));
    }
    // A program alone is refused because ResolveGame applies it only to the game --game names.
    if (!program.isEmpty() && game.isEmpty())
        return QStringLiteral("--game-program needs --game NAME");
    return QString();
}

const GameFacts& ChooseGame(char letter, const GameSettings& settings, const GameRun& run) {
    // The run's --game is tried before the stored game; a name that FindGame does not match to a
    // game of this letter falls through.
    for (const QString& name : {run.Game, settings.Game}) {
        const GameFacts* chosen = FindGame(name);
        if (chosen && chosen->Letter == letter) return *chosen;
    }
    const GameFacts& classic = ClassicGame(letter);
    // A game folder holding the classic program keeps the classic game even when a port is on
    // PATH.
    if (IsFile(JoinPath({settings.Dir, classic.Programs.first()}))) return classic;
    // Otherwise the first DetectionOrder step whose program is on the run's PATH decides.
    for (const DetectionStep& step : DetectionOrder(letter)) {
        if (!run.Environment.FindOnPath(step.Program).isEmpty()) return *step.Game;
    }
    // With nothing found the classic game is used, so its missing program is what gets reported.
    return classic;
}

ResolvedGame ResolveGame(char letter, const GameSettings& settings, const GameRun& run) {
    ResolvedGame game;
    const GameFacts& facts = ChooseGame(letter, settings, run);
    game.Facts = &facts;
    // The run's program counts only when --game named exactly the chosen game; a --game of the
    // other letter leaves this letter on its stored program.
    const bool runProgram = !run.Game.isEmpty() && run.Game == facts.Name && !run.Program.isEmpty();
    const QString program = runProgram ? run.Program : settings.Program;

    if (facts.Classic) {
        // Exactly the stored values, joined as they are.
        game.GameDir = settings.Dir;
        game.ModName = settings.ModName;
        // The trailing backslash element gives ModFolder the closing separator that DemosFolder
        // relies on.
        game.ModFolder = JoinPath({settings.Dir, settings.ModName, QStringLiteral("\\")});
        if (program.isEmpty()) {
            game.ProgramInGameFolder = true;
            game.ProgramName = facts.Programs.first();
            const QString path = JoinPath({settings.Dir, game.ProgramName});
            game.LookedIn = {settings.Dir};
            if (IsFile(path)) game.Program = QFileInfo(path).absoluteFilePath();
        } else {
            FindExplicitProgram(game, program, run.Environment);
        }
        return game;
    }

    // A stored folder that does not exist sends a port to its home folder and keeps it out of the
    // program search.
    const bool gameDirChosen = IsFolder(NativeSeparators(settings.Dir));
#ifdef Q_OS_WIN
    game.GameDir = settings.Dir;
#else
    game.GameDir =
        gameDirChosen
            ? WithTrailingSeparator(settings.Dir)
            : WithTrailingSeparator(run.Environment.Home + QLatin1Char('/') + facts.HomeFolder);
#endif
    const QString data = DataFolder(facts, game.GameDir, run.Environment);
    game.ModName = settings.ModName;
    if (game.ModName.isEmpty()) {
        game.ModName = facts.BaseMod;
    } else if (game.ModName == DefaultModName(letter) && game.ModName != facts.BaseMod &&
               !IsFolder(JoinPath({data, game.ModName}))) {
        game.ModName = facts.BaseMod;
    }
    // Outside Windows the mod folder is always under the home-based data folder, even when a game
    // folder was chosen.
    game.ModFolder = JoinPath({data, game.ModName, QStringLiteral("\\")});
    if (program.isEmpty()) {
        FindPortProgram(game, gameDirChosen, run.Environment);
    } else {
        FindExplicitProgram(game, program, run.Environment);
    }
    return game;
}

}  // namespace vek
