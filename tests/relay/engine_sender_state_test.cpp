/*
 * Tests the relay's sender state machine in two ways. The first checks NextSenderState against a
 * table of every state and event pair, where std::nullopt marks a move that is refused. The second
 * drives RelaySenderMachine::On, which returns true when the state changes, returns false when it
 * stays the same, and throws StateError without changing state on a refused event.
 */
#include <gtest/gtest.h>

#include "common/engine_error.h"
#include "relay/sender_state.h"

// The relay's sender state: every move in one table, and an event that
// cannot happen is refused, not applied.
namespace {

using S = vek::RelaySenderState;
using E = vek::RelaySenderEvent;

TEST(SenderStateTest, EveryStateAndEvent) {
    struct Case {
        S from;
        E event;
        std::optional<S> to;
    };
    // Three states by four events make twelve cases.
    const Case cases[] = {
        {S::Idle, E::CandidateAdopted, S::Authorising},
        {S::Idle, E::LastCandidateGone, std::nullopt},
        {S::Idle, E::PasswordAccepted, std::nullopt},
        {S::Idle, E::SenderGone, std::nullopt},
        {S::Authorising, E::CandidateAdopted, S::Authorising},
        {S::Authorising, E::LastCandidateGone, S::Idle},
        {S::Authorising, E::PasswordAccepted, S::Streaming},
        {S::Authorising, E::SenderGone, std::nullopt},
        {S::Streaming, E::CandidateAdopted, std::nullopt},
        {S::Streaming, E::LastCandidateGone, std::nullopt},
        {S::Streaming, E::PasswordAccepted, std::nullopt},
        {S::Streaming, E::SenderGone, S::Idle},
    };
    for (const Case& c : cases) {
        // The trace names the state and event, so a failing row can be identified.
        SCOPED_TRACE(testing::Message()
                     << vek::SenderStateText(c.from) << " + " << vek::SenderEventText(c.event));
        EXPECT_EQ(vek::NextSenderState(c.from, c.event), c.to);
    }
}

TEST(SenderStateTest, IllegalEventIsRefusedAndLeavesTheState) {
    vek::RelaySenderMachine machine;
    EXPECT_THROW(machine.On(E::PasswordAccepted), vek::StateError);
    EXPECT_EQ(machine.State(), S::Idle);

    EXPECT_TRUE(machine.On(E::CandidateAdopted));
    // Authorising plus CandidateAdopted maps back to Authorising, so On returns false instead of
    // throwing.
    EXPECT_FALSE(machine.On(E::CandidateAdopted));  // a second candidate: no change
    EXPECT_TRUE(machine.On(E::PasswordAccepted));
    // A try block is used instead of EXPECT_THROW so the exact message text can also be checked.
    try {
        machine.On(E::CandidateAdopted);
        ADD_FAILURE() << "a candidate while streaming was applied";
    } catch (const vek::StateError& error) {
        EXPECT_STREQ(error.what(),
                     "sender event \"candidate adopted\" cannot happen while streaming");
    }
    EXPECT_EQ(machine.State(), S::Streaming);

    EXPECT_TRUE(machine.On(E::SenderGone));
    EXPECT_EQ(machine.State(), S::Idle);
    // SenderGone is only legal while Streaming, so it throws here from Idle.
    EXPECT_THROW(machine.On(E::SenderGone), vek::StateError);
    EXPECT_EQ(machine.State(), S::Idle);
}

}  // namespace
