#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "stream_core/zpacket.h"
#include "tests/support/record_bomb.h"

// A camera with the password sends frames whose small bodies inflate to
// tens of MB of the smallest records a game reads. The relay does not spend a
// pump pass's worth of work reading one frame: a frame that inflates past
// kMaxFollowedBodyBytes ends reading, and the demo is served whole, every
// frame byte for byte, to the viewers that were there and to those who come.
namespace {

class RecordBombTest : public RelayEngineTest {};

TEST_F(RecordBombTest, AFrameThatInflatesPastTheShareIsNotReadAndTheStreamIsServedWhole) {
    Start();
    const ConnectionId sender = AcceptedSender();
    const ConnectionId early = ConnectViewer();
    EXPECT_EQ(io_.TakeSent(early), "3");

    int32_t sequence = 1;
    QList<QByteArray> frames;
    frames.append(Frame(0, vek::CompressPiece(vek_test::RecordBombStart() +
                                              vek_test::RecordBombPiece(10000, sequence))));
    engine_.OnSenderBytes(sender, frames[0]);
    EXPECT_EQ(io_.TakeSent(sender), "ACK");
    ASSERT_NE(engine_.Tracker(), nullptr);
    EXPECT_TRUE(engine_.Tracker()->Readable());
    EXPECT_EQ(engine_.Tracker()->RecordsRead(), 1 + 10000 / (vek::demo::quake3::kRecordHeaderSize +
                                                             vek_test::TinyQuake3Message().size()));

    // 60 MB of records in a body of some 100 kB, three times over.
    const QByteArray bomb = vek::CompressPiece(vek_test::RecordBombPiece(60000000, sequence));
    ASSERT_LE(bomb.size(), vek::kMaxBodyLength);
    ASSERT_GT(60000000, vek::RelayEngine::kMaxFollowedBodyBytes);
    for (int n = 1; n <= 3; ++n) {
        frames.append(Frame(n, bomb));
        engine_.OnSenderBytes(sender, frames.last());
        EXPECT_EQ(io_.TakeSent(sender), "ACK") << n;
        // Not read: no tracker follows the demo any more.
        EXPECT_EQ(engine_.Tracker(), nullptr) << n;
    }

    // The viewer that was there gets every frame as it came; one that joins
    // now gets them all from frame 000 (there is no entry to offer).
    const ConnectionId late = ConnectViewer("192.168.1.21");
    EXPECT_EQ(io_.TakeSent(late), "3");
    for (const ConnectionId viewer : {early, late}) {
        for (int n = 0; n < frames.size(); ++n) {
            Pass();
            ASSERT_EQ(io_.TakeSent(viewer), frames[n]) << n;
            engine_.OnViewerBytes(viewer, "K");
        }
    }
}

// With a delay, the delayed view does not read such a frame either: it takes
// the stream as one it cannot read from there on and holds each frame back
// by wall-clock time, then serves every frame as the camera sent it.
TEST_F(RecordBombTest, WithADelayTheBombIsHeldBackByWallClockAndServedWhole) {
    RelaySettings settings = DefaultRelaySettings();
    settings.Delay = 2;
    Start(settings);
    const ConnectionId sender = AcceptedSender();
    const ConnectionId viewer = ConnectViewer();
    EXPECT_EQ(io_.TakeSent(viewer), "3");

    int32_t sequence = 1;
    QList<QByteArray> frames;
    frames.append(Frame(0, vek::CompressPiece(vek_test::RecordBombStart() +
                                              vek_test::RecordBombPiece(10000, sequence))));
    const QByteArray bomb = vek::CompressPiece(vek_test::RecordBombPiece(60000000, sequence));
    for (int n = 1; n <= 3; ++n) frames.append(Frame(n, bomb));
    for (const QByteArray& frame : frames) {
        engine_.OnSenderBytes(sender, frame);
        EXPECT_EQ(io_.TakeSent(sender), "ACK");
    }

    // Nothing goes out before the delay has passed since the frames came.
    Pass();
    EXPECT_EQ(io_.TakeSent(viewer), "");
    io_.now += 2000;
    for (int n = 0; n < frames.size(); ++n) {
        Pass();
        ASSERT_EQ(io_.TakeSent(viewer), frames[n]) << n;
        engine_.OnViewerBytes(viewer, "K");
    }
    Pass();
    EXPECT_EQ(io_.TakeSent(viewer), "");
}

// A frame of tiny records that the relay still reads (within its share): the
// delayed view keeps one boundary per game time, not one per record, and
// still serves every byte once the delay has passed.
TEST_F(RecordBombTest, WithADelayTinyRecordsWithinTheShareKeepOneBoundaryPerGameTime) {
    RelaySettings settings = DefaultRelaySettings();
    settings.Delay = 2;
    Start(settings);
    const ConnectionId sender = AcceptedSender();
    const ConnectionId viewer = ConnectViewer();
    EXPECT_EQ(io_.TakeSent(viewer), "3");

    int32_t sequence = 1;
    const QByteArray data =
        vek_test::RecordBombStart() + vek_test::RecordBombPiece(1000000, sequence);
    engine_.OnSenderBytes(sender, Frame(0, vek::CompressPiece(data)));
    EXPECT_EQ(io_.TakeSent(sender), "ACK");
    ASSERT_NE(engine_.View(), nullptr);
    EXPECT_LE(engine_.View()->HeldBoundaries(), 2u);
    EXPECT_EQ(engine_.View()->HeldBytes(), data.size());

    // The camera leaves: the demo goes out in full once the delay has passed.
    DisconnectSender(sender);
    io_.now += 2000;
    QByteArray received;
    for (int pass = 0; pass < 4; ++pass) {
        Pass();
        const QByteArray sent = io_.TakeSent(viewer);
        if (sent.isEmpty()) continue;
        received += vek::InflateBody(sent.mid(vek::kFrameHeaderSize));
        engine_.OnViewerBytes(viewer, "K");
    }
    EXPECT_EQ(received, data);
}

}  // namespace
