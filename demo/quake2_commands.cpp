/*
 * Keeps configstrings as the client's flat array of 64-byte slots: SetConfigstring spreads a
 * string and its zero over its slot and the ones after, Configstring joins them back, and
 * IsPrecacheCommand spots the stuffed command that ends the opening.
 */
#include "demo/quake2_commands.h"

#include <algorithm>
#include <string>

#include "demo/demo_error.h"

namespace vek::demo::quake2 {

QByteArray Configstring(const QList<QByteArray>& strings, int index) {
    QByteArray text;
    // Joins slots while each is full (kConfigstringSize bytes, so no zero inside); an index out of
    // range or past the list gives an empty string.
    for (int i = index; i >= 0 && i < kMaxConfigstrings && i < strings.size(); ++i) {
        const QByteArray& slot = strings[i];
        text += slot;
        if (slot.size() < kConfigstringSize) break;
    }
    return text;
}

void SetConfigstring(QList<QByteArray>& strings, int index, QByteArrayView text) {
    if (index < 0 || index >= kMaxConfigstrings) {
        throw DemoError("configstring index " + std::to_string(index) + " out of range");
    }
    const int64_t end = int64_t(index) * kConfigstringSize + text.size() + 1;
    if (end > int64_t(kMaxConfigstrings) * kConfigstringSize) {
        throw DemoError("configstring " + std::to_string(index) + " runs past the last slot");
    }
    // The string and its terminating zero land from the slot on: every full
    // slot holds 64 of its bytes, the one the zero falls in holds the rest.
    for (qsizetype at = 0, slot = index; at <= text.size(); at += kConfigstringSize, ++slot) {
        strings[slot] =
            text.sliced(at, std::min<qsizetype>(kConfigstringSize, text.size() - at)).toByteArray();
    }
}

bool IsPrecacheCommand(QByteArrayView text) {
    constexpr QByteArrayView kPrecache("precache");
    if (!text.startsWith(kPrecache)) return false;
    if (text.size() == kPrecache.size()) return true;
    // A separator must follow, so "precaches" is not the command.
    const char next = text[kPrecache.size()];
    return next == '\n' || next == ' ' || next == '\t' || next == '\r' || next == ';';
}

}  // namespace vek::demo::quake2
