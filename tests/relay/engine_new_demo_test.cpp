#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace {

// A viewer with a frame of the old demo in flight when a new demo begins
// receives the new demo from its packet 0.
class NewDemoTest : public RelayEngineTest {
protected:
    // Serves the viewer packets 0..count-1 of what is stored, answering each.
    void Serve(ConnectionId viewer, int count) {
        for (int n = 0; n < count; ++n) {
            Pass();
            ASSERT_EQ(io_.TakeSent(viewer), engine_.Packets().Items(n).Data) << "packet " << n;
            engine_.OnViewerBytes(viewer, "K");
        }
    }
    // The next passes send exactly frames, one per pass, each answered.
    void ExpectServed(ConnectionId viewer, const QList<QByteArray>& frames) {
        for (int n = 0; n < frames.size(); ++n) {
            Pass();
            ASSERT_EQ(io_.TakeSent(viewer), frames[n]) << "new packet " << n;
            engine_.OnViewerBytes(viewer, "K");
        }
        Pass();
        EXPECT_TRUE(io_.TakeSent(viewer).isEmpty());
    }
    QList<QByteArray> NewDemo(ConnectionId sender, int count) {
        QList<QByteArray> frames;
        for (int n = 0; n < count; ++n) {
            frames.append(Frame(n, Body(60 + n, static_cast<char>('N' + n))));
            engine_.OnSenderBytes(sender, frames.last());
            EXPECT_EQ(io_.TakeSent(sender), "ACK");
        }
        return frames;
    }
};

TEST_F(NewDemoTest, AnswerToAnOldFrameDoesNotSkipPacketZero) {
    Start();
    const ConnectionId old = AcceptedSender("10.0.0.1");
    Upload(old, 5);
    const ConnectionId inFlight = ConnectViewer("192.168.1.1");
    const ConnectionId ready = ConnectViewer("192.168.1.2");
    io_.TakeSent(inFlight);
    io_.TakeSent(ready);
    Serve(inFlight, 3);
    Pass();  // packet 3 goes out to the first viewer, packet 0 to the second
    ASSERT_EQ(io_.TakeSent(inFlight), engine_.Packets().Items(3).Data);
    ASSERT_EQ(io_.TakeSent(ready), engine_.Packets().Items(0).Data);
    engine_.OnViewerBytes(ready, "K");
    DisconnectSender(old);

    // The new sender is accepted before the first viewer's "K" for packet 3.
    const ConnectionId next = AcceptedSender("10.0.0.2");
    EXPECT_EQ(engine_.Viewers().Items(0).Position, 0);
    Pass();  // still waiting for that "K": nothing is sent to it
    EXPECT_TRUE(io_.TakeSent(inFlight).isEmpty());
    io_.TakeSent(ready);
    engine_.OnViewerBytes(ready, "K");
    engine_.OnViewerBytes(inFlight, "K");
    EXPECT_EQ(engine_.Viewers().Items(0).Position, 0);
    EXPECT_TRUE(engine_.Viewers().Items(0).Ready);

    const QList<QByteArray> frames = NewDemo(next, 3);
    ExpectServed(inFlight, frames);
    EXPECT_EQ(engine_.Viewers().Items(0).Position, 3);
}

TEST_F(NewDemoTest, SameAfterTheIdleExpiryFinishedTheOldDemo) {
    Start();
    const ConnectionId viewer = ConnectViewer();
    io_.TakeSent(viewer);
    const ConnectionId old = AcceptedSender("10.0.0.1");
    io_.now = 0xFFFFF000u;  // near the wrap of the tick count
    Upload(old, 4);
    Serve(viewer, 3);
    Pass();
    ASSERT_EQ(io_.TakeSent(viewer), engine_.Packets().Items(3).Data);

    // The sender falls silent; the expiry finishes its demo while packet 3
    // is still unanswered.
    io_.now = engine_.IdleStamp() + vek::RelayEngine::kIdleExpiryMs + 1;
    Pass();
    ASSERT_TRUE(io_.log.contains("DEMO HAS FINISHED"));
    DisconnectSender(old);

    const ConnectionId next = AcceptedSender("10.0.0.2");
    engine_.OnViewerBytes(viewer, "K");
    const QList<QByteArray> frames = NewDemo(next, 3);
    ExpectServed(viewer, frames);
}

TEST_F(NewDemoTest, AnswersAfterTheChangeCountNormallyAgain) {
    Start();
    const ConnectionId viewer = ConnectViewer();
    io_.TakeSent(viewer);
    const ConnectionId old = AcceptedSender("10.0.0.1");
    Upload(old, 2);
    Pass();  // packet 0 in flight
    io_.TakeSent(viewer);
    DisconnectSender(old);
    // Two new demos begin before the viewer answers: one answer is owed.
    const ConnectionId second = AcceptedSender("10.0.0.2");
    DisconnectSender(second);
    const ConnectionId third = AcceptedSender("10.0.0.3");
    engine_.OnViewerBytes(viewer, "K");
    const QList<QByteArray> frames = NewDemo(third, 2);
    ExpectServed(viewer, frames);

    // A viewer that leaves while it owes an answer is forgotten with it.
    const ConnectionId leaving = ConnectViewer("192.168.1.9");
    Pass();
    io_.TakeSent(leaving);
    DisconnectSender(third);
    AcceptedSender("10.0.0.4");
    DisconnectViewer(leaving);
    EXPECT_EQ(engine_.Viewers().IndexOfSocket(leaving), -1);
}

}  // namespace
