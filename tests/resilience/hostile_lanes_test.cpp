// Hostile clients by the dozen against the real client server, the real
// processing thread and the fake host over TLS, while a few good lanes keep
// selling: random bytes, huge and unterminated messages, a drip of one byte
// a second, wrong logins, bad key blocks and key blobs, and resets at any
// moment. The good lanes must see no error and keep their pace, and the
// server's threads, descriptors and memory must stay bounded and fall back
// once the attack is over.
//
// The attackers' choices come from a seed printed in the output; set
// ZX_RESILIENCE_SEED to replay a run.

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CLogFile.h"
#include "server/clients/ClientServerFixture.h"
#include "tests/processing/ProcessorFixture.h"
#include "tools/loadbench/HostileLane.h"
#include "tools/loadbench/ServerRun.h"

// The sanitizer builds keep freed blocks in quarantine (ASan) or map shadow
// memory beside every block (TSan): the heap and RSS figures mean nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZX_RESILIENCE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZX_RESILIENCE_SANITIZED 1
#endif
#endif

namespace
{

using namespace clienttest;
using Clock = std::chrono::steady_clock;

// The seed of this run: from ZX_RESILIENCE_SEED when set, else a fresh one.
unsigned RunSeed()
{
    static const unsigned seed = [] {
        const char* given = std::getenv("ZX_RESILIENCE_SEED");
        const unsigned s =
            given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
        std::printf("[ seed     ] ZX_RESILIENCE_SEED=%u\n", s);
        std::fflush(stdout);
        return s;
    }();
    return seed;
}

using ProcessFigures = loadrun::ProcessSample;

// This process as the kernel sees it (the listing's own descriptor
// included, alike in every figure).
ProcessFigures MeasureSelf()
{
    return loadrun::Sample(getpid());
}

// Bytes the allocator has handed out and not had back, every arena and
// every mapped block included.
std::size_t HeapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// The nearest-rank percentile.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

constexpr int kGoodLanes = 4;
constexpr int kWarmUpSalesPerLane = 5;
constexpr int kUnloadedSalesPerLane = 60;
constexpr int kAttackers = 64;
constexpr int kMaxLoggedIn = 16;  // a thread ceiling of 32 below the attackers' 64
constexpr auto kAttackTime = std::chrono::milliseconds(4000);
constexpr int kDripByteMs = 1000;
constexpr int kLoginLimitMs = 1500;
constexpr int kAttackReadMs = 2000;

class HostileLanesTest : public proctest::ProcessorTest, protected ClientServerHarness
{
protected:
    void SetUp() override
    {
        proctest::ProcessorTest::SetUp();
        PrepareFolder();
        queue = &queue_;
        serverLog = &daily_;
        // The processor writes the daily file too: a capture log would keep
        // every line of the load in memory, and the heap figure would count it.
        processorLog_ = &daily_;
        limits.loginTimeoutMs = kLoginLimitMs;
        limits.receiveWaitMs = 20;
    }

    void TearDown() override
    {
        if (server)
            server->StopAcceptThread();
        if (processor_)
            processor_->Stop();
        server.reset();
        daily_.Stop();
        proctest::ProcessorTest::TearDown();
    }

    // The fake host keeping none of what it receives, so that its records
    // do not read as the server's memory.
    void StartAll()
    {
        fakehost::FakeHostOptions o;
        o.port = 0;
        o.certChainPem = leaf_.certPem;
        o.keyPem = leaf_.keyPem;
        o.keepReceived = 0;
        std::string err;
        ASSERT_TRUE(host_.Start(o, &err)) << err;
        PointAt(host_.Port());
        ASSERT_TRUE(StartProcessor()) << processor_->GetErrorText();
        StartServer(nullptr, kMaxLoggedIn);
    }

    // ---- the good lanes ---------------------------------------------------

    struct GoodLane {
        std::unique_ptr<CPosClient> client;
        std::vector<double> latenciesMs;
        std::vector<std::string> errors;
        long sales = 0;
    };

    // Sales until `count` are done or, with count 0, until `stop` is set.
    static void Sell(int laneNo, GoodLane& lane, int count, const std::atomic<bool>* stop)
    {
        constexpr long kMaxSales = 100000;  // a bound on the loop, never reached
        for (long i = 0; i < kMaxSales; ++i) {
            if (count > 0 ? i >= count : stop->load())
                return;
            const long n = ++lane.sales;
            const std::string trace = hostile::kGoodTrace + std::to_string(laneNo) + "-" + std::to_string(n);
            const std::string amount = std::to_string(1 + n % 97) + "." + std::to_string(10 + laneNo);
            const std::string invoice = std::to_string(1000 + n);
            Items items =
                TransactionItems("Credit", "Sale", {"AcctNo=4111111111111111", "ExpDate=1229", "Purchase=" + amount});
            items[5] = "InvoiceNo=" + invoice;
            const auto sent = Clock::now();
            std::string err;
            CAnswer answer;
            if (!lane.client->SendRequest(items, trace, &err) ||
                !lane.client->ReadFinalAnswer(&answer, kAnswerWaitMs, &err)) {
                lane.errors.push_back(trace + ": " + err);
                return;
            }
            lane.latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
            lane.client->KeepNewestKeys(1);
            if (answer.trace != trace || answer.status != "Approved" || answer.Element("Purchase") != amount ||
                answer.Element("InvoiceNo") != invoice)
                lane.errors.push_back(trace + ": " + answer.trace + " " + answer.status + " " + answer.text + " " +
                                      answer.Element("Purchase"));
        }
    }

