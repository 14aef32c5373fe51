// The server killed with SIGKILL at random moments while lanes send sales,
// and started again each time: the state files stay whole, the server always
// comes back, and no sequence number handed to the host repeats or goes back.
// Then the same server on a full disk: sales fail without a number, and the
// numbers go on where they stopped once there is room again.
//
// The host is the judge: what the fake host received, across all the
// server's lives, is what was handed out. A lane whose sale was on its way
// when the kill came may get no answer; every answer that does come must be
// the right one.
//
// ZX_CRASH_SEED replays a run (the seed is printed); ZX_CRASH_KILLS sets the
// number of kills (24 by default).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "FixedPortsTest.h"
#include "TestSupport.h"
#include "config/CParmSettings.h"
#include "fakehost/HostReplies.h"
#include "platform/Files.h"
#include "resilience/ServerRun.h"

namespace resilience
{
namespace
{

using Clock = std::chrono::steady_clock;

constexpr int kLanes = 3;
constexpr int kStanModulus = 9999;  // the numbers run 1 to 9999, then 1 again
constexpr int kKilled = 128 + SIGKILL;
// The texts a sale is failed with when its number cannot be stored.
constexpr char kNumberNotStoredText[] = "Sequence number could not be stored - transaction not sent to WorldPay";
constexpr int kNumberNotStoredCode = 4003;
// A transaction that comes while a batch close is on its way is refused.
constexpr int kBatchClosingCode = 4015;
// An answer comes in milliseconds; a kill ends the wait at once. The wait
// only bounds a lost answer, generously for a slow sanitizer build.
constexpr int kAnswerWaitMs = 15000;

unsigned SeedFromEnvironment()
{
    if (const char* s = std::getenv("ZX_CRASH_SEED"))
        return static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    return std::random_device{}();
}

int KillsFromEnvironment()
{
    if (const char* s = std::getenv("ZX_CRASH_KILLS"))
        return std::max(1, std::atoi(s));
    return 24;
}

// The steps from one sequence number to the next, across the wrap from 9999
// to 1: positive forwards, negative backwards, whichever is the shorter way.
int Step(int from, int to)
{
    int d = ((to - from) % kStanModulus + kStanModulus) % kStanModulus;
    return d > kStanModulus / 2 ? d - kStanModulus : d;
}

// A sequence file as the server reads it: the decimal number, then the line
// end as text mode stores it. Anything else is a damaged file.
bool ReadSequenceFile(const std::string& path, int* value, std::string* why)
{
    const std::string bytes = zxtest::ReadAll(path);
    static const std::regex kWhole("([0-9]{1,4})\r\r\n");
    std::smatch m;
    if (!std::regex_match(bytes, m, kWhole)) {
        *why = path + " is not whole: [" + bytes + "]";
        return false;
    }
    *value = std::atoi(m[1].str().c_str());
    return true;
}

// The batch file: the nine-digit batch number and OPEN or CLOSED, each line
// ending in CR LF.
bool ReadBatchFile(const std::string& path, std::string* batch, std::string* why)
{
    const std::string bytes = zxtest::ReadAll(path);
    static const std::regex kWhole("([0-9]{9})\r\n(OPEN|CLOSED)\r\n");
    std::smatch m;
    if (!std::regex_match(bytes, m, kWhole)) {
        *why = path + " is not whole: [" + bytes + "]";
        return false;
    }
    *batch = m[1].str() + " " + m[2].str();
    return true;
}

// The stored merchant parameters: the version line, then the saved text,
// which must give back the whole set.
bool CheckParameterFile(const std::string& path, const std::string& expectedBytes, std::string* why)
{
    const std::string bytes = zxtest::ReadAll(path);
    static const std::regex kWhole("Version=5\\.16\nParms=([^\n]*)\n");
    std::smatch m;
    CParmSettings settings;
    if (!std::regex_match(bytes, m, kWhole) || !settings.FromString(m[1].str())) {
        *why = path + " is not whole: [" + bytes + "]";
        return false;
    }
    if (bytes != expectedBytes) {
        *why = path + " changed: [" + bytes + "]";
        return false;
    }
    return true;
}

// The key container: an RSA private key of 1024 bits in PEM.
bool CheckKeyContainer(const std::string& bytes, std::string* why)
{
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    const bool ok = key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA && EVP_PKEY_get_bits(key) == 1024;
    EVP_PKEY_free(key);
    BIO_free(bio);
    if (!ok)
        *why = "the key container does not hold a 1024-bit RSA key (" + std::to_string(bytes.size()) + " bytes)";
    return ok;
}

// Temporary files of the atomic replacement left behind in the folder.
std::vector<std::string> LeftTemporaries(const std::string& dir)
{
    std::vector<std::string> found;
    for (const std::string& folder : {dir, dir + "/keys"}) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec))
            if (e.path().filename().string().find(".tmp.") != std::string::npos)
                found.push_back(e.path().string());
    }
    return found;
}

