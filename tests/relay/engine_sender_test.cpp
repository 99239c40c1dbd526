/*
 * Drives the relay engine's sender side through the shared fixture, using a fake I/O layer whose
 * clock (`io_.now`), timers, sent bytes and log are inspected by hand. An adopted connection
 * starts in Authorising. Its bytes are compared with the relay password until a verdict: "OK" plus
 * the game letter moves it to Streaming, while "BAD" queues the refusal, closes the connection and
 * returns to Idle. While streaming, bytes are reassembled into frames, and each new packet is
 * answered with "ACK". Timer firings and disconnections are called directly, so each test fixes
 * the exact order of events it checks.
 */
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace {

using SenderTest = RelayEngineTest;

TEST_F(SenderTest, AdoptionStartsAuthorisingAndTheTimeOut) {
    Start();
    const ConnectionId sender = ConnectSender();
    // The adoption is the only log entry since the log was last taken, and it is written before
    // any byte arrives.
    EXPECT_EQ(io_.TakeLog(), QStringList{"DEMO SENDER CONNECTED"});
    EXPECT_EQ(engine_.SenderState(), vek::RelaySenderState::Authorising);
    EXPECT_EQ(engine_.SenderClient(), sender);
    EXPECT_EQ(engine_.ServerStatusPanel(), "Autherising Demo Sender");
    // Runs from the adoption on, so a silent connection cannot hold the slot.
    EXPECT_TRUE(io_.passwordTimeOutRunning);
    EXPECT_TRUE(io_.TakeSent(sender).isEmpty());  // no greeting

    // The first bytes do not start it again: it still ends one second after
    // the adoption, however slowly the password trickles in.
    const int starts = io_.passwordTimeOutStarts;
    // "ha" then "l" are only a prefix of the password, so no verdict is reached and the start
    // counter must keep the value captured before them.
    engine_.OnSenderBytes(sender, "ha");
    engine_.OnSenderBytes(sender, "l");
    EXPECT_EQ(io_.passwordTimeOutStarts, starts);
    EXPECT_TRUE(io_.passwordTimeOutRunning);
}

TEST_F(SenderTest, HandshakeVerdicts) {
    // The reads are fed in order, and reply is everything queued to the sender after the last of
    // them.
    struct Case {
        const char* name;
        QString relayPassword;
        QList<QByteArray> reads;
        QByteArray reply;  // empty: still authorising
    };
    // Both "longer" cases end in "BAD", so a byte past the password's length is a refusal rather
    // than ignored trailing data. The non-ASCII password is compared as UTF-8 bytes that arrive
    // over two reads.
    const QList<Case> cases = {
        {"whole", "halvik", {"halvik"}, "OK3"},
        {"split", "halvik", {"hal", "vik"}, "OK3"},
        {"byte by byte", "halvik", {"h", "a", "l", "v", "i", "k"}, "OK3"},
        {"longer in one read", "halvik", {"halvik!"}, "BAD"},
        {"longer over two reads", "halvik", {"halvi", "k!"}, "BAD"},
        {"other case", "halvik", {"Halvik"}, "BAD"},
        {"wrong", "halvik", {"abcdef"}, "BAD"},
        {"incomplete", "halvik", {"halvi"}, ""},
        {"empty relay password", "", {"x"}, "BAD"},
        {"non-ASCII", QString::fromUtf8("gr\xc3\xbc\xc3\x9f"), {"gr\xc3\xbc", "\xc3\x9f"}, "OK3"},
    };
    // Each case builds its own fake I/O and engine, so a closed connection, a running timer or a
    // stamp cannot carry over into the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRelayIo io;
        vek::RelayEngine engine(io);
        RelaySettings settings = DefaultRelaySettings();
        settings.Password = StoredPassword::FromClearText(c.relayPassword);
        engine.StartUp(settings);
        engine.GoOnline();
        // A viewer that leaves stamps the idle time.
        io.now = 77;
        const ConnectionId viewer = io.NewConnection("192.168.1.20");
        engine.OnViewerConnected(viewer);
        io.connections.at(viewer).open = false;
        engine.OnViewerDisconnected(viewer);
        // The stamp is set to 77 here so that the check after the reads shows the sender's bytes
        // reset it to 0, whatever the verdict.
        ASSERT_EQ(engine.IdleStamp(), 77u);
        const ConnectionId sender = io.NewConnection("10.1.2.3");
        engine.OnSenderConnected(sender);
        for (const QByteArray& read : c.reads) engine.OnSenderBytes(sender, read);

        EXPECT_EQ(io.TakeSent(sender), c.reply);
        EXPECT_EQ(engine.IdleStamp(), 0u);
        // An empty expected reply means no verdict yet: the timer keeps running and the connection
        // stays open.
        if (c.reply.isEmpty()) {
            EXPECT_EQ(engine.SenderState(), vek::RelaySenderState::Authorising);
            EXPECT_TRUE(io.passwordTimeOutRunning);
            EXPECT_FALSE(io.connections.at(sender).closeRequested);
        } else if (c.reply == "BAD") {
            EXPECT_EQ(engine.SenderState(), vek::RelaySenderState::Idle);
            EXPECT_EQ(engine.ServerStatusPanel(), "Online");
            EXPECT_EQ(io.log.last(), "BAD AUTH : 10.1.2.3");
            EXPECT_FALSE(io.passwordTimeOutRunning);
            // Closed once "BAD" is queued, never before it.
            EXPECT_TRUE(io.connections.at(sender).closeRequested);
            EXPECT_FALSE(io.connections.at(sender).sentAfterClose);
            EXPECT_TRUE(engine.Candidates().empty());
        } else {
            EXPECT_EQ(engine.SenderState(), vek::RelaySenderState::Streaming);
            EXPECT_EQ(engine.ServerStatusPanel(), "Online - Waiting For Demo");
            EXPECT_EQ(io.log.last(), "GOOD AUTH : 10.1.2.3");
            EXPECT_FALSE(io.passwordTimeOutRunning);
            EXPECT_FALSE(io.connections.at(sender).closeRequested);
            EXPECT_TRUE(engine.Candidates().empty());
        }
    }
}

