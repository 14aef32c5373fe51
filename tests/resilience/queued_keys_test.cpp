// Lanes that pipeline thousands of sales at the real server: one lane against
// a host that answers after 30 s, then twenty lanes against an instant host.
// Each lane's unanswered requests are bounded, so the queue and the session
// keys it holds stay small: the TLS library keeps its share of the secure
// arena (no handshake or random-number failure), no request is decrypted or
// answered with another one's key, the server's memory stays put, and a
// separate lane's sales are approved during and after the floods.
//
// Then nearly the whole lane count pipelines sales with traces of 26 KB at a
// host that never answers: the queue's bound of bytes refuses what goes
// beyond it, no copy of a waiting request is made per cycle, and once the
// host has gone and the sessions have closed the server gives its memory
// back to the system.
//
// The sanitizer builds run a quarter of the sales (the host's 30 s delay
// stays) and of the lanes, and skip the memory figures, which mean nothing
// there.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FixedPortsTest.h"
#include "TestSupport.h"
#include "crypto/CryptoTestSupport.h"
#include "resilience/ServerRun.h"
#include "server/ClientSession.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZX_QUEUED_KEYS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZX_QUEUED_KEYS_SANITIZED 1
#endif
#endif

namespace resilience
{
namespace
{

using Clock = std::chrono::steady_clock;

#if defined(ZX_QUEUED_KEYS_SANITIZED)
constexpr int kScale = 4;
#else
constexpr int kScale = 1;
#endif
constexpr int kSlowHostMs = 30000;
// Room for the slow host's delay, its completion advice and the server's own
// reply wait.
constexpr int kFinalWaitMs = 60000;

// A number of the process's status file ("VmRSS:" in kB, "Threads:").
long StatusFigure(pid_t pid, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + field.size());
    }
    return -1;
}

long RssKb(pid_t pid)
{
    return StatusFigure(pid, "VmRSS:");
}

// What one pipelining lane saw.
struct FloodTally {
    int sent = 0;
    int approved = 0;
    int refused = 0;  // 4024, the answer past the lane's bound
    int notices = 0;
    std::vector<std::string> faults;
};

// Sale number `i` of the lane, under a fresh session key, its envelope
// appended to `burst`.
bool AppendSale(const std::string& publicKey, int laneNumber, int i, const std::string& trace,
                zxclient::CClientSessionKey& key, std::string& burst, std::string* err)
{
    char clientId[16];
    std::snprintf(clientId, sizeof clientId, "%07d", laneNumber);
    const std::string invoice = std::to_string(100000 + i);
    std::string body;
    if (!key.Create(publicKey, zxclient::kAlgRc4, 128, err) ||
        !key.EncryptToHex(
            posclient::JoinItems({"TStream=Transaction", "MerchantID=494901", std::string("ClientID=") + clientId,
                                  "TranType=Credit", "TranCode=Sale", "InvoiceNo=" + invoice, "RefNo=" + invoice,
                                  "AcctNo=4111111111111111", "ExpDate=1229", "Purchase=1.00"}),
            &body))
        return false;
    burst += posclient::BuildEnvelope(trace, '2', key.BlobHex(), body);
    return true;
}