// One message the host received that carries numbers.
struct HostNumbers {
    int life = 0;  // which start of the server sent it
    fakehost::RequestKind kind = fakehost::RequestKind::Unknown;
    int stan = 0;
    std::string batch;
    int refNo = 0;  // sales only
};

// What the lanes saw.
struct LaneTally {
    long sent = 0;
    long approved = 0;
    long batchCloses = 0;
    long cutOff = 0;  // no answer: a kill came while it was on its way
    long lost = 0;    // no answer although no kill came
    long refusedWhileClosing = 0;
    std::vector<std::string> wrong;
    std::set<std::string> publicKeys;
    std::vector<int> approvedRefNos;
};

void RunLane(int number, const std::string& keyFile, unsigned seed, const std::atomic<bool>& stop,
             const std::atomic<int>& kills, LaneTally& tally)
{
    Lane lane(keyFile, number);
    std::mt19937 rng(seed);
    std::string err;
    int killsAtLogin = 0;
    for (long request = 1; !stop; ++request) {
        if (!lane.IsOpen()) {
            // A connection ends with the server it was made to.
            killsAtLogin = kills.load();
            // Refused while the server is down or starting: try again soon.
            if (!lane.Open(3000, &err)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            tally.publicKeys.insert(lane.PublicKeyText());
        }
        posclient::CAnswer answer;
        const bool close = number == 1 && request % 5 == 0;
        const std::string amount = std::to_string(1 + rng() % 500) + "." + std::to_string(10 + rng() % 90);
        ++tally.sent;
        const bool answered = close ? lane.BatchClose(request, kAnswerWaitMs, &answer, &err)
                                    : lane.Sale(request, amount, kAnswerWaitMs, &answer, &err);
        if (!answered) {
            if (kills.load() != killsAtLogin) {
                ++tally.cutOff;
            } else {
                ++tally.lost;
                tally.wrong.push_back(lane.Trace(request) + " no answer: " + err);
            }
            continue;
        }
        const std::string what = lane.Trace(request) + (close ? " BatchClose" : " Sale");
        if (answer.Code() == kBatchClosingCode) {
            // Refused while another lane's batch close holds the queue.
            ++tally.refusedWhileClosing;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } else if (answer.trace != lane.Trace(request)) {
            tally.wrong.push_back(what + ": the answer of [" + answer.trace + "]: " + answer.returnCode + " " +
                                  answer.status + " " + answer.text + " " + answer.body.substr(0, 80));
        } else if (close) {
            if (answer.status != "Success" && answer.status != "Approved")
                tally.wrong.push_back(what + ": " + answer.returnCode + " " + answer.status + " " + answer.text);
            else
                ++tally.batchCloses;
        } else if (answer.status != "Approved" || answer.Element("Purchase") != amount) {
            tally.wrong.push_back(what + ": " + answer.returnCode + " " + answer.status + " " + answer.text);
        } else {
            ++tally.approved;
            tally.approvedRefNos.push_back(std::atoi(answer.Element("RefNo").c_str()));
        }
    }
    lane.Close();
}

// The numbers of the messages the host received, each with the life of the
// server that sent it (`ends`: the count received when each life ended).
std::vector<HostNumbers> NumbersByLife(const std::vector<fakehost::ReceivedMessage>& received,
                                       const std::vector<std::size_t>& ends)
{
    std::vector<HostNumbers> out;
    int life = 0;
    for (std::size_t i = 0; i < received.size(); ++i) {
        while (life < static_cast<int>(ends.size()) && i >= ends[life]) ++life;
        const std::string& body = received[i].body;
        HostNumbers n;
        n.life = life;
        n.kind = fakehost::ClassifyRequest(body);
        // A completion advice repeats its sale's head, numbers included.
        if (n.kind == fakehost::RequestKind::CompletionAdvice || body.size() < 64)
            continue;
        n.stan = std::atoi(body.substr(34, 4).c_str());
        n.batch = body.substr(51, 9);
        if (n.kind == fakehost::RequestKind::Authorisation)
            n.refNo = std::atoi(body.substr(60, 4).c_str());
        out.push_back(n);
    }
    return out;
}

// "Never repeats or goes back", for one counter over a list of numbers in
// the order the host received them: each number is unwound across the wrap
// from 9999 to 1 (relative to the one before it), and then
//  - no unwound number comes twice;
//  - every number of a later life of the server lies beyond every number of
//    all earlier lives. Within one life the workers send side by side, so
//    the host may get them in another order than they were drawn.
// `unwound` receives the unwound numbers.
void CheckCounter(const std::string& name, const std::vector<std::pair<int, int>>& lifeAndNumber,
                  std::vector<long>* unwound, std::vector<std::string>* faults)
{
    unwound->clear();
    std::set<long> seen;
    std::map<int, std::pair<long, long>> span;  // life: lowest, highest
    long value = 0;
    for (std::size_t i = 0; i < lifeAndNumber.size(); ++i) {
        const auto [life, number] = lifeAndNumber[i];
        value = i == 0 ? number : value + Step(lifeAndNumber[i - 1].second, number);
        unwound->push_back(value);
        if (!seen.insert(value).second)
            faults->push_back(name + " " + std::to_string(number) + " was handed to the host twice");
        auto [it, fresh] = span.try_emplace(life, value, value);
        it->second.first = std::min(it->second.first, value);
        it->second.second = std::max(it->second.second, value);
    }
    long highest = LONG_MIN;
    for (const auto& [life, lowHigh] : span) {
        if (lowHigh.first <= highest)
            faults->push_back(name + " went back: start " + std::to_string(life) + " sent " +
                              std::to_string(lowHigh.first) + " (unwound) after " + std::to_string(highest));
        highest = std::max(highest, lowHigh.second);
    }
}

// The judge itself: what counts as a repeat or a step back, and what not.
TEST(CrashSafetyJudge, RepeatsAndStepsBackAcrossStartsAreFaultsReorderAndGapsAreNot)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> lifeAndNumber;
        const char* fault;  // part of the fault text, "" for none
    } cases[] = {
        {"in order", {{0, 5}, {0, 6}, {1, 7}}, ""},
        {"side by side within a start", {{0, 6}, {0, 5}, {1, 7}}, ""},
        {"a gap where a kill cut requests off", {{0, 5}, {2, 9}}, ""},
        {"the wrap from 9999 to 1", {{0, 9998}, {0, 9999}, {1, 1}, {1, 2}}, ""},
        {"twice within a start", {{0, 5}, {0, 5}}, "twice"},
        {"again after a restart", {{0, 5}, {0, 6}, {1, 6}}, "twice"},
        {"back after a restart", {{0, 5}, {0, 8}, {1, 7}}, "went back"},
        {"back across the wrap", {{0, 1}, {1, 9999}}, "went back"},
    };
    for (const Case& c : cases) {
        std::vector<long> unwound;
        std::vector<std::string> faults;
        CheckCounter("STAN", c.lifeAndNumber, &unwound, &faults);
        if (*c.fault == 0) {
            EXPECT_TRUE(faults.empty()) << c.name << ": " << faults.front();
        } else {
            ASSERT_FALSE(faults.empty()) << c.name;
            EXPECT_NE(faults.front().find(c.fault), std::string::npos) << c.name << ": " << faults.front();
        }
    }
}