TEST_F(SenderTest, TimeOutRefusesAndClosesAStillConnectedSender) {
    Start();
    // Runs once with nothing received and once with a partial password, showing that the time-out
    // refuses the sender the same way in both.
    for (const QByteArray& partial : {QByteArray(), QByteArray("halv")}) {
        SCOPED_TRACE(partial.constData());
        const ConnectionId sender = ConnectSender();
        if (!partial.isEmpty()) engine_.OnSenderBytes(sender, partial);
        io_.TakeLog();
        // One second after the adoption, not before.
        EXPECT_EQ(io_.passwordTimeOutInterval, 1000u);
        // At 999 ms the firing is early: nothing is sent, and the timer is restarted for the 1000
        // - 999 = 1 ms still left since the adoption.
        io_.now += 999;
        engine_.OnPasswordTimer();
        EXPECT_TRUE(io_.TakeSent(sender).isEmpty());
        EXPECT_EQ(io_.passwordTimeOutInterval, 1u);
        // The second firing, exactly 1000 ms after the adoption, reaches the refusal.
        io_.now += 1;
        engine_.OnPasswordTimer();
        EXPECT_EQ(io_.TakeSent(sender), "BAD");
        EXPECT_TRUE(io_.connections.at(sender).closeRequested);
        EXPECT_EQ(io_.TakeLog(), QStringList{"AUTH TIMEOUT"});
        EXPECT_EQ(engine_.SenderState(), vek::RelaySenderState::Idle);
        EXPECT_EQ(engine_.ServerStatusPanel(), "Online");
        EXPECT_FALSE(io_.passwordTimeOutRunning);
        EXPECT_TRUE(engine_.Candidates().empty());
        // The refused connection is disconnected before the loop adopts the next one, so each
        // iteration starts with the slot free.
        DisconnectSender(sender);
    }
}

TEST_F(SenderTest, TimeOutAfterTheSenderLeftOnlyLogs) {
    Start();
    const ConnectionId sender = ConnectSender();
    engine_.OnSenderBytes(sender, "hal");
    DisconnectSender(sender);
    EXPECT_EQ(engine_.SenderState(), vek::RelaySenderState::Idle);
    EXPECT_TRUE(io_.passwordTimeOutRunning);  // stopped only by a verdict or its firing
    io_.TakeLog();
    // Because the sender already left, the firing sends nothing and only logs the time-out.
    io_.now += 1000;
    engine_.OnPasswordTimer();
    EXPECT_TRUE(io_.TakeSent(sender).isEmpty());
    EXPECT_EQ(io_.TakeLog(), QStringList{"AUTH TIMEOUT"});
    EXPECT_EQ(engine_.ServerStatusPanel(), "Online");
}

