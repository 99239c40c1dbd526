/*
 * Turns VekRelay's command line into the fields of RelayOptions, checking each value as it goes.
 * One help page, built by HelpPage, both registers every option with the parser and gives the
 * --help text, so the two cannot disagree on which options exist. Parse deals with --help and
 * --version first and returns at once, then rejects stray arguments, then reads the streams and
 * each remaining option in turn. The first bad value sets error and returns false. Fields read
 * before that point keep their new values, so a caller should act on error alone.
 */
#include "relay/relay_options.h"

#include <QCommandLineParser>

#include "common/program_help.h"
#include "common/tick_interval.h"
#include "relay/address_allow_list.h"

namespace {

// Accepts only a base-10 number up to 65535 and writes port only on success, so a failed parse
// leaves the default in place. For example, "70000" fails the range test and "80a" fails toUInt;
// "0" is accepted as port 0.
bool ParsePort(const QString& text, quint16& port) {
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (!ok || value > 65535) return false;
    port = static_cast<quint16>(value);
    return true;
}

// VekRelay's command line: one entry per option.
vek::HelpPage HelpPage() {
    // program, usage, summary, notes and exits only feed the help text; the options list also
    // defines what the parser accepts.
    vek::HelpPage page;
    page.program = QStringLiteral("VekRelay");
    page.usage = {QStringLiteral("[options]"), QStringLiteral("--headless [options]"),
                  QStringLiteral("--set-password")};
    page.summary = QStringLiteral(
        "The relay server of the Vek demo stream. One sender (VekCam) uploads the demo on the "
        "sender port; any number of viewers (VekStream) receive it on the viewer port.");
    page.options = {
        vek::HelpEntry(),
        vek::VersionEntry(),
        vek::HeadlessEntry(
            QStringLiteral("log lines go to standard output; SIGTERM or SIGINT end it")),
        {{QStringLiteral("sender-port")},
         QStringLiteral("N"),
         QStringLiteral("TCP port for the sender (default %1).").arg(vek::kDefaultSenderPort)},
        {{QStringLiteral("viewer-port")},
         QStringLiteral("N"),
         QStringLiteral("TCP port for the viewers (default %1).").arg(vek::kDefaultViewerPort)},
        {{QStringLiteral("listen")},
         QStringLiteral("ADDRESS"),
         QStringLiteral("Local address to listen on (default 0.0.0.0).")},
        {{QStringLiteral("max-viewers")},
         QStringLiteral("N"),
         QStringLiteral("Most viewers served at once; more are closed at once (default: as many "
                        "as the descriptor limit leaves room for).")},
        {{QStringLiteral("http-port")},
         QStringLiteral("N|off"),
         QStringLiteral("TCP port for HTTP (status page, metrics, the stream for HTTP caches) on "
                        "the listen address, or \"off\" (default: the setting HttpPort, %1).")
             .arg(vek::kDefaultHttpPort)},
        {{QStringLiteral("join")},
         QStringLiteral("live|start"),
         QStringLiteral("What a viewer joining a demo in progress gets first: \"live\", the demo "
                        "entered near its newest point, or \"start\", the whole demo from its "
                        "first packet (default: the setting Join, live).")},
        vek::TickMsEntry(QStringLiteral("the pump sends each ready viewer its next frame")),
        {{QStringLiteral("delay")},
         QStringLiteral("S"),
         QStringLiteral("Seconds of game time the viewer port and HTTP show the match behind the "
                        "newest record, 0 to %1; nothing newer leaves the relay but through the "
                        "live viewer port (default: the setting Delay, 0).")
             .arg(RelaySettings::kMaxDelay)},
        {{QStringLiteral("live-viewer-port")},
         QStringLiteral("N|off"),
         QStringLiteral("TCP port serving the demo without delay, on the viewer port's wire, "
                        "only to the addresses that the live allow list holds, or \"off\" "
                        "(default: the setting LiveViewerPort, off).")},
        {{QStringLiteral("live-allow")},
         QStringLiteral("LIST"),
         QStringLiteral("Addresses served on the live viewer port: comma-separated IPv4 or IPv6 "
                        "addresses or CIDR blocks (default: the setting LiveAllow, %1).")
             .arg(vek::AddressAllowList::kDefaultText)},
        {{QStringLiteral("stream")},
         QStringLiteral("NAME:SENDERPORT:VIEWERPORT[:GAME]"),
         QStringLiteral("A stream of its own on this relay, with its sender port, its viewer port "
                        "and its game (2 or 3; default: the game type of its settings); may be "
                        "given again for more streams. Given with the option that sets a password, "
                        "the stream whose password is set (its NAME alone).")},
        {{QStringLiteral("set-password")},
         {},
         QStringLiteral("Reads a new sender password from standard input (one line), stores it "
                        "and exits.")},
    };
    page.notes = QStringLiteral(
        "The settings (sender password digest, game type, start minimized, HTTP port, viewer "
        "limit, join, tick, delay, live viewer port and its addresses) are kept in VekComm.ini "
        "in the user's config folder; the environment variable VEKCOMM_SETTINGS names another "
        "settings file. A section \"Stream NAME\" (SenderPort, ViewerPort; QuakeServer, password, "
        "Join, Delay where present) adds a stream, as --stream does.");
    page.exits = {
        {0, QStringLiteral("ended by SIGTERM, SIGINT or the window")},
        {1, QStringLiteral("a port that cannot be opened, or no password given to "
                           "--set-password")},
        {2, QStringLiteral("a bad command line")},
    };
    return page;
}

}  // namespace

