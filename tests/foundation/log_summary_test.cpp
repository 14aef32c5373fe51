#include <gtest/gtest.h>

#include "foundation/CLogSummary.h"

namespace
{

using namespace std::chrono_literals;

struct ManualTime {
    CLogSummary::TimePoint now{std::chrono::hours(1)};
    CLogSummary::NowFunction Function()
    {
        return [this] { return now; };
    }
};

TEST(LogSummary, FirstLineIsWrittenRepeatsAreCountedAndTheCountComesOnceTheWindowEnds)
{
    ManualTime time;
    CLogSummary summary(60s, 16, time.Function());
    std::vector<CLogSummary::Held> due;

    EXPECT_TRUE(summary.Note("10.0.0.1 greeting", due));
    for (int i = 0; i < 500; ++i) {
        time.now += 100ms;
        EXPECT_FALSE(summary.Note("10.0.0.1 greeting", due));
    }
    EXPECT_TRUE(due.empty());
    EXPECT_TRUE(summary.TakeDue().empty());

    time.now += 10s;  // 60 s after the first line
    const std::vector<CLogSummary::Held> ended = summary.TakeDue();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].key, "10.0.0.1 greeting");
    EXPECT_EQ(ended[0].count, 500u);

    // The flood goes on: one count a window, never a line each.
    for (int i = 0; i < 30; ++i) {
        time.now += 2s;
        EXPECT_FALSE(summary.Note("10.0.0.1 greeting", due));
    }
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].count, 29u);
}

TEST(LogSummary, KeysAreCountedApartAndAKeyQuietForAWindowIsWrittenAgain)
{
    ManualTime time;
    CLogSummary summary(60s, 16, time.Function());
    std::vector<CLogSummary::Held> due;

    EXPECT_TRUE(summary.Note("a", due));
    EXPECT_TRUE(summary.Note("b", due));
    EXPECT_FALSE(summary.Note("a", due));

    time.now += 61s;
    EXPECT_TRUE(summary.Note("b", due));  // b was quiet for a window
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].key, "a");
    EXPECT_EQ(due[0].count, 1u);

    time.now += 61s;
    due.clear();
    EXPECT_TRUE(summary.Note("a", due));  // its count was written: a new first line
    EXPECT_TRUE(due.empty());
}

TEST(LogSummary, KeysBeyondTheLimitShareOneSummaryAndDisplaceNone)
{
    ManualTime time;
    CLogSummary summary(60s, 4, time.Function());
    std::vector<CLogSummary::Held> due;

    int written = 0;
    for (int i = 0; i < 1000; ++i) {
        if (summary.Note("peer " + std::to_string(i), due))
            ++written;
    }
    // The first four keys hold their places; the rest are counted together.
    EXPECT_EQ(written, 4);
    // The keys held are still held: their repeats are counted, not written
    // again as first lines.
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(summary.Note("peer " + std::to_string(i), due)) << i;
    EXPECT_TRUE(due.empty());
    time.now += 61s;
    unsigned long others = 0;
    unsigned long own = 0;
    for (const CLogSummary::Held& held : summary.TakeDue()) {
        if (held.key == CLogSummary::kOtherKeys)
            others += held.count;
        else
            own += held.count;
    }
    EXPECT_EQ(others, 996u);
    EXPECT_EQ(own, 4u);
}

}  // namespace

namespace
{

TEST(LogSummary, AnOwnerThatStopsTakesEveryHeldCountWhateverItsWindow)
{
    ManualTime time;
    CLogSummary summary(60s, 16, time.Function());
    std::vector<CLogSummary::Held> due;
    EXPECT_TRUE(summary.Note("a", due));
    EXPECT_TRUE(summary.Note("b", due));
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(summary.Note("a", due));
    time.now += 1s;
    EXPECT_TRUE(summary.TakeDue().empty());

    const std::vector<CLogSummary::Held> held = summary.TakeAllHeld();
    ASSERT_EQ(held.size(), 1u);  // b has nothing held
    EXPECT_EQ(held[0].key, "a");
    EXPECT_EQ(held[0].count, 3u);
    EXPECT_TRUE(summary.TakeAllHeld().empty());
}

}  // namespace
