// Delta encodings: the reader against bytes written by hand as the server
// writes them, and the writer read back by the reader.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>

#include "demo/demo_error.h"
#include "demo/quake2_commands.h"
#include "demo/quake2_states.h"
#include "q2_test_support.h"

namespace vek::demo::quake2::test {
namespace {

QByteArray Bytes(std::initializer_list<int> bytes) {
    QByteArray out;
    for (const int b : bytes) out.append(char(b));
    return out;
}

// Builds a test entity whose origin is (x, x + 8, -16), with an old origin equal to its origin and
// only the first model index set, so that a delta against it carries only the fields a test
// changes.
EntityState Entity(int number, int16_t x, uint8_t model) {
    EntityState e;
    e.Number = number;
    e.Origin = {x, int16_t(x + 8), -16};
    e.OldOrigin = e.Origin;
    e.ModelIndex = {model, 0, 0, 0};
    return e;
}

// The base is given an event and an old origin of its own, so the test shows that reading a delta
// replaces both even though the message never mentions them.
TEST(Quake2Delta, ReadsAnEntityDeltaAsTheClient) {
    EntityState from = Entity(9, 100, 2);
    from.Event = 4;
    from.OldOrigin = {1, 2, 3};
    // U_ORIGIN1 | U_MOREBITS1, then U_MODEL; entity 9; model 3; x = 256
    // eighths.
    const QByteArray message = Bytes({0x81, 0x08, 9, 3, 0x00, 0x01});
    MessageReader in(message);
    const EntityHeader header = ReadEntityHeader(in);
    EXPECT_EQ(header.Number, 9);
    // The header has already consumed the bits and the entity number, so this call reads only the
    // model byte and the two origin bytes; 0x00 0x01 little-endian gives 256.
    const EntityState to = ReadDeltaEntity(in, from, header);
    EXPECT_TRUE(in.AtEnd());
    EntityState want = from;
    want.ModelIndex[0] = 3;
    want.Origin[0] = 256;
    want.OldOrigin = from.Origin;  // the old origin follows the base
    want.Event = 0;                // events last one frame
    EXPECT_EQ(to, want);
}

TEST(Quake2Delta, EntityValuesTravelInTheNarrowestWidthThatReadsThemBack) {
    using Set = std::function<void(EntityState&, int32_t)>;
    struct Field {
        const char* name;
        Set set;
        uint32_t bit8;
        uint32_t bit16;
    };
    const Field fields[] = {
        {"skin", [](EntityState& e, int32_t v) { e.SkinNum = v; }, kUSkin8, kUSkin16},
        {"effects", [](EntityState& e, int32_t v) { e.Effects = v; }, kUEffects8, kUEffects16},
        {"renderfx", [](EntityState& e, int32_t v) { e.RenderFx = v; }, kURenderFx8, kURenderFx16},
    };
    // The values sit on either side of each width's limits: 255 and 256 split byte from short,
    // 32767 and 32768 split short from long, and -1 needs a short because the byte form only
    // carries 0 to 255.
    const int32_t values[] = {1,      255,    256,   -1,        32767,    32768,
                              -32768, -32769, 65535, INT32_MIN, INT32_MAX};
    const EntityState base = Entity(300, 8, 1);
    for (const Field& field : fields) {
        for (const int32_t value : values) {
            SCOPED_TRACE(std::string(field.name) + " " + std::to_string(value));
            EntityState to = base;
            field.set(to, value);
            MessageWriter out;
            WriteDeltaEntity(out, base, to, false);
            MessageReader in(out.Bytes());
            EXPECT_EQ(ReadDeltaEntity(in, base, ReadEntityHeader(in)), to);
            EXPECT_TRUE(in.AtEnd());
            // A byte, a short or a long, whichever is the narrowest; entity
            // 300 needs a 16-bit number.
            uint32_t bits = kUNumber16;
            // When neither narrow form fits, both flags are set together, and that combination
            // marks a 4-byte long.
            qsizetype payload = 4;
            if (value >= 0 && value <= 255) {
                bits |= field.bit8;
                payload = 1;
            } else if (value >= -32768 && value <= 32767) {
                bits |= field.bit16;
                payload = 2;
            } else {
                bits |= field.bit8 | field.bit16;
            }
            // The header bits take 2, 3 or 4 bytes, depending on the highest byte of the bits that
            // is not zero.
            const qsizetype bitBytes = (bits & 0xff000000u) ? 4 : (bits & 0xff0000u) ? 3 : 2;
            // The base and the target differ in one field only, so the size is the bits, the
            // 2-byte entity number and the payload; for skin 1 that is bitBytes + 2 + 1.
            EXPECT_EQ(out.Size(), bitBytes + 2 + payload);
        }
    }
    // Frame is only checked for reading back, not for size, across the byte and short limits and
    // negative values.
    for (const int32_t frame : {1, 255, 256, -1, 32767, -32768}) {
        EntityState to = Entity(5, 8, 1);
        to.Frame = frame;
        MessageWriter out;
        WriteDeltaEntity(out, Entity(5, 8, 1), to, false);
        MessageReader in(out.Bytes());
        EXPECT_EQ(ReadDeltaEntity(in, Entity(5, 8, 1), ReadEntityHeader(in)), to) << frame;
        EXPECT_TRUE(in.AtEnd());
    }
}

TEST(Quake2Delta, WritesOnlyWhatTheClientWouldNotKeep) {
    const EntityState base = Entity(12, 40, 3);
    struct Case {
        const char* name;
        std::function<void(EntityState&)> change;
        bool written;
    };
    const Case cases[] = {
        {"unchanged", [](EntityState&) {}, false},
        {"an event", [](EntityState& e) { e.Event = 2; }, true},
        {"an old origin apart from the base's origin", [](EntityState& e) { e.OldOrigin[1] = 7; },
         true},
        {"a sound", [](EntityState& e) { e.Sound = 9; }, true},
        {"a solid", [](EntityState& e) { e.Solid = -3; }, true},
        {"an angle", [](EntityState& e) { e.Angles[2] = -128; }, true},
        {"the fourth model", [](EntityState& e) { e.ModelIndex[3] = 200; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from Unchanged(base), which the "unchanged" case requires to produce
        // no bytes at all.
        EntityState to = Unchanged(base);
        c.change(to);
        MessageWriter out;
        WriteDeltaEntity(out, base, to, false);
        EXPECT_EQ(out.Size() > 0, c.written);
        // When nothing was written there is nothing to read, so the read-back check applies only
        // to written cases.
        if (!c.written) continue;
        MessageReader in(out.Bytes());
        EXPECT_EQ(ReadDeltaEntity(in, base, ReadEntityHeader(in)), to);
        EXPECT_TRUE(in.AtEnd());
    }
    // Forced, an unchanged entity is still named.
    MessageWriter forced;
    WriteDeltaEntity(forced, base, Unchanged(base), true);
    // With no bits set, the message is a zero bits byte followed by the number 12 in a single
    // byte.
    EXPECT_EQ(forced.Bytes(), Bytes({0, 12}));
}

TEST(Quake2Delta, ReadsAFrameEntityListAsTheClient) {
    Frame base;
    EntityState one = Entity(1, 10, 1);
    one.Event = 5;
    base.Entities = {one, Entity(3, 30, 1), Entity(5, 50, 1)};
    // The baselines list is indexed by entity number, so index 4 holds entity 4's baseline.
    QList<EntityState> baselines = DemoState().Baselines;
    baselines[4] = Entity(4, 40, 2);

    // Remove 3; 4 from its baseline with y = 16; 5 with frame 7; end.
    const QByteArray message = Bytes({0x40, 3, 0x02, 4, 16, 0, 0x10, 5, 7, 0, 0});
    MessageReader in(message);
    const std::vector<EntityState> entities = ReadPacketEntities(in, &base, baselines);
    EXPECT_TRUE(in.AtEnd());
    EntityState four = baselines[4];
    four.Origin[1] = 16;
    four.OldOrigin = baselines[4].Origin;
    // Entity 5 is in the base, so its delta is taken from the base's copy, not from its baseline.
    EntityState five = Unchanged(base.Entities[2]);
    five.Frame = 7;
    // Entity 1 is not named before the end of the list, so it is carried over as Unchanged(one),
    // which drops its event.
    EXPECT_EQ(entities, (std::vector<EntityState>{Unchanged(one), four, five}));

    // A removal of an entity the base lacks drops the base's next one, as
    // the client does.
    const QByteArray removal = Bytes({0x40, 2, 0, 0});
    MessageReader quirk(removal);
    // Entity 3 is absent from the result, although the message named only entity 2.
    EXPECT_EQ(ReadPacketEntities(quirk, &base, baselines),
              (std::vector<EntityState>{Unchanged(one), Unchanged(base.Entities[2])}));

    // Without a base every entity comes from its baseline.
    const QByteArray noBase = Bytes({0, 4, 0, 0});
    MessageReader fresh(noBase);
    // The no-base message changes nothing but the number, so entity 4 keeps its baseline origin.
    four.Origin = baselines[4].Origin;
    EXPECT_EQ(ReadPacketEntities(fresh, nullptr, baselines), (std::vector<EntityState>{four}));
}

TEST(Quake2Delta, ReadsAPlayerStateAsTheClient) {
    PlayerState from;
    from.Stats[3] = 50;
    from.Fov = 90;
    // PS_M_ORIGIN | PS_WEAPONFRAME (0x2002); origin (8, -8, 16); gun frame 6,
    // offset (1, -1, 0), angles (0, 0, -2); stats 1 and 31.
    const QByteArray message = Bytes({0x02, 0x20, 8, 0, 0xf8, 0xff, 16, 0,    6,   1, 0xff, 0, 0, 0,
                                      0xfe, 0x02, 0, 0, 0x80, 100,  0,  0xff, 0xff});
    // After the flags and fields come the stats mask 0x02 0 0 0x80, a long whose bits 1 and 31 are
    // set, then stat 1 as the short 100 and stat 31 as 0xff 0xff, which is -1.
    MessageReader in(message);
    const PlayerState to = ReadDeltaPlayerState(in, from);
    EXPECT_TRUE(in.AtEnd());
    // Fields the flags leave out, here Stats[3] and Fov, keep the values from the base.
    PlayerState want = from;
    want.Origin = {8, -8, 16};
    want.GunFrame = 6;
    want.GunOffset = {1, -1, 0};
    want.GunAngles = {0, 0, -2};
    want.Stats[1] = 100;
    want.Stats[31] = -1;
    EXPECT_EQ(to, want);
}

// Random states written as frames, delta'd from random bases, read back.
TEST(Quake2Delta, FramesReadBackAsWritten) {
    // A fixed seed makes the 200 rounds the same on every run.
    std::mt19937 random(34);
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    QList<EntityState> baselines = DemoState().Baselines;
    // Baselines go at scattered numbers, so some frame entities have one and others do not.
    for (int i = 1; i < kMaxEntities; i += pick(1, 40))
        baselines[i] = Entity(i, int16_t(pick(-4000, 4000)), uint8_t(pick(0, 255)));
    const auto randomFrame = [&](int number) {
        Frame frame;
        frame.ServerFrame = number;
        frame.SuppressCount = uint8_t(pick(0, 3));
        frame.AreaMask = QByteArray(pick(0, kMaxAreaMaskBytes), char(pick(0, 255)));
        PlayerState& p = frame.Player;
        p.PmType = uint8_t(pick(0, 4));
        p.Origin = {int16_t(pick(-32768, 32767)), int16_t(pick(-100, 100)), 0};
        p.Velocity[2] = int16_t(pick(-800, 800));
        p.PmTime = uint8_t(pick(0, 255));
        p.Gravity = int16_t(pick(0, 1) * 800);
        p.ViewOffset[2] = int8_t(pick(-128, 127));
        p.ViewAngles = {int16_t(pick(-32768, 32767)), 0, int16_t(pick(-5, 5))};
        p.KickAngles[0] = int8_t(pick(-3, 3));
        p.GunIndex = uint8_t(pick(0, 255));
        // Several fields are zero about half the time, so deltas cover both changed and unchanged
        // cases.
        p.GunFrame = uint8_t(pick(0, 1) * pick(0, 255));
        p.Blend[3] = uint8_t(pick(0, 1) * 80);
        p.Fov = uint8_t(pick(0, 1) ? 90 : 110);
        p.RdFlags = uint8_t(pick(0, 2));
        for (auto& stat : p.Stats) stat = int16_t(pick(0, 3) == 0 ? pick(-32768, 32767) : 0);
        for (int n = 1; n < kMaxEntities; n += pick(1, 60)) {
            EntityState e = Entity(n, int16_t(pick(-2000, 2000)), uint8_t(pick(0, 255)));
            // One entity in four gets an old origin apart from its origin, which forces the old
            // origin to be written.
            e.OldOrigin = pick(0, 3) ? e.Origin : std::array<int16_t, 3>{1, 1, 1};
            e.Angles[1] = int8_t(pick(-128, 127));
            e.Frame = pick(0, 1) ? pick(0, 255) : pick(-32768, 32767);
            e.SkinNum = pick(0, 1) ? pick(0, 255) : pick(INT_MIN, INT_MAX);
            e.Effects = pick(0, 1) ? 0 : pick(INT_MIN, INT_MAX);
            e.Event = uint8_t(pick(0, 3) ? 0 : pick(1, 255));
            e.Solid = pick(-32768, 32767);
            frame.Entities.push_back(e);
        }
        return frame;
    };
    for (int round = 0; round < 200; ++round) {
        const Frame base = randomFrame(round + 1);
        const Frame frame = randomFrame(round + 2);
        // Rounds 0, 3, 6 and so on write a full frame with no base; their delta frame number reads
        // back as -1.
        const bool delta = round % 3 != 0;
        MessageWriter out;
        WriteFrame(out, frame, delta ? &base : nullptr, baselines);
        MessageReader in(out.Bytes());
        // The frame header is checked by hand, field by field: the op, the server frame, the delta
        // frame, the suppress count, the area mask with its length byte in front, and then the
        // player-info op.
        ASSERT_EQ(in.Byte(), kOpFrame);
        ASSERT_EQ(in.Long(), frame.ServerFrame);
        ASSERT_EQ(in.Long(), delta ? base.ServerFrame : -1);
        ASSERT_EQ(in.Byte(), frame.SuppressCount);
        ASSERT_EQ(in.Data(in.Byte()).toByteArray(), frame.AreaMask);
        ASSERT_EQ(in.Byte(), kOpPlayerInfo);
        // A full frame's player state is read against a default-constructed PlayerState.
        EXPECT_EQ(ReadDeltaPlayerState(in, delta ? base.Player : PlayerState()), frame.Player);
        ASSERT_EQ(in.Byte(), kOpPacketEntities);
        EXPECT_EQ(ReadPacketEntities(in, delta ? &base : nullptr, baselines), frame.Entities);
        EXPECT_TRUE(in.AtEnd());
    }
}

TEST(Quake2ConfigStrings, RunOnIntoTheNextSlotsAsTheClientCopiesThem) {
    DemoState state;
    const QByteArray bar = QByteArray(150, 'b');
    SetConfigstring(state.Configstrings, 5, bar);
    // 150 bytes at slot 5 fill slots 5 and 6 with 64 bytes each and leave 22 bytes in slot 7.
    EXPECT_EQ(state.Configstrings[5], bar.left(64));
    EXPECT_EQ(state.Configstrings[6], bar.mid(64, 64));
    EXPECT_EQ(state.Configstrings[7], bar.mid(128));
    // Reading slot 5 joins it with the slots that follow until a string ends, so it yields all 150
    // bytes.
    EXPECT_EQ(Configstring(state.Configstrings, 5), bar);
    EXPECT_EQ(Configstring(state.Configstrings, 7), bar.mid(128));
    // A later slot's own string cuts the earlier one there.
    SetConfigstring(state.Configstrings, 6, "x");
    // The "x" and its terminating zero now sit in slot 6, so slot 5 reads only up to there.
    EXPECT_EQ(Configstring(state.Configstrings, 5), bar.left(64) + "x");
    // A string of exactly 64 bytes puts its zero at the next slot's start.
    SetConfigstring(state.Configstrings, 6, QByteArray(64, 'y'));
    // Sixty-four 'y' bytes fill slot 6 exactly, and the zero that ends them falls at the start of
    // slot 7, which empties slot 7.
    EXPECT_EQ(state.Configstrings[7], QByteArray());
    EXPECT_EQ(Configstring(state.Configstrings, 6), QByteArray(64, 'y'));
    // The last slot takes 63 bytes and its zero, no more.
    EXPECT_NO_THROW(
        SetConfigstring(state.Configstrings, kMaxConfigstrings - 1, QByteArray(63, 'z')));
    // A 64-byte string in the last slot would need room for its zero beyond the final slot, so it
    // throws.
    EXPECT_THROW(SetConfigstring(state.Configstrings, kMaxConfigstrings - 1, QByteArray(64, 'z')),
                 DemoError);
    // An index equal to kMaxConfigstrings is past the last slot and throws.
    EXPECT_THROW(SetConfigstring(state.Configstrings, kMaxConfigstrings, "a"), DemoError);
}

}  // namespace
}  // namespace vek::demo::quake2::test
