/*
 * Tests for CEvent in manual-reset and auto-reset modes, for Pulse, Reset and timed waits, and for
 * zx::WaitForAny. The Waiters helper starts threads that each block on one event and count how
 * many were released. Its constructor returns only once every thread is blocked, so a following
 * Set or Pulse reaches threads that are already waiting instead of racing them. Auto-reset cases
 * give waiters 300 ms so the ones left unreleased time out and Join can return.
 */
#include "platform/Event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "TestSupport.h"

using zx::CEvent;

namespace
{
// Starts `n` threads that each wait on the event and count their release.
struct Waiters {
    std::vector<std::thread> threads;
    std::atomic<int> released{0};
    std::mutex mutex;
    std::vector<pid_t> ids;
    Waiters(CEvent& ev, int n, std::uint32_t timeoutMs)
    {
        for (int i = 0; i < n; ++i) {
            // The threads hold ev, mutex, ids and released by reference, so Join must run before
            // the Waiters or the event goes away; a joinable std::thread that is destroyed calls
            // std::terminate.
            threads.emplace_back([&, timeoutMs] {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    ids.push_back(zxtest::ThreadId());
                }
                if (ev.Wait(timeoutMs))
                    ++released;
            });
        }
        // Every waiter has reached its wait.
        EXPECT_TRUE(zxtest::WaitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(mutex);
                // Threads start asynchronously, so ids can still be short of n here.
                if (ids.size() < static_cast<std::size_t>(n))
                    return false;
                for (pid_t id : ids)
                    if (!zxtest::IsThreadBlocked(id))
                        return false;
                return true;
            },
            5000));
    }
    void Join()
    {
        for (auto& t : threads) t.join();
    }
};
}  // namespace

TEST(Event, ManualResetWakesEveryWaiterAndStaysSet)
{
    CEvent ev(CEvent::ManualReset);
    Waiters w(ev, 4, 5000);
    ev.Set();
    w.Join();
    EXPECT_EQ(w.released, 4);
    EXPECT_TRUE(ev.IsSet());
    EXPECT_TRUE(ev.IsSet());
}

TEST(Event, AutoResetReleasesOneWaiterPerSet)
{
    CEvent ev(CEvent::AutoReset);
    // Only one of the three is released; the other two time out after 300 ms, which lets Join
    // finish.
    Waiters w(ev, 3, 300);
    ev.Set();
    w.Join();
    EXPECT_EQ(w.released, 1);
    EXPECT_FALSE(ev.IsSet());
}

TEST(Event, AutoResetSignalWaitsForAWaiterAndIsConsumedOnce)
{
    CEvent ev(CEvent::AutoReset);
    ev.Set();
    EXPECT_TRUE(ev.Wait(0));
    // The first Wait(0) consumed the single Set, so the event is clear again.
    EXPECT_FALSE(ev.Wait(0));
}

TEST(Event, PulseReleasesCurrentWaitersAndLeavesEventClear)
{
    CEvent manual(CEvent::ManualReset);
    Waiters w(manual, 3, 5000);
    manual.Pulse();
    w.Join();
    EXPECT_EQ(w.released, 3);
    EXPECT_FALSE(manual.IsSet());

    // A set event that is pulsed without waiters ends up clear.
    CEvent stop(CEvent::ManualReset, true);
    stop.Pulse();
    EXPECT_FALSE(stop.IsSet());

    CEvent autoEv(CEvent::AutoReset);
    // Pulse on an auto-reset event frees one of the two waiters; the other times out.
    Waiters w2(autoEv, 2, 300);
    autoEv.Pulse();
    w2.Join();
    EXPECT_EQ(w2.released, 1);
    EXPECT_FALSE(autoEv.IsSet());
}

TEST(Event, ResetClearsAndTimedWaitTimesOut)
{
    CEvent ev(CEvent::ManualReset, true);
    ev.Reset();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(ev.Wait(60));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(55));
}

TEST(Event, WaitForAnyReturnsLowestSignalledIndex)
{
    CEvent a, b, c;
    CEvent* all[] = {&a, &b, &c};
    EXPECT_EQ(zx::WaitForAny(all, 3, 0), zx::kWaitTimeout);
    c.Set();
    b.Set();
    EXPECT_EQ(zx::WaitForAny(all, 3, 0), 1);
    b.Reset();
    EXPECT_EQ(zx::WaitForAny(all, 3, 0), 2);
}

TEST(Event, WaitForAnyWakesOnLaterSet)
{
    CEvent a(CEvent::AutoReset), b(CEvent::ManualReset);
    // The setter waits until this thread is blocked in WaitForAny, so the test checks a wake-up
    // rather than an event that was already set.
    const pid_t waiter = zxtest::ThreadId();
    std::thread setter([&] {
        EXPECT_TRUE(zxtest::WaitUntil([&] { return zxtest::IsThreadBlocked(waiter); }, 5000));
        b.Set();
    });
    EXPECT_EQ(zx::WaitForAny({&a, &b}, 5000), 1);
    setter.join();
}

TEST(Event, AutoResetSignalsAreNotLostUnderContention)
{
    // Every Set on an auto-reset event is consumed by exactly one wait, as
    // long as the consumers keep up; none is swallowed by wait-any.
    CEvent data(CEvent::AutoReset), other(CEvent::ManualReset);
    std::atomic<int> taken{0};
    std::atomic<bool> done{false};
    std::thread consumer([&] {
        // The loop keeps going after done while data is still set, so a last Set is not left
        // unconsumed.
        while (!done || data.IsSet()) {
            if (zx::WaitForAny({&other, &data}, 20) == 1)
                ++taken;
        }
    });
    for (int i = 0; i < 200; ++i) {
        // Each Set waits for its take before the next one, so Sets never pile up on the auto-reset
        // event: 200 Sets should give 200 takes.
        data.Set();
        while (taken < i + 1) std::this_thread::yield();
    }
    done = true;
    consumer.join();
    EXPECT_EQ(taken, 200);
}
