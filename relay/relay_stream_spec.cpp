/*
 * Turns --stream texts and settings sections into the list of streams a run carries.
 * ParseStreamSpec splits one NAME:SENDERPORT:VIEWERPORT[:GAME] text and checks each part.
 * RunStreams takes the parsed options first and appends each settings section that no option
 * names, with that section's SenderPort and ViewerPort. It then refuses any nonzero port used
 * twice across all streams.
 */
#include "relay/relay_stream_spec.h"

#include <QSet>
#include <algorithm>

#include "relay/relay_settings_store.h"

namespace {

// Accepts only decimal text up to 65535. On failure port is left as it was.
bool ParseSpecPort(const QString& text, quint16& port) {
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    if (!ok || value > 65535) return false;
    port = static_cast<quint16>(value);
    return true;
}

}  // namespace

std::optional<RelayStreamSpec> ParseStreamSpec(const QString& text, QString& error) {
    const QStringList parts = text.split(QLatin1Char(':'));
    // Needs exactly three or four colon-separated parts, so "a:1" and "a:1:2:3:4" are both
    // refused.
    if (parts.size() < 3 || parts.size() > 4) {
        error = QStringLiteral("Not NAME:SENDERPORT:VIEWERPORT[:GAME]: %1").arg(text);
        return std::nullopt;
    }
    RelayStreamSpec spec;
    spec.name = parts[0];
    if (!IsStreamName(spec.name)) {
        error = QStringLiteral("Not a stream name (1 to 32 of A-Z a-z 0-9 - _): %1").arg(parts[0]);
        return std::nullopt;
    }
    for (int i : {1, 2}) {
        // Part 1 fills senderPort and part 2 viewerPort, so "cup1:38961:38962" gives sender 38961
        // and viewer 38962.
        if (!ParseSpecPort(parts[i], i == 1 ? spec.senderPort : spec.viewerPort)) {
            error = QStringLiteral("Not a port number: %1 (stream %2)").arg(parts[i], spec.name);
            return std::nullopt;
        }
    }
    if (parts.size() == 4) {
        if (parts[3] != QLatin1String("2") && parts[3] != QLatin1String("3")) {
            error = QStringLiteral("Not a game, 2 or 3: %1 (stream %2)").arg(parts[3], spec.name);
            return std::nullopt;
        }
        // Only "2" or "3" get here, so the game is that single character.
        spec.game = parts[3].at(0).toLatin1();
    }
    return spec;
}

bool RunStreams(const std::vector<RelayStreamSpec>& options, std::vector<RelayStreamSpec>& streams,
                QString& error) {
    // The options come first in the result and keep the order they were given in.
    streams = options;
    for (const QString& name : StreamSectionNames()) {
        if (!IsStreamName(name)) {
            error = QStringLiteral(
                        "Settings section \"%1\": not a stream name (1 to 32 of A-Z "
                        "a-z 0-9 - _)")
                        .arg(StreamSectionName(name));
            return false;
        }
        // An option naming the section gives the stream its ports and game.
        const bool given =
            std::any_of(options.begin(), options.end(),
                        [&name](const RelayStreamSpec& o) { return o.name == name; });
        // The option already copied into streams stands for this section; the section's ports are
        // not read.
        if (given) continue;
        const std::optional<quint16> sender = StreamSectionPort(name, QStringLiteral("SenderPort"));
        const std::optional<quint16> viewer = StreamSectionPort(name, QStringLiteral("ViewerPort"));
        if (!sender || !viewer) {
            error = QStringLiteral(
                        "Settings section \"%1\": SenderPort and ViewerPort must be "
                        "port numbers")
                        .arg(StreamSectionName(name));
            return false;
        }
        RelayStreamSpec spec;
        spec.name = name;
        spec.senderPort = *sender;
        spec.viewerPort = *viewer;
        streams.push_back(spec);
    }
    // Port 0 asks for a free port: it never clashes.
    QSet<quint16> ports;
    for (const RelayStreamSpec& stream : streams) {
        for (const quint16 port : {stream.senderPort, stream.viewerPort}) {
            if (port == 0) continue;
            // Sender and viewer ports share one set, so a stream whose sender port equals its own
            // viewer port also fails.
            if (ports.contains(port)) {
                error =
                    QStringLiteral("Port %1 is given twice (stream %2)").arg(port).arg(stream.name);
                return false;
            }
            ports.insert(port);
        }
    }
    return true;
}
