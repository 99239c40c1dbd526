// Several sender-port connections trying the password at once, each with its
// own time-out, and the budget that spaces out the password checks.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace {

using AuthorisingTest = RelayEngineTest;

TEST_F(AuthorisingTest, AtMostEightAtOnceAndTwoFromOneAddress) {
    Start();
    // Two from one address; a third from it is closed at once.
    const ConnectionId a1 = ConnectSender("10.0.0.1");
    const ConnectionId a2 = ConnectSender("10.0.0.1");
    const ConnectionId a3 = ConnectSender("10.0.0.1");
    EXPECT_FALSE(io_.connections.at(a1).closeRequested);
    EXPECT_FALSE(io_.connections.at(a2).closeRequested);
    EXPECT_TRUE(io_.connections.at(a3).closeRequested);
    // Six more from other addresses: the ninth in all is closed.
    std::vector<ConnectionId> others;
    for (int i = 2; i <= 8; ++i)
        others.push_back(ConnectSender(QStringLiteral("10.0.0.%1").arg(i)));
    for (size_t i = 0; i < 6; ++i) EXPECT_FALSE(io_.connections.at(others[i]).closeRequested) << i;
    EXPECT_TRUE(io_.connections.at(others[6]).closeRequested);
    EXPECT_EQ(engine_.Candidates().size(), 8u);
    EXPECT_EQ(engine_.SenderState(), vek::RelaySenderState::Authorising);
    EXPECT_EQ(engine_.SenderClient(), a1);
    // Each one that is closed is logged as it opens and as it goes.
    EXPECT_EQ(io_.TakeLog().count("DEMO SENDER CONNECTED"), 10);
    DisconnectSender(a3);
    EXPECT_EQ(io_.TakeLog(), QStringList{"DEMO SENDER DISCONNECTED"});
    EXPECT_EQ(engine_.Candidates().size(), 8u);

    // A place that frees up is taken again.
    DisconnectSender(a2);
    EXPECT_FALSE(io_.connections.at(ConnectSender("10.0.0.1")).closeRequested);
}

TEST_F(AuthorisingTest, EachTimeOutRunsFromItsOwnAdoption) {
    Start();
    const ConnectionId early = ConnectSender("10.0.0.1");  // at 5000
    io_.now += 400;
    const ConnectionId late = ConnectSender("10.0.0.2");  // at 5400
    engine_.OnSenderBytes(late, "hal");
    EXPECT_EQ(io_.passwordTimeOutInterval, 600u);  // the earlier deadline first
    io_.now += 600;
    io_.TakeLog();
    engine_.OnPasswordTimer();
    EXPECT_EQ(io_.TakeSent(early), "BAD");
    EXPECT_TRUE(io_.connections.at(early).closeRequested);
    EXPECT_TRUE(io_.TakeSent(late).isEmpty());
    EXPECT_EQ(io_.TakeLog(), QStringList{"AUTH TIMEOUT"});
    EXPECT_EQ(engine_.SenderState(), vek::RelaySenderState::Authorising);
    EXPECT_EQ(engine_.ServerStatusPanel(), "Autherising Demo Sender");
    EXPECT_EQ(io_.passwordTimeOutInterval, 400u);

    // The later one completes in its own time.
    io_.now += 300;
    engine_.OnSenderBytes(late, "vik");
    EXPECT_EQ(io_.TakeSent(late), "OK3");
    EXPECT_FALSE(io_.passwordTimeOutRunning);
}