class CrashSafetyTest : public zxtest::FixedPortsTest
{
protected:
    void SetUp() override
    {
        zxtest::FixedPortsTest::SetUp();
        if (access(ZentraxPath().c_str(), X_OK) != 0)
            GTEST_SKIP() << ZentraxPath() << " is not built";
    }
};

TEST_F(CrashSafetyTest, KilledAtRandomTheServerKeepsItsFilesAndNumbers)
{
    const unsigned seed = SeedFromEnvironment();
    const int kills = KillsFromEnvironment();
    std::cout << "crash safety: seed " << seed << " (ZX_CRASH_SEED), " << kills << " kills" << std::endl;
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 rng(seed);

    ServerRun run(Dir());
    std::string err;
    ASSERT_TRUE(run.Prepare(&err)) << err;
    const std::string parmBytes = zxtest::ReadAll(PathOf("zentrax-parms.dat"));
    // Both counters near their wrap and an open batch of another day, so the
    // run crosses the wrap from 9999 to 1 and a batch change.
    zxtest::WriteAll(PathOf("SynchroStan.dat"), "9990\r\r\n");
    zxtest::WriteAll(PathOf("SynchroStan2.dat"), "9995\r\r\n");
    zxtest::WriteAll(PathOf("SynchroBatch.dat"), "200101005\r\nOPEN\r\n");

    std::atomic<bool> stop{false};
    std::atomic<int> killsSoFar{0};  // counted before each kill
    LaneTally tallies[kLanes];
    std::vector<std::thread> lanes;
    for (int l = 0; l < kLanes; ++l)
        lanes.emplace_back(RunLane, l + 1, PathOf("zentrax-keys.ini"), seed + l + 1, std::cref(stop),
                           std::cref(killsSoFar), std::ref(tallies[l]));

    std::vector<std::size_t> lifeEnds;           // host messages received when each life ended
    std::vector<std::pair<int, int>> fileStans;  // life, the number SynchroStan.dat held after it
    std::vector<std::string> faults;
    std::string keyBytes;
    // The files as the next start will read them (all exist from the start
    // on), and the last STAN stored.
    auto checkFiles = [&](const std::string& when) {
        int stan = 0, refNo = 0;
        std::string batch, why;
        if (!ReadSequenceFile(PathOf("SynchroStan.dat"), &stan, &why) ||
            !ReadSequenceFile(PathOf("SynchroStan2.dat"), &refNo, &why) ||
            !ReadBatchFile(PathOf("SynchroBatch.dat"), &batch, &why) ||
            !CheckParameterFile(PathOf("zentrax-parms.dat"), parmBytes, &why))
            faults.push_back(when + ": " + why);
        fileStans.emplace_back(static_cast<int>(lifeEnds.size()) - 1, stan);
        const std::string key = zxtest::ReadAll(PathOf("keys/ZentraxExchange.pem"));
        if (!key.empty() && !CheckKeyContainer(key, &why))
            faults.push_back(when + ": " + why);
        if (keyBytes.empty())
            keyBytes = key;
        else if (key != keyBytes)
            faults.push_back(when + ": the key container changed");
    };
    int killedStarting = 0;
    double startSeconds = 0;
    int startsAwaited = 0;
    const auto began = Clock::now();
    for (int k = 0; k < kills && faults.empty(); ++k) {
        run.Start();
        // One kill in four lands while the server starts.
        if (rng() % 4 == 0) {
            ++killedStarting;
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 200));
        } else {
            const auto starting = Clock::now();
            const bool up = run.WaitUp(20000);
            startSeconds += std::chrono::duration<double>(Clock::now() - starting).count();
            ++startsAwaited;
            if (!up) {
                faults.push_back("start " + std::to_string(run.Starts()) + " did not come up: " +
                                 zxtest::ReadAll(PathOf("server-" + std::to_string(run.Starts()) + ".out")));
                break;
            }
            // A few messages to the host, then a moment more: the kill falls
            // anywhere in the stream.
            const std::size_t wanted = run.Host().ReceivedCount() + 1 + rng() % 6;
            run.Host().WaitForReceived(wanted, 5000);
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 20000));
        }
        ++killsSoFar;
        const int status = run.Kill();
        if (status != kKilled)
            faults.push_back("start " + std::to_string(run.Starts()) + " ended with status " + std::to_string(status) +
                             " before it was killed");
        if (!run.WaitHostQuiet(10000))
            faults.push_back("the host still had connections of a dead server");
        lifeEnds.push_back(run.Host().ReceivedCount());

        checkFiles("after kill " + std::to_string(k + 1));
    }

    // The last start serves: the lanes get answers again.
    run.Start();
    const bool lastUp = run.WaitUp(20000);
    if (lastUp)
        run.Host().WaitForReceived(run.Host().ReceivedCount() + 2 * kLanes, 10000);
    stop = true;
    for (std::thread& t : lanes) t.join();
    // Then a batch close and an ordered stop; the next start opens the next
    // batch, and its first sale carries RefNo 1 whatever the kills left.
    posclient::CAnswer closed, sold;
    bool closeAnswered = false, saleAnswered = false, againUp = false;
    if (lastUp) {
        Lane last(PathOf("zentrax-keys.ini"), kLanes + 1);
        closeAnswered = last.Open(5000, &err) && last.BatchClose(1, 10000, &closed, &err);
        last.Close();
    }
    const int lastStatus = run.Stop(30000);
    lifeEnds.push_back(run.Host().ReceivedCount());
    checkFiles("after the ordered stop");
    if (lastStatus == 0) {
        run.Start();
        againUp = run.WaitUp(20000);
        Lane first(PathOf("zentrax-keys.ini"), kLanes + 1);
        saleAnswered = againUp && first.Open(5000, &err) && first.Sale(2, "1.00", 10000, &sold, &err);
        first.Close();
        run.Kill();
        run.WaitHostQuiet(10000);
        lifeEnds.push_back(run.Host().ReceivedCount());
        checkFiles("after the last kill");
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();

    ASSERT_TRUE(faults.empty()) << faults.front();
    ASSERT_TRUE(lastUp) << zxtest::ReadAll(PathOf("server-" + std::to_string(run.Starts()) + ".out"));
    EXPECT_EQ(lastStatus, 0);
    ASSERT_TRUE(closeAnswered) << err;
    ASSERT_TRUE(againUp) << zxtest::ReadAll(PathOf("server-" + std::to_string(run.Starts()) + ".out"));
    ASSERT_TRUE(saleAnswered) << err;
    EXPECT_TRUE(closed.status == "Success" || closed.status == "Approved") << closed.returnCode << " " << closed.text;
    EXPECT_EQ(sold.status, "Approved") << sold.returnCode << " " << sold.text;
    EXPECT_EQ(std::atoi(sold.Element("RefNo").c_str()), 1);

    // What the host received, life by life.
    const std::vector<HostNumbers> numbers = NumbersByLife(run.Host().Received(), lifeEnds);
    std::vector<std::pair<int, int>> stans;
    std::map<std::string, std::vector<std::pair<int, int>>> refNosByBatch;
    std::vector<std::string> batchOrder;
    std::set<int> hostRefNos;
    for (const HostNumbers& n : numbers) {
        stans.emplace_back(n.life, n.stan);
        if (n.kind != fakehost::RequestKind::Authorisation)
            continue;
        if (refNosByBatch.find(n.batch) == refNosByBatch.end())
            batchOrder.push_back(n.batch);
        refNosByBatch[n.batch].emplace_back(n.life, n.refNo);
        hostRefNos.insert(n.refNo);
    }
    std::vector<long> unwound;
    CheckCounter("STAN", stans, &unwound, &faults);
    const long stanHighest = unwound.empty() ? 0 : *std::max_element(unwound.begin(), unwound.end());
    // After each kill the file holds at least the last number the host got:
    // the next start goes on beyond it.
    for (const auto& [life, fileValue] : fileStans) {
        long highest = LONG_MIN;
        int highestRaw = 0;
        for (std::size_t i = 0; i < numbers.size(); ++i)
            if (numbers[i].life <= life && unwound[i] > highest) {
                highest = unwound[i];
                highestRaw = numbers[i].stan;
            }
        if (highest != LONG_MIN && Step(highestRaw, fileValue) < 0)
            faults.push_back("after start " + std::to_string(life + 1) + " SynchroStan.dat held " +
                             std::to_string(fileValue) + ", behind the host's " + std::to_string(highestRaw));
    }
    // The RefNo counts within its batch (a new batch starts again at 1):
    // the same rules per batch, and batch numbers only move on.
    for (std::size_t b = 0; b < batchOrder.size(); ++b) {
        CheckCounter("RefNo of batch " + batchOrder[b], refNosByBatch[batchOrder[b]], &unwound, &faults);
        if (b > 0) {
            EXPECT_GT(batchOrder[b], batchOrder[b - 1]) << "the batch number went back";
        }
    }
    for (const std::string& f : faults) ADD_FAILURE() << f;
    if (HasFailure()) {
        std::cout << "what the host received (start, kind, STAN, batch, RefNo):\n";
        for (const HostNumbers& n : numbers)
            std::cout << n.life << " " << static_cast<int>(n.kind) << " " << n.stan << " " << n.batch << " " << n.refNo
                      << "\n";
    }

    LaneTally all;
    for (const LaneTally& t : tallies) {
        all.sent += t.sent;
        all.approved += t.approved;
        all.batchCloses += t.batchCloses;
        all.cutOff += t.cutOff;
        all.lost += t.lost;
        all.refusedWhileClosing += t.refusedWhileClosing;
        all.wrong.insert(all.wrong.end(), t.wrong.begin(), t.wrong.end());
        all.publicKeys.insert(t.publicKeys.begin(), t.publicKeys.end());
        for (int r : t.approvedRefNos) EXPECT_TRUE(hostRefNos.count(r)) << "RefNo " << r << " approved, never sent";
    }
    for (std::size_t i = 0; i < all.wrong.size() && i < 10; ++i) ADD_FAILURE() << "wrong answer: " << all.wrong[i];
    EXPECT_EQ(all.wrong.size(), 0u) << "wrong answers in all";
    EXPECT_EQ(all.lost, 0) << "requests without an answer while the server ran";
    // A kill cuts off at most the one request each lane has on its way.
    EXPECT_LE(all.cutOff, static_cast<long>(kLanes) * kills);
    EXPECT_GE(batchOrder.size(), 2u) << "no batch change in the run";
    EXPECT_GT(stanHighest, kStanModulus) << "the run did not cross the wrap from 9999 to 1";
    EXPECT_EQ(all.publicKeys.size(), 1u) << "the exchange key changed between starts";
    const std::vector<std::string> left = LeftTemporaries(Dir());
    EXPECT_TRUE(left.empty()) << left.size() << " temporary file(s) left, e.g. " << (left.empty() ? "" : left[0]);

    std::cout << "crash safety: " << run.Starts() << " starts, " << kills << " kills (" << killedStarting
              << " while starting), " << all.sent << " requests sent, " << all.approved << " sales approved, "
              << all.batchCloses << " batch closes, " << all.cutOff << " cut off by a kill, " << all.refusedWhileClosing
              << " refused during a batch close, " << all.wrong.size() << " wrong and " << all.lost
              << " lost answers; host got " << numbers.size() << " numbered messages in " << batchOrder.size()
              << " batches; a start takes " << (startsAwaited ? startSeconds / startsAwaited : 0) << " s; " << seconds
              << " s in all" << std::endl;
}

