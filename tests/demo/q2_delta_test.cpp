// Delta encodings: the reader against bytes written by hand as the server
// writes them, and the writer read back by the reader.
#include "demo/q2_delta.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>

#include "demo/demo_tracker.h"
#include "q2_test_support.h"

namespace vek::demo::q2::test {
namespace {

QByteArray Bytes(std::initializer_list<int> bytes) {
    QByteArray out;
    for (const int b : bytes) out.append(char(b));
    return out;
}

EntityState Entity(int number, int16_t x, uint8_t model) {
    EntityState e;
    e.number = number;
    e.origin = {x, int16_t(x + 8), -16};
    e.oldOrigin = e.origin;
    e.modelIndex = {model, 0, 0, 0};
    return e;
}

TEST(Quake2Delta, ReadsAnEntityDeltaAsTheClient) {
    EntityState from = Entity(9, 100, 2);
    from.event = 4;
    from.oldOrigin = {1, 2, 3};
    // U_ORIGIN1 | U_MOREBITS1, then U_MODEL; entity 9; model 3; x = 256
    // eighths.
    const QByteArray message = Bytes({0x81, 0x08, 9, 3, 0x00, 0x01});
    MessageReader in(message);
    const EntityHeader header = ReadEntityHeader(in);
    EXPECT_EQ(header.number, 9);
    const EntityState to = ReadEntityDelta(in, from, header);
    EXPECT_TRUE(in.AtEnd());
    EntityState want = from;
    want.modelIndex[0] = 3;
    want.origin[0] = 256;
    want.oldOrigin = from.origin;  // the old origin follows the base
    want.event = 0;                // events last one frame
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
        {"skin", [](EntityState& e, int32_t v) { e.skinNum = v; }, kUSkin8, kUSkin16},
        {"effects", [](EntityState& e, int32_t v) { e.effects = v; }, kUEffects8, kUEffects16},
        {"renderfx", [](EntityState& e, int32_t v) { e.renderFx = v; }, kURenderFx8, kURenderFx16},
    };
    const int32_t values[] = {1,      255,    256,   -1,        32767,    32768,
                              -32768, -32769, 65535, INT32_MIN, INT32_MAX};
    const EntityState base = Entity(300, 8, 1);
    for (const Field& field : fields) {
        for (const int32_t value : values) {
            SCOPED_TRACE(std::string(field.name) + " " + std::to_string(value));
            EntityState to = base;
            field.set(to, value);
            MessageWriter out;
            WriteEntityDelta(out, base, to, false);
            MessageReader in(out.Bytes());
            EXPECT_EQ(ReadEntityDelta(in, base, ReadEntityHeader(in)), to);
            EXPECT_TRUE(in.AtEnd());
            // A byte, a short or a long, whichever is the narrowest; entity
            // 300 needs a 16-bit number.
            uint32_t bits = kUNumber16;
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
            const qsizetype bitBytes = (bits & 0xff000000u) ? 4 : (bits & 0xff0000u) ? 3 : 2;
            EXPECT_EQ(out.Size(), bitBytes + 2 + payload);
        }
    }
    for (const int32_t frame : {1, 255, 256, -1, 32767, -32768}) {
        EntityState to = Entity(5, 8, 1);
        to.frame = frame;
        MessageWriter out;
        WriteEntityDelta(out, Entity(5, 8, 1), to, false);
        MessageReader in(out.Bytes());
        EXPECT_EQ(ReadEntityDelta(in, Entity(5, 8, 1), ReadEntityHeader(in)), to) << frame;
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
        {"an event", [](EntityState& e) { e.event = 2; }, true},
        {"an old origin apart from the base's origin", [](EntityState& e) { e.oldOrigin[1] = 7; },
         true},
        {"a sound", [](EntityState& e) { e.sound = 9; }, true},
        {"a solid", [](EntityState& e) { e.solid = -3; }, true},
        {"an angle", [](EntityState& e) { e.angles[2] = -128; }, true},
        {"the fourth model", [](EntityState& e) { e.modelIndex[3] = 200; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EntityState to = Unchanged(base);
        c.change(to);
        MessageWriter out;
        WriteEntityDelta(out, base, to, false);
        EXPECT_EQ(out.Size() > 0, c.written);
        if (!c.written) continue;
        MessageReader in(out.Bytes());
        EXPECT_EQ(ReadEntityDelta(in, base, ReadEntityHeader(in)), to);
        EXPECT_TRUE(in.AtEnd());
    }
    // Forced, an unchanged entity is still named.
    MessageWriter forced;
    WriteEntityDelta(forced, base, Unchanged(base), true);
    EXPECT_EQ(forced.Bytes(), Bytes({0, 12}));
}

TEST(Quake2Delta, ReadsAFrameEntityListAsTheClient) {
    Frame base;
    EntityState one = Entity(1, 10, 1);
    one.event = 5;
    base.entities = {one, Entity(3, 30, 1), Entity(5, 50, 1)};
    QList<EntityState> baselines = DemoState().baselines;
    baselines[4] = Entity(4, 40, 2);

    // Remove 3; 4 from its baseline with y = 16; 5 with frame 7; end.
    const QByteArray message = Bytes({0x40, 3, 0x02, 4, 16, 0, 0x10, 5, 7, 0, 0});
    MessageReader in(message);
    const std::vector<EntityState> entities = ReadPacketEntities(in, &base, baselines);
    EXPECT_TRUE(in.AtEnd());
    EntityState four = baselines[4];
    four.origin[1] = 16;
    four.oldOrigin = baselines[4].origin;
    EntityState five = Unchanged(base.entities[2]);
    five.frame = 7;
    EXPECT_EQ(entities, (std::vector<EntityState>{Unchanged(one), four, five}));

    // A removal of an entity the base lacks drops the base's next one, as
    // the client does.
    const QByteArray removal = Bytes({0x40, 2, 0, 0});
    MessageReader quirk(removal);
    EXPECT_EQ(ReadPacketEntities(quirk, &base, baselines),
              (std::vector<EntityState>{Unchanged(one), Unchanged(base.entities[2])}));

    // Without a base every entity comes from its baseline.
    const QByteArray noBase = Bytes({0, 4, 0, 0});
    MessageReader fresh(noBase);
    four.origin = baselines[4].origin;
    EXPECT_EQ(ReadPacketEntities(fresh, nullptr, baselines), (std::vector<EntityState>{four}));
}

TEST(Quake2Delta, ReadsAPlayerStateAsTheClient) {
    PlayerState from;
    from.stats[3] = 50;
    from.fov = 90;
    // PS_M_ORIGIN | PS_WEAPONFRAME (0x2002); origin (8, -8, 16); gun frame 6,
    // offset (1, -1, 0), angles (0, 0, -2); stats 1 and 31.
    const QByteArray message = Bytes({0x02, 0x20, 8, 0, 0xf8, 0xff, 16, 0,    6,   1, 0xff, 0, 0, 0,
                                      0xfe, 0x02, 0, 0, 0x80, 100,  0,  0xff, 0xff});
    MessageReader in(message);
    const PlayerState to = ReadPlayerState(in, from);
    EXPECT_TRUE(in.AtEnd());
    PlayerState want = from;
    want.origin = {8, -8, 16};
    want.gunFrame = 6;
    want.gunOffset = {1, -1, 0};
    want.gunAngles = {0, 0, -2};
    want.stats[1] = 100;
    want.stats[31] = -1;
    EXPECT_EQ(to, want);
}

// Random states written as frames, delta'd from random bases, read back.
TEST(Quake2Delta, FramesReadBackAsWritten) {
    std::mt19937 random(34);
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    QList<EntityState> baselines = DemoState().baselines;
    for (int i = 1; i < kMaxEdicts; i += pick(1, 40))
        baselines[i] = Entity(i, int16_t(pick(-4000, 4000)), uint8_t(pick(0, 255)));
    const auto randomFrame = [&](int number) {
        Frame frame;
        frame.serverFrame = number;
        frame.suppressCount = uint8_t(pick(0, 3));
        frame.areaBits = QByteArray(pick(0, kMaxAreaBytes), char(pick(0, 255)));
        PlayerState& p = frame.player;
        p.pmType = uint8_t(pick(0, 4));
        p.origin = {int16_t(pick(-32768, 32767)), int16_t(pick(-100, 100)), 0};
        p.velocity[2] = int16_t(pick(-800, 800));
        p.pmTime = uint8_t(pick(0, 255));
        p.gravity = int16_t(pick(0, 1) * 800);
        p.viewOffset[2] = int8_t(pick(-128, 127));
        p.viewAngles = {int16_t(pick(-32768, 32767)), 0, int16_t(pick(-5, 5))};
        p.kickAngles[0] = int8_t(pick(-3, 3));
        p.gunIndex = uint8_t(pick(0, 255));
        p.gunFrame = uint8_t(pick(0, 1) * pick(0, 255));
        p.blend[3] = uint8_t(pick(0, 1) * 80);
        p.fov = uint8_t(pick(0, 1) ? 90 : 110);
        p.rdFlags = uint8_t(pick(0, 2));
        for (auto& stat : p.stats) stat = int16_t(pick(0, 3) == 0 ? pick(-32768, 32767) : 0);
        for (int n = 1; n < kMaxEdicts; n += pick(1, 60)) {
            EntityState e = Entity(n, int16_t(pick(-2000, 2000)), uint8_t(pick(0, 255)));
            e.oldOrigin = pick(0, 3) ? e.origin : std::array<int16_t, 3>{1, 1, 1};
            e.angles[1] = int8_t(pick(-128, 127));
            e.frame = pick(0, 1) ? pick(0, 255) : pick(-32768, 32767);
            e.skinNum = pick(0, 1) ? pick(0, 255) : pick(INT_MIN, INT_MAX);
            e.effects = pick(0, 1) ? 0 : pick(INT_MIN, INT_MAX);
            e.event = uint8_t(pick(0, 3) ? 0 : pick(1, 255));
            e.solid = pick(-32768, 32767);
            frame.entities.push_back(e);
        }
        return frame;
    };
    for (int round = 0; round < 200; ++round) {
        const Frame base = randomFrame(round + 1);
        const Frame frame = randomFrame(round + 2);
        const bool delta = round % 3 != 0;
        MessageWriter out;
        WriteFrame(out, frame, delta ? &base : nullptr, baselines);
        MessageReader in(out.Bytes());
        ASSERT_EQ(in.Byte(), kOpFrame);
        ASSERT_EQ(in.Long(), frame.serverFrame);
        ASSERT_EQ(in.Long(), delta ? base.serverFrame : -1);
        ASSERT_EQ(in.Byte(), frame.suppressCount);
        ASSERT_EQ(in.Data(in.Byte()).toByteArray(), frame.areaBits);
        ASSERT_EQ(in.Byte(), kOpPlayerInfo);
        EXPECT_EQ(ReadPlayerState(in, delta ? base.player : PlayerState()), frame.player);
        ASSERT_EQ(in.Byte(), kOpPacketEntities);
        EXPECT_EQ(ReadPacketEntities(in, delta ? &base : nullptr, baselines), frame.entities);
        EXPECT_TRUE(in.AtEnd());
    }
}

TEST(Quake2ConfigStrings, RunOnIntoTheNextSlotsAsTheClientCopiesThem) {
    DemoState state;
    const QByteArray bar = QByteArray(150, 'b');
    SetConfigString(state, 5, bar);
    EXPECT_EQ(state.configStrings[5], bar.left(64));
    EXPECT_EQ(state.configStrings[6], bar.mid(64, 64));
    EXPECT_EQ(state.configStrings[7], bar.mid(128));
    EXPECT_EQ(ConfigString(state, 5), bar);
    EXPECT_EQ(ConfigString(state, 7), bar.mid(128));
    // A later slot's own string cuts the earlier one there.
    SetConfigString(state, 6, "x");
    EXPECT_EQ(ConfigString(state, 5), bar.left(64) + "x");
    // A string of exactly 64 bytes puts its zero at the next slot's start.
    SetConfigString(state, 6, QByteArray(64, 'y'));
    EXPECT_EQ(state.configStrings[7], QByteArray());
    EXPECT_EQ(ConfigString(state, 6), QByteArray(64, 'y'));
    // The last slot takes 63 bytes and its zero, no more.
    EXPECT_NO_THROW(SetConfigString(state, kMaxConfigStrings - 1, QByteArray(63, 'z')));
    EXPECT_THROW(SetConfigString(state, kMaxConfigStrings - 1, QByteArray(64, 'z')), DemoError);
    EXPECT_THROW(SetConfigString(state, kMaxConfigStrings, "a"), DemoError);
}

}  // namespace
}  // namespace vek::demo::q2::test
