#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <optional>

#include "relay/http_port_choice.h"

// The command line of VekRelay.
struct RelayOptions {
    bool headless = false;
    bool setPassword = false;
    quint16 senderPort = 38961;
    quint16 viewerPort = 38960;
    QHostAddress listenAddress = QHostAddress(QStringLiteral("0.0.0.0"));
    int maxViewers = 0;  // 0: not given
    // --http-port; unset: the setting HttpPort.
    std::optional<HttpPortChoice> httpPort;

    // Parses arguments (argv[0] included). On --help fills helpText and
    // returns true with help set; on a bad option returns false with error.
    bool Parse(const QStringList& arguments, QString& error);
    bool help = false;
    QString helpText;
    bool version = false;
};

// True when the arguments ask for a program without a window (headless,
// --set-password, --help), so no GUI application object is needed.
bool NeedsNoWindow(int argc, char** argv);
