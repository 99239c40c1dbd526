#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "common/game_choice.h"
#include "common/game_table.h"

namespace vek {

// The viewer's settings (section Config), as values: the adapter reads them
// from the settings store and writes them back in this order, under these
// names, whenever the engine stores them. The game folders, mods and
// choices are those the camera keeps too.
struct ViewerSettings : GameFolderSettings {
    // Read at start and written back unchanged.
    QString LastDemoServer;
    int32_t LastValidPacket = -1;
    // Setting "StartBuffer": seconds of game time the demo file holds past its
    // first shown snapshot before the game starts on a stream the viewer can
    // read (0 to 60, fractions allowed; anything else: 1). Read only, like
    // TickMs: never written back; --start-buffer overrides it for a run.
    int StartBufferMs = kDefaultStartBufferMs;
    static constexpr int kDefaultStartBufferMs = 1000;
    static constexpr int kMaxStartBufferMs = 60000;
    // Setting "Behind": seconds of game time the game plays behind the
    // newest point (0 to 3600, fractions allowed; anything else: 0). Read
    // only; --behind overrides it for a run.
    int BehindMs = 0;
    static constexpr int kMaxBehindMs = 3600 * 1000;
};

// "S": seconds from 0 to 60 (a decimal fraction allowed) as milliseconds;
// nothing for any other text.
std::optional<int> ParseStartBuffer(const QString& text);
// "S": seconds from 0 to 3600 (a decimal fraction allowed) as milliseconds;
// nothing for any other text.
std::optional<int> ParseBehind(const QString& text);

}  // namespace vek
