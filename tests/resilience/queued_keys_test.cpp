// Lanes that pipeline thousands of sales at the real server: one lane against
// a host that answers after 30 s, then twenty lanes against an instant host.
// Each lane's unanswered requests are bounded, so the queue and the session
// keys it holds stay small: the TLS library keeps its share of the secure
// arena (no handshake or random-number failure), no request is decrypted or
// answered with another one's key, the server's memory stays put, and a
// separate lane's sales are approved during and after the floods.
//
// The sanitizer builds run a quarter of the sales (the host's 30 s delay
// stays) and skip the memory figure, which means nothing there.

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

long RssKb(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

// What one pipelining lane saw.
struct FloodTally {
    int sent = 0;
    int approved = 0;
    int refused = 0;  // 4024, the answer past the lane's bound
    int notices = 0;
    std::vector<std::string> faults;
};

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
    char clientId[16];
    std::snprintf(clientId, sizeof clientId, "%07d", laneNumber);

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
        const std::string invoice = std::to_string(100000 + i);
        Sale& sale = sales[trace];
        std::string body;
        if (!sale.key.Create(publicKey, zxclient::kAlgRc4, 128, &err) ||
            !sale.key.EncryptToHex(
                posclient::JoinItems({"TStream=Transaction", "MerchantID=494901", std::string("ClientID=") + clientId,
                                      "TranType=Credit", "TranCode=Sale", "InvoiceNo=" + invoice, "RefNo=" + invoice,
                                      "AcctNo=4111111111111111", "ExpDate=1229", "Purchase=1.00"}),
                &body)) {
            tally.faults.push_back("request not built: " + err);
            return;
        }
        burst += posclient::BuildEnvelope(trace, '2', sale.key.BlobHex(), body);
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

}  // namespace resilience
