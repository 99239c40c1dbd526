/*
 * Builds a fresh DemoState, joins and splits configstrings that spill over several fixed-size
 * slots, and describes how two states or two frames differ. The comparison helpers all write into
 * one Differences collector, which keeps at most eight lines. Checks run from the header fields
 * down, and the later ones stop once it is full.
 */
#include "demo/q2_state.h"

#include <QStringList>
#include <algorithm>
#include <string>
#include <type_traits>

#include "demo/demo_tracker.h"

namespace vek::demo::q2 {
namespace {

// Collects the first few differences found, as "what: a / b" lines.
class Differences {
public:
    // Compare, Note and every loop over many slots check this, so once eight lines are held
    // nothing more is formatted or scanned.
    bool Full() const { return lines_.size() >= kMaxLines; }

    // Notes "where field: a / b" when a and b differ; the text is only
    // made then.
    template <typename T>
    void Compare(const QString& where, const char* field, const T& a, const T& b) {
        // Equal values cost nothing: Show runs only for a difference that still fits, giving lines
        // such as "frame 12 entity 3 skin: 0 / 2".
        if (a == b || Full()) return;
        lines_.append(where + QLatin1Char(' ') + QLatin1String(field) + QStringLiteral(": ") +
                      Show(a) + QStringLiteral(" / ") + Show(b));
    }
    void Note(const QString& line) {
        if (!Full()) lines_.append(line);
    }
    QString Text() const { return lines_.join(QStringLiteral("; ")); }

private:
    static constexpr int kMaxLines = 8;

    // Byte strings are quoted as Latin-1 text, bools spelled out and integers written as numbers.
    // Anything else is taken as a sequence of numbers, such as an origin, and shown as "(1 2 3)".
    template <typename T>
    static QString Show(const T& value) {
        if constexpr (std::is_same_v<T, QByteArray>) {
            return QStringLiteral("\"") + QString::fromLatin1(value) + QStringLiteral("\"");
        } else if constexpr (std::is_same_v<T, bool>) {
            return value ? QStringLiteral("true") : QStringLiteral("false");
        } else if constexpr (std::is_integral_v<T>) {
            return QString::number(value);
        } else {
            QStringList parts;
            for (const auto& part : value) parts.append(QString::number(part));
            return QStringLiteral("(") + parts.join(QLatin1Char(' ')) + QStringLiteral(")");
        }
    }