    // Every lane sells at once; the latencies of this round.
    std::vector<double> SellRound(std::vector<GoodLane>& lanes, int count, const std::atomic<bool>* stop)
    {
        std::vector<std::size_t> before;
        for (const GoodLane& l : lanes) before.push_back(l.latenciesMs.size());
        {
            std::vector<std::thread> threads;
            for (int i = 0; i < kGoodLanes; ++i)
                threads.emplace_back([&, i] { Sell(i + 1, lanes[static_cast<std::size_t>(i)], count, stop); });
            for (auto& t : threads) t.join();
        }
        std::vector<double> round;
        for (std::size_t i = 0; i < lanes.size(); ++i)
            round.insert(round.end(), lanes[i].latenciesMs.begin() + static_cast<long>(before[i]),
                         lanes[i].latenciesMs.end());
        return round;
    }

    // The last sale's worker and its host connections have ended.
    void AwaitQuiet()
    {
        EXPECT_TRUE(servertest::WaitUntil(
            [&] {
                return processor_->RunningWorkers() == 0 && host_.ConnectionsEnded() == host_.ConnectionsAccepted();
            },
            kAnswerWaitMs));
    }

    // ---- the attackers ---------------------------------------------------

    // Every attacker, one thread each, from an address of its own, until
    // the attack's end.
    void Attack(hostile::Tally& tally, std::atomic<bool>& over)
    {
        hostile::Target target;
        target.port = server->GetPort();
        target.keyFile = cryptotest::TestKeyFile();
        target.readMs = kAttackReadMs;
        target.dripByteMs = kDripByteMs;
        const unsigned seed = RunSeed();
        const Clock::time_point end = Clock::now() + kAttackTime;
        std::vector<std::thread> threads;
        for (int i = 0; i < kAttackers; ++i) {
            threads.emplace_back([&, i] {
                hostile::Attacker attacker(target, seed + static_cast<unsigned>(i), "127.0.1." + std::to_string(i + 1));
                attacker.RunUntil(end, tally, 1000);
            });
        }
        for (auto& t : threads) t.join();
        over = true;
    }

