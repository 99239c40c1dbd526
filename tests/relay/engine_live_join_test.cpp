#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "stream_core/zpacket.h"
#include "tests/support/toy_demo.h"

namespace {

// The relay following a demo it can read (the toy format of
// tests/support/toy_demo.h): viewers that join late enter near its newest
// point.
class LiveJoinTest : public RelayEngineTest {
protected:
    void StartLive(RelayJoin join = RelayJoin::Live) {
        engine_.SetTrackerFactory(&ToyDemoTracker::Make);
        engine_.OfferHttpEntries();
        RelaySettings settings = DefaultRelaySettings();
        settings.Join = join;
        Start(settings);
        sender_ = AcceptedSender();
    }
    // Uploads the next piece of the demo file as one frame.
    QByteArray UploadPiece(const QByteArray& piece) {
        const QByteArray frame = Frame(frames_++, vek::CompressPiece(piece));
        engine_.OnSenderBytes(sender_, frame);
        EXPECT_EQ(io_.TakeSent(sender_), "ACK");
        file_ += piece;
        return frame;
    }
    // Frames of whole records, the last one cut in the middle of a record.
    void UploadRecords(int frames) {
        for (int n = 0; n < frames; ++n) {
            QByteArray piece =
                carry_ + ToyDemoTracker::ToyRecord(2 * n) + ToyDemoTracker::ToyRecord(2 * n + 1);
            const QByteArray next = ToyDemoTracker::ToyRecord(2 * n + 2);
            carry_ = next.mid(3);
            piece += next.left(3);
            UploadPiece(piece);
        }
    }
    static vek::FrameHeader HeaderOf(const QByteArray& frame) {
        vek::FrameHeader header;
        EXPECT_EQ(vek::ParseFrameHeader(frame.constData(), frame.size(), header),
                  vek::HeaderStatus::Valid);
        return header;
    }

