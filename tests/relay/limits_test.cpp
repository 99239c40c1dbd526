// VekRelay --headless at the limits of its descriptors: the relay runs with a
// descriptor limit set here (its own, not the machine's) and is flooded over
// loopback.
#include <gtest/gtest.h>

#include <QSettings>

#include "raw_peers.h"
#include "relay_process.h"

namespace {

class RelayLimitsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { EnsureApplication(); }
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        relay_ = std::make_unique<RelayProcess>(dir_.filePath("VekComm.ini"));
    }

    // Opens count viewers and waits until each has its game letter or was
    // closed; returns the index of the first.
    int OpenViewers(RawPeers& peers, int count) {
        const int first = peers.Count();
        for (int i = 0; i < count; ++i) EXPECT_GE(peers.Open(relay_->viewerPort), 0);
        EXPECT_TRUE(peers.WaitSettled(first, peers.Count(), 1));
        return first;
    }
    static int Served(const RawPeers& peers, int first, int last) {
        int served = 0;
        for (int i = first; i < last; ++i) served += peers.Received(i) == "3" && !peers.Closed(i);
        return served;
    }
    static int ClosedUnserved(const RawPeers& peers, int first, int last) {
        int closed = 0;
        for (int i = first; i < last; ++i) closed += peers.Closed(i) && peers.Received(i).isEmpty();
        return closed;
    }

    QTemporaryDir dir_;
    std::unique_ptr<RelayProcess> relay_;
};

TEST_F(RelayLimitsTest, ViewersBeyondTheLimitAreClosedAtOnceAndLaterOnesServed) {
    // 256 descriptors: the relay keeps half of them for itself, its sender
    // port and its HTTP port (128 from a larger limit).
    relay_->Start({}, 256);
    ASSERT_EQ(relay_->maxViewers, 128);

    RawPeers peers;
    const int first = OpenViewers(peers, 128);
    EXPECT_EQ(Served(peers, first, 128), 128);
    const int extra = OpenViewers(peers, 20);
    EXPECT_EQ(ClosedUnserved(peers, extra, extra + 20), 20);
    EXPECT_TRUE(relay_->WaitForLog("VIEWER LIMIT REACHED : 128"));

    // Room again once viewers leave; the new ones are served at once.
    for (int i = 0; i < 10; ++i) peers.Close(first + i);
    ASSERT_TRUE(relay_->WaitForLog("DISCONNECTION : 127.0.0.1", 10));
    const int late = OpenViewers(peers, 5);
    EXPECT_EQ(Served(peers, late, late + 5), 5);

    // The sender port has its own descriptors: a camera still gets in.
    Peer camera;
    ASSERT_TRUE(camera.Connect(relay_->senderPort));
    camera.Write("halvik");
    EXPECT_EQ(camera.Take(3), "OK3");
    EXPECT_EQ(relay_->LogTexts().count("VIEWER LIMIT REACHED : 128"), 1);
    EXPECT_EQ(relay_->LogTexts().count("CONNECTION : 127.0.0.1"), 133);
}

// The limit is logged once per episode: refusals close together are one
// episode; once viewers have been accepted for over a second after the last
// refusal, reaching the limit again is a new one.
TEST_F(RelayLimitsTest, ReachingTheViewerLimitAgainIsLoggedAgain) {
    relay_->Start({"--max-viewers", "2"});
    ASSERT_EQ(relay_->maxViewers, 2);
    const QString line = QStringLiteral("VIEWER LIMIT REACHED : 2");
    RawPeers peers;
    const int first = OpenViewers(peers, 2);
    EXPECT_EQ(Served(peers, first, first + 2), 2);
    const int refused = OpenViewers(peers, 3);
    EXPECT_EQ(ClosedUnserved(peers, refused, refused + 3), 3);
    ASSERT_TRUE(relay_->WaitForLog(line));

    // Room again, and a viewer served more than a second after the last refusal.
    peers.Close(first);
    ASSERT_TRUE(relay_->WaitForLog("DISCONNECTION : 127.0.0.1"));
    WaitFor([] { return false; }, 1100);
    const int back = OpenViewers(peers, 1);
    EXPECT_EQ(Served(peers, back, back + 1), 1);

    // Full again: a second episode, a second line.
    const int again = OpenViewers(peers, 2);
    EXPECT_EQ(ClosedUnserved(peers, again, again + 2), 2);
    EXPECT_TRUE(relay_->WaitForLog(line, 2));
    EXPECT_EQ(relay_->LogTexts().count(line), 2);
}

