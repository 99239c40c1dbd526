/*
 * Builds the programs' version line and their command-line help. One HelpText tidies the text
 * QCommandLineParser generates. The other lays out a HelpPage itself: usage lines, a wrapped
 * summary, options with their texts aligned in one column, notes and exit statuses, all wrapped to
 * kPageWidth by AddParagraph and Wrap. AddOptions registers the same HelpOption entries with a
 * parser, and the Entry functions return shared option descriptions, so every program words them
 * alike.
 */
#include "common/program_help.h"

#include <QCommandLineParser>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/tick_interval.h"

namespace vek {

QString ProgramVersion() {
    return QStringLiteral(VEK_VERSION);
}

// Scans the raw arguments before any parser exists and matches only the exact text "--version";
// argv[0] is skipped.
bool AsksForVersion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) return true;
    }
    return false;
}

// Writes through stdio and flushes at once, so the line appears even if the program exits right
// after.
void PrintVersion(const QString& program) {
    const QByteArray line = (program + QLatin1Char(' ') + ProgramVersion()).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

// Replaces the program path in the first usage line with program. The name ends at the first space
// after "Usage: ", or at the end of the line when no space comes before it.
QString HelpText(const QCommandLineParser& parser, const QString& program, const QString& more) {
    QString text = parser.helpText();
    // "Usage: ./build/relay/VekRelay [options]" -> "Usage: VekRelay [options]"
    const QString usage = QStringLiteral("Usage: ");
    if (text.startsWith(usage)) {
        const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'));
        qsizetype nameEnd = text.indexOf(QLatin1Char(' '), usage.size());
        if (nameEnd < 0 || (lineEnd >= 0 && nameEnd > lineEnd)) nameEnd = lineEnd;
        // The replacement happens only when a non-empty name was found. With no newline and no
        // space after the prefix, nameEnd stays negative and the text is left as it is.
        if (nameEnd > usage.size()) text.replace(usage.size(), nameEnd - usage.size(), program);
    }
    // Extra text follows a single blank line, and the result then always ends in a newline.
    if (!more.isEmpty()) {
        if (!text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
        text += QLatin1Char('\n') + more;
        if (!text.endsWith(QLatin1Char('\n'))) text += QLatin1Char('\n');
    }
    return text;
}

namespace {

constexpr int kPageWidth = 79;
// The options' texts start in this column at the most; a longer name has
// its text begin on the next line.
constexpr int kMostTextColumn = 30;

// text's words in lines of at most width columns (a longer word on a line
// of its own). No line but the first starts with a dash, so that no
// continuation reads as an option.
QStringList Wrap(const QString& text, int width) {
    // simplified() collapses every run of whitespace, so line breaks in text become plain spaces.
    const QStringList words = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    std::vector<QStringList> lines;
    for (const QString& word : words) {
        if (lines.empty()) {
            lines.push_back({word});
            continue;
        }
        QStringList& line = lines.back();
        const int length = static_cast<int>(line.join(QLatin1Char(' ')).size());
        // With width 10, the line "ab cd" (5 columns) takes "efgh", since 5 + 1 + 4 = 10, but not
        // "efghi".
        if (length + 1 + word.size() <= width) {
            line << word;
            continue;
        }
        QStringList next{word};
        // A line that would start with a dash takes the word before along.
        while (next.first().startsWith(QLatin1Char('-')) && line.size() > 1) {
            next.prepend(line.takeLast());
        }
        lines.push_back(next);
    }
    QStringList result;
    for (const QStringList& line : lines) result << line.join(QLatin1Char(' '));
    return result;
}

// Single-letter names get one dash and longer ones two: names h and help give "-h, --help", and a
// value name N adds " <N>".
QString OptionNames(const HelpOption& option) {
    QStringList names;
    for (const QString& name : option.names) {
        names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
    }
    QString text = names.join(QStringLiteral(", "));
    if (!option.valueName.isEmpty()) text += QStringLiteral(" <%1>").arg(option.valueName);
    return text;
}

// A paragraph indented by indent, its first line led by lead (padded to
// indent).
void AddParagraph(QString& page, const QString& lead, int indent, const QString& text) {
    QStringList lines = Wrap(text, kPageWidth - indent);
    const QString pad(indent, QLatin1Char(' '));
    // When the lead plus a two-space gap would reach past indent, the lead gets a line of its own
    // and every wrapped line is indented below it. Otherwise the first wrapped line shares the
    // lead's line. With indent 30, a 29-character lead needs 31 columns, so its text starts on the
    // next line.
    if (!lead.isEmpty() && lead.size() + 2 > indent) {
        page += lead + QLatin1Char('\n');
    } else if (!lead.isEmpty()) {
        // lines.value(0) gives an empty string when the text has no words, so the lead still
        // prints.
        page += lead + QString(indent - lead.size(), QLatin1Char(' ')) + lines.value(0) +
                QLatin1Char('\n');
        if (!lines.isEmpty()) lines.removeFirst();
    }
    for (const QString& line : lines) page += pad + line + QLatin1Char('\n');
}

}  // namespace

QString HelpText(const HelpPage& page) {
    QString text;
    for (qsizetype i = 0; i < page.usage.size(); ++i) {
        text += (i == 0 ? QStringLiteral("Usage: ") : QStringLiteral("       ")) + page.program +
                QLatin1Char(' ') + page.usage.at(i) + QLatin1Char('\n');
    }
    text += QLatin1Char('\n');
    AddParagraph(text, {}, 0, page.summary);
    text += QStringLiteral("\nOptions:\n");
    // The text column is the longest option lead (two spaces plus the names) plus a two-space gap,
    // capped at kMostTextColumn. A longest "--tick-ms <N>" of 13 characters gives column 17, which
    // its 15-character lead still fits on the same line.
    int column = 0;
    for (const HelpOption& option : page.options) {
        column = std::max(column, static_cast<int>(OptionNames(option).size()) + 4);
    }
    column = std::min(column, kMostTextColumn);
    for (const HelpOption& option : page.options) {
        AddParagraph(text, QStringLiteral("  ") + OptionNames(option), column, option.text);
    }
    if (!page.notes.isEmpty()) {
        text += QLatin1Char('\n');
        AddParagraph(text, {}, 0, page.notes);
    }
    if (!page.exits.empty()) {
        text += QLatin1Char('\n') + page.exitHeading + QStringLiteral(":\n");
        for (const ExitStatus& exit : page.exits) {
            // Codes are indented two and their text starts in column 5, so a single-digit code
            // shares a line with its text. A code such as 10 ("  10", 4 + 2 > 5) gets a line of
            // its own.
            AddParagraph(text, QStringLiteral("  %1").arg(exit.code), 5, exit.meaning);
        }
    }
    return text;
}

// Registers each HelpOption under all its names, with its text as the description; a non-empty
// valueName makes the option take a value.
void AddOptions(QCommandLineParser& parser, const HelpPage& page) {
    for (const HelpOption& option : page.options) {
        parser.addOption(QCommandLineOption(option.names, option.text, option.valueName));
    }
}

HelpOption HelpEntry() {
    return {{QStringLiteral("h"), QStringLiteral("help")},
            {},
            QStringLiteral("Shows this help and exits.")};
}

HelpOption VersionEntry() {
    return {{QStringLiteral("version")}, {}, QStringLiteral("Shows the version and exits.")};
}

HelpOption HeadlessEntry(const QString& whatWithout) {
    return {{QStringLiteral("headless")},
            {},
            QStringLiteral("Runs without a window: %1 (default: the window).").arg(whatWithout)};
}

// The range and the default come from the tick_interval constants, so the help text follows them
// when they change.
HelpOption TickMsEntry(const QString& eachTick) {
    return {{QStringLiteral("tick-ms")},
            QStringLiteral("N"),
            QStringLiteral("Milliseconds from one tick to the next, %1 to %2; each tick %3 "
                           "(default: the setting TickMs, else %4).")
                .arg(kMinTickMs)
                .arg(kMaxTickMs)
                .arg(eachTick)
                .arg(kDefaultTickMs)};
}

// forms always names the host-name and address forms; moreForms is appended after ", or" when
// given.
HelpOption RelayEntry(const QString& moreForms, const QString& withWindow,
                      const QString& whenHeadless) {
    QString forms = QStringLiteral("its host name or numeric IPv4 or IPv6 address");
    if (!moreForms.isEmpty()) forms += QStringLiteral(", or ") + moreForms;
    return {{QStringLiteral("relay")},
            QStringLiteral("ADDRESS"),
            QStringLiteral("The relay to connect to: %1. Headless: connects at start; with the "
                           "window: %2 (default: none; %3).")
                .arg(forms, withWindow, whenHeadless)};
}

// The list of game names in this text is written out by hand, so a name added to the game table
// appears here only when this text is changed too.
HelpOption GameEntry(const QString& role) {
    return {{QStringLiteral("game")},
            QStringLiteral("NAME"),
            QStringLiteral("The game %1 in this run, instead of the one chosen in the settings for "
                           "its letter: quake2, yquake2, q2pro (Quake 2) or quake3, quake3-132, "
                           "ioquake3, quake3e, openarena (Quake III) (default: the settings' "
                           "choice).")
                .arg(role)};
}

HelpOption GameProgramEntry() {
    return {{QStringLiteral("game-program")},
            QStringLiteral("PATH"),
            QStringLiteral("That game's program, a path or a name on PATH (default: the program in "
                           "the settings, else the game's own program in its game folder or on "
                           "PATH).")};
}

HelpOption ListGamesEntry() {
    return {{QStringLiteral("list-games")},
            {},
            QStringLiteral("Prints the games and their facts, one tab-separated line each, and "
                           "exits.")};
}

}  // namespace vek
