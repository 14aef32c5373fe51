#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/Clock.h"

TEST(SuspendedThread, RunsOnlyAfterResume)
{
    std::atomic<bool> ran{false};
    zx::CSuspendedThread t;
    ASSERT_TRUE(t.Create([&] { ran = true; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(t.HasEnded());
    t.Resume();
    EXPECT_TRUE(t.WaitForEnd(5000));
    EXPECT_TRUE(ran);
}

TEST(SuspendedThread, NeverResumedThreadEndsWithoutRunning)
{
    std::atomic<bool> ran{false};
    {
        zx::CSuspendedThread t;
        ASSERT_TRUE(t.Create([&] { ran = true; }));
    }
    EXPECT_FALSE(ran);
}

TEST(SuspendedThread, WaitForEndTimesOutWhileBodyRuns)
{
    zx::CEvent release;
    zx::CSuspendedThread t;
    ASSERT_TRUE(t.Start([&] { release.Wait(); }));
    EXPECT_FALSE(t.WaitForEnd(30));
    release.Set();
    EXPECT_TRUE(t.WaitForEnd(5000));
}

TEST(Clock, FixedClockAdvancesByCalendar)
{
    zx::CFixedClock c(2025, 12, 31, 23, 59, 30);
    std::tm t = c.LocalNow();
    EXPECT_EQ(t.tm_year, 125);
    EXPECT_EQ(t.tm_wday, 3);  // a Wednesday
    c.AdvanceSeconds(45);
    t = c.LocalNow();
    EXPECT_EQ(t.tm_year, 126);
    EXPECT_EQ(t.tm_mon, 0);
    EXPECT_EQ(t.tm_mday, 1);
    EXPECT_EQ(t.tm_hour, 0);
    EXPECT_EQ(t.tm_min, 0);
    EXPECT_EQ(t.tm_sec, 15);
}

TEST(Clock, ProcessClockCanBeReplaced)
{
    zx::CFixedClock fixed(2024, 2, 29, 12, 0, 0);
    zx::SetClock(&fixed);
    EXPECT_EQ(zx::GetClock().LocalNow().tm_mday, 29);
    zx::SetClock(nullptr);
    EXPECT_NE(&zx::GetClock(), &fixed);
}

// A body that still runs when its owner goes keeps the owner's objects in
// use: the destructor returns only after the body has.
TEST(SuspendedThread, DestructorWaitsForRunningBody)
{
    zx::CEvent started{zx::CEvent::ManualReset};
    std::atomic<bool> bodyEnded{false};
    {
        zx::CSuspendedThread t;
        ASSERT_TRUE(t.Start([&] {
            started.Set();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            bodyEnded = true;
        }));
        ASSERT_TRUE(started.Wait(5000));
    }
    EXPECT_TRUE(bodyEnded);
}