    QStringList lines_;
};

void CompareEntities(Differences& out, const QString& where, const EntityState& a,
                     const EntityState& b) {
    // Equal entities return at once. Otherwise fields are tried in this order, so near the cap the
    // earlier fields are the ones reported.
    if (a == b) return;
    out.Compare(where, "number", a.number, b.number);
    out.Compare(where, "origin", a.origin, b.origin);
    out.Compare(where, "angles", a.angles, b.angles);
    out.Compare(where, "old origin", a.oldOrigin, b.oldOrigin);
    out.Compare(where, "models", a.modelIndex, b.modelIndex);
    out.Compare(where, "frame", a.frame, b.frame);
    out.Compare(where, "skin", a.skinNum, b.skinNum);
    out.Compare(where, "effects", a.effects, b.effects);
    out.Compare(where, "renderfx", a.renderFx, b.renderFx);
    out.Compare(where, "solid", a.solid, b.solid);
    out.Compare(where, "sound", a.sound, b.sound);
    out.Compare(where, "event", a.event, b.event);
}

void ComparePlayers(Differences& out, const QString& where, const PlayerState& a,
                    const PlayerState& b) {
    if (a == b) return;
    out.Compare(where, "pm_type", a.pmType, b.pmType);
    out.Compare(where, "origin", a.origin, b.origin);
    out.Compare(where, "velocity", a.velocity, b.velocity);
    out.Compare(where, "pm_time", a.pmTime, b.pmTime);
    out.Compare(where, "pm_flags", a.pmFlags, b.pmFlags);
    out.Compare(where, "gravity", a.gravity, b.gravity);
    out.Compare(where, "delta angles", a.deltaAngles, b.deltaAngles);
    out.Compare(where, "view offset", a.viewOffset, b.viewOffset);
    out.Compare(where, "view angles", a.viewAngles, b.viewAngles);
    out.Compare(where, "kick angles", a.kickAngles, b.kickAngles);
    out.Compare(where, "gun index", a.gunIndex, b.gunIndex);
    out.Compare(where, "gun frame", a.gunFrame, b.gunFrame);
    out.Compare(where, "gun offset", a.gunOffset, b.gunOffset);
    out.Compare(where, "gun angles", a.gunAngles, b.gunAngles);
    out.Compare(where, "blend", a.blend, b.blend);
    out.Compare(where, "fov", a.fov, b.fov);
    out.Compare(where, "rdflags", a.rdFlags, b.rdFlags);
    out.Compare(where, "stats", a.stats, b.stats);
}

void CompareFrames(Differences& out, const QString& where, const Frame& a, const Frame& b,
                   bool withArrival) {
    // Delta frame and valid are only compared on request; with withArrival false only the frame's
    // own number and contents are compared.
    if (withArrival) {
        out.Compare(where, "delta frame", a.deltaFrame, b.deltaFrame);
        out.Compare(where, "valid", a.valid, b.valid);
    }
    out.Compare(where, "number", a.serverFrame, b.serverFrame);
    out.Compare(where, "suppress count", a.suppressCount, b.suppressCount);
    out.Compare(where, "area bits", a.areaBits.toHex(), b.areaBits.toHex());
    if (a.player != b.player)
        ComparePlayers(out, where + QStringLiteral(" player"), a.player, b.player);
    // Entities are matched by position, not by number. The count line reports a length difference,
    // and only the first min(a, b) pairs are compared field by field, each labelled with the first
    // frame's entity number.
    out.Compare(where, "entity count", a.entities.size(), b.entities.size());
    const size_t common = std::min(a.entities.size(), b.entities.size());
    for (size_t i = 0; i < common && !out.Full(); ++i) {
        if (a.entities[i] == b.entities[i]) continue;
        CompareEntities(out, where + QStringLiteral(" entity %1").arg(a.entities[i].number),
                        a.entities[i], b.entities[i]);
    }
}

// Two null pointers report nothing; one null notes which side holds the frame.
void CompareFramePointers(Differences& out, const QString& where, const Frame* a, const Frame* b) {
    if (a && b) {
        CompareFrames(out, where, *a, *b, false);
    } else if (a) {
        out.Note(where + QStringLiteral(": only in the first"));
    } else if (b) {
        out.Note(where + QStringLiteral(": only in the second"));
    }
}

}  // namespace

// Sizes every table up front and gives each baseline its own index as its number.
DemoState::DemoState()
    : configStrings(kMaxConfigStrings), baselines(kMaxEdicts), inventory(kMaxItems, 0) {
    for (int i = 0; i < kMaxEdicts; ++i) baselines[i].number = i;
}

// Full slots are joined until one shorter than kConfigStringSize ends the string. With 64-byte
// slots, a 100-byte string set at slot 5 is read back from slot 5 (64 bytes, go on) and slot 6
// (36, stop). An index out of range gives an empty result.
QByteArray ConfigString(const DemoState& state, int index) {
    QByteArray text;
    for (int i = index; i >= 0 && i < kMaxConfigStrings; ++i) {
        const QByteArray& slot = state.configStrings[i];
        text += slot;
        if (slot.size() < kConfigStringSize) break;
    }
    return text;
}

void SetConfigString(DemoState& state, int index, QByteArrayView text) {
    if (index < 0 || index >= kMaxConfigStrings) {
        throw DemoError("configstring index " + std::to_string(index) + " out of range");
    }
    // end counts the terminating zero. A string starting in the last slot may hold at most
    // kConfigStringSize - 1 bytes: 63 bytes pass (end equals the total) and 64 throw.
    const int64_t end = int64_t(index) * kConfigStringSize + text.size() + 1;
    if (end > int64_t(kMaxConfigStrings) * kConfigStringSize) {
        throw DemoError("configstring " + std::to_string(index) + " runs past the last slot");
    }
    // The string and its terminating zero land from the slot on: every full
    // slot holds 64 of its bytes, the one the zero falls in holds the rest.
    for (qsizetype at = 0, slot = index; at <= text.size(); at += kConfigStringSize, ++slot) {
        // The loop runs while at <= size, so an empty string still clears its slot. A string of
        // exactly 64 bytes fills one slot and writes an empty slot after it, which is what stops
        // ConfigString.
        state.configStrings[slot] =
            text.sliced(at, std::min<qsizetype>(kConfigStringSize, text.size() - at)).toByteArray();
    }
}

// Returns an empty string when nothing differs, otherwise at most eight differences joined by ";
// ". Order decides what survives the cap: server data and flags first, then configstring slots,
// baselines, inventory counts, frame slots and the latest frame.
QString StateDifference(const DemoState& a, const DemoState& b) {
    Differences out;
    const QString state = QStringLiteral("state");
    out.Compare(state, "server data read", a.serverDataRead, b.serverDataRead);
    out.Compare(state, "protocol", a.serverData.protocol, b.serverData.protocol);
    out.Compare(state, "server count", a.serverData.serverCount, b.serverData.serverCount);
    out.Compare(state, "game folder", a.serverData.gameDir, b.serverData.gameDir);
    out.Compare(state, "player number", a.serverData.playerNum, b.serverData.playerNum);
    out.Compare(state, "level name", a.serverData.levelName, b.serverData.levelName);
    out.Compare(state, "precache read", a.precacheRead, b.precacheRead);
    out.Compare(state, "layout", a.layout, b.layout);
    for (int i = 0; i < kMaxConfigStrings && !out.Full(); ++i) {
        if (a.configStrings[i] == b.configStrings[i]) continue;
        out.Compare(QStringLiteral("configstring slot %1").arg(i), "text", a.configStrings[i],
                    b.configStrings[i]);
    }
    for (int i = 0; i < kMaxEdicts && !out.Full(); ++i) {
        if (a.baselines[i] == b.baselines[i]) continue;
        CompareEntities(out, QStringLiteral("baseline %1").arg(i), a.baselines[i], b.baselines[i]);
    }
    for (int i = 0; i < kMaxItems && !out.Full(); ++i) {
        if (a.inventory[i] == b.inventory[i]) continue;
        out.Compare(QStringLiteral("inventory item %1").arg(i), "count", a.inventory[i],
                    b.inventory[i]);
    }
    for (int i = 0; i < kUpdateBackup && !out.Full(); ++i) {
        // Slots that share the same frame object are skipped by pointer. Distinct objects with
        // equal contents are walked but add no line.
        if (a.frames[i].frame == b.frames[i].frame) continue;
        CompareFramePointers(out, QStringLiteral("frame slot %1").arg(i), a.frames[i].frame.get(),
                             b.frames[i].frame.get());
    }
    CompareFramePointers(out, QStringLiteral("latest frame"), a.latestFrame.get(),
                         b.latestFrame.get());
    return out.Text();
}

QString FrameDifference(const Frame& a, const Frame& b, bool withArrival) {
    Differences out;
    // Lines are labelled with the first frame's server number, as in "frame 40 player fov: 90 /
    // 110".
    CompareFrames(out, QStringLiteral("frame %1").arg(a.serverFrame), a, b, withArrival);
    return out.Text();
}

}  // namespace vek::demo::q2
