// VekStream: the viewer. Connects to a relay, rebuilds the streamed demo in
// the game's demos folder and starts the game on it; its command line is
// HelpPage below.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/application.h"
#include "common/game_lookup.h"
#include "common/game_table.h"
#include "common/program_help.h"
#include "common/program_icon.h"
#include "common/program_start.h"
#include "common/settings_keys.h"
#include "common/settings_store.h"
#include "common/tick_interval.h"
#include "review/route.h"
#include "viewer/headless_viewer.h"
#include "viewer/main_demo_view.h"
#include "viewer/stream_address.h"
#include "viewer/viewer_engine.h"

namespace {

// VekStream's command line: one entry per option.
vek::HelpPage HelpPage() {
    // The same page is handed to AddOptions and to HelpText below, so the parsed options and the
    // printed help come from one list.
    vek::HelpPage page;
    page.program = QStringLiteral("VekStream");
    page.usage = {
        QStringLiteral("[options] [ADDRESS]"), QStringLiteral("--headless ADDRESS [options]"),
        QStringLiteral("--headless --relay <ADDRESS> [options]"), QStringLiteral("--list-games")};
    page.summary = QStringLiteral(
        "Watches a live Quake demo stream: connects to a relay, rebuilds the streamed demo in the "
        "game's demos folder and starts the game on it.");
    page.options = {
        vek::HelpEntry(),
        vek::VersionEntry(),
        vek::HeadlessEntry(QStringLiteral("connects at once, prints each status line and exits "
                                          "when the connection has ended")),
        vek::RelayEntry(QStringLiteral("the http:// (or https://) address of its HTTP port or "
                                       "of an HTTP cache in front of it"),
                        QStringLiteral("not used, the address field starts empty"),
                        QStringLiteral("with --headless, it or an ADDRESS is needed")),
        {{QStringLiteral("viewer-port")},
         QStringLiteral("N"),
         QStringLiteral("The relay's viewer port (default %1).").arg(vek::kDefaultViewerPort)},
        vek::GameEntry(QStringLiteral("started")),
        vek::GameProgramEntry(),
        vek::TickMsEntry(QStringLiteral("appends one packet to the demo file")),
        {{QStringLiteral("start-buffer")},
         QStringLiteral("S"),
         QStringLiteral("Seconds of game time the demo file holds past its first shown snapshot "
                        "before the game starts, 0 to 60, on a stream the viewer can read "
                        "(default: the setting StartBuffer, else 1); other streams start after "
                        "40,000 bytes (Quake 2: 20,000).")},
        {{QStringLiteral("behind")},
         QStringLiteral("S"),
         QStringLiteral("Seconds of game time the game plays behind the newest point, 0 to 3600, "
                        "at the start, after a stall and after a restart (default: the setting "
                        "Behind, else 0).")},
        vek::ListGamesEntry(),
    };
    // QString::arg fills every %1 in the notes with the default viewer port.
    page.notes =
        QStringLiteral(
            "ADDRESS is the stream to watch: vek://HOST[:VIEWERPORT] (the relay's TCP viewer port, "
            "default %1; an IPv6 host in brackets, vek://[::1]:%1) or the stream's HTTP address "
            "http://HOST:PORT/streams/NAME/. The window connects to it at once; a host without a "
            "scheme is taken as --relay takes it, on --viewer-port. Give either ADDRESS or "
            "--relay. "
            "The desktop entry vekstream.desktop makes VekStream the handler of vek:// links "
            "(x-scheme-handler/vek): a \"Watch\" link on a relay's status page opens VekStream on "
            "that stream. Game folders, mod names and games come from VekComm.ini in the user's "
            "config folder; the environment variable VEKCOMM_SETTINGS names another settings file.")
            .arg(vek::kDefaultViewerPort);
    page.exitHeading = QStringLiteral("Exit status with --headless");
    // Code 2 comes from the checks in main below; 0, 1 and 3 are what RunHeadlessViewer returns.
    page.exits = {
        {0, QStringLiteral("the relay closed the connection")},
        {1, QStringLiteral("no connection could be made")},
        {2, QStringLiteral("a bad command line")},
        {3, QStringLiteral("the viewer dropped the connection after a bad frame or a demo file "
                           "error")},
    };
    return page;
}

// Matches exact arguments only, so "--headless=1" or a shortened form does not count. Runs on raw
// argv because it is needed before any application object or parser exists.
bool HasArgument(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before any application object is made, so --version needs no display.
    if (vek::AsksForVersion(argc, argv)) {
        vek::PrintVersion(QStringLiteral("VekStream"));
        return 0;
    }
    // Read straight from argv because the kind of application object made next depends on it.
    const bool headless = HasArgument(argc, argv, "--headless");
    // No display is needed for headless runs or for the option help.
    const std::unique_ptr<QCoreApplication> app = vek::MakeApplication(
        argc, argv, vek::RunNeedsWindow(argc, argv, {"--headless", "--list-games"}));
    QCoreApplication::setApplicationName(QStringLiteral("VekStream"));

    const vek::HelpPage page = HelpPage();
    QCommandLineParser parser;
    vek::AddOptions(parser, page);
    const QString helpOption = QStringLiteral("help");
    const QString headlessOption = QStringLiteral("headless");
    const QString relayOption = QStringLiteral("relay");
    const QString portOption = QStringLiteral("viewer-port");
    const QString gameOption = QStringLiteral("game");
    const QString gameProgramOption = QStringLiteral("game-program");
    const QString tickMsOption = QStringLiteral("tick-ms");
    const QString startBufferOption = QStringLiteral("start-buffer");
    const QString behindOption = QStringLiteral("behind");
    const QString listGamesOption = QStringLiteral("list-games");
    // Qt's name for the whole help: still taken, for the same page.
    QCommandLineOption helpAllOption(QStringLiteral("help-all"));
    // Hidden so it is not listed; --help-all prints the same page as --help.
    helpAllOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(helpAllOption);
    // Unknown options, a missing value or stray arguments are bad options
    // (exit 2); the help texts are printed by process(), which exits 0.
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "VekStream: %s\nTry VekStream --help.\n",
                     qPrintable(parser.errorText()));
        return 2;
    }
    const QStringList positional = parser.positionalArguments();
    // Only one ADDRESS is taken, and the second argument is named in the error.
    if (positional.size() > 1) {
        std::fprintf(stderr, "VekStream: unexpected argument: %s\nTry VekStream --help.\n",
                     qPrintable(positional.at(1)));
        return 2;
    }
    const QString address = positional.isEmpty() ? QString() : positional.first();
    // Giving both an ADDRESS and --relay is refused rather than preferring one of them.
    if (!positional.isEmpty() && parser.isSet(relayOption)) {
        std::fprintf(stderr,
                     "VekStream: give one address: --relay %s or %s, not both\nTry VekStream "
                     "--help.\n",
                     qPrintable(parser.value(relayOption)), qPrintable(address));
        return 2;
    }
    // Help is printed only after the checks above, so a bad command line that also has --help
    // still exits 2.
    if (parser.isSet(helpOption) || parser.isSet(helpAllOption)) {
        std::fputs(qPrintable(vek::HelpText(page)), stdout);
        return 0;
    }

    const QString gameError =
        vek::GameRun::CheckOptions(parser.value(gameOption), parser.value(gameProgramOption));
    // An explicitly empty --game value is refused even when CheckOptions accepts it.
    if (!gameError.isEmpty() || (parser.isSet(gameOption) && parser.value(gameOption).isEmpty())) {
        std::fprintf(stderr, "VekStream: %s\nTry VekStream --help.\n",
                     gameError.isEmpty() ? "--game needs a game name" : qPrintable(gameError));
        return 2;
    }
    // Comes after the game checks, so a bad --game together with --list-games still exits 2.
    if (parser.isSet(listGamesOption)) {
        std::fputs(vek::GameTableText().toUtf8().constData(), stdout);
        return 0;
    }
    // The game choice is carried in run to both the window path and the headless path.
    vek::GameRun run;
    run.Game = parser.value(gameOption);
    run.Program = parser.value(gameProgramOption);

    // Kept as uint so values above 65535 can be caught before the narrowing to uint16_t below.
    uint port = vek::kDefaultViewerPort;
    if (parser.isSet(portOption)) {
        bool portOk = false;
        port = parser.value(portOption).toUInt(&portOk);
        // A value that is not a number becomes 0, so the single range check below reports it.
        // Example: "--viewer-port abc" gives 0 and "--viewer-port 70000" fails the > 65535 test;
        // both exit 2.
        if (!portOk) port = 0;
    }
    // The 0 test catches both an explicit 0 and a value that did not parse.
    if (port == 0 || port > 65535) {
        std::fprintf(stderr, "VekStream: --viewer-port needs a port number from 1 to 65535\n");
        return 2;
    }
    int tickMs = 0;  // not given: the setting TickMs
    // ParseTickMs writes into tickMs only when the option is given; otherwise it stays 0, which
    // the client takes as the stored setting.
    if (parser.isSet(tickMsOption) && !vek::ParseTickMs(parser.value(tickMsOption), tickMs)) {
        std::fprintf(stderr,
                     "VekStream: --tick-ms needs a number of milliseconds from %d to %d, not "
                     "\"%s\"\n",
                     vek::kMinTickMs, vek::kMaxTickMs, qPrintable(parser.value(tickMsOption)));
        return 2;
    }
    // -1 tells the engine setup below to leave the stored StartBuffer setting in place.
    int startBufferMs = -1;  // not given: the setting StartBuffer
    if (parser.isSet(startBufferOption)) {
        // Yields milliseconds, or nothing for a value outside 0 to 60 seconds or one that is not a
        // number.
        const std::optional<int> ms = vek::ParseStartBuffer(parser.value(startBufferOption));
        if (!ms) {
            std::fprintf(stderr,
                         "VekStream: --start-buffer needs a number of seconds from 0 to 60, not "
                         "\"%s\"\n",
                         qPrintable(parser.value(startBufferOption)));
            return 2;
        }
        startBufferMs = *ms;
    }
    // -1 likewise keeps the stored Behind setting.
    int behindMs = -1;  // not given: the setting Behind
    if (parser.isSet(behindOption)) {
        const std::optional<int> ms = vek::ParseBehind(parser.value(behindOption));
        if (!ms) {
            std::fprintf(stderr,
                         "VekStream: --behind needs a number of seconds from 0 to 3600, not "
                         "\"%s\"\n",
                         qPrintable(parser.value(behindOption)));
            return 2;
        }
        behindMs = *ms;
    }
    // Window path: options go to the form's engine before the window is shown, and any address is
    // connected once the event loop runs.
    if (!headless) {
        vek::UseProgramIcon(vek::ProgramIcon::Stream);
        SettingsStore settings(vek::settings_keys::kConfigSection);
        // Lives on main's stack until QApplication::exec returns, so the form outlives every
        // queued call made on it.
        TDemoViewForm form(settings, {}, nullptr, run, tickMs);
        form.Engine().SetViewerPort(static_cast<uint16_t>(port));
        if (startBufferMs >= 0) form.Engine().SetStartBufferMs(startBufferMs);
        if (behindMs >= 0) form.Engine().SetBehindMs(behindMs);

        // The Game Review window lives hidden beside the viewer window; the
        // viewer has no command that shows it and no game database host.
        TRouteForm review(nullptr);
        // Made but kept hidden; nothing in the viewer shows it.
        review.hide();

        form.show();
        // The address given (by a "Watch" link, say) goes into the address
        // field and is connected to once the window is up; a bad one is
        // reported in the window's error box.
        if (!address.trimmed().isEmpty()) {
            // A zero-delay timer runs after the event loop has started and the window is up. The
            // address is captured by reference, and it lives in main until exec returns.
            QTimer::singleShot(0, &form, [&form, &address] { form.ConnectTo(address); });
        }
        return QApplication::exec();
    }
    // Headless with an ADDRESS: ParseStreamAddress tells HTTP addresses apart from host forms.
    if (!address.trimmed().isEmpty()) {
        const vek::StreamAddress target =
            vek::ParseStreamAddress(address, static_cast<uint16_t>(port));
        switch (target.AddressKind) {
            case vek::StreamAddress::Kind::Invalid:
                std::fprintf(stderr, "VekStream: %s\nTry VekStream --help.\n",
                             qPrintable(target.Error));
                return 2;
            case vek::StreamAddress::Kind::Http:
                // For an HTTP address the whole URL goes in place of the host, and the
                // --viewer-port value is passed along unchanged.
                return vek::RunHeadlessViewer(target.Url, static_cast<uint16_t>(port), run, tickMs,
                                              startBufferMs, behindMs);
            case vek::StreamAddress::Kind::Plain:
            case vek::StreamAddress::Kind::Vek:
                return vek::RunHeadlessViewer(target.Host.trimmed(), target.Port, run, tickMs,
                                              startBufferMs, behindMs);
        }
    }
    // Reached only in headless mode with no ADDRESS, since the switch above returns for each of
    // the four kinds it names.
    if (!parser.isSet(relayOption) || parser.value(relayOption).trimmed().isEmpty()) {
        std::fprintf(stderr,
                     "VekStream: --headless needs --relay HOST\n"
                     "or a stream address: vek://HOST[:VIEWERPORT] or "
                     "http://HOST:PORT/streams/NAME/\n");
        return 2;
    }
    return vek::RunHeadlessViewer(parser.value(relayOption), static_cast<uint16_t>(port), run,
                                  tickMs, startBufferMs, behindMs);
}