// A lane that sends `count` sales without waiting for any answer, from its
// own loopback address, while a reader takes every frame. Each sale has its
// own session key; an encrypted answer must open under the key of the sale
// whose trace it carries, and every sale must get exactly one final answer.
void PipelineSales(const std::string& keyFile, int laneNumber, int count, FloodTally& tally)
{
    posclient::CPosClient client;
    client.SetSourceAddress("127.0.0." + std::to_string(laneNumber + 1));
    posclient::CLoginOptions login;
    login.keyFile = keyFile;
    posclient::CAnswer verdict;
    std::string err;
    if (!client.Connect("127.0.0.1", kServerPort, &err) || !client.Login(login, &verdict, &err, 20000) ||
        verdict.Code() != 2000) {
        tally.faults.push_back("lane " + std::to_string(laneNumber) + " did not log in: " + err + verdict.text);
        return;
    }
    const std::string publicKey = client.Greeting().publicKeyText;

    struct Sale {
        zxclient::CClientSessionKey key;
        int finals = 0;
        int notices = 0;
    };
    std::map<std::string, Sale> sales;
    std::vector<std::string> order;  // traces in sending order
    std::string burst;
    for (int i = 0; i < count; ++i) {
        const std::string trace = "F" + std::to_string(laneNumber) + "-" + std::to_string(i);
        Sale& sale = sales[trace];
        if (!AppendSale(publicKey, laneNumber, i, trace, sale.key, burst, &err)) {
            tally.faults.push_back("request not built: " + err);
            return;
        }
        order.push_back(trace);
    }

    std::thread writer([&] {
        std::string sendErr;
        // In pieces, as a busy lane's writes come.
        for (std::size_t at = 0; at < burst.size(); at += 16384) {
            if (!client.SendRaw(burst.substr(at, 16384), &sendErr))
                break;
        }
    });
    tally.sent = count;
    int finals = 0;
    std::size_t oldest = 0;  // the first sale in `order` without its final answer
    const auto deadline = Clock::now() + std::chrono::milliseconds(kFinalWaitMs);
    while (finals < count && Clock::now() < deadline) {
        posclient::CServerFrame frame;
        if (!client.ReadFrame(&frame, 1000, &err))
            continue;
        posclient::CAnswer answer = posclient::ReadAnswerFrame(frame, {});
        std::string opener;
        if (frame.encrypted) {
            // Answers come nearly in sending order: the oldest unanswered
            // sales first.
            for (std::size_t i = oldest; i < order.size() && opener.empty(); ++i) {
                Sale& candidate = sales[order[i]];
                std::string plain;
                if (candidate.finals == 0 && candidate.key.DecryptFromHex(frame.body, &plain) &&
                    plain.rfind("<?xml", 0) == 0) {
                    opener = order[i];
                    posclient::CServerFrame opened{false, plain};
                    answer = posclient::ReadAnswerFrame(opened, {});
                }
            }
            if (opener.empty()) {
                tally.faults.push_back("an answer no unanswered sale's key opens");
                continue;
            }
            if (answer.trace != opener)
                tally.faults.push_back("the answer of " + answer.trace + " came under the key of " + opener);
        }
        auto it = sales.find(answer.trace);
        if (it == sales.end()) {
            tally.faults.push_back("an answer for no sale of this lane: " + answer.trace + " " + answer.returnCode +
                                   " " + answer.text);
            continue;
        }
        if (answer.IsQueuedNotice()) {
            ++tally.notices;
            if (++it->second.notices > 1 || it->second.finals > 0)
                tally.faults.push_back("a notice out of turn for " + answer.trace);
            continue;
        }
        if (++it->second.finals > 1)
            tally.faults.push_back("a second answer for " + answer.trace);
        ++finals;
        if (answer.status == "Approved" && frame.encrypted && answer.Element("Purchase") == "1.00") {
            ++tally.approved;
        } else if (answer.Code() == 4024 && !frame.encrypted && it->second.notices == 0) {
            ++tally.refused;
        } else {
            tally.faults.push_back("sale " + answer.trace + " answered " + answer.returnCode + " " + answer.status +
                                   " " + answer.text);
        }
        while (oldest < order.size() && sales[order[oldest]].finals > 0) ++oldest;
    }
    writer.join();
    if (finals < count)
        tally.faults.push_back("lane " + std::to_string(laneNumber) + ": " + std::to_string(count - finals) +
                               " sales without an answer");
    client.Close();
}

// What one lane of big requests saw at a silent host: each sale's one answer
// is its "Queued" notice or, past a bound, 4024 at once.
struct BigTally {
    int notices = 0;
    int refused = 0;
    std::vector<std::string> faults;
};

