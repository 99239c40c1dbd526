#pragma once

#include <QString>
#include <cstdint>

#include "relay/address_allow_list.h"
#include "relay/relay_settings.h"
#include "relay/stored_password.h"
#include "stream_core/game_letter.h"

namespace vek {

// The relay's settings as this run uses them: what the settings store held
// at start-up, the window's edits since, and what follows from them (the
// game letter, the pump's interval). Values out of range are brought in
// range here, once.
class RelayConfig {
public:
    // Takes the settings as the store holds them.
    void Load(const RelaySettings& settings);
    // The values the settings store keeps, as they are now.
    RelaySettings Stored() const;

    void SetPassword(const QString& clearText) {
        password_ = StoredPassword::FromClearText(clearText);
    }
    // The game letter follows a known server type at once; an unknown one
    // leaves it as it was.
    void SetQuakeServer(const QString& text);
    void SetStartMinimized(bool startMinimized) { startMiniMized_ = startMinimized; }

    // The password in its stored, safe form.
    const StoredPassword& Password() const { return password_; }
    bool StartMiniMized() const { return startMiniMized_; }
    int32_t BytesPerSecond() const { return bytesPerSecond_; }
    const QString& QuakeServer() const { return quakeServer_; }
    // "2" or "3" from QuakeServer; the zero byte until first derived.
    vek::GameLetter GameLetter() const { return gameLetter_; }
    RelayJoin Join() const { return join_; }
    // The pump's interval, kMinTickMs to kMaxTickMs.
    uint32_t PumpIntervalMs() const { return pumpIntervalMs_; }
    // 0 to RelaySettings::kMaxDelay; 0: no delay.
    int32_t DelaySeconds() const { return delaySeconds_; }
    // -1: no live viewer port.
    int32_t LiveViewerPort() const { return liveViewerPort_; }
    const AddressAllowList& LiveAllow() const { return liveAllow_; }

private:
    // GameLetter from QuakeServer, unchanged for a text of no known type.
    void DeriveGameLetter();

    StoredPassword password_;
    bool startMiniMized_ = false;
    int32_t bytesPerSecond_ = RelaySettings::kDefaultBytesPerSecond;
    QString quakeServer_;
    vek::GameLetter gameLetter_;
    RelayJoin join_ = RelayJoin::Live;
    uint32_t pumpIntervalMs_ = kDefaultTickMs;
    int32_t delaySeconds_ = 0;
    int32_t liveViewerPort_ = -1;
    AddressAllowList liveAllow_ = AddressAllowList::Default();
};

}  // namespace vek
