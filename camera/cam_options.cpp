/*
 * Builds VekCam's help page and turns the command line into CamOptions. ParseCamOptions first
 * rejects one-dash words itself. It then lets QCommandLineParser parse with the help page's
 * options and rewrites the parser's errors in the camera's wording. Next it walks the options in
 * the order given, so the first bad value is reported and a repeated option's last value wins.
 * Checks that span several options come last: --help skips all of them, and --list-games skips all
 * but the game check.
 */
#include "camera/cam_options.h"

#include <QCommandLineParser>
#include <QHash>
#include <QRegularExpression>

#include "common/game_lookup.h"
#include "common/program_help.h"

namespace vek {

namespace {

// VekCam's command line: one entry per option.
HelpPage CamHelpPage() {
    HelpPage page;
    page.program = QStringLiteral("VekCam");
    page.usage = {QStringLiteral("[options]"),
                  QStringLiteral("--headless --relay <ADDRESS> [options]"),
                  QStringLiteral("--list-games")};
    page.summary =
        QStringLiteral("Uploads the demo that Quake 2 or Quake 3 records to a VekRelay server.");
    // This list also drives parsing: AddOptions registers these entries and SingleDashWord reads
    // which of them take a value, so an entry added here becomes a known option.
    page.options = {
        HelpEntry(),
        VersionEntry(),
        HeadlessEntry(QStringLiteral("status lines and errors go to standard output, no dialog "
                                     "and no question is shown")),
        RelayEntry({}, QStringLiteral("fills in the address field")),
        {{QStringLiteral("sender-port")},
         QStringLiteral("N"),
         QStringLiteral("The relay's sender port (default 38961).")},
        GameEntry(QStringLiteral("recorded")),
        GameProgramEntry(),
        TickMsEntry(QStringLiteral("uploads the next piece of the recording; a shorter tick "
                                   "sends smaller frames more often, at the same most bytes a "
                                   "second")),
        ListGamesEntry(),
    };
    page.notes = QStringLiteral(
        "The relay password is taken from the environment variable VEKCAM_PASSWORD (empty when "
        "unset). Game folders and settings come from VekComm.ini in the user's config folder; "
        "the environment variable VEKCOMM_SETTINGS names another settings file.");
    page.exitHeading = QStringLiteral("Exit status with --headless");
    page.exits = {
        {0, QStringLiteral("the relay closed the connection")},
        {1, QStringLiteral("the relay refused the password")},
        {2, QStringLiteral("a bad command line")},
        {3, QStringLiteral("the connection failed, or the relay's name was not found")},
        {4, QStringLiteral("the stream reached its limit of 1000 packets")},
    };
    return page;
}

}  // namespace

QString CamUsage() {
    return HelpText(CamHelpPage());
}

namespace {

// The raw argument that named option (as QCommandLineParser reports it:
// without its dashes), or the name itself when none is found.
QString RawArgument(const QStringList& arguments, const QString& name) {
    // Starts at 1 to skip the program name. For the name "relay", both "--relay=x" and "-relay"
    // match and are returned as typed; the text after '=' is dropped only for the comparison.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (!argument.startsWith(QLatin1Char('-'))) continue;
        QString bare = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        bare = bare.section(QLatin1Char('='), 0, 0);
        if (bare == name) return argument;
    }
    return name;
}

// The first argument of one dash and a word ("-relay", "-help"): the camera
// knows only "-h" of that form. Values after the options that take one are
// skipped, whatever they look like.
QString SingleDashWord(const QStringList& arguments) {
    QStringList withValue;
    for (const HelpOption& option : CamHelpPage().options) {
        // An option that takes a value is matched as "--" plus its last name. A value joined with
        // '=' is part of the same argument and needs no skipping.
        if (!option.valueName.isEmpty()) withValue << QStringLiteral("--") + option.names.last();
    }
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        // The next argument is that option's value, so "--game -x" never reports "-x".
        if (withValue.contains(argument)) {
            ++i;
        } else if (argument == QLatin1String("--")) {
            // After "--" nothing more is checked here; ParseCamOptions rejects "--" itself later.
            return QString();
        } else if (argument.size() > 2 && argument.startsWith(QLatin1Char('-')) &&
                   !argument.startsWith(QLatin1String("--"))) {
            // The length test lets "-h" through but catches "-relay" or "-hx".
            return argument;
        }
    }
    return QString();
}