using zxtest::FillDisk;

TEST_F(CrashSafetyTest, OnAFullDiskSalesFailWithoutANumberAndNumberingGoesOnWithRoom)
{
    // A small file system of our own, in a mount namespace of this process.
    const std::string work = PathOf("work");
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    const PrivateTmpfs disk(work, "4m");
    if (!disk.Mounted())
        GTEST_SKIP() << disk.SkipReason() << ": the full-disk run needs a small tmpfs (root or CAP_SYS_ADMIN)";

    ServerRun run(work);
    std::string err;
    ASSERT_TRUE(run.Prepare(&err)) << err;
    run.Start();
    ASSERT_TRUE(run.WaitUp(20000)) << zxtest::ReadAll(work + "/server-1.out");
    Lane lane(work + "/zentrax-keys.ini", 1);
    ASSERT_TRUE(lane.Open(5000, &err)) << err;

    long request = 0;
    struct Sold {
        int stan = 0, refNo = 0;
    };
    // A sale the host approves; the numbers it carried to the host.
    auto approved = [&](Sold* sold) {
        const std::size_t before = run.Host().Requests().size();
        posclient::CAnswer answer;
        ASSERT_TRUE(lane.Sale(++request, "12.34", 10000, &answer, &err)) << err;
        EXPECT_EQ(answer.status, "Approved") << answer.returnCode << " " << answer.text;
        const std::vector<std::string> sent = run.Host().Requests();
        ASSERT_EQ(sent.size(), before + 1);
        sold->stan = std::atoi(sent.back().substr(34, 4).c_str());
        sold->refNo = std::atoi(sent.back().substr(60, 4).c_str());
        EXPECT_EQ(std::atoi(answer.Element("RefNo").c_str()), sold->refNo);
    };
    // Sales on the full disk: each fails at once, and nothing reaches the host.
    auto refused = [&](int count) {
        const std::size_t before = run.Host().ReceivedCount();
        for (int i = 0; i < count; ++i) {
            posclient::CAnswer answer;
            ASSERT_TRUE(lane.Sale(++request, "12.34", 10000, &answer, &err)) << err;
            EXPECT_EQ(answer.trace, lane.Trace(request));
            EXPECT_EQ(answer.Code(), kNumberNotStoredCode) << answer.status << " " << answer.text;
            EXPECT_EQ(answer.text, kNumberNotStoredText);
        }
        EXPECT_EQ(run.Host().ReceivedCount(), before) << "a sale without a stored number reached the host";
    };
    auto filesHold = [&](const Sold& sold) {
        int stan = 0, refNo = 0;
        std::string batch, why;
        EXPECT_TRUE(ReadSequenceFile(work + "/SynchroStan.dat", &stan, &why)) << why;
        EXPECT_TRUE(ReadSequenceFile(work + "/SynchroStan2.dat", &refNo, &why)) << why;
        EXPECT_TRUE(ReadBatchFile(work + "/SynchroBatch.dat", &batch, &why)) << why;
        EXPECT_EQ(stan, sold.stan);
        EXPECT_EQ(refNo, sold.refNo);
    };

    Sold first, second, third;
    approved(&first);
    if (HasFatalFailure())
        return;

    // Full while the server runs: refused, then served again once there is room.
    ASSERT_TRUE(FillDisk(work + "/filler"));
    refused(3);
    filesHold(first);
    ASSERT_EQ(unlink((work + "/filler").c_str()), 0);
    approved(&second);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(second.stan, first.stan + 1);
    EXPECT_EQ(second.refNo, first.refNo + 1);

    // Full again, and the server dies on it: the files keep the last numbers
    // handed out, and the numbers go on after them.
    ASSERT_TRUE(FillDisk(work + "/filler"));
    refused(2);
    EXPECT_EQ(run.Kill(), kKilled);
    filesHold(second);
    // On the full disk it does not start again: no sale could be numbered
    // (its words cannot reach its output on that disk either: the start
    // refusals' table reads them). Once there is room it starts and serves.
    run.Start();
    EXPECT_EQ(run.WaitEnd(30000), 1);
    filesHold(second);
    ASSERT_EQ(unlink((work + "/filler").c_str()), 0);
    run.Start();
    bool serving = false;
    for (int attempt = 0; attempt < 400 && !serving; ++attempt) {
        serving = lane.Open(2000, &err);
        if (!serving)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(serving) << err << zxtest::ReadAll(work + "/server-3.out");
    approved(&third);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(third.stan, second.stan + 1);
    EXPECT_EQ(third.refNo, second.refNo + 1);
    filesHold(third);
    lane.Close();
    EXPECT_EQ(run.Stop(30000), 0);
}

}  // namespace
}  // namespace resilience
