/*
 * Reads Quake II protocol 34 demo messages op by op, as the client does, and builds up a DemoState
 * from them. It can also describe how two states or two frames differ. ReadMessage clears the
 * per-message events and prints, then ReadOp dispatches each op. Server data resets the whole
 * state, configstrings and baselines fill their tables, and each frame is decoded against a slot
 * of the frame ring, with its validity judged from that ring. Ops that only produce effects, such
 * as temp entities, sounds and muzzle flashes, are consumed field by field so the reader stays
 * aligned. StateDifference and FrameDifference feed their comparisons to a Differences collector
 * that stops after eight lines.
 */
#include "demo/quake2_session.h"

#include <QStringList>
#include <algorithm>
#include <string>
#include <type_traits>

#include "demo/demo_error.h"
#include "demo/quake2_commands.h"
#include "demo/quake2_states.h"

namespace vek::demo::quake2 {
namespace {

// The payload of each temp entity type as the client reads it: b byte,
// s short, p position (three shorts), d direction (a byte naming one of
// kNumVertexNormals). Null: a type the client rejects. Type 40 (steam) is
// read apart: its payload depends on its first short.
constexpr int kSteam = 40;
// Indexed by the type byte; SkipPayload consumes each letter in turn. For example, type 10 "bpdb"
// skips a byte, a six-byte position, a direction byte that is range-checked, and a byte: nine
// bytes in all.
constexpr const char* kTempEntityPayloads[] = {
    "pd",     // 0 gunshot
    "pd",     // 1 blood
    "pd",     // 2 blaster
    "pp",     // 3 railtrail
    "pd",     // 4 shotgun
    "p",      // 5 explosion1
    "p",      // 6 explosion2
    "p",      // 7 rocket explosion
    "p",      // 8 grenade explosion
    "pd",     // 9 sparks
    "bpdb",   // 10 splash
    "pp",     // 11 bubbletrail
    "pd",     // 12 screen sparks
    "pd",     // 13 shield sparks
    "pd",     // 14 bullet sparks
    "bpdb",   // 15 laser sparks
    "spp",    // 16 parasite attack
    "p",      // 17 rocket explosion in water
    "p",      // 18 grenade explosion in water
    "spp",    // 19 medic cable attack
    "p",      // 20 bfg explosion
    "p",      // 21 bfg big explosion
    "p",      // 22 boss teleport
    "pp",     // 23 bfg laser
    "sppp",   // 24 grapple cable
    "bpdb",   // 25 welding sparks
    "pd",     // 26 green blood
    "pp",     // 27 blue hyperblaster
    "p",      // 28 plasma explosion
    "bpdb",   // 29 tunnel sparks
    "pd",     // 30 blaster2
    nullptr,  // 31 railtrail2: not read by the client
    nullptr,  // 32 flame: not read by the client
    "sspp",   // 33 lightning
    "pp",     // 34 debug trail
    "p",      // 35 plain explosion
    "ps",     // 36 flashlight
    "ppb",    // 37 forcewall
    "spp",    // 38 heatbeam
    "spp",    // 39 monster heatbeam
    "",       // 40 steam (see kSteam)
    "pp",     // 41 bubbletrail2
    "pd",     // 42 more blood
    "pd",     // 43 heatbeam sparks
    "pd",     // 44 heatbeam steam
    "p",      // 45 chainfist smoke
    "pd",     // 46 electric sparks
    "p",      // 47 tracker explosion
    "p",      // 48 teleport effect
    "p",      // 49 dball goal
    "sp",     // 50 widow beam out
    "p",      // 51 nuke blast
    "p",      // 52 widow splash
    "p",      // 53 explosion1 big
    "p",      // 54 explosion1 without particles
    "pd",     // 55 flechette
};
// There are 56 known types (0 to 55); SkipTempEntity rejects any type byte at or above this count.
constexpr int kTempEntityTypes = int(std::size(kTempEntityPayloads));

// Positions are skipped as six raw bytes without being decoded, since temp entities leave no
// state. The letter 'l' appears only in the steam payloads built by SkipTempEntity.
void SkipPayload(MessageReader& in, const char* payload) {
    for (const char* field = payload; *field; ++field) {
        switch (*field) {
            case 'b':
                in.Byte();
                break;
            case 's':
                in.Short();
                break;
            case 'l':
                in.Long();
                break;
            case 'p':
                in.Data(6);
                break;
            case 'd':
                // The direction byte is the only field checked, because the client rejects an
                // out-of-range normal index.
                if (in.Byte() >= kNumVertexNormals)
                    throw DemoError("temp entity direction out of range");
                break;
        }
    }
}

// The base used when the ring slot for a delta's base number is empty, so that delta is parsed
// against a default player state and no entities.
const Frame kEmptyFrame;

// Collects the first few differences found, as "what: a / b" lines.
class Differences {
public:
    // True once eight lines are held; the loops in this file check it to stop walking large tables
    // early.
    bool Full() const { return lines_.size() >= kMaxLines; }

