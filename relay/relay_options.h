#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "common/default_ports.h"
#include "relay/http_port_choice.h"
#include "relay/relay_settings.h"
#include "relay/relay_stream_spec.h"

// The command line of VekRelay.
struct RelayOptions {
    bool headless = false;
    bool setPassword = false;
    quint16 senderPort = vek::kDefaultSenderPort;
    quint16 viewerPort = vek::kDefaultViewerPort;
    QHostAddress listenAddress = QHostAddress(QStringLiteral("0.0.0.0"));
    int maxViewers = 0;  // 0: not given
    int tickMs = 0;      // --tick-ms, 20 to 1000; 0: not given
    // --http-port; unset: the setting HttpPort.
    std::optional<HttpPortChoice> httpPort;
    // --join; unset: the setting Join.
    std::optional<RelayJoin> join;
    // --delay, seconds 0 to 3600; unset: the setting Delay.
    std::optional<int> delay;
    // --live-viewer-port: a port (0: a free one) or -1 for "off"; unset: the
    // setting LiveViewerPort.
    std::optional<int> liveViewerPort;
    // --live-allow, as given (checked); unset: the setting LiveAllow.
    std::optional<QString> liveAllow;
    // --stream, in the order given (names checked, none twice). With
    // --set-password, the one stream named (its ports unused).
    std::vector<RelayStreamSpec> streams;
    // --sender-port or --viewer-port given.
    bool portsGiven = false;

    // Parses arguments (argv[0] included). On --help fills helpText and
    // returns true with help set; on a bad option returns false with error.
    bool Parse(const QStringList& arguments, QString& error);
    bool help = false;
    QString helpText;
    bool version = false;
};
