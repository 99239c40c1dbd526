/*
 * Checks the ten-byte frame header and the reassembler that cuts frames out of a byte stream read
 * in arbitrary pieces. A header is the game letter, a three-digit packet number and a six-digit
 * body length, all ASCII. BuildFrameHeader writes it and ParseFrameHeader reads it back as Valid,
 * Incomplete or Invalid. FrameReassembler takes reads through Append, hands out at most one whole
 * frame per CutFrame call and keeps the surplus in Buffer. The Feed helper drives it the way a
 * receiver does, so one frame can be checked whole, byte by byte and split at chosen points.
 */
#include "stream_core/frame.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using vek::FrameHeader;
using vek::FrameReassembler;

TEST(FrameHeader, BuildsTenDigitsAndRefusesLongerFields) {
    // "3000001234" is letter '3', number 0 padded to "000" and length 1234 padded to "001234".
    EXPECT_EQ(vek::BuildFrameHeader('3', 0, 1234), QByteArray("3000001234"));
    EXPECT_EQ(vek::BuildFrameHeader('2', 999, 999999), QByteArray("2999999999"));
    EXPECT_EQ(vek::BuildFrameHeader('3', 42, 0), QByteArray("3042000000"));
    // 1000 needs four digits, 1000000 needs seven and a negative value has no digit form, so each
    // one throws instead of widening or truncating the header.
    EXPECT_THROW(vek::BuildFrameHeader('3', 1000, 1), vek::FrameError);
    EXPECT_THROW(vek::BuildFrameHeader('3', -1, 1), vek::FrameError);
    EXPECT_THROW(vek::BuildFrameHeader('3', 1, 1000000), vek::FrameError);
}

TEST(FrameHeader, ParsesOnlyDecimalDigits) {
    struct Case {
        const char* text;
        vek::HeaderStatus status;
        int number;
        int length;
    };
    // Each Invalid case keeps ten bytes but puts one non-digit (a space, a sign or a letter) in
    // the number or length field. The nine-byte case is Incomplete rather than Invalid because a
    // tenth byte may still arrive.
    const Case cases[] = {
        {"3000001234", vek::HeaderStatus::Valid, 0, 1234},
        {"2999999999", vek::HeaderStatus::Valid, 999, 999999},
        {"300000123", vek::HeaderStatus::Incomplete, 0, 0},
        {"3 01000010", vek::HeaderStatus::Invalid, 0, 0},
        {"300-000010", vek::HeaderStatus::Invalid, 0, 0},
        {"3001+00010", vek::HeaderStatus::Invalid, 0, 0},
        {"300100001a", vek::HeaderStatus::Invalid, 0, 0},
        {"3x01000010", vek::HeaderStatus::Invalid, 0, 0},
    };
    for (const Case& c : cases) {
        FrameHeader header;
        const auto status =
            vek::ParseFrameHeader(c.text, static_cast<int64_t>(strlen(c.text)), header);
        EXPECT_EQ(status, c.status) << c.text;
        if (status == vek::HeaderStatus::Valid) {
            EXPECT_EQ(header.GameLetter, c.text[0]);
            EXPECT_EQ(header.PacketNumber, c.number);
            EXPECT_EQ(header.BodyLength, c.length);
        }
    }
}

namespace {

// Feeds the stream in the given chunk sizes, calling CutFrame once per read
// as a receiver does, and returns the frames cut plus what stays buffered.
struct Outcome {
    std::vector<QByteArray> frames;
    QByteArray rest;
    bool error = false;
};

Outcome Feed(const QByteArray& stream, const std::vector<int>& chunks) {
    FrameReassembler reassembler;
    Outcome outcome;
    int offset = 0;
    size_t chunk = 0;
    while (offset < stream.size()) {
        // The listed chunk sizes are used in order, then every further read is one byte, so an
        // empty list feeds the whole stream byte by byte.
        const int size = chunk < chunks.size() ? chunks[chunk++] : 1;
        reassembler.Append(stream.mid(offset, size));
        offset += size;
        QByteArray frame;
        FrameHeader header;
        const auto result = reassembler.CutFrame(frame, header);
        if (result == FrameReassembler::Result::ProtocolError) {
            outcome.error = true;
            return outcome;
        }
        if (result == FrameReassembler::Result::Frame) {
            // A cut frame is the ten header bytes plus exactly BodyLength bytes, with nothing from
            // the frame after it.
            EXPECT_EQ(frame.size(), vek::kFrameHeaderSize + header.BodyLength);
            outcome.frames.push_back(frame);
        }
    }
    outcome.rest = reassembler.Buffer();
    return outcome;
}

}  // namespace

TEST(FrameReassembler, SameFramesWholeByteByByteAndSplit) {
    const QByteArray body(300, 'b');
    const QByteArray frame = vek::BuildFrame('3', 7, body);
    // The 310-byte frame (10 + 300) is fed as one read, as 310 one-byte reads, with the header
    // torn 4 + 6, and with the body spread over three 100-byte reads.
    const std::vector<std::vector<int>> splits = {
        {static_cast<int>(frame.size())},             // whole
        {},                                           // one byte at a time
        {4, 6, static_cast<int>(frame.size()) - 10},  // header split 4 + 6
        {10, 100, 100, 100},                          // body over many reads
    };
    for (const auto& split : splits) {
        const Outcome outcome = Feed(frame, split);
        ASSERT_EQ(outcome.frames.size(), 1u);
        EXPECT_EQ(outcome.frames[0], frame);
        EXPECT_TRUE(outcome.rest.isEmpty());
    }
}