    CLogFile daily_;
};

TEST_F(HostileLanesTest, GoodLanesKeepTheirPaceAndTheServerFallsBackAfterTheAttack)
{
    StartAll();
    std::vector<GoodLane> lanes(kGoodLanes);
    for (GoodLane& lane : lanes) lane.client = LoggedIn();

    // Unloaded: the pace of the good lanes alone, once the first
    // connections to the host are behind them.
    SellRound(lanes, kWarmUpSalesPerLane, nullptr);
    const std::vector<double> unloaded = SellRound(lanes, kUnloadedSalesPerLane, nullptr);
    for (const GoodLane& lane : lanes) ASSERT_TRUE(lane.errors.empty()) << lane.errors.front();
    AwaitQuiet();
    const ProcessFigures before = MeasureSelf();
    const std::size_t heapBefore = HeapInUse();

    // The attack, with the good lanes selling through it and the process
    // sampled meanwhile.
    hostile::Tally tally;
    std::atomic<bool> over{false};
    ProcessFigures peak = before;
    unsigned serverThreadsPeak = 0;
    std::vector<double> attacked;
    {
        std::thread sampler([&] {
            while (!over) {
                const ProcessFigures f = MeasureSelf();
                peak.threads = std::max(peak.threads, f.threads);
                peak.rssKb = std::max(peak.rssKb, f.rssKb);
                peak.fds = std::max(peak.fds, f.fds);
                serverThreadsPeak = std::max(serverThreadsPeak, server->GetThreadCount());
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        std::thread attack([&] { Attack(tally, over); });
        attacked = SellRound(lanes, 0, &over);
        attack.join();
        sampler.join();
    }

    const double unloadedMedian = Percentile(unloaded, 0.5);
    const double attackedMedian = Percentile(attacked, 0.5);
    std::printf("[ figures  ] %ld hostile connections, %ld bytes:", tally.connections.load(), tally.bytesSent.load());
    for (int k = 0; k < hostile::kAttackKinds; ++k)
        std::printf(" %s %ld;", hostile::kAttackNames[k], tally.kinds[k].load());
    std::printf(
        "\n[ figures  ] good sales: %zu unloaded, p10/median/p90 %.2f/%.2f/%.2f ms; %zu under attack, "
        "%.2f/%.2f/%.2f ms\n",
        unloaded.size(), Percentile(unloaded, 0.1), unloadedMedian, Percentile(unloaded, 0.9), attacked.size(),
        Percentile(attacked, 0.1), attackedMedian, Percentile(attacked, 0.9));
    std::printf("[ figures  ] threads %ld, peak %ld (server %u); descriptors %ld, peak %ld; RSS %ld kB, peak %ld kB\n",
                before.threads, peak.threads, serverThreadsPeak, before.fds, peak.fds, before.rssKb, peak.rssKb);

    // The good lanes: no error, every answer their own, their pace kept.
    for (const GoodLane& lane : lanes) EXPECT_TRUE(lane.errors.empty()) << lane.errors.front();
    EXPECT_EQ(tally.foreignAnswers.load(), 0);
    EXPECT_EQ(tally.dripsOutlivingTheLoginLimit.load(), 0);
    ASSERT_GE(attacked.size(), 40u);
    EXPECT_LE(attackedMedian, 2 * unloadedMedian);

    // Bounded during the attack: the server's own threads below its ceiling
    // and the closing ones; the process's besides that only the attackers',
    // the good lanes', the sampler's, the attack's, and a worker and a fake
    // host connection per good lane's sale.
    const unsigned serverBound = static_cast<unsigned>(server->GetConnectionCeiling()) + TcpServer::kMaxClosing;
    EXPECT_LE(serverThreadsPeak, serverBound);
    EXPECT_LE(peak.threads, before.threads + static_cast<long>(serverBound) + kAttackers + 3 * kGoodLanes + 2);
    // A descriptor per attacker and per server connection, the good lanes'
    // host connections (two ends each), and a few the kernel hands the
    // server while it closes a connection above its ceiling.
    EXPECT_LE(peak.fds, before.fds + static_cast<long>(serverBound) + kAttackers + 2 * kGoodLanes + 16);

    // And back afterwards: the good lanes' sessions and nothing else.
    AwaitQuiet();
    EXPECT_TRUE(servertest::WaitUntil(
        [&] {
            const ProcessFigures f = MeasureSelf();
            return f.threads <= before.threads && f.fds <= before.fds;
        },
        kAnswerWaitMs))
        << "threads " << MeasureSelf().threads << " (before " << before.threads << "), descriptors "
        << MeasureSelf().fds << " (before " << before.fds << ")";
    EXPECT_EQ(server->GetThreadCount(), static_cast<unsigned>(kGoodLanes));
    EXPECT_EQ(server->GetLoggedInCount(), static_cast<unsigned>(kGoodLanes));

#if !defined(ZX_RESILIENCE_SANITIZED)
    // Memory: the attack's buffers are all given back (under ASan its leak
    // check covers this instead).
    const std::size_t heapAfter = HeapInUse();
    std::printf("[ figures  ] heap in use %zu kB before, %zu kB after\n", heapBefore / 1024, heapAfter / 1024);
    EXPECT_LE(heapAfter, heapBefore + 2u * 1024u * 1024u);
    EXPECT_LE(peak.rssKb, before.rssKb + 256L * 1024L);
#else
    (void)heapBefore;
#endif

    // The good lanes sell on as before.
    SellRound(lanes, 2, nullptr);
    for (const GoodLane& lane : lanes) EXPECT_TRUE(lane.errors.empty()) << lane.errors.front();
}

}  // namespace

// A client that keeps sending a byte now and then but never ends its
// message gains no time: the login limit counts from the greeting and the
// idle limit from the last whole message, whatever trickles in meanwhile.
TEST_F(HostileLanesTest, ADripEndsAtTheLimitItWouldStretch)
{
    const struct {
        const char* what;
        bool logIn;
        int code;
    } cases[] = {
        {"before the login", false, 2002},
        {"after the login", true, 2004},
    };
    constexpr int kLimitMs = 300;
    constexpr int kDripMs = 50;
    constexpr std::size_t kDripBytes = 60;  // three seconds of drip
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        limits.loginTimeoutMs = c.logIn ? 10000 : kLimitMs;
        limits.idleTimeoutMs = kLimitMs;
        StartServer(nullptr, kMaxLoggedIn);
        auto client = c.logIn ? LoggedIn() : Greeted();
        std::string message;
        std::string err;
        if (c.logIn)
            ASSERT_TRUE(client->BuildRequest(CreditSale(), "drip", '2', &message, &err)) << err;
        else
            ASSERT_TRUE(posclient::BuildLoginMessage(client->Greeting(), LoginOptions(), &message, &err)) << err;
        ASSERT_GT(message.size(), kDripBytes);

        const auto start = Clock::now();
        bool answered = false;
        for (std::size_t i = 0; i < kDripBytes && !answered; ++i) {
            if (!client->SendRaw(message.substr(i, 1), &err))
                break;
            answered = servertest::ReadableWithin(client->Socket(), kDripMs);
        }
        const long long ms = MsSince(start);
        ASSERT_TRUE(answered) << "the drip ran " << ms << " ms unanswered";
        EXPECT_LT(ms, 4 * kLimitMs);
        const CAnswer bye = Read(*client);
        EXPECT_EQ(bye.Code(), c.code) << bye.text;
        EXPECT_TRUE(client->WaitForClose(kAnswerWaitMs));
        EXPECT_TRUE(servertest::WaitUntil([&] { return server->GetThreadCount() == 0; }, kAnswerWaitMs));
        server.reset();
    }
}