// A lane that pipelines `count` sales whose traces are `traceBytes` long,
// reads until each has its answer, then goes, leaving them queued.
void PipelineBigSales(const std::string& keyFile, int laneNumber, int count, std::size_t traceBytes, BigTally& tally)
{
    posclient::CPosClient client;
    client.SetSourceAddress("127.0.0." + std::to_string(laneNumber + 1));
    posclient::CLoginOptions login;
    login.keyFile = keyFile;
    posclient::CAnswer verdict;
    std::string err;
    if (!client.Connect("127.0.0.1", kServerPort, &err) || !client.Login(login, &verdict, &err, 30000) ||
        verdict.Code() != 2000) {
        tally.faults.push_back("lane " + std::to_string(laneNumber) + " did not log in: " + err + verdict.text);
        return;
    }
    std::vector<zxclient::CClientSessionKey> keys(count);
    std::map<std::string, int> answers;  // by trace
    std::string burst;
    for (int i = 0; i < count; ++i) {
        std::string trace = "B" + std::to_string(laneNumber) + "-" + std::to_string(i) + "-";
        trace.resize(traceBytes, 'x');
        answers[trace] = 0;
        if (!AppendSale(client.Greeting().publicKeyText, laneNumber, i, trace, keys[i], burst, &err)) {
            tally.faults.push_back("request not built: " + err);
            return;
        }
    }
    std::thread writer([&] {
        std::string sendErr;
        for (std::size_t at = 0; at < burst.size(); at += 16384) {
            if (!client.SendRaw(burst.substr(at, 16384), &sendErr))
                break;
        }
    });
    int answered = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(40);
    while (answered < count && Clock::now() < deadline) {
        posclient::CServerFrame frame;
        if (!client.ReadFrame(&frame, 1000, &err))
            continue;
        const posclient::CAnswer answer = posclient::ReadAnswerFrame(frame, {});
        auto it = answers.find(answer.trace);
        if (it == answers.end() || ++it->second > 1) {
            tally.faults.push_back("lane " + std::to_string(laneNumber) + ": an answer out of turn, " +
                                   answer.returnCode + " " + answer.text);
            continue;
        }
        ++answered;
        if (answer.IsQueuedNotice())
            ++tally.notices;
        else if (answer.Code() == 4024 && !frame.encrypted)
            ++tally.refused;
        else
            tally.faults.push_back("lane " + std::to_string(laneNumber) + ": " + answer.returnCode + " " + answer.text);
    }
    writer.join();
    if (answered < count)
        tally.faults.push_back("lane " + std::to_string(laneNumber) + ": " + std::to_string(count - answered) +
                               " sales without an answer");
    client.Close();
}

// The separate lane: one sale at a time, each must be approved.
struct SteadyLane {
    std::atomic<int> approved{0};
    std::mutex lock;
    std::vector<std::string> faults;

    void Sell(Lane& lane, long number)
    {
        posclient::CAnswer answer;
        std::string err;
        if (!lane.Sale(number, "2.00", kFinalWaitMs, &answer, &err)) {
            std::lock_guard<std::mutex> hold(lock);
            faults.push_back("sale " + std::to_string(number) + " got no answer: " + err);
        } else if (answer.status != "Approved" || answer.trace != lane.Trace(number) ||
                   answer.Element("Purchase") != "2.00") {
            std::lock_guard<std::mutex> hold(lock);
            faults.push_back("sale " + std::to_string(number) + ": " + answer.returnCode + " " + answer.status + " " +
                             answer.text + " trace " + answer.trace);
        } else {
            ++approved;
        }
    }
};

class QueuedKeysTest : public zxtest::FixedPortsTest
{
protected:
    void SetUp() override
    {
        zxtest::FixedPortsTest::SetUp();
        if (access(ZentraxPath().c_str(), X_OK) != 0)
            GTEST_SKIP() << ZentraxPath() << " is not built";
    }
};

}  // namespace