TEST_F(SenderTest, RefusedSenderIsIgnoredAndDoesNotLockOutTheNext) {
    Start();
    const ConnectionId refused = ConnectSender("10.0.0.1");
    engine_.OnSenderBytes(refused, "wrong!");
    EXPECT_EQ(io_.TakeSent(refused), "BAD");
    EXPECT_TRUE(io_.connections.at(refused).closeRequested);
    // Whatever it still sends before the close completes changes nothing.
    engine_.OnSenderBytes(refused, "halvik");
    EXPECT_TRUE(io_.TakeSent(refused).isEmpty());
    EXPECT_EQ(engine_.SenderState(), vek::RelaySenderState::Idle);

    // The next sender is adopted and authorised while the refused connection is still open, so the
    // refused one's later disconnection must not reset the state of a connection it no longer
    // holds.
    const ConnectionId next = AcceptedSender("10.0.0.2");
    DisconnectSender(refused);  // the refused one's close arrives late
    EXPECT_EQ(engine_.SenderState(), vek::RelaySenderState::Streaming);
    EXPECT_EQ(engine_.SenderClient(), next);
}

TEST_F(SenderTest, SecondSenderWhileOneStreamsIsNotAdopted) {
    Start();
    const ConnectionId first = AcceptedSender();
    Upload(first, 2);
    io_.TakeLog();
    // While one sender streams, a second is logged as connected but closed at once and never
    // adopted, so its password gets no reply.
    const ConnectionId second = ConnectSender("10.0.0.99");
    EXPECT_EQ(engine_.SenderState(), vek::RelaySenderState::Streaming);
    EXPECT_EQ(engine_.SenderClient(), first);
    EXPECT_TRUE(io_.connections.at(second).closeRequested);  // closed at once
    engine_.OnSenderBytes(second, "halvik");
    EXPECT_TRUE(io_.TakeSent(second).isEmpty());
    DisconnectSender(second);
    // The log was emptied after the first upload, so both entries come from the second connection
    // alone.
    EXPECT_EQ(io_.TakeLog(), (QStringList{"DEMO SENDER CONNECTED", "DEMO SENDER DISCONNECTED"}));
    EXPECT_EQ(engine_.SenderState(), vek::RelaySenderState::Streaming);
    // The first goes on streaming.
    Upload(first, 1, 2);
    EXPECT_EQ(engine_.Packets().Count(), 3);
}

TEST_F(SenderTest, StateTableDisconnections) {
    Start();
    // Authorising, then streaming: the sender's close returns to idle.
    for (bool accept : {false, true}) {
        SCOPED_TRACE(accept);
        // ConnectSender leaves the connection authorising, while AcceptedSender also passes the
        // password, so both non-idle states are closed in turn.
        const ConnectionId sender = accept ? AcceptedSender() : ConnectSender();
        io_.TakeLog();
        DisconnectSender(sender);
        EXPECT_EQ(io_.TakeLog(), QStringList{"DEMO SENDER DISCONNECTED"});
        EXPECT_EQ(engine_.SenderState(), vek::RelaySenderState::Idle);
        EXPECT_EQ(engine_.ServerStatusPanel(), "Online");
    }
}

TEST_F(SenderTest, OnlyAnAcceptedSenderBeginsANewDemo) {
    Start();
    const ConnectionId first = AcceptedSender();
    const QList<QByteArray> frames = Upload(first, 3);
    const ConnectionId viewer = ConnectViewer();
    // After one pass the viewer holds packet 0, and its "K" moves it to position 1, which the
    // refused sender below must leave alone.
    Pass();
    engine_.OnViewerBytes(viewer, "K");
    ASSERT_EQ(engine_.Viewers().Items(0).Position, 1);
    DisconnectSender(first);

    // A refused sender leaves the demo and the viewers as they are.
    const ConnectionId intruder = ConnectSender("10.6.6.6");
    engine_.OnSenderBytes(intruder, "letmein");
    EXPECT_EQ(engine_.Packets().Count(), 3);
    EXPECT_EQ(engine_.Viewers().Items(0).Position, 1);
    EXPECT_EQ(engine_.PacketsAvailableLabel(), "3 Packets Available");
    DisconnectSender(intruder);

    // An accepted one empties the store and sets every viewer back to 0.
    const ConnectionId next = ConnectSender("10.0.0.7");
    // Half the password changes nothing yet; the store is emptied only when the second read
    // completes the verdict.
    engine_.OnSenderBytes(next, "halv");
    EXPECT_EQ(engine_.Packets().Count(), 3);
    engine_.OnSenderBytes(next, "ik");
    EXPECT_EQ(engine_.Packets().Count(), 0);
    EXPECT_EQ(engine_.Viewers().Items(0).Position, 0);
    EXPECT_EQ(engine_.PacketsAvailableLabel(), "No Packets Available");
    // The label change is pushed to the I/O layer as well as kept in the engine.
    EXPECT_EQ(io_.labels.last(), "No Packets Available");
}