// The parser's complaint in the camera's own words.
QString ParseError(const QCommandLineParser& parser, const QStringList& arguments) {
    // The unknown option is reported as the user typed it, for example "--foo=1" rather than
    // "foo".
    if (!parser.unknownOptionNames().isEmpty()) {
        return QStringLiteral("unknown option %1")
            .arg(RawArgument(arguments, parser.unknownOptionNames().first()));
    }
    // These patterns match the parser's error texts; any other text is returned unchanged.
    static const QRegularExpression missing(QStringLiteral("^Missing value after '(.*)'\\.$"));
    static const QRegularExpression unexpected(
        QStringLiteral("^Unexpected value after '(.*)'\\.$"));
    const QString text = parser.errorText();
    if (const QRegularExpressionMatch match = missing.match(text); match.hasMatch()) {
        return QStringLiteral("%1 needs a value").arg(match.captured(1));
    }
    if (const QRegularExpressionMatch match = unexpected.match(text); match.hasMatch()) {
        // --headless=1: a flag given a value is no option the camera knows.
        const QString name = match.captured(1);
        for (const QString& argument : arguments) {
            // Finds the argument as typed, for example "--headless=1".
            if (argument.startsWith(name + QLatin1Char('='))) {
                return QStringLiteral("unknown option %1").arg(argument);
            }
        }
        return QStringLiteral("unknown option %1").arg(name);
    }
    return text;
}

}  // namespace

CamOptions ParseCamOptions(const QStringList& arguments) {
    CamOptions options;
    // "-relay" is one unknown option, not -r -e -l -a -y nor --relay.
    if (const QString word = SingleDashWord(arguments); !word.isEmpty()) {
        options.Error = QStringLiteral("unknown option %1").arg(word);
        return options;
    }
    QCommandLineParser parser;
    AddOptions(parser, CamHelpPage());
    if (!parser.parse(arguments)) {
        options.Error = ParseError(parser, arguments);
        return options;
    }
    // "--" ends no list of options here: it is no option the camera knows.
    if (const qsizetype end = arguments.indexOf(QStringLiteral("--")); end > 0) {
        options.Error = QStringLiteral("unknown option --");
        return options;
    }

    // The options in the order they were given: the first bad one is
    // reported; of one given twice the last value counts.
    bool relayGiven = false;
    QHash<QString, qsizetype> taken;
    for (const QString& name : parser.optionNames()) {
        // optionNames lists a name once for each time it was given, and values lists all of its
        // values. taken[name] hands them out in order, so "--relay a --relay b" sets Relay to a,
        // then to b.
        const auto value = [&] { return parser.values(name).value(taken[name]++); };
        if (name == QLatin1String("h") || name == QLatin1String("help")) {
            options.Help = true;
        } else if (name == QLatin1String("list-games")) {
            options.ListGames = true;
        } else if (name == QLatin1String("headless")) {
            options.Headless = true;
        } else if (name == QLatin1String("game")) {
            options.Game = value();
            if (options.Game.isEmpty()) {
                options.Error = QStringLiteral("--game needs a game name");
                return options;
            }
        } else if (name == QLatin1String("game-program")) {
            options.GameProgram = value();
        } else if (name == QLatin1String("relay")) {
            options.Relay = value();
            relayGiven = true;
        } else if (name == QLatin1String("sender-port")) {
            bool ok = false;
            // Text that is no unsigned number fails, and so do 0 and 70000 by the range check.
            const uint port = value().toUInt(&ok);
            if (!ok || port < 1 || port > 65535) {
                options.Error = QStringLiteral("--sender-port needs a port number from 1 to 65535");
                return options;
            }
            options.SenderPort = static_cast<quint16>(port);
        } else if (name == QLatin1String("tick-ms")) {
            const QString text = value();
            // ParseTickMs both checks the range and writes TickMs; on failure the raw text is
            // quoted back.
            if (!ParseTickMs(text, options.TickMs)) {
                options.Error =
                    QStringLiteral(
                        "--tick-ms needs a number of milliseconds from %1 to %2, not \"%3\"")
                        .arg(kMinTickMs)
                        .arg(kMaxTickMs)
                        .arg(text);
                return options;
            }
        }
    }
    // Plain words are no options the camera knows.
    if (!parser.positionalArguments().isEmpty()) {
        options.Error =
            QStringLiteral("unknown option %1").arg(parser.positionalArguments().first());
        return options;
    }
    // --help wins over every later check, even --headless given without --relay.
    if (options.Help) return options;
    // The game check runs before the --list-games return, so a bad --game makes the listing fail
    // too.
    if (const QString gameError = GameRun::CheckOptions(options.Game, options.GameProgram);
        !gameError.isEmpty()) {
        options.Error = gameError;
    } else if (options.ListGames) {
        return options;
    } else if (options.Headless && !relayGiven) {
        options.Error = QStringLiteral("--headless needs --relay ADDRESS");
    } else if (relayGiven && options.Relay.trimmed().isEmpty()) {
        options.Error = QStringLiteral(
            "--relay needs the relay's host name or numeric address, such as 127.0.0.1");
    }
    return options;
}

}  // namespace vek
