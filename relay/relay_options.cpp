#include "relay/relay_options.h"

#include <QCommandLineParser>

#include "common/program_help.h"
#include "common/tick_interval.h"
#include "relay/address_allow_list.h"

namespace {

bool ParsePort(const QString& text, quint16& port) {
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (!ok || value > 65535) return false;
    port = static_cast<quint16>(value);
    return true;
}

}  // namespace

bool RelayOptions::Parse(const QStringList& arguments, QString& error) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "VekRelay: the relay server of the Vek demo stream. One sender (VekCam) uploads the demo\n"
        "on the sender port; any number of viewers (VekStream) receive it on the viewer port."));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Shows this help and exits."));
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           QStringLiteral("Shows the version and exits."));
    const QCommandLineOption headlessOption(
        QStringLiteral("headless"),
        QStringLiteral("Runs without a window; log lines go to standard output. "
                       "SIGTERM or SIGINT end it (default: the window)."));
    const QCommandLineOption senderPortOption(
        QStringLiteral("sender-port"),
        QStringLiteral("TCP port for the sender (default %1).").arg(vek::kDefaultSenderPort),
        QStringLiteral("N"));
    const QCommandLineOption viewerPortOption(
        QStringLiteral("viewer-port"),
        QStringLiteral("TCP port for the viewers (default %1).").arg(vek::kDefaultViewerPort),
        QStringLiteral("N"));
    const QCommandLineOption listenOption(
        QStringLiteral("listen"), QStringLiteral("Local address to listen on (default 0.0.0.0)."),
        QStringLiteral("ADDRESS"));
    const QCommandLineOption maxViewersOption(
        QStringLiteral("max-viewers"),
        QStringLiteral("Most viewers served at once; more are closed at once (default: as many "
                       "as the descriptor limit leaves room for)."),
        QStringLiteral("N"));
    const QCommandLineOption httpPortOption(
        QStringLiteral("http-port"),
        QStringLiteral("TCP port for HTTP (status page, metrics, the stream for HTTP caches) on "
                       "the listen address, or \"off\" (default: the setting HttpPort, %1).")
            .arg(vek::kDefaultHttpPort),
        QStringLiteral("N|off"));
    const QCommandLineOption joinOption(
        QStringLiteral("join"),
        QStringLiteral("What a viewer joining a demo in progress gets first: \"live\", the demo "
                       "entered near its newest point, or \"start\", the whole demo from its "
                       "first packet (default: the setting Join, live)."),
        QStringLiteral("live|start"));
    const QCommandLineOption tickMsOption(
        QStringLiteral("tick-ms"),
        QStringLiteral("Milliseconds between two passes of the pump, which sends each ready viewer "
                       "its next frame, %1 to %2 (default: the setting TickMs, else %3).")
            .arg(vek::kMinTickMs)
            .arg(vek::kMaxTickMs)
            .arg(vek::kDefaultTickMs),
        QStringLiteral("N"));
    const QCommandLineOption delayOption(
        QStringLiteral("delay"),
        QStringLiteral("Seconds of game time the viewer port and HTTP show the match behind the "
                       "newest record, 0 to %1; nothing newer leaves the relay but through the "
                       "live viewer port (default: the setting Delay, 0).")
            .arg(RelaySettings::kMaxDelay),
        QStringLiteral("S"));
    const QCommandLineOption liveViewerPortOption(
        QStringLiteral("live-viewer-port"),
        QStringLiteral("TCP port serving the demo without delay, on the viewer port's wire, "
                       "only to the addresses that the live allow list holds, or \"off\" "
                       "(default: the setting LiveViewerPort, off)."),
        QStringLiteral("N|off"));
    const QCommandLineOption liveAllowOption(
        QStringLiteral("live-allow"),
        QStringLiteral("Addresses served on the live viewer port: comma-separated IPv4 or IPv6 "
                       "addresses or CIDR blocks (default: the setting LiveAllow, %1).")
            .arg(vek::AddressAllowList::kDefaultText),
        QStringLiteral("LIST"));
    const QCommandLineOption setPasswordOption(
        QStringLiteral("set-password"),
        QStringLiteral("Reads a new sender password from standard input (one line), stores it "
                       "and exits."));
    parser.addOption(helpOption);
    parser.addOption(versionOption);
    parser.addOption(headlessOption);
    parser.addOption(senderPortOption);
    parser.addOption(viewerPortOption);
    parser.addOption(listenOption);
    parser.addOption(maxViewersOption);
    parser.addOption(httpPortOption);
    parser.addOption(joinOption);
    parser.addOption(tickMsOption);
    parser.addOption(delayOption);
    parser.addOption(liveViewerPortOption);
    parser.addOption(liveAllowOption);
    parser.addOption(setPasswordOption);

    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    if (parser.isSet(helpOption)) {
        help = true;
        helpText = vek::HelpText(
            parser, QStringLiteral("VekRelay"),
            QStringLiteral(
                "The settings (sender password digest, game type, start minimized, HTTP port, "
                "viewer\n"
                "limit, join, tick, delay, live viewer port and its addresses) are kept in\n"
                "VekComm.ini in the user's config folder; the environment variable\n"
                "VEKCOMM_SETTINGS names another settings file.\n"
                "\n"
                "Exit status: 0 ended by SIGTERM, SIGINT or the window, 1 a port that cannot be\n"
                "opened (or no password given to --set-password), 2 a bad command line.\n"));
        return true;
    }
    if (parser.isSet(versionOption)) {
        version = true;
        return true;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("Unexpected argument: %1").arg(parser.positionalArguments().first());
        return false;
    }
    headless = parser.isSet(headlessOption);
    setPassword = parser.isSet(setPasswordOption);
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
        if (!ok || value < 1) {
            error =
                QStringLiteral("Not a number of viewers: %1").arg(parser.value(maxViewersOption));
            return false;
        }
        maxViewers = value;
    }
    if (parser.isSet(tickMsOption) && !vek::ParseTickMs(parser.value(tickMsOption), tickMs)) {
        error = QStringLiteral("Not a tick from %1 to %2 milliseconds: %3")
                    .arg(vek::kMinTickMs)
                    .arg(vek::kMaxTickMs)
                    .arg(parser.value(tickMsOption));
        return false;
    }
    if (parser.isSet(httpPortOption)) {
        HttpPortChoice choice;
        if (!HttpPortChoice::Parse(parser.value(httpPortOption), choice)) {
            error = QStringLiteral("Not a port number or \"off\": %1")
                        .arg(parser.value(httpPortOption));
            return false;
        }
        httpPort = choice;
    }
    if (parser.isSet(joinOption)) {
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
        if (!vek::AddressAllowList::Parse(text)) {
            error = QStringLiteral("Not a list of addresses or CIDR blocks: %1").arg(text);
            return false;
        }
        liveAllow = text;
    }
    if (parser.isSet(listenOption)) {
        const QHostAddress address(parser.value(listenOption));
        if (address.isNull()) {
            error = QStringLiteral("Not an address: %1").arg(parser.value(listenOption));
            return false;
        }
        listenAddress = address;
    }
    return true;
}