TEST(FrameReassembler, TrailingBytesStayForTheNextFrame) {
    const QByteArray first = vek::BuildFrame('3', 0, QByteArray("abc"));
    const QByteArray second = vek::BuildFrame('3', 1, QByteArray("defgh"));
    FrameReassembler reassembler;
    // The first frame is 13 bytes (10 + "abc"). The four header bytes of the second frame stay
    // buffered after the cut, and that frame completes only when its other 11 bytes arrive.
    reassembler.Append(first + second.left(4));
    QByteArray frame;
    FrameHeader header;
    ASSERT_EQ(reassembler.CutFrame(frame, header), FrameReassembler::Result::Frame);
    EXPECT_EQ(frame, first);
    EXPECT_EQ(reassembler.Buffer(), second.left(4));
    reassembler.Append(second.mid(4));
    ASSERT_EQ(reassembler.CutFrame(frame, header), FrameReassembler::Result::Frame);
    EXPECT_EQ(frame, second);
    EXPECT_EQ(header.PacketNumber, 1);
}

TEST(FrameReassembler, CutsAtMostOneFramePerCall) {
    const QByteArray first = vek::BuildFrame('3', 0, QByteArray("abc"));
    const QByteArray second = vek::BuildFrame('3', 1, QByteArray("de"));
    FrameReassembler reassembler;
    reassembler.Append(first + second);
    QByteArray frame;
    FrameHeader header;
    ASSERT_EQ(reassembler.CutFrame(frame, header), FrameReassembler::Result::Frame);
    EXPECT_EQ(frame, first);
    EXPECT_EQ(reassembler.Buffer(), second);  // waits for the next read
    ASSERT_EQ(reassembler.CutFrame(frame, header), FrameReassembler::Result::Frame);
    EXPECT_EQ(frame, second);
    // Once both frames are cut the buffer is empty, so a third call reports NeedData.
    EXPECT_EQ(reassembler.CutFrame(frame, header), FrameReassembler::Result::NeedData);
}

TEST(FrameReassembler, CutFrameHoldsNoMoreThanItsBytes) {
    // A read's array is allocated larger than what it holds (a socket's
    // readAll reserves whole chunks); the frame cut from it is kept at its
    // own size, whether it came in one read or in two.
    const QByteArray frame0 = vek::BuildFrame('3', 0, QByteArray(4500, 'x'));
    for (const int split : {0, 10}) {
        SCOPED_TRACE(split);
        FrameReassembler reassembler;
        QByteArray read;
        // The read is reserved at 32768 bytes while the frame is 4510, so the capacity check fails
        // if the cut frame keeps the read's allocation. With split 10, only the header sits in
        // that oversized read.
        read.reserve(32768);
        read.append(split == 0 ? frame0 : frame0.left(split));
        reassembler.Append(read);
        read = QByteArray();
        if (split != 0) reassembler.Append(frame0.mid(split));
        QByteArray frame;
        FrameHeader header;
        ASSERT_EQ(reassembler.CutFrame(frame, header), FrameReassembler::Result::Frame);
        EXPECT_EQ(frame, frame0);
        // The limit, 4574 bytes, is far below the 32768 reserved for the read.
        EXPECT_LE(frame.capacity(), frame0.size() + 64);
    }
}

TEST(FrameReassembler, EmptyBodyIsAFrame) {
    // "3005000000" is letter '3', packet 5 and length 0, so the header alone is a complete frame.
    const Outcome outcome = Feed(QByteArray("3005000000"), {10});
    ASSERT_EQ(outcome.frames.size(), 1u);
    EXPECT_EQ(outcome.frames[0], QByteArray("3005000000"));
}

TEST(FrameReassembler, NonDigitHeaderIsAProtocolError) {
    // Here "abc" sits in the number field and all 20 bytes arrive in one read. The next case has a
    // space in the length field and feeds one byte at a time, so some call before the end must
    // report the error.
    EXPECT_TRUE(Feed(QByteArray("3abc000010xxxxxxxxxx"), {20}).error);
    EXPECT_TRUE(Feed(QByteArray("3000 00010xxxxxxxxxx"), {}).error);
}

TEST(FrameReassembler, ViewerTakesLetterThenFirstFrameFromOneRead) {
    const QByteArray frame = vek::BuildFrame('3', 0, QByteArray("body"));
    FrameReassembler reassembler;
    // The viewer's stream starts with one game letter before the first frame, in the same read.
    // Discard(1) must drop exactly that byte so that CutFrame finds the header first and leaves
    // Size 0.
    reassembler.Append(QByteArray("3") + frame);
    reassembler.Discard(1);  // the game letter
    QByteArray cut;
    FrameHeader header;
    ASSERT_EQ(reassembler.CutFrame(cut, header), FrameReassembler::Result::Frame);
    EXPECT_EQ(cut, frame);
    EXPECT_EQ(reassembler.Size(), 0);
}

// A number or length a header cannot hold is an error of the engines'
// family, as a body that does not inflate is.
TEST(FrameHeader, FieldThatDoesNotFitIsADataError) {
    // EXPECT_THROW matches by catch type, so these checks need the throw for 1000 to be a
    // FrameError, the one for -1 a DataError and the one for a negative length an EngineError. The
    // value 999 still fits and changes only the number.
    EXPECT_THROW(vek::WithPacketNumber(vek::BuildFrame('3', 1, "x"), 1000), vek::FrameError);
    EXPECT_THROW(vek::WithPacketNumber(vek::BuildFrame('3', 1, "x"), -1), vek::DataError);
    EXPECT_EQ(vek::WithPacketNumber(vek::BuildFrame('3', 1, "x"), 999),
              vek::BuildFrame('3', 999, "x"));
    EXPECT_THROW(vek::BuildFrameHeader('3', 0, -1), vek::EngineError);
}
