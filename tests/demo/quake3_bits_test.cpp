// The Quake III bit stream: the static Huffman code, fields, strings and the
// delta coding of entities and player states, written and read back.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <utility>

#include "demo/demo_error.h"
#include "demo/quake3_huffman.h"
#include "demo/quake3_message.h"
#include "demo/quake3_states.h"
#include "demo_files.h"

namespace vek::demo::quake3 {
namespace {

// Checks that every byte has a code of 1 to kHuffmanMaxCodeLength bits, that the lookup table
// decodes each code, and that the code is complete.
TEST(Quake3Huffman, IsACompletePrefixCodeOfAtMost11Bits) {
    const HuffmanCode& code = TheHuffmanCode();
    // Kraft's sum over the 256 bytes and the not-yet-transmitted leaf is
    // exactly 1 for a complete tree; in units of 2^-11.
    int64_t kraft = 0;
    for (int byte = 0; byte < 256; ++byte) {
        ASSERT_GE(code.Length[byte], 1);
        ASSERT_LE(code.Length[byte], kHuffmanMaxCodeLength);
        // A code of length L adds 2^(11 - L) units, so a 1-bit code adds 1024, and the total must
        // come to 2048.
        kraft += int64_t{1} << (kHuffmanMaxCodeLength - code.Length[byte]);
        // The lookup finds each code back.
        const uint16_t entry = code.Lookup[code.Bits[byte]];
        EXPECT_EQ(entry & kHuffmanSymbolMask, byte);
        EXPECT_EQ(entry >> kHuffmanSymbolBits, code.Length[byte]);
    }
    int nytLength = 0;
    // The not-yet-transmitted leaf has no entry in Length, so its length is found by scanning the
    // lookup table.
    for (const uint16_t entry : code.Lookup) {
        if ((entry & kHuffmanSymbolMask) == kHuffmanNotYetTransmitted)
            nytLength = entry >> kHuffmanSymbolBits;
    }
    // The not-yet-transmitted leaf must appear in the table, or the sum below would lack its
    // share.
    ASSERT_GT(nytLength, 0);
    kraft += int64_t{1} << (kHuffmanMaxCodeLength - nytLength);
    EXPECT_EQ(kraft, int64_t{1} << kHuffmanMaxCodeLength);
    // The most frequent byte of the priming table (0) has the shortest code.
    for (int byte = 1; byte < 256; ++byte) EXPECT_LE(code.Length[0], code.Length[byte]);
}

TEST(Quake3Huffman, DecodesTheFixtureGameState) {
    // The recording's first message: acknowledge, game state, command
    // sequence, then configstring 0, the server info.
    const QByteArray demo = testing::ReadFixture("team_chat.dm_68");
    ASSERT_FALSE(demo.isEmpty());
    const auto records = testing::SplitRecords(demo);
    ASSERT_FALSE(records.empty());
    // The message begins after the record header, and its size is the record size minus that
    // header.
    BitReader reader(QByteArrayView(demo).sliced(records[0].Offset + kRecordHeaderSize,
                                                 records[0].Size - kRecordHeaderSize));
    // The acknowledge number is read and dropped.
    reader.ReadLong();
    EXPECT_EQ(reader.ReadByte(), kOpGameState);
    // The command sequence number is read and dropped.
    reader.ReadLong();
    EXPECT_EQ(reader.ReadByte(), kOpConfigstring);
    EXPECT_EQ(reader.ReadShort(), 0);
    const QByteArray serverInfo = reader.ReadString(kBigInfoString);
    EXPECT_TRUE(serverInfo.startsWith("\\sv_punkbuster\\0\\")) << serverInfo.left(40).constData();
    EXPECT_TRUE(serverInfo.contains("\\protocol\\68\\"));
}

// A field width, whether the field is read back signed, and its value.
struct FieldCase {
    int Bits;
    bool Signed;
    int64_t Value;
};

TEST(Quake3Bits, FieldsOfEveryWidthReadBackAsWritten) {
    const FieldCase cases[] = {
        {1, false, 0},         {1, false, 1},           {3, false, 5},
        {4, false, 15},        {7, false, 127},         {8, false, 0},
        {8, false, 255},       {8, true, -128},         {8, true, 127},
        {8, true, -1},         {10, false, 1023},       {12, false, 4095},
        {13, false, 8191},     {16, false, 65535},      {16, true, -32768},
        {16, true, 32767},     {16, true, 0},           {19, false, (1 << 19) - 1},
        {24, false, 16777215}, {31, false, 0x7fffffff}, {32, false, 0xffffffff},
        {32, true, INT32_MIN}, {32, true, INT32_MAX},   {32, true, -1},
        {32, false, 0},        {5, true, -16},          {5, true, 15},
    };
    BitWriter writer;
    // Signed values are written as the low bits of their two's complement form, so -1 in 8 bits
    // goes out as 255.
    for (const FieldCase& c : cases) writer.WriteBits(static_cast<uint32_t>(c.Value), c.Bits);
    writer.WriteByte(kOpEof);
    const QByteArray message = writer.Bytes();
    // The game's length: one byte past the byte of the last bit.
    EXPECT_EQ(message.size(), writer.BitPosition() / 8 + 1);
    BitReader reader(message);
    for (const FieldCase& c : cases) {
        if (c.Signed) {
            // ReadSigned sign-extends from the field's top bit, so the 5-bit pattern 10000 reads
            // back as -16.
            EXPECT_EQ(reader.ReadSigned(c.Bits), c.Value) << c.Bits << " bits";
        } else {
            EXPECT_EQ(reader.ReadBits(c.Bits), static_cast<uint32_t>(c.Value)) << c.Bits << " bits";
        }
    }
    EXPECT_EQ(reader.ReadByte(), kOpEof);
}

TEST(Quake3Bits, RandomFieldsReadBackAsWritten) {
    std::mt19937 random(68);
    std::vector<std::pair<int, uint32_t>> fields;
    BitWriter writer;
    // 20000 fields of random width, written back to back with no alignment between them.
    for (int i = 0; i < 20000; ++i) {
        const int bits = 1 + static_cast<int>(random() % 32);
        // A 32-bit field takes the raw random value, because 1u << 32 would be undefined.
        const uint32_t value = bits == 32 ? random() : random() & ((1u << bits) - 1);
        fields.emplace_back(bits, value);
        writer.WriteBits(value, bits);
    }
    const QByteArray message = writer.Bytes();
    BitReader reader(message);
    for (const auto& [bits, value] : fields) ASSERT_EQ(reader.ReadBits(bits), value) << bits;
    // The reader stops on exactly the bit where the writer stopped.
    EXPECT_EQ(reader.BitPosition(), writer.BitPosition());
}

TEST(Quake3Bits, StringsReadAsTheGameReadsThem) {
    struct StringCase {
        QByteArray Written;
        int MaxChars;
        QByteArray Read;
    };
    const StringCase cases[] = {
        {"", kMaxStringChars, ""},
        {"cs 5 \"hello\"", kMaxStringChars, "cs 5 \"hello\""},
        // '%' and bytes above 127 become '.', as the game writes and reads them.
        {"100% \xe9t\xc3\xa9", kMaxStringChars, "100. .t.."},
        // Too long for the limit: the game writes an empty string.
        {QByteArray(kMaxStringChars, 'x'), kMaxStringChars, ""},
        {QByteArray(kMaxStringChars - 1, 'x'), kMaxStringChars,
         QByteArray(kMaxStringChars - 1, 'x')},
        {QByteArray(5000, 'y'), kBigInfoString, QByteArray(5000, 'y')},
    };
    // Each string is followed by an end byte to show that the reader consumed all of the string
    // and nothing more.
    for (const StringCase& c : cases) {
        BitWriter writer;
        writer.WriteString(c.Written, c.MaxChars);
        writer.WriteByte(kOpEof);
        const QByteArray bytes = writer.Bytes();
        BitReader reader(bytes);
        EXPECT_EQ(reader.ReadString(c.MaxChars), c.Read);
        EXPECT_EQ(reader.ReadByte(), kOpEof);
    }
    // A reader keeps at most maxChars - 1 characters of a longer string and
    // reads past the rest.
    BitWriter writer;
    writer.WriteString(QByteArray(600, 'z'), kBigInfoString);
    writer.WriteByte(kOpEof);
    const QByteArray bytes = writer.Bytes();
    BitReader reader(bytes);
    EXPECT_EQ(reader.ReadString(100), QByteArray(99, 'z'));
    EXPECT_EQ(reader.ReadByte(), kOpEof);
}

TEST(Quake3Bits, ReadsPastTheEndThrow) {
    BitWriter writer;
    writer.WriteLong(123456);
    const QByteArray message = writer.Bytes();
    // Raw bits, a Huffman byte and a string that run past the message.
    for (const int bits : {1, 8, 32}) {
        // Only the first 2 of the long's 4 bytes, so each loop runs out of data.
        const QByteArray start = message.left(2);
        BitReader reader(start);
        // The loop's only exit is the exception, so EXPECT_THROW fails if reading never stops.
        EXPECT_THROW(
            {
                for (;;) reader.ReadBits(bits);
            },
            DemoError)
            << bits;
    }
    // A reader over no bytes at all throws on its very first read.
    BitReader empty{QByteArrayView()};
    EXPECT_THROW(empty.ReadBits(3), DemoError);
    EXPECT_THROW(empty.ReadByte(), DemoError);
    const QByteArray ones("\xff\xff\xff\xff", 4);
    BitReader unterminated(ones);
    EXPECT_THROW(unterminated.ReadString(kMaxStringChars), DemoError);
}

TEST(Quake3Bits, TheNotYetTransmittedCodeThrows) {
    const HuffmanCode& code = TheHuffmanCode();
    uint32_t nytBits = 0;
    // Finds the lookup index that decodes to the not-yet-transmitted leaf; if there are several,
    // the last one wins.
    for (uint32_t index = 0; index < code.Lookup.size(); ++index) {
        if ((code.Lookup[index] & kHuffmanSymbolMask) == kHuffmanNotYetTransmitted) nytBits = index;
    }
    QByteArray message(4, '\0');
    // The index is stored low byte first, so the first bits the reader takes form that index.
    message[0] = static_cast<char>(nytBits & 0xff);
    message[1] = static_cast<char>(nytBits >> 8);
    BitReader reader(message);
    // Meeting the not-yet-transmitted code is an error, not a byte.
    EXPECT_THROW(reader.ReadByte(), DemoError);
}

// Float bit patterns that must survive writing: whole numbers in and out of
// the 13-bit range, fractions, -0.0, infinities, a NaN, the largest float.
const int32_t kFloatPatterns[] = {
    std::bit_cast<int32_t>(0.0f),
    std::bit_cast<int32_t>(-0.0f),
    std::bit_cast<int32_t>(1.0f),
    std::bit_cast<int32_t>(-4096.0f),
    std::bit_cast<int32_t>(4095.0f),
    std::bit_cast<int32_t>(4096.0f),
    std::bit_cast<int32_t>(-4097.0f),
    std::bit_cast<int32_t>(123.456f),
    std::bit_cast<int32_t>(-0.5f),
    std::bit_cast<int32_t>(std::numeric_limits<float>::infinity()),
    std::bit_cast<int32_t>(-std::numeric_limits<float>::infinity()),
    0x7fc01234,  // a NaN with a payload
    std::bit_cast<int32_t>(std::numeric_limits<float>::max()),
    std::bit_cast<int32_t>(std::numeric_limits<float>::denorm_min()),
};

// A value that fits the field (floats any pattern).
int32_t FieldValue(std::mt19937& random, int bits) {
    // A width of 0 marks a float field. Half of the time it takes a pattern from the list above,
    // otherwise a whole number from -10000 to 9999.
    if (bits == 0) {
        if (random() % 2) return kFloatPatterns[random() % std::size(kFloatPatterns)];
        return std::bit_cast<int32_t>(
            static_cast<float>(static_cast<int>(random() % 20000) - 10000));
    }
    // A negative width marks a signed field of that many bits.
    const int width = bits < 0 ? -bits : bits;
    // 32 bits takes the raw random value, because 1u << 32 would be undefined.
    const uint32_t raw = width == 32 ? random() : random() & ((1u << width) - 1);
    // A set top bit is sign-extended: width 5 with raw 10001 gives 17 | ~31, which is -15.
    if (bits < 0 && width < 32 && (raw & (1u << (width - 1)))) {
        return static_cast<int32_t>(raw | ~((1u << width) - 1));
    }
    return static_cast<int32_t>(raw);
}

EntityState RandomEntity(std::mt19937& random, int number) {
    EntityState entity;
    entity.Number = number;
    for (size_t i = 0; i < entity.Fields.size(); ++i) {
        // Many fields stay zero, as in a real entity.
        if (random() % 3 == 0) entity.Fields[i] = FieldValue(random, EntityFields()[i].Bits);
    }
    return entity;
}

PlayerState RandomPlayer(std::mt19937& random) {
    PlayerState player;
    for (size_t i = 0; i < player.Fields.size(); ++i) {
        if (random() % 3 == 0) player.Fields[i] = FieldValue(random, PlayerFields()[i].Bits);
    }
    // Negative widths mark the signed arrays, and the powerups array is unsigned.
    const std::pair<std::array<int32_t, kPlayerArraySize>*, int> arrays[] = {
        {&player.Stats, -kStatsBits},
        {&player.Persistant, -kPersistantBits},
        {&player.Ammo, -kAmmoBits},
        {&player.Powerups, kPowerupsBits}};
    for (const auto& [array, bits] : arrays) {
        for (int32_t& value : *array) {
            // About a quarter of each array's entries are set to a value other than zero.
            if (random() % 4 == 0) value = FieldValue(random, bits);
        }
    }
    return player;
}

TEST(Quake3States, EntityDeltasReadBackExactly) {
    std::mt19937 random(71);
    // Every fourth round starts from an empty entity, and every fifth round writes an entity
    // unchanged.
    for (int round = 0; round < 2000; ++round) {
        const int number = static_cast<int>(random() % (kMaxEntities - 1));
        const EntityState from = round % 4 == 0 ? EntityState{} : RandomEntity(random, number);
        EntityState to = round % 5 == 0 ? from : RandomEntity(random, number);
        // When `to` is copied from an empty `from`, it would carry the empty entity's number, so
        // the number is set again.
        to.Number = number;
        BitWriter writer;
        WriteDeltaEntity(writer, from, to);
        writer.WriteByte(kOpEof);
        const QByteArray bytes = writer.Bytes();
        BitReader reader(bytes);
        // The delta begins with the entity number. ReadDeltaEntity takes that number as an
        // argument and reads only the fields after it.
        ASSERT_EQ(static_cast<int>(reader.ReadBits(kEntityNumberBits)), number);
        ASSERT_EQ(ReadDeltaEntity(reader, from, number), to) << "round " << round;
        ASSERT_EQ(reader.ReadByte(), kOpEof);
    }
}

// A removal read against any earlier state must give the empty entity's fields, with Number set to
// kNoEntity.
TEST(Quake3States, RemovedEntityReadsAsTheGameMakesIt) {
    BitWriter writer;
    WriteRemovedEntity(writer, 77);
    const QByteArray bytes = writer.Bytes();
    BitReader reader(bytes);
    ASSERT_EQ(reader.ReadBits(kEntityNumberBits), 77u);
    std::mt19937 random(3);
    // The old state is random, to show that none of its fields carry over into the removal.
    const EntityState removed = ReadDeltaEntity(reader, RandomEntity(random, 77), 77);
    EXPECT_EQ(removed.Number, kNoEntity);
    EXPECT_EQ(removed.Fields, EntityState{}.Fields);
}

TEST(Quake3States, PlayerStateDeltasReadBackExactly) {
    std::mt19937 random(66);
    for (int round = 0; round < 2000; ++round) {
        // Every fourth round starts from an empty player state, and every fifth round writes a
        // state unchanged.
        const PlayerState from = round % 4 == 0 ? PlayerState{} : RandomPlayer(random);
        const PlayerState to = round % 5 == 0 ? from : RandomPlayer(random);
        BitWriter writer;
        WriteDeltaPlayerState(writer, from, to);
        writer.WriteByte(kOpEof);
        const QByteArray bytes = writer.Bytes();
        BitReader reader(bytes);
        ASSERT_EQ(ReadDeltaPlayerState(reader, from), to) << "round " << round;
        ASSERT_EQ(reader.ReadByte(), kOpEof);
    }
}

// Widths follow the convention FieldValue relies on: a negative width is a signed field and 0 is a
// float. Unknown names give an index of -1.
TEST(Quake3States, FieldTablesHaveTheGamesWidths) {
    EXPECT_EQ(EntityFieldIndex("pos.trTime"), 0);
    EXPECT_EQ(EntityFields()[static_cast<size_t>(EntityFieldIndex("eFlags"))].Bits, 19);
    EXPECT_EQ(EntityFields()[static_cast<size_t>(EntityFieldIndex("solid"))].Bits, 24);
    EXPECT_EQ(EntityFieldIndex("frame"), kEntityFieldCount - 1);
    EXPECT_EQ(PlayerFields()[static_cast<size_t>(PlayerFieldIndex("weaponTime"))].Bits, -16);
    EXPECT_EQ(PlayerFields()[static_cast<size_t>(PlayerFieldIndex("viewheight"))].Bits, -8);
    EXPECT_EQ(PlayerFields()[static_cast<size_t>(PlayerFieldIndex("origin[2]"))].Bits, 0);
    EXPECT_EQ(PlayerFieldIndex("loopSound"), kPlayerFieldCount - 1);
    EXPECT_EQ(PlayerFieldIndex("no such field"), -1);
}

}  // namespace
}  // namespace vek::demo::quake3
