#pragma once

#include <QString>

namespace vek {

// The camera's settings, kept in section "Config" of the settings store. The
// names are the stored value names. A game folder chosen in the folder dialog
// ends with a separator; the defaults do not, so the first start asks for the
// folders.
struct CamSettings {
    QString Quake2Dir = QStringLiteral("C:\\Quake2");
    QString Quake3Dir = QStringLiteral("C:\\Quake3");
    QString Quake2ModName = QStringLiteral("baseq2");
    QString Quake3ModName = QStringLiteral("baseq3");
    // Index into KeyNames (0..82); -1 means no key.
    int RecordDemoKey = -1;
    bool StartMiniMized = false;
    // "Max Packet Size": each upload tick reads at most 1.5 times this.
    int BytesPerSecond = 3000;
};

}  // namespace vek
