#pragma once

#include <QString>

#include "common/default_ports.h"

// The relay's HTTP port: a port number (0 lets the system pick a free one),
// or off. Given by --http-port or by the setting HttpPort of section Relay,
// as the text "28962" or "off"; without either, the default port.
struct HttpPortChoice {
    static constexpr quint16 kDefaultPort = vek::kDefaultHttpPort;
    static inline const QString kSettingName = QStringLiteral("HttpPort");
    static inline const QString kOffText = QStringLiteral("off");

    bool enabled = true;
    quint16 port = kDefaultPort;
    // Asked for by the option or the setting. A port that was not (the
    // default) and cannot be opened leaves HTTP off for a while, not the
    // relay down.
    bool asked = false;

    // Reads "off" or a decimal port number 0..65535 (then asked); false for
    // anything else.
    static bool Parse(const QString& text, HttpPortChoice& choice);
    // The setting HttpPort; a missing value, or text that is neither a port
    // nor "off", gives the default port.
    static HttpPortChoice FromSettings();
};
