// The four programs' --version and --help, as a user (and help2man, which
// makes the manual pages from them) reads them: the version of the build,
// the program's own name in the usage line, and a default for every option
// that takes a value.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <map>

namespace {

// name is what --version and the usage line must show; path is the executable that gets run.
struct Program {
    const char* name;
    const char* path;
    // Options with a value that are actions (print this row, create that
    // file) rather than settings: they have no default.
    QStringList actions;
};

// Only VekReview has action options; they are left out of the check for defaults.
const Program kPrograms[] = {
    {"VekRelay", VEK_RELAY_PATH, {}},
    {"VekCam", VEK_CAM_PATH, {}},
    {"VekStream", VEK_STREAM_PATH, {}},
    {"VekReview", VEK_REVIEW_PATH, {"scoreboard", "events", "create", "create-sample"}},
};

struct ProgramRun {
    // Stays -1 when the program times out or does not exit normally.
    int status = -1;
    QString out, err;
};

// Runs a program as from a terminal without a display.
ProgramRun Start(const Program& program, const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With no display variables and no platform forced, --version and --help must work without any
    // GUI.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(name);
    process.setProcessEnvironment(environment);
    process.start(QString::fromLocal8Bit(program.path), arguments);
    ProgramRun run;
    // After 30 seconds without exiting, the run is returned with status -1 and no output.
    if (!process.waitForFinished(30000)) return run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The option blocks of a help text: option name -> its lines.
struct OptionHelp {
    bool takesValue = false;
    QString text;
};
// Splits the help into lines. A line matching start opens a block named after its long option, and
// it takes a value when a <...> or upper-case placeholder follows. Further indented lines are
// appended to that block, and a blank or unindented line closes it.
std::map<QString, OptionHelp> Options(const QString& help) {
    // "  -h, --help   ...", "  --relay <HOST>  ...", "  --relay ADDRESS  ..."
    static const QRegularExpression start(QStringLiteral(
        "^\\s+(?:-\\w, )?--([a-z][a-z0-9-]*)(?:[ =](<[^>]+>|[A-Z][A-Z|a-z]*))?(\\s|$)"));
    std::map<QString, OptionHelp> options;
    OptionHelp* current = nullptr;
    for (const QString& line : help.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = start.match(line);
        if (match.hasMatch()) {
            current = &options[match.captured(1)];
            current->takesValue = !match.captured(2).isEmpty();
            current->text = line;
        } else if (line.trimmed().isEmpty() || !line.startsWith(QLatin1Char(' '))) {
            current = nullptr;
        } else if (current != nullptr) {
            // "  --port <N>  Port" followed by "      (default 38961)" gives the text "  --port
            // <N>  Port (default 38961)".
            current->text += QLatin1Char(' ') + line.trimmed();
        }
    }
    return options;
}

TEST(ProgramHelp, VersionIsTheBuildsWithoutADisplay) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        const ProgramRun run = Start(program, {"--version"});
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        // The whole output must be exactly the name, a space, the build version and a newline.
        EXPECT_EQ(run.out, QStringLiteral("%1 %2\n").arg(program.name, VEK_VERSION));
    }
}

TEST(ProgramHelp, EveryOptionIsListedWithItsDefault) {
    for (const Program& program : kPrograms) {
        SCOPED_TRACE(program.name);
        const ProgramRun run = Start(program, {"--help"});
        ASSERT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(run.out.startsWith(QStringLiteral("Usage: %1 ").arg(program.name)))
            << run.out.toStdString();
        const auto options = Options(run.out);
        // Every program must offer both of these.
        for (const char* always : {"help", "version"}) {
            EXPECT_TRUE(options.count(always)) << always << " missing in\n"
                                               << run.out.toStdString();
        }
        for (const auto& [name, option] : options) {
            // Flags and actions are exempt; every other option that takes a value must mention a
            // default.
            if (!option.takesValue || program.actions.contains(name)) continue;
            EXPECT_TRUE(option.text.contains("default"))
                << "--" << name.toStdString() << " names no default: " << option.text.toStdString();
        }
    }
}

TEST(ProgramHelp, DefaultsAreTheOnesTheProgramsUse) {
    struct Case {
        const char* program;
        const char* option;
        const char* shows;
    };
    const Case cases[] = {
        {"VekRelay", "sender-port", "(default 38961)"},
        {"VekRelay", "viewer-port", "(default 38960)"},
        {"VekRelay", "listen", "(default 0.0.0.0)"},
        {"VekRelay", "http-port", "(default: the setting HttpPort, 28962)"},
        {"VekCam", "sender-port", "(default 38961)"},
        {"VekStream", "viewer-port", "(default 38960)"},
        {"VekRelay", "tick-ms", "(default: the setting TickMs, else 1000)"},
        {"VekCam", "tick-ms", "(default: the setting TickMs, else 1000)"},
        {"VekStream", "tick-ms", "(default: the setting TickMs, else 1000)"},
        {"VekReview", "quake3-dir", "(default: Quake3Dir of the settings)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " --" + c.option);
        const Program* program = nullptr;
        for (const Program& p : kPrograms) {
            // Finds the program by name; the assert below fails when a case names none of them.
            if (QLatin1String(p.name) == QLatin1String(c.program)) program = &p;
        }
        ASSERT_NE(program, nullptr);
        // Each case runs the program's --help again.
        const auto options = Options(Start(*program, {"--help"}).out);
        ASSERT_TRUE(options.count(c.option));
        EXPECT_TRUE(options.at(c.option).text.contains(c.shows))
            << options.at(c.option).text.toStdString();
    }
}

}  // namespace
