// Comparisons of the wrapping tick count, on both sides of the wrap.
#include "common/tick_count.h"

#include <gtest/gtest.h>

namespace {

TEST(TickCount, ComparisonsHoldAcrossTheWrap) {
    const struct {
        uint32_t a;
        uint32_t b;
        uint32_t since;  // TicksSince(b, a): from a to b
        bool before;     // a comes before b
    } rows[] = {
        {0u, 0u, 0u, false},
        {5u, 6u, 1u, true},
        {6u, 5u, 0xFFFFFFFFu, false},
        {0xFFFFFFF0u, 0x10u, 0x20u, true},  // b after the wrap
        {0x10u, 0xFFFFFFF0u, 0xFFFFFFE0u, false},
        {0u, 0x7FFFFFFFu, 0x7FFFFFFFu, true},   // the furthest b can be after a
        {0u, 0x80000001u, 0x80000001u, false},  // further: b counts as before a
        {0xFFFFFFFFu, 0u, 1u, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.a << " / " << row.b);
        EXPECT_EQ(vek::TicksSince(row.b, row.a), row.since);
        EXPECT_EQ(vek::TickBefore(row.a, row.b), row.before);
        // b has come at a exactly when a is not before b.
        EXPECT_EQ(vek::TickReached(row.a, row.b), !row.before);
    }
}

}  // namespace
