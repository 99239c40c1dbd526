/*
 * Turns stored settings into the values one run uses. Load copies each setting, clamps the pump
 * interval and delay into range, parses the live allow list and derives the game letter. Stored
 * hands back just password, start-minimized, bytes per second and server type.
 */
#include "relay/relay_config.h"

#include <algorithm>

namespace vek {

void RelayConfig::Load(const RelaySettings& settings) {
    password_ = settings.Password;
    startMiniMized_ = settings.StartMiniMized;
    bytesPerSecond_ = settings.BytesPerSecond;
    quakeServer_ = settings.QuakeServer;
    join_ = settings.Join;
    // Kept in range whatever the caller passes: a pump with no pause between
    // passes would take the whole thread.
    pumpIntervalMs_ =
        static_cast<uint32_t>(std::clamp<int32_t>(settings.TickMs, kMinTickMs, kMaxTickMs));
    // Needs quakeServer_ set first; an unknown server text keeps the letter held before.
    DeriveGameLetter();
    delaySeconds_ = std::clamp<int32_t>(settings.Delay, 0, RelaySettings::kMaxDelay);
    liveViewerPort_ = settings.LiveViewerPort;
    // A list that fails to parse falls back to the default list.
    liveAllow_ = AddressAllowList::Parse(settings.LiveAllow).value_or(AddressAllowList::Default());
}

// Join, TickMs, Delay and the live viewer fields keep their default-constructed values.
RelaySettings RelayConfig::Stored() const {
    RelaySettings settings;
    settings.Password = password_;
    settings.StartMiniMized = startMiniMized_;
    settings.BytesPerSecond = bytesPerSecond_;
    settings.QuakeServer = quakeServer_;
    return settings;
}

void RelayConfig::SetQuakeServer(const QString& text) {
    quakeServer_ = text;
    DeriveGameLetter();
}

void RelayConfig::DeriveGameLetter() {
    if (quakeServer_ == RelaySettings::kQuake2Server) {
        gameLetter_ = vek::GameLetter::Quake2();
    } else if (quakeServer_ == RelaySettings::kQuake3Server) {
        gameLetter_ = vek::GameLetter::Quake3();
    }
}

}  // namespace vek