    // Notes "where field: a / b" when a and b differ; the text is only
    // made then.
    template <typename T>
    void Compare(const QString& where, const char* field, const T& a, const T& b) {
        // Equal values return before Show runs, so text is only built for a real difference.
        if (a == b || Full()) return;
        lines_.append(where + QLatin1Char(' ') + QLatin1String(field) + QStringLiteral(": ") +
                      Show(a) + QStringLiteral(" / ") + Show(b));
    }
    // Adds a free-form line, such as a frame present on one side only, subject to the same
    // eight-line cap.
    void Note(const QString& line) {
        if (!Full()) lines_.append(line);
    }
    QString Text() const { return lines_.join(QStringLiteral("; ")); }

private:
    static constexpr int kMaxLines = 8;

    // Formats a value by its type: QByteArray as quoted Latin-1 text, bool as a word, integers as
    // numbers, and anything else as a range of numbers; an origin of {1, 2, 3} becomes "(1 2 3)".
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

// The whole-state equality test returns first, so equal entities cost a single comparison;
// otherwise each differing field becomes its own line under the same prefix.
void CompareEntities(Differences& out, const QString& where, const EntityState& a,
                     const EntityState& b) {
    if (a == b) return;
    out.Compare(where, "number", a.Number, b.Number);
    out.Compare(where, "origin", a.Origin, b.Origin);
    out.Compare(where, "angles", a.Angles, b.Angles);
    out.Compare(where, "old origin", a.OldOrigin, b.OldOrigin);
    out.Compare(where, "models", a.ModelIndex, b.ModelIndex);
    out.Compare(where, "frame", a.Frame, b.Frame);
    out.Compare(where, "skin", a.SkinNum, b.SkinNum);
    out.Compare(where, "effects", a.Effects, b.Effects);
    out.Compare(where, "renderfx", a.RenderFx, b.RenderFx);
    out.Compare(where, "solid", a.Solid, b.Solid);
    out.Compare(where, "sound", a.Sound, b.Sound);
    out.Compare(where, "event", a.Event, b.Event);
}

void ComparePlayers(Differences& out, const QString& where, const PlayerState& a,
                    const PlayerState& b) {
    if (a == b) return;
    out.Compare(where, "pm_type", a.PmType, b.PmType);
    out.Compare(where, "origin", a.Origin, b.Origin);
    out.Compare(where, "velocity", a.Velocity, b.Velocity);
    out.Compare(where, "pm_time", a.PmTime, b.PmTime);
    out.Compare(where, "pm_flags", a.PmFlags, b.PmFlags);
    out.Compare(where, "gravity", a.Gravity, b.Gravity);
    out.Compare(where, "delta angles", a.DeltaAngles, b.DeltaAngles);
    out.Compare(where, "view offset", a.ViewOffset, b.ViewOffset);
    out.Compare(where, "view angles", a.ViewAngles, b.ViewAngles);
    out.Compare(where, "kick angles", a.KickAngles, b.KickAngles);
    out.Compare(where, "gun index", a.GunIndex, b.GunIndex);
    out.Compare(where, "gun frame", a.GunFrame, b.GunFrame);
    out.Compare(where, "gun offset", a.GunOffset, b.GunOffset);
    out.Compare(where, "gun angles", a.GunAngles, b.GunAngles);
    out.Compare(where, "blend", a.Blend, b.Blend);
    out.Compare(where, "fov", a.Fov, b.Fov);
    out.Compare(where, "rdflags", a.RdFlags, b.RdFlags);
    out.Compare(where, "stats", a.Stats, b.Stats);
}

// With withArrival false, the delta base number and validity are left out, so the same content
// reached through different bases compares equal. The area mask is compared in hex form so its
// line shows printable text.
void CompareFrames(Differences& out, const QString& where, const Frame& a, const Frame& b,
                   bool withArrival) {
    if (withArrival) {
        out.Compare(where, "delta frame", a.DeltaFrame, b.DeltaFrame);
        out.Compare(where, "valid", a.Valid, b.Valid);
    }
    out.Compare(where, "number", a.ServerFrame, b.ServerFrame);
    out.Compare(where, "suppress count", a.SuppressCount, b.SuppressCount);
    out.Compare(where, "area bits", a.AreaMask.toHex(), b.AreaMask.toHex());
    if (a.Player != b.Player)
        ComparePlayers(out, where + QStringLiteral(" player"), a.Player, b.Player);
    // Entities are paired by position, not by number, so a single inserted entity makes every
    // later pair differ; the cap then cuts the list short. Each label uses the first frame's
    // entity number.
    out.Compare(where, "entity count", a.Entities.size(), b.Entities.size());
    const size_t common = std::min(a.Entities.size(), b.Entities.size());
    for (size_t i = 0; i < common && !out.Full(); ++i) {
        if (a.Entities[i] == b.Entities[i]) continue;
        CompareEntities(out, where + QStringLiteral(" entity %1").arg(a.Entities[i].Number),
                        a.Entities[i], b.Entities[i]);
    }
}

// A null pointer is an empty ring slot; when both are null, nothing is noted.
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

// Each baseline is numbered by its index, so a baseline that is never sent is a null state with
// the right number, and ReadPacketEntities can delta new entities from it.
DemoState::DemoState()
    : Configstrings(kMaxConfigstrings), Baselines(kMaxEntities), Inventory(kMaxItems, 0) {
    for (int i = 0; i < kMaxEntities; ++i) Baselines[i].Number = i;
}

void SkipTempEntity(MessageReader& in, uint8_t type) {
    // Steam's payload length depends on its id, so the id short is read here before the table is
    // used.
    if (type == kSteam) {
        // A steam id of -1 is a single puff, any other a lasting effect with
        // its duration.
        const int16_t id = in.Short();
        // An id of -1 skips byte, position, direction, byte and short: 11 bytes after the id. Any
        // other id adds a long, for 15 bytes.
        SkipPayload(in, id == -1 ? "bpdbs" : "bpdbsl");
        return;
    }
    // Types 31 and 32 have null entries, and these, like any type of 56 or above, throw as the
    // client would.
    if (type >= kTempEntityTypes || !kTempEntityPayloads[type]) {
        throw DemoError("unknown temp entity type " + std::to_string(type));
    }
    SkipPayload(in, kTempEntityPayloads[type]);
}

// Events and prints are cleared first so that they describe only this message. The length check
// runs before any byte is read, and the loop reads an op byte and dispatches it until the message
// is used up.
void Session::ReadMessage(QByteArrayView message) {
    events_.clear();
    prints_.clear();
    if (message.size() > kMaxMessageLength) {
        throw DemoError("a message of " + std::to_string(message.size()) +
                        " bytes, longer than Quake II's " + std::to_string(kMaxMessageLength));
    }
    MessageReader in(message);
    while (!in.AtEnd()) ReadOp(in, in.Byte());
}

void Session::ReadOp(MessageReader& in, uint8_t op) {
    // Until server data has been read, every other op is rejected, so a demo's first op must be
    // svc_serverdata.
    if (!state_.ServerDataRead && op != kOpServerData) {
        throw DemoError("not a Quake II demo: it starts with op " + std::to_string(op) +
                        ", not svc_serverdata");
    }
    switch (op) {
        case kOpMuzzleFlash:
        case kOpMuzzleFlash2: {
            const int16_t entity = in.Short();
            // Entity 0 and numbers of kMaxEntities or more are rejected; the flash-type byte that
            // follows is consumed unchecked.
            if (entity < 1 || entity >= kMaxEntities) {
                throw DemoError("muzzle flash of entity " + std::to_string(entity) +
                                " out of range");
            }
            in.Byte();
            break;
        }
        case kOpTempEntity:
            SkipTempEntity(in, in.Byte());
            break;
        case kOpLayout:
            // The stored layout is cut to kMaxLayout bytes.
            state_.Layout = in.String().left(kMaxLayout);
            break;
        case kOpInventory:
            // Exactly kMaxItems shorts are read, one for each slot, overwriting the whole
            // inventory.
            for (auto& count : state_.Inventory) count = in.Short();
            break;
        case kOpNop:
        case kOpDisconnect:
        case kOpReconnect:
            break;
        case kOpSound: {
            // The flags byte decides which optional fields follow, and they must be consumed in
            // this fixed order to keep the reader aligned.
            const uint32_t flags = in.Byte();
            in.Byte();  // sound index
            if (flags & kSndVolume) in.Byte();
            if (flags & kSndAttenuation) in.Byte();
            if (flags & kSndOffset) in.Byte();
            if (flags & kSndEnt) {
                // The short packs the entity number above three low bits, and the shift drops
                // those bits.
                const int entity = in.Short() >> 3;
                if (entity > kMaxEntities) {
                    throw DemoError("sound on entity " + std::to_string(entity) + " out of range");
                }
            }
            if (flags & kSndPos) in.Data(6);
            break;
        }
        case kOpPrint: {
            // The level is read into its own variable before the text, so the read order matches
            // the wire order.
            const uint8_t level = in.Byte();
            prints_.push_back(Print{level, in.String()});
            break;
        }
        case kOpStuffText:
            ReadStuffText(in);
            break;
        case kOpServerData:
            ReadServerData(in);
            break;
        case kOpConfigstring:
            ReadConfigstring(in);
            break;
        case kOpSpawnBaseline:
            ReadBaseline(in);
            break;
        case kOpCenterPrint:
            in.String();
            break;
        case kOpDownload: {
            // A size of -1 or 0 reads no block; the percent byte is consumed in every case.
            const int16_t size = in.Short();
            in.Byte();  // percent
            if (size < -1) throw DemoError("download block of size " + std::to_string(size));
            if (size > 0) in.Data(size);
            break;
        }
        case kOpFrame:
            ReadFrame(in);
            break;
        default:
            // svc_bad, and player info or entities outside a frame, are
            // errors to the client as much as an op it does not know.
            throw DemoError("op " + std::to_string(op) +
                            " where a Quake II protocol 34 op belongs");
    }
}

// The protocol is checked before the reset, so a rejected message leaves the earlier state as it
// was.
void Session::ReadServerData(MessageReader& in) {
    const int32_t protocol = in.Long();
    if (protocol != kProtocol) {
        throw DemoError("protocol " + std::to_string(protocol) + ", not Quake II protocol 34");
    }
    // A new game: the client forgets everything it had.
    state_ = DemoState();
    state_.ServerDataRead = true;
    ServerData& data = state_.ServerData;
    data.Protocol = protocol;
    data.ServerCount = in.Long();
    data.AttractLoop = in.Byte();
    data.GameDir = in.String();
    data.PlayerNum = in.Short();
    data.LevelName = in.String();
    // A server-data event always carries time 0 and is not marked as shown.
    events_.push_back(Event{true, 0, false});
}

void Session::ReadConfigstring(MessageReader& in) {
    const int16_t index = in.Short();
    if (index < 0 || index >= kMaxConfigstrings) {
        throw DemoError("configstring index " + std::to_string(index) + " out of range");
    }
    // SetConfigstring receives the whole table and the slot index, because the slot layout the
    // header describes involves more than this one slot.
    SetConfigstring(state_.Configstrings, index, in.String());
}

void Session::ReadBaseline(MessageReader& in) {
    const EntityHeader header = ReadEntityHeader(in);
    // Entity 0 is accepted here. The baseline is read as a delta from a default EntityState, not
    // from the earlier baseline in that slot.
    if (header.Number < 0 || header.Number >= kMaxEntities) {
        throw DemoError("baseline of entity " + std::to_string(header.Number) + " out of range");
    }
    state_.Baselines[header.Number] = ReadDeltaEntity(in, EntityState(), header);
}

void Session::ReadStuffText(MessageReader& in) {
    // Once set, the flag stays set until the next server data replaces the state.
    if (IsPrecacheCommand(in.String())) state_.PrecacheRead = true;
}

void Session::ReadFrame(MessageReader& in) {
    auto frame = std::make_shared<Frame>();
    frame->ServerFrame = in.Long();
    frame->DeltaFrame = in.Long();
    frame->SuppressCount = in.Byte();
    // The count byte is checked against kMaxAreaMaskBytes before that many bytes are taken.
    const int areaBytes = in.Byte();
    if (areaBytes > kMaxAreaMaskBytes) {
        throw DemoError("frame with " + std::to_string(areaBytes) + " bytes of area bits");
    }
    frame->AreaMask = in.Data(areaBytes).toByteArray();

    // The client parses a delta against whatever its ring holds for the base
    // number, and shows the result only if that is the base frame and its
    // entities are still in its entity ring.
    const Frame* base = nullptr;
    // A base number of zero or below means the frame is not a delta; base stays null, so the
    // player and entities are read from defaults and baselines.
    if (frame->DeltaFrame <= 0) {
        frame->Valid = true;
    } else {
        // Frame numbers that are a multiple of kUpdateBackup apart share a slot, so the slot may
        // hold a different frame. Parsing still uses that frame, but Valid then comes out false.
        const FrameSlot& slot = state_.Frames[uint32_t(frame->DeltaFrame) % kUpdateBackup];
        base = slot.Frame ? slot.Frame.get() : &kEmptyFrame;
        // Valid requires three things: a frame in the slot, a frame number equal to the base
        // number, and no more than kMaxParseEntities minus the margin entities read since that
        // frame's own entities began.
        frame->Valid = slot.Frame && slot.Frame->ServerFrame == frame->DeltaFrame &&
                       state_.ParseEntities - slot.ParseEntitiesStart <=
                           kMaxParseEntities - kParseEntitiesMargin;
    }

    // The player info and the packet entities must follow immediately and in this order, or the
    // frame is rejected.
    if (in.Byte() != kOpPlayerInfo) throw DemoError("a frame without svc_playerinfo");
    frame->Player = ReadDeltaPlayerState(in, base ? base->Player : PlayerState());
    if (in.Byte() != kOpPacketEntities) throw DemoError("a frame without svc_packetentities");
    frame->Entities = ReadPacketEntities(in, base, state_.Baselines);

    // The frame goes into the slot for its own number, replacing whatever was there. The running
    // entity count is recorded before it is advanced, because the validity test at 387 measures
    // from this start.
    FrameSlot& slot = state_.Frames[uint32_t(frame->ServerFrame) % kUpdateBackup];
    slot.ParseEntitiesStart = state_.ParseEntities;
    slot.ReadOrder = state_.FramesRead++;
    state_.ParseEntities += int64_t(frame->Entities.size());
    slot.Frame = frame;
    state_.LatestFrame = frame;
    // The multiply is done unsigned, so a very large frame number wraps around instead of
    // overflowing a signed value.
    const auto serverTime = int32_t(uint32_t(frame->ServerFrame) * uint32_t(kFrameMilliseconds));
    // Every frame adds one event, whether or not it is valid, and Shown carries the validity.
    events_.push_back(Event{false, serverTime, frame->Valid});
}

// ParseEntities, FramesRead and the attract-loop flag are not compared, so two states reached by
// different reading histories can still count as the same game state.
QString StateDifference(const DemoState& a, const DemoState& b) {
    Differences out;
    const QString state = QStringLiteral("state");
    out.Compare(state, "server data read", a.ServerDataRead, b.ServerDataRead);
    out.Compare(state, "protocol", a.ServerData.Protocol, b.ServerData.Protocol);
    out.Compare(state, "server count", a.ServerData.ServerCount, b.ServerData.ServerCount);
    out.Compare(state, "game folder", a.ServerData.GameDir, b.ServerData.GameDir);
    out.Compare(state, "player number", a.ServerData.PlayerNum, b.ServerData.PlayerNum);
    out.Compare(state, "level name", a.ServerData.LevelName, b.ServerData.LevelName);
    out.Compare(state, "precache read", a.PrecacheRead, b.PrecacheRead);
    out.Compare(state, "layout", a.Layout, b.Layout);
    for (int i = 0; i < kMaxConfigstrings && !out.Full(); ++i) {
        if (a.Configstrings[i] == b.Configstrings[i]) continue;
        out.Compare(QStringLiteral("configstring slot %1").arg(i), "text", a.Configstrings[i],
                    b.Configstrings[i]);
    }
    for (int i = 0; i < kMaxEntities && !out.Full(); ++i) {
        if (a.Baselines[i] == b.Baselines[i]) continue;
        CompareEntities(out, QStringLiteral("baseline %1").arg(i), a.Baselines[i], b.Baselines[i]);
    }
    for (int i = 0; i < kMaxItems && !out.Full(); ++i) {
        if (a.Inventory[i] == b.Inventory[i]) continue;
        out.Compare(QStringLiteral("inventory item %1").arg(i), "count", a.Inventory[i],
                    b.Inventory[i]);
    }
    for (int i = 0; i < kUpdateBackup && !out.Full(); ++i) {
        // Copies of a state share their frame pointers, so equal pointers are skipped at once;
        // differing pointers are compared by content without arrival details.
        if (a.Frames[i].Frame == b.Frames[i].Frame) continue;
        CompareFramePointers(out, QStringLiteral("frame slot %1").arg(i), a.Frames[i].Frame.get(),
                             b.Frames[i].Frame.get());
    }
    CompareFramePointers(out, QStringLiteral("latest frame"), a.LatestFrame.get(),
                         b.LatestFrame.get());
    return out.Text();
}

QString FrameDifference(const Frame& a, const Frame& b, bool withArrival) {
    Differences out;
    // The label uses the first frame's number even when the two frame numbers differ.
    CompareFrames(out, QStringLiteral("frame %1").arg(a.ServerFrame), a, b, withArrival);
    return out.Text();
}

}  // namespace vek::demo::quake2