TEST_F(SenderTest, StorageAppendsReplacesAndDrops) {
    Start();
    const ConnectionId sender = AcceptedSender();
    EXPECT_EQ(engine_.CompressedTotal(), 0);

    // Appended with "ACK", the status counting whole kilobytes of bodies.
    const QByteArray frame0 = Frame(0, Body(1500, 'a'));
    engine_.OnSenderBytes(sender, frame0);
    EXPECT_EQ(io_.TakeSent(sender), "ACK");
    // Whole kilobytes only: 1500 bytes of body give 1500 / 1024 = 1kb, and after 600 more the
    // total of 2100 gives 2kb.
    EXPECT_EQ(engine_.ServerStatusPanel(), "Read 1kb of Compressed Data");
    EXPECT_EQ(engine_.PacketsAvailableLabel(), "1 Packets Available");
    engine_.OnSenderBytes(sender, Frame(1, Body(600, 'b')));
    EXPECT_EQ(io_.TakeSent(sender), "ACK");
    EXPECT_EQ(engine_.CompressedTotal(), 2100);
    EXPECT_EQ(engine_.ServerStatusPanel(), "Read 2kb of Compressed Data");
    EXPECT_EQ(engine_.PacketsAvailableLabel(), "2 Packets Available");

    // Another game's letter: dropped, no reply.
    engine_.OnSenderBytes(sender, Frame(2, Body(10), '2'));
    EXPECT_TRUE(io_.TakeSent(sender).isEmpty());
    EXPECT_EQ(engine_.Packets().Count(), 2);

    // A number already stored: the packet is replaced, no reply, count kept.
    const QByteArray again0 = Frame(0, Body(40, 'z'));
    // Packet number 0 is replaced in place: data and size become the new frame's, but
    // CompressedTotal stays 2100, so a replacing body is not added to it.
    engine_.OnSenderBytes(sender, again0);
    EXPECT_TRUE(io_.TakeSent(sender).isEmpty());
    ASSERT_EQ(engine_.Packets().Count(), 2);
    EXPECT_EQ(engine_.Packets().Items(0).Data, again0);
    EXPECT_EQ(engine_.Packets().Items(0).Size, again0.size());
    EXPECT_EQ(engine_.CompressedTotal(), 2100);

    // A number beyond the count is stored at the next index.
    const QByteArray frame7 = Frame(7, Body(5));
    // Number 7 with two packets stored lands at index 2, not index 7.
    engine_.OnSenderBytes(sender, frame7);
    EXPECT_EQ(io_.TakeSent(sender), "ACK");
    ASSERT_EQ(engine_.Packets().Count(), 3);
    EXPECT_EQ(engine_.Packets().Items(2).Data, frame7);
    // Size counts the whole frame: a 10-byte header plus the 5-byte body gives 15.
    EXPECT_EQ(engine_.Packets().Items(2).Size, 15);
}

TEST_F(SenderTest, FramesAreReassembledAcrossReadsOneFramePerRead) {
    Start();
    const ConnectionId sender = AcceptedSender();
    const QByteArray frame0 = Frame(0, Body(3000, 'q'));
    // Header split 4 + rest, body over many reads.
    engine_.OnSenderBytes(sender, frame0.left(4));
    // The 3010-byte frame then arrives in reads of 700 from offset 4 (4, 704, 1404, 2104, 2804,
    // the last carrying 206 bytes); no "ACK" is sent until the last read completes it.
    for (qsizetype at = 4; at < frame0.size(); at += 700) {
        EXPECT_TRUE(io_.TakeSent(sender).isEmpty());
        engine_.OnSenderBytes(sender, frame0.mid(at, 700));
    }
    EXPECT_EQ(io_.TakeSent(sender), "ACK");
    ASSERT_EQ(engine_.Packets().Count(), 1);
    EXPECT_EQ(engine_.Packets().Items(0).Data, frame0);

    // Two frames in one read: the first is stored and acknowledged, the
    // second waits for the next read, and is stored and acknowledged then.
    const QByteArray frame1 = Frame(1, Body(20, '1'));
    const QByteArray frame2 = Frame(2, Body(20, '2'));
    engine_.OnSenderBytes(sender, frame1 + frame2);
    EXPECT_EQ(io_.TakeSent(sender), "ACK");
    ASSERT_EQ(engine_.Packets().Count(), 2);
    EXPECT_EQ(engine_.Packets().Items(1).Data, frame1);
    // The whole of frame2 waits in the intake buffer unstored, since a read handles at most one
    // frame.
    EXPECT_EQ(engine_.IntakeBuffer().Size(), frame2.size());
    const QByteArray frame3 = Frame(3, Body(20, '3'));
    // Any next read, here just five bytes of frame3, lets the waiting frame2 be stored, and those
    // five bytes stay behind it.
    engine_.OnSenderBytes(sender, frame3.left(5));
    EXPECT_EQ(io_.TakeSent(sender), "ACK");
    ASSERT_EQ(engine_.Packets().Count(), 3);
    EXPECT_EQ(engine_.Packets().Items(2).Data, frame2);
    // The rest of the third completes it.
    engine_.OnSenderBytes(sender, frame3.mid(5));
    EXPECT_EQ(io_.TakeSent(sender), "ACK");
    ASSERT_EQ(engine_.Packets().Count(), 4);
    EXPECT_EQ(engine_.Packets().Items(3).Data, frame3);
}