// Bytes of the password do not move the time-out: a peer sending one byte
// now and then holds its place no longer than one that sends nothing.
TEST_F(AuthorisingTest, PasswordBytesDoNotPutTheTimeOutOff) {
    Start();
    const ConnectionId sender = ConnectSender();  // at 5000
    io_.now += 300;
    engine_.OnSenderBytes(sender, "h");
    io_.now += 600;
    engine_.OnSenderBytes(sender, "al");  // at adoption + 900
    io_.TakeLog();
    io_.now += 100;
    engine_.OnPasswordTimer();  // at adoption + 1000
    EXPECT_EQ(io_.TakeSent(sender), "BAD");
    EXPECT_TRUE(io_.connections.at(sender).closeRequested);
    EXPECT_EQ(io_.TakeLog(), QStringList{"AUTH TIMEOUT"});
    EXPECT_TRUE(engine_.Candidates().empty());
    EXPECT_EQ(engine_.SenderState(), vek::RelaySenderState::Idle);
}

// A completed password that leaves while it waits for its check has no
// time-out left: nothing is logged for it, and the timer stops once nothing
// else is due.
TEST_F(AuthorisingTest, CompletedPasswordThatLeavesBeforeItsCheckIsForgotten) {
    Start();
    engine_.SetPasswordCheckSpacingMs(100);
    const ConnectionId first = ConnectSender("10.0.0.1");
    const ConnectionId waiting = ConnectSender("10.0.0.2");
    engine_.OnSenderBytes(first, "wrong!");
    EXPECT_EQ(io_.TakeSent(first), "BAD");
    DisconnectSender(first);
    engine_.OnSenderBytes(waiting, "halvik");  // waits for its turn
    EXPECT_TRUE(io_.TakeSent(waiting).isEmpty());
    EXPECT_TRUE(io_.passwordTimeOutRunning);
    io_.TakeLog();

    DisconnectSender(waiting);
    EXPECT_EQ(io_.TakeLog(), QStringList{"DEMO SENDER DISCONNECTED"});
    EXPECT_FALSE(io_.passwordTimeOutRunning);
    EXPECT_EQ(engine_.SenderState(), vek::RelaySenderState::Idle);
    // Past its turn and past its second: nothing for it.
    io_.now += 2000;
    engine_.OnPasswordTimer();
    EXPECT_TRUE(io_.TakeLog().isEmpty());
    EXPECT_TRUE(io_.TakeSent(waiting).isEmpty());
    EXPECT_EQ(engine_.PasswordChecks(), 1u);
    EXPECT_FALSE(io_.passwordTimeOutRunning);
}

TEST_F(AuthorisingTest, FirstRightPasswordWinsAndTheOthersAreClosed) {
    Start();
    const ConnectionId wrong = ConnectSender("10.0.0.1");
    const ConnectionId slow = ConnectSender("10.0.0.2");
    const ConnectionId camera = ConnectSender("10.0.0.3");
    engine_.OnSenderBytes(slow, "halv");
    engine_.OnSenderBytes(wrong, "nothal");
    EXPECT_EQ(io_.TakeSent(wrong), "BAD");
    EXPECT_EQ(engine_.SenderState(), vek::RelaySenderState::Authorising);
    io_.TakeLog();
    engine_.OnSenderBytes(camera, "halvik");
    EXPECT_EQ(io_.TakeSent(camera), "OK3");
    EXPECT_EQ(io_.TakeLog(), QStringList{"GOOD AUTH : 10.0.0.3"});
    EXPECT_EQ(engine_.SenderState(), vek::RelaySenderState::Streaming);
    EXPECT_EQ(engine_.SenderClient(), camera);
    // The one still trying is closed without a word; its late bytes do nothing.
    EXPECT_TRUE(io_.connections.at(slow).closeRequested);
    EXPECT_TRUE(io_.TakeSent(slow).isEmpty());
    engine_.OnSenderBytes(slow, "ik");
    EXPECT_TRUE(io_.TakeSent(slow).isEmpty());
    DisconnectSender(slow);
    EXPECT_EQ(engine_.SenderState(), vek::RelaySenderState::Streaming);
    EXPECT_EQ(engine_.ServerStatusPanel(), "Online - Waiting For Demo");
    EXPECT_FALSE(io_.passwordTimeOutRunning);
    Upload(camera, 2);

    // While it streams, a new connection is closed at once.
    const ConnectionId late = ConnectSender("10.0.0.4");
    EXPECT_TRUE(io_.connections.at(late).closeRequested);
    engine_.OnSenderBytes(late, "halvik");
    EXPECT_TRUE(io_.TakeSent(late).isEmpty());
    EXPECT_EQ(engine_.Packets().Count(), 2);
}