TEST_F(QueuedKeysTest, PipeliningLanesNeitherExhaustKeyMemoryNorHoldUpOtherLanes)
{
    ServerRun run(Dir());
    std::string err;
    ASSERT_TRUE(run.Prepare(&err)) << err;
    run.Start();
    ASSERT_TRUE(run.WaitUp(30000)) << zxtest::ReadAll(PathOf("server-1.out"));
    const std::string keyFile = PathOf("zentrax-keys.ini");

    Lane steady(keyFile, 90);
    ASSERT_TRUE(steady.Open(20000, &err)) << err;
    SteadyLane seller;
    long number = 1;
    seller.Sell(steady, number++);  // warms the server up before the memory baseline
    const long rssBefore = RssKb(run.Pid());
    ASSERT_GT(rssBefore, 0);
    std::atomic<long> rssPeak{rssBefore};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling) {
            const long rss = RssKb(run.Pid());
            if (rss > rssPeak)
                rssPeak = rss;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    // One lane pipelines thousands of sales at a host that answers after 30 s;
    // the separate lane sells meanwhile.
    run.Host().SetBehaviour(fakehost::Behaviour::Answer, kSlowHostMs);
    FloodTally slow;
    std::thread slowLane(PipelineSales, keyFile, 1, 4000 / kScale, std::ref(slow));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    seller.Sell(steady, number++);
    slowLane.join();

    // Then twenty lanes pipeline at an instant host, the separate lane
    // selling all along and after.
    run.Host().SetBehaviour(fakehost::Behaviour::Answer, 0);
    constexpr int kFastLanes = 20;
    std::vector<FloodTally> fast(kFastLanes);
    std::vector<std::thread> fastLanes;
    for (int l = 0; l < kFastLanes; ++l)
        fastLanes.emplace_back(PipelineSales, keyFile, l + 2, 400 / kScale, std::ref(fast[l]));
    std::atomic<bool> flooding{true};
    std::thread during([&] {
        while (flooding) seller.Sell(steady, number++);
    });
    for (std::thread& t : fastLanes) t.join();
    flooding = false;
    during.join();
    for (int i = 0; i < 5; ++i) seller.Sell(steady, number++);
    sampling = false;
    sampler.join();

    // Every sale answered once, under its own key; past the bound at once.
    const int bound = static_cast<int>(ClientSession::kMaxUnanswered);
    for (const FloodTally* t : {&slow}) {
        EXPECT_TRUE(t->faults.empty()) << t->faults.size() << " faults, first: " << t->faults.front();
        EXPECT_EQ(t->approved + t->refused, t->sent);
        // The slow host holds the first ones: the lane's bound is all it gets.
        EXPECT_EQ(t->approved, bound);
    }
    int fastApproved = 0;
    for (const FloodTally& t : fast) {
        EXPECT_TRUE(t.faults.empty()) << t.faults.size() << " faults, first: " << t.faults.front();
        EXPECT_EQ(t.approved + t.refused, t.sent);
        EXPECT_GE(t.approved, bound);
        fastApproved += t.approved;
    }
    EXPECT_TRUE(seller.faults.empty()) << seller.faults.size() << " faults, first: " << seller.faults.front();
    EXPECT_GE(seller.approved.load(), 8);

    const std::string log = DailyLogs(Dir());
    EXPECT_EQ(CountOf(log, "PerformClientHandshake - Faied"), 0);
    EXPECT_EQ(CountOf(log, "InitializeSecurityContext Failed"), 0);
    EXPECT_EQ(CountOf(log, "Random Buffer Generator Failed!!!"), 0);
    EXPECT_EQ(CountOf(log, "TStream Type Missing."), 0);
    EXPECT_EQ(CountOf(log, "Error occured while decrypting request."), 0);

    std::printf(
        "slow host: %d approved, %d refused; instant host: %d approved of %d; separate lane: %d approved; "
        "server RSS %ld kB before, %ld kB at most\n",
        slow.approved, slow.refused, fastApproved, kFastLanes * 400 / kScale, seller.approved.load(), rssBefore,
        rssPeak.load());
#if !defined(ZX_QUEUED_KEYS_SANITIZED)
    EXPECT_LT(rssPeak - rssBefore, 100L * 1024);
#endif
    EXPECT_EQ(run.Stop(30000), 0);
    if (HasFailure()) {
        const std::string out = zxtest::ReadAll(PathOf("server-1.out"));
        std::printf("server output (its end):\n%s\n", out.substr(out.size() > 20000 ? out.size() - 20000 : 0).c_str());
    }
}

