#include <gtest/gtest.h>

#include <functional>

#include "engine_fixture.h"

namespace {

using ViewerTest = RelayEngineTest;

TEST_F(ViewerTest, ConnectionSendsTheLetterAndAddsAReadyViewer) {
    Start();
    const ConnectionId viewer = ConnectViewer("192.168.1.20");
    EXPECT_EQ(io_.TakeSent(viewer), "3");
    EXPECT_EQ(io_.TakeLog(), QStringList{"CONNECTION : 192.168.1.20"});
    ASSERT_EQ(engine_.Viewers().Count(), 1);
    EXPECT_EQ(engine_.Viewers().Items(0).Socket, viewer);
    EXPECT_EQ(engine_.Viewers().Items(0).Position, 0);
    EXPECT_TRUE(engine_.Viewers().Items(0).Ready);
    EXPECT_EQ(engine_.ClientCount(), 1);
    EXPECT_GT(io_.refreshes, 0);

    // Nothing stored: only the letter, then packet 0 on the pass after it is stored.
    Pass();
    EXPECT_TRUE(io_.TakeSent(viewer).isEmpty());
    const ConnectionId sender = AcceptedSender();
    const QList<QByteArray> frames = Upload(sender, 1);
    EXPECT_TRUE(io_.TakeSent(viewer).isEmpty());
    Pass();
    EXPECT_EQ(io_.TakeSent(viewer), frames[0]);
}

TEST_F(ViewerTest, OnePacketPerViewerPerPassEachAfterItsK) {
    Start();
    const ConnectionId sender = AcceptedSender();
    const QList<QByteArray> frames = Upload(sender, 3);
    const ConnectionId fast = ConnectViewer("192.168.1.1");
    const ConnectionId slow = ConnectViewer("192.168.1.2");
    io_.TakeSent(fast);
    io_.TakeSent(slow);

    Pass();
    EXPECT_EQ(io_.TakeSent(fast), frames[0]);
    EXPECT_EQ(io_.TakeSent(slow), frames[0]);
    ASSERT_EQ(engine_.Viewers().Count(), 2);
    EXPECT_FALSE(engine_.Viewers().Items(0).Ready);

    // Only the fast one answers; two passes in a row still send it one packet.
    io_.sendsWhilePumpRunning = 0;
    engine_.OnViewerBytes(fast, "K");
    Pass();
    Pass();
    EXPECT_EQ(io_.TakeSent(fast), frames[1]);
    EXPECT_TRUE(io_.TakeSent(slow).isEmpty());
    EXPECT_EQ(engine_.Viewers().Items(1).Position, 0);
    EXPECT_EQ(io_.sendsWhilePumpRunning, 0);  // the pump is off during its pass
    EXPECT_TRUE(io_.sendDemoDataRunning);     // and on again after it
}

TEST_F(ViewerTest, OnlyAWholeSingleKAcknowledges) {
    Start();
    const ConnectionId sender = AcceptedSender();
    Upload(sender, 3);
    const ConnectionId viewer = ConnectViewer();
    Pass();
    ASSERT_EQ(engine_.Viewers().Count(), 1);
    for (const QByteArray& read : {QByteArray("KK"), QByteArray("k"), QByteArray("K "),
                                   QByteArray("\0", 1), QByteArray("ACK")}) {
        SCOPED_TRACE(read.toHex().constData());
        engine_.OnViewerBytes(viewer, read);
        EXPECT_EQ(engine_.Viewers().Items(0).Position, 0);
        EXPECT_FALSE(engine_.Viewers().Items(0).Ready);
    }
    engine_.OnViewerBytes(viewer, "K");
    EXPECT_EQ(engine_.Viewers().Items(0).Position, 1);
    EXPECT_TRUE(engine_.Viewers().Items(0).Ready);

    // A "K" from a connection that is no viewer is ignored.
    engine_.OnViewerBytes(io_.NewConnection("6.6.6.6"), "K");
    EXPECT_EQ(engine_.Viewers().Items(0).Position, 1);
}

TEST_F(ViewerTest, LateViewerGetsTheWholeStoredDemoOnePacketPerPass) {
    Start();
    const ConnectionId sender = AcceptedSender();
    const QList<QByteArray> frames = Upload(sender, 50);
    const ConnectionId viewer = ConnectViewer();
    EXPECT_EQ(io_.TakeSent(viewer), "3");
    for (int n = 0; n < 50; ++n) {
        Pass();
        ASSERT_EQ(io_.TakeSent(viewer), frames[n]) << "packet " << n;
        Pass();  // no "K" yet: nothing
        ASSERT_TRUE(io_.TakeSent(viewer).isEmpty());
        engine_.OnViewerBytes(viewer, "K");
    }
    Pass();
    EXPECT_TRUE(io_.TakeSent(viewer).isEmpty());
    ASSERT_EQ(engine_.Viewers().Count(), 1);
    EXPECT_EQ(engine_.Viewers().Items(0).Position, 50);
}

TEST_F(ViewerTest, StoredFrameIsSharedNotCopiedPerViewer) {
    Start();
    const ConnectionId sender = AcceptedSender();
    Upload(sender, 1);
    const ConnectionId a = ConnectViewer();
    const ConnectionId b = ConnectViewer();
    io_.TakeSent(a);
    io_.TakeSent(b);
    Pass();
    ASSERT_EQ(engine_.Packets().Count(), 1);
    // The fake appended both sends into empty buffers: each is the stored
    // array itself, sharing its bytes.
    EXPECT_EQ(io_.connections.at(a).sent.constData(), engine_.Packets().Items(0).Data.constData());
    EXPECT_EQ(io_.connections.at(b).sent.constData(), engine_.Packets().Items(0).Data.constData());
}

TEST_F(ViewerTest, DisconnectionForgetsTheViewerAndStampsTheTime) {
    Start();
    const ConnectionId a = ConnectViewer("192.168.1.1");
    const ConnectionId b = ConnectViewer("192.168.1.2");
    io_.TakeLog();
    io_.now = 123456;
    DisconnectViewer(a);
    EXPECT_EQ(io_.TakeLog(), QStringList{"DISCONNECTION : 192.168.1.1"});
    EXPECT_EQ(engine_.IdleStamp(), 123456u);
    ASSERT_EQ(engine_.Viewers().Count(), 1);
    EXPECT_EQ(engine_.Viewers().Items(0).Socket, b);
    EXPECT_EQ(engine_.Viewers().IndexOfSocket(a), -1);
    EXPECT_EQ(engine_.ClientCount(), 1);
}

TEST_F(ViewerTest, SocketErrorDuringAPassKeepsThePumpRunning) {
    Start();
    const ConnectionId sender = AcceptedSender();
    Upload(sender, 1);
    const ConnectionId viewer = ConnectViewer();
    io_.failingSends.insert(viewer);
    EXPECT_THROW(Pass(), std::runtime_error);
    EXPECT_TRUE(io_.sendDemoDataRunning);
}

// The pump on the fake clock: the clock runs for ms and a pass runs whenever
// the pump's timer is due; afterPass runs after each pass.
int RunPump(
    vek::RelayEngine& engine, FakeRelayIo& io, uint32_t ms,
    const std::function<void()>& afterPass = [] {}) {
    const uint32_t end = io.now + ms;
    int passes = 0;
    while (io.sendDemoDataRunning && io.pumpStartedAt + io.pumpInterval <= end) {
        io.now = io.pumpStartedAt + io.pumpInterval;
        engine.Pump();
        afterPass();
        ++passes;
    }
    io.now = end;
    return passes;
}

// The tick sets the time between passes; a pass still sends each viewer at
// most one frame, and only after its "K" for the one before.
TEST(PumpTickTest, PassesComeOneTickApartWithOneFramePerViewerEach) {
    struct Case {
        int32_t tickMs;
        uint32_t interval;  // the pump's interval
        int passesPerSecond;
    };
    for (const Case& c :
         {Case{1000, 1000, 1}, Case{50, 50, 20}, Case{20, 20, 50}, Case{300, 300, 3},
          // Out of range from a careless caller: kept in range.
          Case{0, 20, 50}, Case{5000, 1000, 1}}) {
        SCOPED_TRACE(c.tickMs);
        FakeRelayIo io;
        vek::RelayEngine engine(io);
        RelaySettings settings = DefaultRelaySettings();
        settings.TickMs = c.tickMs;
        engine.StartUp(settings);
        engine.GoOnline();
        EXPECT_EQ(engine.PumpIntervalMs(), c.interval);
        EXPECT_EQ(io.pumpInterval, c.interval);

        const ConnectionId sender = io.NewConnection("10.0.0.5");
        engine.OnSenderConnected(sender);
        engine.OnSenderBytes(sender, "halvik");
        for (int n = 0; n < 60; ++n) engine.OnSenderBytes(sender, vek::BuildFrame('3', n, "b"));
        const ConnectionId prompt = io.NewConnection("192.168.1.1");
        const ConnectionId silent = io.NewConnection("192.168.1.2");
        io.viewerConnections = 2;
        engine.OnViewerConnected(prompt);
        engine.OnViewerConnected(silent);
        io.TakeSent(prompt);
        io.TakeSent(silent);

        // The prompt viewer answers every frame at once: one frame a pass.
        int frames = 0;
        const int passes = RunPump(engine, io, 1000, [&] {
            const QByteArray sent = io.TakeSent(prompt);
            if (sent.isEmpty()) return;
            EXPECT_EQ(sent, engine.Packets().Items(frames).Data);
            ++frames;
            engine.OnViewerBytes(prompt, "K");
        });
        EXPECT_EQ(passes, c.passesPerSecond);
        EXPECT_EQ(frames, c.passesPerSecond);
        EXPECT_EQ(io.pumpInterval, c.interval);  // started again with the tick after each pass
        // The one that never answers got frame 0 and nothing more.
        EXPECT_EQ(io.TakeSent(silent), engine.Packets().Items(0).Data);
    }
}

// The password time-out and the idle expiry are times, not passes: a short
// tick leaves them as they are.
TEST(PumpTickTest, TimeOutsDoNotFollowTheTick) {
    FakeRelayIo io;
    vek::RelayEngine engine(io);
    RelaySettings settings = DefaultRelaySettings();
    settings.TickMs = 50;
    engine.StartUp(settings);
    engine.GoOnline();

    const ConnectionId sender = io.NewConnection("10.0.0.5");
    engine.OnSenderConnected(sender);
    EXPECT_EQ(io.passwordTimeOutInterval, vek::RelayEngine::kPasswordTimeOutMs);
    engine.OnSenderBytes(sender, "halvik");
    engine.OnSenderBytes(sender, vek::BuildFrame('3', 0, "b"));
    ASSERT_EQ(engine.IdleStamp(), io.pumpStartedAt);
    io.TakeLog();
    // 24,000 passes of 50 ms: the silence is 1,200,000 ms, not yet more.
    EXPECT_EQ(RunPump(engine, io, vek::RelayEngine::kIdleExpiryMs),
              int(vek::RelayEngine::kIdleExpiryMs / 50));
    EXPECT_FALSE(io.log.contains("DEMO HAS FINISHED"));
    EXPECT_FALSE(io.connections.at(sender).closeRequested);
    // The next pass, 50 ms later, finds it older than the limit (and, with
    // no viewer there, empties the store).
    RunPump(engine, io, 50);
    EXPECT_EQ(io.TakeLog(), (QStringList{"DEMO HAS FINISHED", "EMPTIED DEMO"}));
    EXPECT_TRUE(io.connections.at(sender).closeRequested);
}

// Idle expiry, on the tick count moved by hand.
class IdleExpiryTest : public RelayEngineTest {
protected:
    // Lets the clock run to stamp + elapsed (in wrapping arithmetic), one pass.
    void PassAfter(uint32_t elapsed) {
        io_.now = engine_.IdleStamp() + elapsed;
        Pass();
    }
};

TEST_F(IdleExpiryTest, NoStampNoExpiry) {
    Start();
    const ConnectionId sender = AcceptedSender();
    Upload(sender, 2);
    DisconnectSender(sender);
    // A sender-port connection trying a password clears the stamp.
    engine_.OnSenderBytes(ConnectSender(), "hal");
    ASSERT_EQ(engine_.IdleStamp(), 0u);
    for (uint32_t now : {0u, 1200001u, 0x80000000u, 0xFFFFFFFFu}) {
        io_.now = now;
        Pass();
    }
    EXPECT_EQ(engine_.Packets().Count(), 2);
    EXPECT_FALSE(io_.log.contains("EMPTIED DEMO"));
}

TEST_F(IdleExpiryTest, SilentSenderIsFinishedAndTheStoreEmptiedAfterTheLastViewer) {
    Start();
    const ConnectionId viewer = ConnectViewer();
    const ConnectionId sender = AcceptedSender();
    io_.now = 0xFFFF0000u;  // the stamp sits just before the tick count wraps
    Upload(sender, 2);
    ASSERT_EQ(engine_.IdleStamp(), 0xFFFF0000u);
    io_.TakeLog();

    PassAfter(1200000);  // not more than the limit yet
    EXPECT_FALSE(io_.connections.at(sender).closeRequested);
    PassAfter(1200001);  // wrapped past 0
    EXPECT_TRUE(io_.connections.at(sender).closeRequested);
    EXPECT_EQ(io_.TakeLog(), QStringList{"DEMO HAS FINISHED"});
    DisconnectSender(sender);
    EXPECT_EQ(engine_.SenderState(), vek::RelaySenderState::Idle);
    PassAfter(1300000);  // a viewer remains: the store stays
    EXPECT_EQ(engine_.Packets().Count(), 2);

    io_.now = 40000;
    DisconnectViewer(viewer);
    io_.TakeLog();
    PassAfter(1200000);
    EXPECT_EQ(engine_.Packets().Count(), 2);
    PassAfter(1200001);
    EXPECT_EQ(engine_.Packets().Count(), 0);
    EXPECT_EQ(engine_.IdleStamp(), 0u);
    EXPECT_EQ(engine_.PacketsAvailableLabel(), "No Packets Available");
    EXPECT_EQ(io_.TakeLog(), QStringList{"EMPTIED DEMO"});
    Pass();
    EXPECT_TRUE(io_.TakeLog().isEmpty());
}

TEST_F(IdleExpiryTest, ExpiryAcrossTheWrapOfTheTickCount) {
    struct Case {
        uint32_t stamp;
        uint32_t elapsed;
        bool emptied;
    };
    for (const Case& c : {Case{0xFFFFFFF0u, 1200001u, true}, Case{0xFFFFFFF0u, 1199999u, false},
                          Case{0xFFEDB880u, 1200000u, false}, Case{0xFFEDB880u, 1200001u, true},
                          Case{1u, 0xFFFFFFFEu, true}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.stamp << " + " << std::dec << c.elapsed);
        FakeRelayIo io;
        vek::RelayEngine engine(io);
        engine.StartUp(DefaultRelaySettings());
        engine.GoOnline();
        // One frame stored at the stamp, from a sender that has left since.
        io.now = c.stamp;
        const ConnectionId sender = io.NewConnection("10.0.0.5");
        engine.OnSenderConnected(sender);
        engine.OnSenderBytes(sender, "halvik");
        engine.OnSenderBytes(sender, "3000000000");
        io.connections.at(sender).open = false;
        engine.OnSenderDisconnected(sender);
        ASSERT_EQ(engine.Packets().Count(), 1);
        ASSERT_EQ(engine.IdleStamp(), c.stamp);
        io.now = c.stamp + c.elapsed;
        engine.Pump();
        EXPECT_EQ(engine.Packets().Count(), c.emptied ? 0 : 1);
        EXPECT_EQ(io.log.contains("EMPTIED DEMO"), c.emptied);
    }
}

}  // namespace