    ConnectionId sender_ = 0;
    int frames_ = 0;
    QByteArray file_;
    QByteArray carry_;
};

TEST_F(LiveJoinTest, LateViewerEntersNearLiveThenGetsTheNextPacketsRenumbered) {
    StartLive();
    UploadRecords(5);
    const ConnectionId viewer = ConnectViewer();
    EXPECT_EQ(io_.TakeSent(viewer), "3");

    Pass();
    const QByteArray entry = io_.TakeSent(viewer);
    const vek::FrameHeader header = HeaderOf(entry);
    EXPECT_EQ(header.GameLetter, '3');
    EXPECT_EQ(header.PacketNumber, 0);
    // The head at the newest whole record (the 14th), then the rest of the
    // stored data: the start of the record that frame 4 cut.
    EXPECT_EQ(vek::InflateBody(entry.mid(vek::kFrameHeaderSize)),
              ToyDemoTracker::ToyHead(14) + file_.right(3));
    ASSERT_EQ(engine_.Viewers().Count(), 1);
    EXPECT_EQ(engine_.Viewers().Items(0).Base, 4);
    EXPECT_EQ(engine_.Viewers().Items(0).Position, 4);

    // Packets 5 and 6 follow as 001 and 002, bodies as stored, each after a "K".
    const QByteArray five = UploadPiece(carry_ + ToyDemoTracker::ToyRecord(11));
    const QByteArray six = UploadPiece(ToyDemoTracker::ToyRecord(12));
    Pass();
    EXPECT_TRUE(io_.TakeSent(viewer).isEmpty());
    engine_.OnViewerBytes(viewer, "K");
    Pass();
    QByteArray sent = io_.TakeSent(viewer);
    EXPECT_EQ(HeaderOf(sent).PacketNumber, 1);
    EXPECT_EQ(sent.mid(4), five.mid(4));
    EXPECT_EQ(engine_.Viewers().Items(0).Position, 5);
    engine_.OnViewerBytes(viewer, "K");
    Pass();
    sent = io_.TakeSent(viewer);
    EXPECT_EQ(HeaderOf(sent).PacketNumber, 2);
    EXPECT_EQ(sent.mid(4), six.mid(4));
    // The store is untouched.
    EXPECT_EQ(engine_.Packets().Items(5).Data, five);
}

TEST_F(LiveJoinTest, ViewersJoiningInOnePassShareOneEntry) {
    StartLive();
    UploadRecords(3);
    const ConnectionId a = ConnectViewer("192.168.1.1");
    const ConnectionId b = ConnectViewer("192.168.1.2");
    io_.TakeSent(a);
    io_.TakeSent(b);
    Pass();
    const QByteArray first = io_.connections.at(a).sent;
    EXPECT_EQ(io_.connections.at(b).sent.constData(), first.constData());
    EXPECT_EQ(HeaderOf(first).PacketNumber, 0);
}

// Who is served the stored packets exactly as they came, from packet 0.
TEST_F(LiveJoinTest, WholeDemoFromPacketZeroWhereThereIsNothingToEnter) {
    struct Case {
        const char* name;
        RelayJoin join;
        bool readable;      // the frames hold the toy format, compressed
        bool connectFirst;  // the viewer connects before the first frame
    };
    const Case cases[] = {
        {"join start", RelayJoin::Start, true, false},
        {"unreadable demo", RelayJoin::Live, false, false},
        {"viewer from the start", RelayJoin::Live, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRelayIo io;
        vek::RelayEngine engine(io);
        engine.SetTrackerFactory(&ToyDemoTracker::Make);
        RelaySettings settings = DefaultRelaySettings();
        settings.Join = c.join;
        engine.StartUp(settings);
        engine.GoOnline();
        const ConnectionId sender = io.NewConnection("10.0.0.5");
        engine.OnSenderConnected(sender);
        engine.OnSenderBytes(sender, "halvik");
        ConnectionId viewer = 0;
        auto connect = [&] {
            viewer = io.NewConnection("192.168.1.9");
            ++io.viewerConnections;
            engine.OnViewerConnected(viewer);
            io.TakeSent(viewer);
        };
        if (c.connectFirst) connect();
        QList<QByteArray> frames;
        for (int n = 0; n < 4; ++n) {
            const QByteArray piece =
                ToyDemoTracker::ToyRecord(n) + ToyDemoTracker::ToyRecord(n + 1);
            frames.append(Frame(n, c.readable ? vek::CompressPiece(piece) : Body(50, 'g')));
            engine.OnSenderBytes(sender, frames.last());
            if (c.connectFirst && n == 0) {
                engine.Pump();
                ASSERT_EQ(io.TakeSent(viewer), frames[0]);
                engine.OnViewerBytes(viewer, "K");
            }
        }
        if (!c.connectFirst) connect();
        for (int n = c.connectFirst ? 1 : 0; n < 4; ++n) {
            engine.Pump();
            ASSERT_EQ(io.TakeSent(viewer), frames[n]) << "packet " << n;
            engine.OnViewerBytes(viewer, "K");
        }
        EXPECT_EQ(engine.Viewers().Items(0).Base, -1);
        // No HTTP port asked for them: no entries are made.
        EXPECT_TRUE(engine.HttpEntries().empty());
    }
}

TEST_F(LiveJoinTest, ReplacedPacketEndsFollowingTheDemo) {
    StartLive();
    UploadRecords(3);
    // Packet 1 again, with other bytes: the store no longer holds what the
    // tracker read, so a late viewer gets the packets themselves.
    engine_.OnSenderBytes(sender_, Frame(1, vek::CompressPiece(ToyDemoTracker::ToyRecord(9))));
    EXPECT_TRUE(io_.TakeSent(sender_).isEmpty());
    EXPECT_EQ(engine_.Tracker(), nullptr);
    const ConnectionId viewer = ConnectViewer();
    io_.TakeSent(viewer);
    Pass();
    EXPECT_EQ(io_.TakeSent(viewer), engine_.Packets().Items(0).Data);
}

// A packet sent again replaces the stored one: nothing built from its old
// bytes reaches anyone after that, neither a renumbered packet, nor the
// entry a viewer joining now gets, nor an entry offered over HTTP.
TEST_F(LiveJoinTest, ReplacedPacketDropsEverythingBuiltFromItsOldBytes) {
    StartLive();
    UploadRecords(3);
    // Two viewers enter together at packet 2; a shares the first renumbered
    // packet before the replacement, b asks for it after.
    const ConnectionId a = ConnectViewer("192.168.1.1");
    const ConnectionId b = ConnectViewer("192.168.1.2");
    io_.TakeSent(a);
    io_.TakeSent(b);
    Pass();
    ASSERT_EQ(HeaderOf(io_.TakeSent(a)).PacketNumber, 0);
    ASSERT_EQ(HeaderOf(io_.TakeSent(b)).PacketNumber, 0);
    const QByteArray three = UploadPiece(carry_ + ToyDemoTracker::ToyRecord(11));
    engine_.OnViewerBytes(a, "K");
    Pass();
    ASSERT_EQ(io_.TakeSent(a).mid(4), three.mid(4));
    // A new HTTP entry past packet 3, and a joining viewer's entry built
    // with the same packets stored.
    io_.now += vek::RelayEngine::kHttpEntrySpacingMs;
    UploadPiece(ToyDemoTracker::ToyRecord(12));
    ASSERT_EQ(engine_.HttpEntries().back().Frame, 4);
    const ConnectionId c = ConnectViewer("192.168.1.3");
    io_.TakeSent(c);
    Pass();
    ASSERT_EQ(HeaderOf(io_.TakeSent(c)).PacketNumber, 0);

    const QByteArray again = Frame(3, vek::CompressPiece(ToyDemoTracker::ToyRecord(40)));
    engine_.OnSenderBytes(sender_, again);
    ASSERT_EQ(engine_.Packets().Items(3).Data, again);

    engine_.OnViewerBytes(b, "K");
    Pass();
    const QByteArray renumbered = io_.TakeSent(b);
    EXPECT_EQ(HeaderOf(renumbered).PacketNumber, 1);
    EXPECT_EQ(renumbered.mid(4), again.mid(4));
    const ConnectionId d = ConnectViewer("192.168.1.4");
    io_.TakeSent(d);
    Pass();
    EXPECT_EQ(io_.TakeSent(d), engine_.Packets().Items(0).Data);
    // Entries that end before the replaced packet hold none of its bytes.
    for (const vek::RelayEngine::EntryFrame& entry : engine_.HttpEntries()) {
        EXPECT_LT(entry.Frame, 3);
    }
}

// The HTTP entries belong to the demo they were made from: a new demo
// offers none until it has its own.
TEST_F(LiveJoinTest, NewDemoOffersNoHttpEntryOfTheDemoBefore) {
    StartLive();
    UploadRecords(3);
    ASSERT_FALSE(engine_.HttpEntries().empty());
    DisconnectSender(sender_);
    sender_ = AcceptedSender("10.0.0.6");
    EXPECT_TRUE(engine_.HttpEntries().empty());
    frames_ = 0;
    carry_.clear();
    UploadRecords(2);
    ASSERT_EQ(engine_.HttpEntries().size(), 1u);
    EXPECT_EQ(engine_.HttpEntries().back().Frame, 1);
    // The same entry a viewer joining the new demo now is given.
    const ConnectionId viewer = ConnectViewer();
    io_.TakeSent(viewer);
    Pass();
    EXPECT_EQ(io_.TakeSent(viewer), engine_.HttpEntries().back().Bytes);
}

TEST_F(LiveJoinTest, NewDemoStartsEveryViewerAtPacketZeroAgain) {
    StartLive();
    UploadRecords(3);
    const ConnectionId viewer = ConnectViewer();
    io_.TakeSent(viewer);
    Pass();
    EXPECT_EQ(HeaderOf(io_.TakeSent(viewer)).PacketNumber, 0);
    engine_.OnViewerBytes(viewer, "K");
    EXPECT_EQ(engine_.Viewers().Items(0).Base, 2);

    // A new sender: the viewer gets the new demo's packets as they are.
    DisconnectSender(sender_);
    sender_ = AcceptedSender("10.0.0.6");
    frames_ = 0;
    const QByteArray first = UploadPiece(ToyDemoTracker::ToyRecord(1));
    EXPECT_EQ(engine_.Viewers().Items(0).Base, -1);
    Pass();
    EXPECT_EQ(io_.TakeSent(viewer), first);
}

// A viewer connected when a new demo begins gets that demo from its packet 0
// even when several packets are stored before its next pass (the new demo
// may go on from what it has); a viewer that connects later enters it.
TEST_F(LiveJoinTest, ViewersConnectedWhenADemoBeginsGetItsPacketZeroNotAnEntry) {
    StartLive();
    const ConnectionId early = ConnectViewer();
    io_.TakeSent(early);
    UploadRecords(3);
    Pass();  // it joined this demo in progress: the entry
    EXPECT_NE(io_.TakeSent(early), engine_.Packets().Items(0).Data);
    engine_.OnViewerBytes(early, "K");

    DisconnectSender(sender_);
    sender_ = AcceptedSender("10.0.0.6");
    frames_ = 0;
    carry_.clear();
    UploadRecords(3);
    const ConnectionId late = ConnectViewer();
    io_.TakeSent(late);
    Pass();
    EXPECT_EQ(io_.TakeSent(early), engine_.Packets().Items(0).Data);
    const QByteArray entry = io_.TakeSent(late);
    EXPECT_EQ(HeaderOf(entry).PacketNumber, 0);
    EXPECT_NE(entry, engine_.Packets().Items(0).Data);
    engine_.OnViewerBytes(early, "K");
    engine_.OnViewerBytes(late, "K");
    Pass();
    EXPECT_EQ(io_.TakeSent(early), engine_.Packets().Items(1).Data);
    EXPECT_TRUE(io_.TakeSent(late).isEmpty());  // the entry stood for every packet stored
}

TEST_F(LiveJoinTest, HttpEntriesComeNoOftenerThanTheSpacingAndOnlyTheNewestAreKept) {
    StartLive();
    UploadRecords(2);
    ASSERT_EQ(engine_.HttpEntries().size(), 1u);
    EXPECT_EQ(engine_.HttpEntries().back().Frame, 1);
    // A frame a second: a new entry every third frame.
    for (int n = 0; n < 20; ++n) {
        io_.now += 1000;
        UploadPiece(ToyDemoTracker::ToyRecord(50 + n));
    }
    const auto& entries = engine_.HttpEntries();
    ASSERT_EQ(entries.size(), vek::RelayEngine::kHttpEntriesKept);
    for (size_t i = 1; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].Frame - entries[i - 1].Frame, 3);
    }
    EXPECT_GE(entries.back().Frame, engine_.Packets().Count() - 3);
    const QByteArray& newest = entries.back().Bytes;
    EXPECT_EQ(HeaderOf(newest).PacketNumber, 0);
    EXPECT_TRUE(vek::InflateBody(newest.mid(vek::kFrameHeaderSize)).contains("HEAD"));
}

}  // namespace