// Nearly the whole lane count pipelines sales with traces of 26 KB at a host
// that never answers, then goes. What their waiting requests take from the
// server stays within bounds, and comes back once the lanes have gone.
TEST_F(QueuedKeysTest, ManyLanesOfBigRequestsAtASilentHostGiveTheMemoryBack)
{
    ServerRun run(Dir());
    std::string err;
    ASSERT_TRUE(run.Prepare(&err)) << err;
    run.Start();
    ASSERT_TRUE(run.WaitUp(30000)) << zxtest::ReadAll(PathOf("server-1.out"));
    const std::string keyFile = PathOf("zentrax-keys.ini");
    {
        // Warms the server up before the memory baseline.
        Lane steady(keyFile, 250);
        ASSERT_TRUE(steady.Open(20000, &err)) << err;
        SteadyLane seller;
        seller.Sell(steady, 1);
        ASSERT_EQ(seller.approved.load(), 1) << seller.faults.front();
        steady.Close();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long rssBefore = RssKb(run.Pid());
    const long threadsBefore = StatusFigure(run.Pid(), "Threads:");
    ASSERT_GT(rssBefore, 0);
    std::atomic<long> rssPeak{rssBefore};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
        while (sampling) {
            const long rss = RssKb(run.Pid());
            if (rss > rssPeak)
                rssPeak = rss;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });

    run.Host().SetBehaviour(fakehost::Behaviour::Silent);
    constexpr int kLanes = 199 / kScale;
    constexpr int kSales = 34;
    constexpr std::size_t kTraceBytes = 26 * 1024;
    std::vector<BigTally> tallies(kLanes);
    std::vector<std::thread> lanes;
    for (int l = 0; l < kLanes; ++l)
        lanes.emplace_back(PipelineBigSales, keyFile, l + 1, kSales, kTraceBytes, std::ref(tallies[l]));
    for (std::thread& t : lanes) t.join();
    const long rssWent = RssKb(run.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long rssSilent = RssKb(run.Pid());
    // Then the host goes: the exchanges it held end, so every request is
    // answered or failed and the sessions close, their lanes being gone.
    run.Host().Stop();
    const auto hostGone = Clock::now();
    while (StatusFigure(run.Pid(), "Threads:") > threadsBefore && Clock::now() - hostGone < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long closingMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hostGone).count();
    EXPECT_LE(StatusFigure(run.Pid(), "Threads:"), threadsBefore) << "the sessions did not close";
#if !defined(ZX_QUEUED_KEYS_SANITIZED)
    std::this_thread::sleep_for(std::chrono::seconds(10));
#endif
    const long rssAfter = RssKb(run.Pid());
    sampling = false;
    sampler.join();

    // One answer per sale, never more notices than the lane's bound.
    int notices = 0;
    int refused = 0;
    for (const BigTally& t : tallies) {
        EXPECT_TRUE(t.faults.empty()) << t.faults.size() << " faults, first: " << t.faults.front();
        EXPECT_EQ(t.notices + t.refused, kSales);
        EXPECT_LE(t.notices, static_cast<int>(ClientSession::kMaxUnanswered));
        notices += t.notices;
        refused += t.refused;
    }
    EXPECT_GT(notices, 0);
    // The queue's bound of bytes, met to within one request per session.
    EXPECT_LE(static_cast<std::size_t>(notices) * kTraceBytes,
              TransactionQueue::kMaxHeldBytes + kLanes * (kTraceBytes + 8 * 1024));
    std::printf(
        "%d lanes of %d sales with %zu-byte traces: %d queued, %d refused; server RSS %ld kB before, %ld kB at "
        "most, %ld kB as the lanes went, %ld kB 1 s later, the sessions closed %ld ms after the host went, "
        "%ld kB 10 s after that\n",
        kLanes, kSales, kTraceBytes, notices, refused, rssBefore, rssPeak.load(), rssWent, rssSilent, closingMs,
        rssAfter);
#if !defined(ZX_QUEUED_KEYS_SANITIZED)
    EXPECT_LT(rssPeak - rssBefore, 250L * 1024);
    EXPECT_LT(rssAfter - rssBefore, 50L * 1024);
#endif
    EXPECT_EQ(run.Stop(30000), 0);
}

}  // namespace resilience
