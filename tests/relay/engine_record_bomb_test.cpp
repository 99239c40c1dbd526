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
    EXPECT_EQ(engine_.Tracker()->RecordsRead(),
              1 + 10000 / (8 + vek_test::TinyQuake3Message().size()));

    // 60 MB of records in a body of some 100 kB, three times over.
    const QByteArray bomb = vek::CompressPiece(vek_test::RecordBombPiece(60000000, sequence));
    ASSERT_LE(bomb.size(), vek::kMaxBodyLength);
    ASSERT_GT(60000000, RelayEngine::kMaxFollowedBodyBytes);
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

}  // namespace