TEST_F(RelayLimitsTest, MaxViewersComesFromTheOptionOrTheSetting) {
    {
        QSettings settings(dir_.filePath("VekComm.ini"), QSettings::IniFormat);
        settings.setValue("Relay/MaxViewers", "4");
    }
    relay_->Start();
    EXPECT_EQ(relay_->maxViewers, 4);
    ASSERT_EQ(relay_->Stop(), 0);

    relay_ = std::make_unique<RelayProcess>(dir_.filePath("VekComm.ini"));
    relay_->Start({"--max-viewers", "2"});
    ASSERT_EQ(relay_->maxViewers, 2);
    RawPeers peers;
    OpenViewers(peers, 2);
    const int third = OpenViewers(peers, 1);
    EXPECT_EQ(Served(peers, 0, 2), 2);
    EXPECT_EQ(ClosedUnserved(peers, third, third + 1), 1);
    // A limit above what the descriptors allow is held to what they allow.
    ASSERT_EQ(relay_->Stop(), 0);
    relay_ = std::make_unique<RelayProcess>(dir_.filePath("VekComm.ini"));
    relay_->Start({"--max-viewers", "100000"}, 1024);
    EXPECT_EQ(relay_->maxViewers, 896);
}

TEST_F(RelayLimitsTest, FloodBeyondTheLimitIsClosedWithoutSpinning) {
    relay_->Start({}, 256);
    RawPeers viewers;
    OpenViewers(viewers, 100);

    // While the relay is stopped, far more connections queue up on both
    // ports than it has descriptors for; then it runs on.
    ASSERT_EQ(::kill(pid_t(relay_->Pid()), SIGSTOP), 0);
    RawPeers flood;
    for (int i = 0; i < 600; ++i) flood.Open(relay_->senderPort);
    for (int i = 0; i < 300; ++i) flood.Open(relay_->viewerPort);
    QThread::msleep(200);
    ASSERT_EQ(::kill(pid_t(relay_->Pid()), SIGCONT), 0);

    // The HTTP port keeps 64 connections (from seven addresses, within each
    // address's 16); each one beyond closes the one idle longest.
    RawPeers httpFlood;
    for (int i = 0; i < 100; ++i) {
        httpFlood.Open(relay_->httpPort, ("127.0.0." + QByteArray::number(2 + i % 7)).constData());
        // In bursts its listening queue holds.
        if (i % 20 == 19) QThread::msleep(300);
    }
    ASSERT_TRUE(WaitFor([&] {
        httpFlood.Poll();
        int closed = 0;
        for (int i = 0; i < httpFlood.Count(); ++i) closed += httpFlood.Closed(i);
        return closed >= 36;
    }));

    // Every queued connection is dealt with: served, or closed by the relay.
    EXPECT_TRUE(flood.WaitSettled(0, flood.Count(), 1));
    int served = 0;
    for (int i = 600; i < 900; ++i) served += flood.Received(i) == "3";
    EXPECT_EQ(served, 28);
    // Nothing is left to do, and the relay does nothing: no spinning.
    QThread::msleep(1500);
    const double before = relay_->CpuSeconds();
    QThread::msleep(2000);
    EXPECT_LT(relay_->CpuSeconds() - before, 0.5);

    httpFlood.Poll();
    int httpOpen = 0;
    for (int i = 0; i < httpFlood.Count(); ++i) httpOpen += !httpFlood.Closed(i);
    EXPECT_EQ(httpOpen, 64);

    flood.CloseAll();
    httpFlood.CloseAll();
    ASSERT_TRUE(WaitFor([&] { return relay_->DescriptorCount() < 150; }))
        << relay_->DescriptorCount();
    RawPeers http;
    ASSERT_EQ(http.Open(relay_->httpPort), 0);
    ASSERT_TRUE(
        WaitFor([&] { return http.Send(0, "GET /status.json HTTP/1.1\r\nHost: relay\r\n\r\n"); }));
    EXPECT_TRUE(http.WaitSettled(0, 1, 12));
    EXPECT_TRUE(http.Received(0).startsWith("HTTP/1.1 200"))
        << http.Received(0).left(40).toStdString();
    Peer camera;
    ASSERT_TRUE(camera.Connect(relay_->senderPort));
    camera.Write("halvik");
    EXPECT_EQ(camera.Take(3), "OK3");
    RawPeers late;
    for (int i = 0; i < 5; ++i) late.Open(relay_->viewerPort);
    EXPECT_TRUE(late.WaitSettled(0, 5, 1));
    EXPECT_EQ(Served(late, 0, 5), 5);
    EXPECT_EQ(relay_->Stop(), 0);
}

}  // namespace