bool RelayOptions::Parse(const QStringList& arguments, QString& error) {
    const vek::HelpPage page = HelpPage();
    QCommandLineParser parser;
    // Registering the options from the page means each name below must match an entry's name in
    // HelpPage, or isSet and value never see it.
    vek::AddOptions(parser, page);
    const QString helpOption = QStringLiteral("help");
    const QString versionOption = QStringLiteral("version");
    const QString headlessOption = QStringLiteral("headless");
    const QString senderPortOption = QStringLiteral("sender-port");
    const QString viewerPortOption = QStringLiteral("viewer-port");
    const QString listenOption = QStringLiteral("listen");
    const QString maxViewersOption = QStringLiteral("max-viewers");
    const QString httpPortOption = QStringLiteral("http-port");
    const QString joinOption = QStringLiteral("join");
    const QString tickMsOption = QStringLiteral("tick-ms");
    const QString delayOption = QStringLiteral("delay");
    const QString liveViewerPortOption = QStringLiteral("live-viewer-port");
    const QString liveAllowOption = QStringLiteral("live-allow");
    const QString streamOption = QStringLiteral("stream");
    const QString setPasswordOption = QStringLiteral("set-password");

    // QCommandLineParser fails here on an unknown option or an option missing its value; its own
    // message is passed on unchanged.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    // Help is tested before version and before the positional check, so "--help --version" or
    // "--help extra" still returns true with help set.
    if (parser.isSet(helpOption)) {
        help = true;
        helpText = vek::HelpText(page);
        return true;
    }
    if (parser.isSet(versionOption)) {
        version = true;
        return true;
    }
    // positionalArguments leaves out argv[0], so any word left after the options is an error.
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());
        return false;
    }
    headless = parser.isSet(headlessOption);
    setPassword = parser.isSet(setPasswordOption);
    // Only records that a port was named; a bad value is still rejected further down.
    portsGiven = parser.isSet(senderPortOption) || parser.isSet(viewerPortOption);
    const QStringList streamTexts = parser.values(streamOption);
    // With --set-password the stream text is a bare name, not NAME:SENDERPORT:VIEWERPORT, so it is
    // checked as a name and pushed with its other fields left at their defaults.
    if (setPassword && !streamTexts.isEmpty()) {
        if (streamTexts.size() > 1 || !IsStreamName(streamTexts.first())) {
            error = QStringLiteral(
                        "--set-password takes one --stream NAME (1 to 32 of A-Z a-z "
                        "0-9 - _): %1")
                        .arg(streamTexts.join(QLatin1Char(' ')));
            return false;
        }
        RelayStreamConfig config;
        config.name = streamTexts.first();
        streams.push_back(config);
    } else {
        // Each text is parsed fully and then compared by name with the streams taken so far. For
        // example, "a:1:2" followed by "a:3:4" fails with "Stream a is given twice".
        for (const QString& text : streamTexts) {
            std::optional<RelayStreamConfig> config = ParseStreamOption(text, error);
            // ParseStreamOption has already filled error when it returns nothing.
            if (!config) return false;
            for (const RelayStreamConfig& earlier : streams) {
                if (earlier.name == config->name) {
                    error = QStringLiteral("Stream %1 is given twice").arg(config->name);
                    return false;
                }
            }
            streams.push_back(*config);
        }
    }
    // ParsePort writes straight into senderPort, but only when the text is valid.
    if (parser.isSet(senderPortOption) && !ParsePort(parser.value(senderPortOption), senderPort)) {
        error = QStringLiteral("Not a port number: %1").arg(parser.value(senderPortOption));
        return false;
    }
    if (parser.isSet(viewerPortOption) && !ParsePort(parser.value(viewerPortOption), viewerPort)) {
        error = QStringLiteral("Not a port number: %1").arg(parser.value(viewerPortOption));
        return false;
    }
    if (parser.isSet(maxViewersOption)) {
        bool ok = false;
        const int value = parser.value(maxViewersOption).toInt(&ok, 10);
        // Zero is rejected because maxViewers uses 0 to mean "not given"; negatives and
        // non-numbers fail too.
        if (!ok || value < 1) {
            error =
                QStringLiteral("Not a number of viewers: %1").arg(parser.value(maxViewersOption));
            return false;
        }
        maxViewers = value;
    }
    // ParseTickMs both checks the range kMinTickMs to kMaxTickMs and stores the result in tickMs.
    if (parser.isSet(tickMsOption) && !vek::ParseTickMs(parser.value(tickMsOption), tickMs)) {
        error = QStringLiteral("Not a tick from %1 to %2 milliseconds: %3")
                    .arg(vek::kMinTickMs)
                    .arg(vek::kMaxTickMs)
                    .arg(parser.value(tickMsOption));
        return false;
    }
    if (parser.isSet(httpPortOption)) {
        // The choice is parsed into a local, so httpPort stays unset if the text is neither a port
        // nor "off".
        HttpPortChoice choice;
        if (!HttpPortChoice::Parse(parser.value(httpPortOption), choice)) {
            error = QStringLiteral("Not a port number or \"off\": %1")
                        .arg(parser.value(httpPortOption));
            return false;
        }
        httpPort = choice;
    }
    if (parser.isSet(joinOption)) {
        // ParseRelayJoin yields an empty optional for anything but "live" or "start", and join is
        // left empty with the error.
        join = ParseRelayJoin(parser.value(joinOption));
        if (!join) {
            error = QStringLiteral("Not \"live\" or \"start\": %1").arg(parser.value(joinOption));
            return false;
        }
    }
    if (parser.isSet(delayOption)) {
        bool ok = false;
        const QString text = parser.value(delayOption);
        const int value = text.toInt(&ok, 10);
        // The bounds are inclusive: 0 and kMaxDelay are accepted, while -1 or kMaxDelay + 1 fail.
        if (!ok || value < 0 || value > RelaySettings::kMaxDelay) {
            error = QStringLiteral("Not a delay from 0 to %1 seconds: %2")
                        .arg(RelaySettings::kMaxDelay)
                        .arg(text);
            return false;
        }
        delay = value;
    }
    if (parser.isSet(liveViewerPortOption)) {
        const QString text = parser.value(liveViewerPortOption);
        quint16 port = 0;
        // The test is an exact, case-sensitive match. "OFF" falls through to ParsePort and is
        // reported as an error. Here -1 stands for "off", and a port of 0 is kept as given.
        if (text == QLatin1String("off")) {
            liveViewerPort = -1;
        } else if (ParsePort(text, port)) {
            liveViewerPort = port;
        } else {
            error = QStringLiteral("Not a port number or \"off\": %1").arg(text);
            return false;
        }
    }
    if (parser.isSet(liveAllowOption)) {
        const QString text = parser.value(liveAllowOption);
        // The list is parsed only to check it; liveAllow keeps the text exactly as typed.
        if (!vek::AddressAllowList::Parse(text)) {
            error = QStringLiteral("Not a list of addresses or CIDR blocks: %1").arg(text);
            return false;
        }
        liveAllow = text;
    }
    if (parser.isSet(listenOption)) {
        // QHostAddress takes only literal IPv4 or IPv6 text and does not resolve names, so
        // "localhost" gives a null address and an error.
        const QHostAddress address(parser.value(listenOption));
        if (address.isNull()) {
            error = QStringLiteral("Not an address: %1").arg(parser.value(listenOption));
            return false;
        }
        listenAddress = address;
    }
    return true;
}
