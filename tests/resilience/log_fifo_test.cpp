// The day's log replaced by a fifo before the real server starts. The log's
// writer must not wait in open() for a reader that never comes: the lines go
// to the day's _ALT log, as when the day's log is a link, the sales are
// approved throughout, and the lines the fifo cannot take do not pile up in
// the server's memory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FixedPortsTest.h"
#include "TestSupport.h"
#include "app/controller/ShellTexts.h"
#include "foundation/CLogFile.h"
#include "foundation/CLogShares.h"
#include "platform/Files.h"
#include "resilience/ServerRun.h"
#include "tools/loadbench/ServerRun.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZX_LOGFIFO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZX_LOGFIFO_SANITIZED 1
#endif
#endif

namespace resilience
{
namespace
{

constexpr int kSales = 2000;
constexpr int kLanes = 40;
constexpr long kMostGrowthKb = 20 * 1024;

// Whether `trace` stands in the text as a whole trace (L1-5 is not L1-50).
bool HoldsTrace(const std::string& text, const std::string& trace)
{
    for (std::size_t at = text.find(trace); at != std::string::npos; at = text.find(trace, at + 1)) {
        const std::size_t end = at + trace.size();
        if (end == text.size() || text[end] < '0' || text[end] > '9')
            return true;
    }
    return false;
}

class DayLogFifoTest : public zxtest::FixedPortsTest
{
protected:
    void SetUp() override
    {
        zxtest::FixedPortsTest::SetUp();
        if (access(ZentraxPath().c_str(), X_OK) != 0)
            GTEST_SKIP() << ZentraxPath() << " is not built";
    }
};

TEST_F(DayLogFifoTest, SalesAreApprovedAndLoggedInTheAltLogWithoutMemoryGrowth)
{
    ServerRun run(Dir());
    std::string err;
    ASSERT_TRUE(run.Prepare(&err)) << err;
    // A fifo in the day's log's place, which nobody ever reads.
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    const std::string dayLog = PathOf(zx::NativePath(CLogFile::DayFileName(local)));
    const std::string altLog = PathOf(zx::NativePath(CLogFile::AltFileName(local)));
    mkdir(PathOf(kLogFolder).c_str(), 0700);
    std::remove(dayLog.c_str());
    std::remove(altLog.c_str());
    ASSERT_EQ(mkfifo(dayLog.c_str(), 0600), 0);

    run.Start();
    ASSERT_TRUE(run.WaitUp(20000)) << "the interfaces' start never reached the _ALT log\n"
                                   << zxtest::ReadAll(Dir() + "/server-1.out");
    const auto altLogText = [&] { return zx::FromTextMode(zxtest::ReadAll(altLog)); };

    // Lanes that sell as real ones do, each well within its share of the log
    // (some 50 sales a lane at a few a second), so that every line is
    // written; one lane selling 2,000 times as fast as it can would meet it.
    std::vector<std::unique_ptr<Lane>> lanes;
    std::vector<long> sold(kLanes, 0);
    for (int n = 1; n <= kLanes; ++n) {
        lanes.push_back(std::make_unique<Lane>(Dir() + "/zentrax-keys.ini", n));
        ASSERT_TRUE(lanes.back()->Open(5000, &err)) << n << ": " << err;
    }
    const auto sell = [&](int i) {
        Lane& lane = *lanes[static_cast<std::size_t>(i % kLanes)];
        const long number = ++sold[static_cast<std::size_t>(i % kLanes)];
        posclient::CAnswer answer;
        ASSERT_TRUE(lane.Sale(number, "12.34", 15000, &answer, &err)) << lane.Trace(number) << ": " << err;
        ASSERT_EQ(answer.status, "Approved") << lane.Trace(number) << ": " << answer.returnCode << " " << answer.text;
    };
    // A first sale of each lane brings the server's memory to its working
    // size.
    for (int i = 0; i < kLanes && !HasFatalFailure(); ++i) sell(i);
    // In their first 2 s after a login, lanes write from their address's
    // pool as well, which is sized for a store's lanes logging in together
    // and selling once, not for 40 lanes selling as fast as they can: from
    // then on each has its own share.
    std::this_thread::sleep_for(CLogShares::kSettlingTime);
    const long rssBeforeKb = loadrun::Sample(run.Pid()).rssKb;
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < kSales && !HasFatalFailure(); ++i) sell(i);
    ASSERT_FALSE(HasFatalFailure());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Every sale's lines reach the _ALT log.
    Lane& last = *lanes[static_cast<std::size_t>((kSales - 1) % kLanes)];
    const long lastNumber = sold[static_cast<std::size_t>((kSales - 1) % kLanes)];
    ASSERT_TRUE(zxtest::WaitUntil([&] { return HoldsTrace(altLogText(), last.Trace(lastNumber)); }, 10000))
        << last.Trace(lastNumber);
    const long rssAfterKb = loadrun::Sample(run.Pid()).rssKb;
    std::printf(
        "[ figures  ] %d sales of %d lanes in %.1f s with the day's log a fifo; memory %ld KB before, %ld KB "
        "after\n",
        kSales, kLanes, seconds, rssBeforeKb, rssAfterKb);
    EXPECT_GT(rssBeforeKb, 0);
#if !defined(ZX_LOGFIFO_SANITIZED)
    // The sanitizer builds keep freed blocks in quarantine (hundreds of MB):
    // there the figure is only printed.
    EXPECT_LT(rssAfterKb - rssBeforeKb, kMostGrowthKb);
#endif
    const std::string alt = altLogText();
    int missing = 0;
    for (int n = 0; n < kLanes; ++n)
        for (long k = 1; k <= sold[static_cast<std::size_t>(n)]; ++k)
            missing += HoldsTrace(alt, lanes[static_cast<std::size_t>(n)]->Trace(k)) ? 0 : 1;
    EXPECT_EQ(missing, 0);

    // The fifo is still there and was never written to.
    struct stat st {
    };
    ASSERT_EQ(lstat(dayLog.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    const int reader = open(dayLog.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    char byte;
    EXPECT_LE(read(reader, &byte, 1), 0);
    close(reader);

    for (auto& lane : lanes) lane->Close();
    EXPECT_EQ(run.Stop(30000), 0);
}

}  // namespace
}  // namespace resilience
