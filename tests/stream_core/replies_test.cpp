/*
 * Checks the short ASCII handshake replies. ReadHandshakeReply judges a buffer that grows across
 * reads, answering Accepted only for exactly "OK" plus a game letter and Refused only for exactly
 * "BAD". MayBecomeHandshakeReply tells whether more bytes could still turn a buffer into one of
 * those, and IsAck and IsViewerAck match whole acknowledgement buffers.
 */
#include "stream_core/replies.h"

#include <gtest/gtest.h>

using vek::HandshakeReply;

TEST(Replies, HandshakeReplyIsReadWholeFromTheAccumulatedBuffer) {
    struct Case {
        QByteArray buffer;
        HandshakeReply expected;
        char letter;
    };
    // Matching is exact and case-sensitive: a fourth byte or lower case keeps the result Pending.
    // The letter is checked only when the reply is Accepted.
    const Case cases[] = {
        {"OK3", HandshakeReply::Accepted, '3'}, {"OK2", HandshakeReply::Accepted, '2'},
        {"BAD", HandshakeReply::Refused, 0},    {"O", HandshakeReply::Pending, 0},
        {"OK", HandshakeReply::Pending, 0},     {"BA", HandshakeReply::Pending, 0},
        {"OK3X", HandshakeReply::Pending, 0},  // more than three bytes: never accepted
        {"BADX", HandshakeReply::Pending, 0},   {"ok3", HandshakeReply::Pending, 0},
        {"bad", HandshakeReply::Pending, 0},
    };
    for (const Case& c : cases) {
        char letter = 0;
        EXPECT_EQ(vek::ReadHandshakeReply(c.buffer, letter), c.expected) << c.buffer.constData();
        if (c.expected == HandshakeReply::Accepted) {
            EXPECT_EQ(letter, c.letter);
        }
    }
}

TEST(Replies, RepliesSplitAcrossReadsAreUnderstood) {
    QByteArray buffer;
    char letter = 0;
    buffer += "O";
    EXPECT_EQ(vek::ReadHandshakeReply(buffer, letter), HandshakeReply::Pending);
    buffer += "K3";
    EXPECT_EQ(vek::ReadHandshakeReply(buffer, letter), HandshakeReply::Accepted);
    EXPECT_EQ(letter, '3');

    QByteArray ack = "AC";
    // "ACK" must be the whole buffer, so two acks read together ("ACKACK") are not recognised.
    EXPECT_FALSE(vek::IsAck(ack));
    ack += "K";
    EXPECT_TRUE(vek::IsAck(ack));
    EXPECT_FALSE(vek::IsAck("ACKACK"));
}

TEST(Replies, WordsOnTheWire) {
    EXPECT_EQ(vek::AcceptReply('3'), QByteArray("OK3"));
    EXPECT_EQ(vek::kRefuseReply, QByteArray("BAD"));
    // The viewer's acknowledgement is the single byte "K", matched exactly.
    EXPECT_TRUE(vek::IsViewerAck("K"));
    EXPECT_FALSE(vek::IsViewerAck("KK"));
    EXPECT_FALSE(vek::IsViewerAck("k"));
    EXPECT_FALSE(vek::IsViewerAck(""));
}

// While waiting for the verdict, the buffer may still become a reply only as
// a start of "BAD" or of "OK" and a letter; anything else never will.
TEST(Replies, BufferThatMayStillBecomeAHandshakeReply) {
    // "OKx" is still possible because any third byte may be the letter. "OK3X" and "BADX" are not,
    // although ReadHandshakeReply only calls them Pending.
    const struct {
        QByteArray buffer;
        bool possible;
    } cases[] = {
        {"", true},   {"B", true},   {"BA", true},  {"BAD", true},   {"O", true},
        {"OK", true}, {"OK3", true}, {"OKx", true}, {"BADX", false}, {"OK3X", false},
        {"X", false}, {"OX", false}, {"ok", false}, {"BAX", false},  {"ACK", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vek::MayBecomeHandshakeReply(c.buffer), c.possible) << c.buffer.constData();
    }
}
