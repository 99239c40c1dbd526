#include "demo/q2_reader.h"

#include <string>

#include "demo/demo_tracker.h"
#include "demo/q2_delta.h"

namespace vek::demo::q2 {
namespace {

// The payload of each temp entity type as the client reads it: b byte,
// s short, p position (three shorts), d direction (a byte naming one of
// kNumVertexNormals). Null: a type the client rejects. Type 40 (steam) is
// read apart: its payload depends on its first short.
constexpr int kSteam = 40;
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
constexpr int kTempEntityTypes = int(std::size(kTempEntityPayloads));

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
                if (in.Byte() >= kNumVertexNormals)
                    throw DemoError("temp entity direction out of range");
                break;
        }
    }
}

bool IsPrecacheCommand(const QByteArray& text) {
    static const QByteArray kPrecache("precache");
    if (!text.startsWith(kPrecache)) return false;
    if (text.size() == kPrecache.size()) return true;
    const char next = text[kPrecache.size()];
    return next == '\n' || next == ' ' || next == '\t' || next == '\r' || next == ';';
}

const Frame kEmptyFrame;

}  // namespace

void SkipTempEntity(MessageReader& in, uint8_t type) {
    if (type == kSteam) {
        // A steam id of -1 is a single puff, any other a lasting effect with
        // its duration.
        const int16_t id = in.Short();
        SkipPayload(in, id == -1 ? "bpdbs" : "bpdbsl");
        return;
    }
    if (type >= kTempEntityTypes || !kTempEntityPayloads[type]) {
        throw DemoError("unknown temp entity type " + std::to_string(type));
    }
    SkipPayload(in, kTempEntityPayloads[type]);
}

void DemoReader::ReadMessage(QByteArrayView message) {
    events_.clear();
    prints_.clear();
    if (message.size() > kMaxMessage) {
        throw DemoError("a message of " + std::to_string(message.size()) +
                        " bytes, longer than Quake II's " + std::to_string(kMaxMessage));
    }
    MessageReader in(message);
    while (!in.AtEnd()) ReadOp(in, in.Byte());
}

void DemoReader::ReadOp(MessageReader& in, uint8_t op) {
    if (!state_.serverDataRead && op != kOpServerData) {
        throw DemoError("not a Quake II demo: it starts with op " + std::to_string(op) +
                        ", not svc_serverdata");
    }
    switch (op) {
        case kOpMuzzleFlash:
        case kOpMuzzleFlash2: {
            const int16_t entity = in.Short();
            if (entity < 1 || entity >= kMaxEdicts) {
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
            state_.layout = in.String().left(kMaxLayout);
            break;
        case kOpInventory:
            for (auto& count : state_.inventory) count = in.Short();
            break;
        case kOpNop:
        case kOpDisconnect:
        case kOpReconnect:
            break;
        case kOpSound: {
            const uint32_t flags = in.Byte();
            in.Byte();  // sound index
            if (flags & kSndVolume) in.Byte();
            if (flags & kSndAttenuation) in.Byte();
            if (flags & kSndOffset) in.Byte();
            if (flags & kSndEnt) {
                const int entity = in.Short() >> 3;
                if (entity > kMaxEdicts) {
                    throw DemoError("sound on entity " + std::to_string(entity) + " out of range");
                }
            }
            if (flags & kSndPos) in.Data(6);
            break;
        }
        case kOpPrint: {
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
        case kOpConfigString:
            ReadConfigString(in);
            break;
        case kOpSpawnBaseline:
            ReadBaseline(in);
            break;
        case kOpCenterPrint:
            in.String();
            break;
        case kOpDownload: {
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

void DemoReader::ReadServerData(MessageReader& in) {
    const int32_t protocol = in.Long();
    if (protocol != kProtocol) {
        throw DemoError("protocol " + std::to_string(protocol) + ", not Quake II protocol 34");
    }
    // A new game: the client forgets everything it had.
    state_ = DemoState();
    state_.serverDataRead = true;
    ServerData& data = state_.serverData;
    data.protocol = protocol;
    data.serverCount = in.Long();
    data.attractLoop = in.Byte();
    data.gameDir = in.String();
    data.playerNum = in.Short();
    data.levelName = in.String();
    events_.push_back(Event{true, 0, false});
}

void DemoReader::ReadConfigString(MessageReader& in) {
    const int16_t index = in.Short();
    if (index < 0 || index >= kMaxConfigStrings) {
        throw DemoError("configstring index " + std::to_string(index) + " out of range");
    }
    SetConfigString(state_, index, in.String());
}

void DemoReader::ReadBaseline(MessageReader& in) {
    const EntityHeader header = ReadEntityHeader(in);
    if (header.number < 0 || header.number >= kMaxEdicts) {
        throw DemoError("baseline of entity " + std::to_string(header.number) + " out of range");
    }
    state_.baselines[header.number] = ReadEntityDelta(in, EntityState(), header);
}

void DemoReader::ReadStuffText(MessageReader& in) {
    if (IsPrecacheCommand(in.String())) state_.precacheRead = true;
}

void DemoReader::ReadFrame(MessageReader& in) {
    auto frame = std::make_shared<Frame>();
    frame->serverFrame = in.Long();
    frame->deltaFrame = in.Long();
    frame->suppressCount = in.Byte();
    const int areaBytes = in.Byte();
    if (areaBytes > kMaxAreaBytes) {
        throw DemoError("frame with " + std::to_string(areaBytes) + " bytes of area bits");
    }
    frame->areaBits = in.Data(areaBytes).toByteArray();

    // The client parses a delta against whatever its ring holds for the base
    // number, and shows the result only if that is the base frame and its
    // entities are still in its entity ring.
    const Frame* base = nullptr;
    if (frame->deltaFrame <= 0) {
        frame->valid = true;
    } else {
        const FrameSlot& slot = state_.frames[uint32_t(frame->deltaFrame) % kUpdateBackup];
        base = slot.frame ? slot.frame.get() : &kEmptyFrame;
        frame->valid = slot.frame && slot.frame->serverFrame == frame->deltaFrame &&
                       state_.parseEntities - slot.parseEntitiesStart <=
                           kMaxParseEntities - kParseEntitiesMargin;
    }

    if (in.Byte() != kOpPlayerInfo) throw DemoError("a frame without svc_playerinfo");
    frame->player = ReadPlayerState(in, base ? base->player : PlayerState());
    if (in.Byte() != kOpPacketEntities) throw DemoError("a frame without svc_packetentities");
    frame->entities = ReadPacketEntities(in, base, state_.baselines);

    FrameSlot& slot = state_.frames[uint32_t(frame->serverFrame) % kUpdateBackup];
    slot.parseEntitiesStart = state_.parseEntities;
    slot.readOrder = state_.framesRead++;
    state_.parseEntities += int64_t(frame->entities.size());
    slot.frame = frame;
    state_.latestFrame = frame;
    const auto serverTime = int32_t(uint32_t(frame->serverFrame) * uint32_t(kFrameMilliseconds));
    events_.push_back(Event{false, serverTime, frame->valid});
}

}  // namespace vek::demo::q2