TEST_F(SenderTest, UnfinishedFrameOfADepartedSenderIsDiscarded) {
    Start();
    const ConnectionId first = AcceptedSender();
    // Only 300 of the frame's 510 bytes (10 of header, 500 of body) arrive before the sender
    // leaves.
    engine_.OnSenderBytes(first, Frame(0, Body(500)).left(300));
    DisconnectSender(first);

    const ConnectionId next = AcceptedSender("10.0.0.8");
    const QByteArray frame0 = Frame(0, Body(50, 'n'));
    // Had the 300 leftover bytes been kept, this frame would be appended to them, and the stored
    // data would differ from frame0.
    engine_.OnSenderBytes(next, frame0);
    EXPECT_EQ(io_.TakeSent(next), "ACK");
    ASSERT_EQ(engine_.Packets().Count(), 1);
    EXPECT_EQ(engine_.Packets().Items(0).Data, frame0);
}

TEST_F(SenderTest, HeaderWithNonDigitFieldsClosesTheSender) {
    for (const QByteArray& header :
         {QByteArray("30a0000012"), QByteArray("3000 00012"), QByteArray("3-01000012")}) {
        SCOPED_TRACE(header.constData());
        FakeRelayIo io;
        vek::RelayEngine engine(io);
        engine.StartUp(DefaultRelaySettings());
        engine.GoOnline();
        const ConnectionId sender = io.NewConnection("10.9.9.9");
        engine.OnSenderConnected(sender);
        // Authorises with the default password, then discards the reply and the log so that only
        // the header's effects are checked.
        engine.OnSenderBytes(sender, "halvik");
        io.TakeSent(sender);
        io.TakeLog();
        engine.OnSenderBytes(sender, header + QByteArray(12, 'x'));
        EXPECT_TRUE(io.TakeSent(sender).isEmpty());
        EXPECT_EQ(engine.Packets().Count(), 0);
        EXPECT_EQ(io.TakeLog(), QStringList{"BAD FRAME HEADER : 10.9.9.9"});
        EXPECT_TRUE(io.connections.at(sender).closeRequested);
        // The intake buffer is emptied, so none of the bad header's bytes can be parsed later.
        EXPECT_EQ(engine.IntakeBuffer().Size(), 0);
        // What it still sends before the close is through is not read.
        engine.OnSenderBytes(sender, vek::BuildFrame('3', 0, "late"));
        EXPECT_EQ(engine.Packets().Count(), 0);
        EXPECT_FALSE(io.connections.at(sender).sentAfterClose);
    }
}

TEST_F(SenderTest, DataFromAnIdleConnectionIsIgnored) {
    Start();
    const ConnectionId sender = ConnectSender();
    // The time-out at 1000 ms refuses the silent sender, so the password and frame that follow
    // come from a connection that is no longer adopted.
    io_.now += 1000;
    engine_.OnPasswordTimer();
    io_.TakeSent(sender);
    engine_.OnSenderBytes(sender, "halvik");
    engine_.OnSenderBytes(sender, Frame(0, Body(10)));
    EXPECT_TRUE(io_.TakeSent(sender).isEmpty());
    EXPECT_EQ(engine_.SenderState(), vek::RelaySenderState::Idle);
    EXPECT_EQ(engine_.Packets().Count(), 0);
}

}  // namespace