TEST_F(AuthorisingTest, SquatterReconnectingInALoopDoesNotKeepTheCameraOut) {
    Start();
    ConnectionId squatter = ConnectSender("10.6.6.6");
    // The camera arrives while the squatter holds a place, and is served at once.
    io_.now += 300;
    const ConnectionId camera = ConnectSender("10.0.0.9");
    engine_.OnSenderBytes(camera, "halvik");
    EXPECT_EQ(io_.TakeSent(camera), "OK3");
    EXPECT_TRUE(io_.connections.at(squatter).closeRequested);

    // After the camera leaves, the squatter's loop: silent, refused after its
    // second, back at once. A camera arriving at any moment gets in.
    DisconnectSender(camera);
    DisconnectSender(squatter);
    for (int round = 0; round < 5; ++round) {
        squatter = ConnectSender("10.6.6.6");
        io_.now += 1000;
        engine_.OnPasswordTimer();
        EXPECT_EQ(io_.TakeSent(squatter), "BAD");
        DisconnectSender(squatter);
    }
    squatter = ConnectSender("10.6.6.6");
    const ConnectionId next = ConnectSender("10.0.0.9");
    engine_.OnSenderBytes(next, "halvik");
    EXPECT_EQ(io_.TakeSent(next), "OK3");
}

TEST_F(AuthorisingTest, PasswordChecksWaitTheirTurnAndCompletedOnesDoNotTimeOut) {
    Start();
    engine_.SetPasswordCheckSpacingMs(100);
    std::vector<ConnectionId> brute;
    for (int i = 1; i <= 3; ++i) brute.push_back(ConnectSender(QStringLiteral("10.0.0.%1").arg(i)));
    const ConnectionId camera = ConnectSender("10.0.0.9");

    // Three wrong passwords at once: the first is checked, the others wait.
    for (ConnectionId id : brute) engine_.OnSenderBytes(id, "wrong!");
    EXPECT_EQ(engine_.PasswordChecks(), 1u);
    EXPECT_EQ(io_.TakeSent(brute[0]), "BAD");
    EXPECT_TRUE(io_.TakeSent(brute[1]).isEmpty());
    EXPECT_EQ(io_.passwordTimeOutInterval, 100u);
    engine_.OnSenderBytes(camera, "halvik");
    EXPECT_TRUE(io_.TakeSent(camera).isEmpty());

    // Firing early does nothing; each turn checks one, in order.
    io_.now += 99;
    engine_.OnPasswordTimer();
    EXPECT_EQ(engine_.PasswordChecks(), 1u);
    io_.now += 1;
    engine_.OnPasswordTimer();
    EXPECT_EQ(io_.TakeSent(brute[1]), "BAD");
    // Well past the camera's own second: a completed password is not timed out.
    io_.now += 2000;
    engine_.OnPasswordTimer();
    EXPECT_EQ(io_.TakeSent(brute[2]), "BAD");
    EXPECT_TRUE(io_.TakeSent(camera).isEmpty());
    EXPECT_EQ(io_.passwordTimeOutInterval, 100u);
    io_.now += 100;
    engine_.OnPasswordTimer();
    EXPECT_EQ(io_.TakeSent(camera), "OK3");
    EXPECT_EQ(engine_.PasswordChecks(), 4u);
    EXPECT_EQ(engine_.SenderState(), vek::RelaySenderState::Streaming);
    EXPECT_FALSE(io_.passwordTimeOutRunning);
}

}  // namespace
