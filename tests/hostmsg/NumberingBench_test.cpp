// A measurement, not a check: what numbering costs per sale on this disk.
// Run on demand:
//   build/tests/test_hostmsg --gtest_also_run_disabled_tests --gtest_filter='*NumberingBench*'
// ZX_BENCH_SALES sets the number of sales (default 400); ZX_BENCH_CLOSE_TIME
// (HHMM) has the host close batches at that time, as Batch Close Option "Y"
// does, so every sale also runs the close-time check.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "HostRequestFixture.h"
#include "hostmsg/SynchroBatch.h"
#include "hostmsg/SynchroStanFile.h"

using namespace hostmsgtest;

namespace
{

int BenchSales()
{
    const char* text = std::getenv("ZX_BENCH_SALES");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 400;
}

double MsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

TEST_F(HostRequestTest, DISABLED_NumberingBench)
{
    const int sales = BenchSales();
    const char* closeTime = std::getenv("ZX_BENCH_CLOSE_TIME");
    if (closeTime != nullptr)
        GetSynchroBatch().SetCloseOptions("Y", closeTime);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < sales; ++i) {
        CRequest r = NumberedSale();
        ASSERT_TRUE(BuildHostRequest(r, GetHostNumbers()));
        ASSERT_FALSE(r.SequenceNotStored);
    }
    const double ms = MsSince(t0);
    std::printf("one build at a time: %d sales, %.1f ms, %.3f ms per sale\n", sales, ms, ms / sales);

    // As the processing thread numbers them: the sales of one cycle together.
    for (int perCycle : {1, 10, 50}) {
        SynchroStanFile& numbers = GetSynchroStanFile();
        const auto c0 = std::chrono::steady_clock::now();
        for (int done = 0; done < sales;) {
            const unsigned cycle = numbers.BeginCycle();
            for (int i = 0; i < perCycle && done < sales; ++i, ++done) {
                CRequest r = NumberedSale();
                ASSERT_TRUE(BuildHostRequest(r, GetHostNumbers()));
                ASSERT_FALSE(r.SequenceNotStored);
            }
            std::string err;
            ASSERT_TRUE(numbers.CommitCycle(cycle, err)) << err;
        }
        const double cycleMs = MsSince(c0);
        std::printf("%d sales per cycle: %d sales, %.1f ms, %.3f ms per sale\n", perCycle, sales, cycleMs,
                    cycleMs / sales);
    }
    GetSynchroBatch().SetCloseOptions("", "");
}
