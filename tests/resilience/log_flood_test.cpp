// Logged-in lanes that flood the real server with bytes it must answer with
// errors, each answer echoing what came, in the three ways that cost the log
// most: 64 KB at a time without an end of message (pieces of 32,767 bytes), a
// 32 KB trace before the first FS, and a clear-text request with a 32 KB
// body. Meanwhile another lane sells. The daily log must grow by little for
// each flooding lane, and the selling lane must be approved throughout; on a
// small file system flooded until the log's reserve of free space is reached,
// the sales must still be approved and numbered, during the flood and after.
//
// ZX_LOGFLOOD_SECONDS sets the length of the floods (20 s, 10 s in the
// sanitizer builds).

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "FixedPortsTest.h"
#include "TestSupport.h"
#include "foundation/CLogFile.h"
#include "foundation/Controls.h"
#include "platform/Files.h"
#include "resilience/ServerRun.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZX_LOGFLOOD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZX_LOGFLOOD_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZX_LOGFLOOD_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZX_LOGFLOOD_TSAN 1
#endif
#endif

namespace resilience
{
namespace
{

using Clock = std::chrono::steady_clock;

constexpr int kAnswerWaitMs = 15000;
constexpr std::size_t kMiB = 1024 * 1024;

int FloodSeconds()
{
    if (const char* s = std::getenv("ZX_LOGFLOOD_SECONDS"))
        return std::max(1, std::atoi(s));
#ifdef ZX_LOGFLOOD_SANITIZED
    return 10;
#else
    return 20;
#endif
}

enum FloodWay { NoEnd, LongTrace, ClearText };

// What a flooding lane sends, again and again.
std::string FloodBytes(FloodWay way)
{
    const std::string fs(1, kFS);
    switch (way) {
        case NoEnd:
            return std::string(64 * 1024, 'N');
        case LongTrace:
            return std::string(32 * 1024, 'T') + fs + "000" + kSTX + "TStream=Transaction" + kETX;
        case ClearText:
            return "clear" + fs + "000" + kSTX + "TStream=Transaction" + fs + "Memo=" + std::string(32 * 1024, 'C') +
                   kETX;
    }
    return std::string();
}

// A logged-in lane from its own loopback address that sends one of the
// floods as fast as the server takes it, and reads and drops the answers.
// A lane logged in from its own loopback address, with a reader and a writer
// thread of the kind's own.
class LoggedInLane
{
public:
    explicit LoggedInLane(std::string address) : address_(std::move(address)) {}

    void Stop()
    {
        stop_ = true;
        if (client_.IsOpen())
            ::shutdown(client_.Socket(), SHUT_RDWR);
        if (writer_.joinable())
            writer_.join();
        if (reader_.joinable())
            reader_.join();
        client_.Abandon();
    }

    const std::string& Address() const { return address_; }

protected:
    bool LogIn(const std::string& keyFile, std::string* err)
    {
        client_.SetSourceAddress(address_);
        posclient::CLoginOptions login;
        login.keyFile = keyFile;
        posclient::CAnswer verdict;
        if (!client_.Connect("127.0.0.1", kServerPort, err) || !client_.Login(login, &verdict, err))
            return false;
        if (verdict.Code() != 2000) {
            *err = "login refused: " + verdict.returnCode;
            return false;
        }
        return true;
    }

    std::string address_;
    posclient::CPosClient client_;
    std::atomic<bool> stop_{false};
    std::thread reader_, writer_;
};

class Flooder : public LoggedInLane
{
public:
    // blocks: how many sends of the flood before the writer stops (0: until
    // stopped).
    Flooder(FloodWay way, std::string address, int blocks = 0)
        : LoggedInLane(std::move(address)), way_(way), blocks_(blocks)
    {
    }
    ~Flooder() { Stop(); }

    bool Open(const std::string& keyFile, std::string* err) { return LogIn(keyFile, err); }

    void Start()
    {
        const int fd = client_.Socket();
        reader_ = std::thread([this, fd] {
            std::vector<char> buffer(256 * 1024);
            while (!stop_.load()) {
                const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    break;
            }
        });
        writer_ = std::thread([this] {
            const std::string bytes = FloodBytes(way_);
            std::string err;
            for (int n = 0; !stop_.load() && (blocks_ == 0 || n < blocks_) && client_.SendRaw(bytes, &err); ++n)
                sent_ += bytes.size();
        });
    }

    // Waits until the writer has sent its blocks (or failed).
    void WaitWritten()
    {
        if (writer_.joinable())
            writer_.join();
    }

    long long Sent() const { return sent_.load(); }

private:
    FloodWay way_;
    int blocks_;
    std::atomic<long long> sent_{0};
};

// One address that logs in again and again. Each connection either sends
// 60 blocks of 64 KB without an end of message and closes (every login once
// brought a fresh share of the log), or, `flooding`, floods with 64 KB blocks
// until the next one has logged in, 4 s later, and goes a moment after (a
// lane behind the same address once lost its share to it for good).
class Relogger
{
public:
    explicit Relogger(std::string address, bool flooding = false) : address_(std::move(address)), flooding_(flooding) {}
    ~Relogger() { Stop(); }

    void Start(const std::string& keyFile)
    {
        thread_ = std::thread([this, keyFile] {
            std::unique_ptr<Flooder> current;
            while (!stop_.load()) {
                auto next = std::make_unique<Flooder>(NoEnd, address_, flooding_ ? 0 : 60);
                std::string err;
                if (!next->Open(keyFile, &err))
                    continue;
                ++logins_;
                next->Start();
                if (!flooding_) {
                    next->WaitWritten();
                    sent_ += next->Sent();
                    continue;
                }
                if (current) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(300));
                    current->Stop();
                }
                current = std::move(next);
                for (int i = 0; i < 37 && !stop_.load(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

    const std::string& Address() const { return address_; }
    int Logins() const { return logins_.load(); }
    long long Sent() const { return sent_.load(); }

private:
    std::string address_;
    bool flooding_;
    std::atomic<bool> stop_{false};
    std::atomic<int> logins_{0};
    std::atomic<long long> sent_{0};
    std::thread thread_;
};

// A logged-in lane that keeps 32 sales in flight, each with a 26 KB trace:
// every answer sends the next sale.
class Pipeliner : public LoggedInLane
{
public:
    static constexpr int kInFlight = 32;

    explicit Pipeliner(std::string address) : LoggedInLane(std::move(address)) {}
    ~Pipeliner() { Stop(); }

    bool Open(const std::string& keyFile, std::string* err)
    {
        if (!LogIn(keyFile, err))
            return false;
        // One request, sent again and again: its session key is made once.
        return client_.BuildRequest(
            {"TStream=Transaction", "MerchantID=494901", "ClientID=0000005", "TranType=Credit", "TranCode=Sale",
             "InvoiceNo=77", "RefNo=77", "AcctNo=4111111111111111", "ExpDate=1229", "Purchase=1.00"},
            std::string(26 * 1024, 'P'), '2', &message_, err);
    }

    void Start()
    {
        reader_ = std::thread([this] {
            while (!stop_.load()) {
                posclient::CServerFrame frame;
                std::string err;
                if (!client_.ReadFrame(&frame, 200, &err)) {
                    if (!client_.IsOpen())
                        break;
                    continue;
                }
                // An encrypted frame is a sale's answer; a plain one is its
                // "Queued" notice or an answer that refused it.
                if (frame.encrypted || !posclient::ReadAnswerFrame(frame, {}).IsQueuedNotice())
                    ++answered_;
            }
        });
        writer_ = std::thread([this] {
            std::string err;
            while (!stop_.load()) {
                if (sent_ - answered_.load() >= kInFlight) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                if (!client_.SendRaw(message_, &err))
                    break;
                ++sent_;
            }
        });
    }

    long long Answered() const { return answered_.load(); }

private:
    std::string message_;
    long long sent_ = 0;  // writer thread only
    std::atomic<long long> answered_{0};
};

// The bytes of the daily log files in the folder, as on disk.
std::size_t LogBytes(const std::string& dir)
{
    std::size_t total = 0;
    const std::string logs = dir + "/" + kLogFolder;
    if (DIR* d = ::opendir(logs.c_str())) {
        while (dirent* e = ::readdir(d)) {
            struct stat st {
            };
            if (std::string(e->d_name).rfind(kLogFilePrefix, 0) == 0 &&
                ::stat((logs + "/" + e->d_name).c_str(), &st) == 0)
                total += static_cast<std::size_t>(st.st_size);
        }
        ::closedir(d);
    }
    return total;
}

// The bytes of the log's entries that name a lane of the address.
std::size_t EntryBytesOf(const std::string& log, const std::string& address)
{
    const std::string separator = "\n----------\n";
    const std::string mark = address + ":";
    std::size_t bytes = 0;
    for (std::size_t at = 0; at < log.size();) {
        std::size_t end = log.find(separator, at);
        end = end == std::string::npos ? log.size() : end + separator.size();
        if (log.find(mark, at) < end)
            bytes += end - at;
        at = end;
    }
    return bytes;
}

class LogFloodTest : public zxtest::FixedPortsTest
{
protected:
    void SetUp() override
    {
        zxtest::FixedPortsTest::SetUp();
        if (access(ZentraxPath().c_str(), X_OK) != 0)
            GTEST_SKIP() << ZentraxPath() << " is not built";
    }
};

// A sale that the host approved: the sequence number it carried.
struct Selling {
    ServerRun& run;
    Lane& lane;
    long request = 0;
    int sold = 0;
    int lastStan = -1;
    // Only this lane sells: the host's last request is its own.
    bool alone = true;

    void Sale()
    {
        std::string err;
        posclient::CAnswer answer;
        const std::size_t before = run.Host().Requests().size();
        ASSERT_TRUE(lane.Sale(++request, "12.34", kAnswerWaitMs, &answer, &err)) << err;
        ASSERT_EQ(answer.status, "Approved") << answer.returnCode << " " << answer.text;
        EXPECT_EQ(answer.trace, lane.Trace(request));
        if (!alone) {
            ++sold;
            return;
        }
        const std::vector<std::string> sent = run.Host().Requests();
        ASSERT_GT(sent.size(), before);
        const int stan = std::atoi(sent.back().substr(34, 4).c_str());
        const int refNo = std::atoi(sent.back().substr(60, 4).c_str());
        EXPECT_EQ(std::atoi(answer.Element("RefNo").c_str()), refNo);
        // Each sale takes the next number: none is lost to the disk.
        if (lastStan >= 0) {
            EXPECT_EQ(stan, lastStan + 1);
        }
        lastStan = stan;
        ++sold;
    }
};

// Logins from a few addresses, as fast as they go, from several threads at
// once, until `target` or the time is up: how many logged in.
int StormOfLogins(const std::string& keyFile, int target, std::chrono::seconds limit)
{
    constexpr int kThreads = 16;
    std::atomic<int> logins{0};
    const auto end = Clock::now() + limit;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string address = "127.0.1." + std::to_string(t % 4 + 1);
            while (logins.load() < target && Clock::now() < end) {
                posclient::CPosClient client;
                client.SetSourceAddress(address);
                posclient::CLoginOptions login;
                login.keyFile = keyFile;
                posclient::CAnswer verdict;
                std::string err;
                if (client.Connect("127.0.0.1", kServerPort, &err) && client.Login(login, &verdict, &err, 5000) &&
                    verdict.Code() == 2000)
                    ++logins;
                client.Abandon();
            }
        });
    }
    for (std::thread& t : threads) t.join();
    return logins.load();
}

// The entries of the log that hold every one of the texts.
std::vector<std::string> EntriesWith(const std::string& log, const std::vector<std::string>& texts)
{
    const std::string separator = "\n----------\n";
    std::vector<std::string> found;
    for (std::size_t at = 0; at < log.size();) {
        std::size_t end = log.find(separator, at);
        if (end == std::string::npos)
            end = log.size();
        const std::string_view entry(log.data() + at, end - at);
        bool all = true;
        for (const std::string& text : texts) all = all && entry.find(text) != std::string_view::npos;
        if (all)
            found.emplace_back(entry);
        at = end + separator.size();
    }
    return found;
}

// The items by which the request line of a sale of the lane is known.
std::vector<std::string> SaleOfLane(int lane, long number)
{
    const std::string fs(1, kFS);
    char clientId[32];
    std::snprintf(clientId, sizeof clientId, "ClientID=%07d", lane);
    return {clientId + fs, fs + "InvoiceNo=" + std::to_string(number) + fs};
}

// Every line of each of the lane's sales 1 to `sold` is in the log: its
// request, its "Queued" notice, the response built for it and its answer.
// The connection of each sale: from its request line.
void ExpectEveryLineOfSales(const std::string& log, int lane, long sold)
{
    std::map<std::string, int> answers;
    for (long n = 1; n <= sold; ++n) {
        SCOPED_TRACE("lane " + std::to_string(lane) + " sale " + std::to_string(n));
        const std::vector<std::string> request = EntriesWith(log, SaleOfLane(lane, n));
        ASSERT_EQ(request.size(), 1u) << "its request line";
        const std::size_t from = request[0].rfind("] from ");
        ASSERT_NE(from, std::string::npos) << request[0];
        const std::string desc = request[0].substr(from + 7);
        const std::string trace = "<UserTraceData>L" + std::to_string(lane) + "-" + std::to_string(n) + "<";
        EXPECT_EQ(EntriesWith(log, {trace, "] sent to " + desc}).size(), 1u) << "its notice";
        EXPECT_EQ(EntriesWith(log, {"]Response Built [", trace, "] for " + desc}).size(), 1u) << "its response";
        answers[desc] = CountOf(log, "[ Encrypted Msg ] sent to " + desc + "\n");
    }
    int answered = 0;
    for (const auto& [desc, count] : answers) answered += count;
    EXPECT_EQ(answered, sold) << "the answers' lines";
}

TEST_F(LogFloodTest, AFloodingLaneCostsTheLogLittleAndOtherLanesKeepSelling)
{
    ServerRun run(Dir());
    std::string err;
    ASSERT_TRUE(run.Prepare(&err)) << err;
    run.Start();
    ASSERT_TRUE(run.WaitUp(20000)) << zxtest::ReadAll(Dir() + "/server-1.out");
    const std::string keyFile = Dir() + "/zentrax-keys.ini";
    Lane lane(keyFile, 1);
    ASSERT_TRUE(lane.Open(5000, &err)) << err;
    // The pipelining lane sells too.
    Selling selling{run, lane, 0, 0, -1, false};
    selling.Sale();
    ASSERT_FALSE(HasFatalFailure());

    // The three ways side by side, each from an address of its own; beside
    // them a lane that keeps 32 sales with 26 KB traces in flight at the
    // instant host, and an address that logs in again and again, each
    // connection sending 60 blocks of 64 KB.
    std::vector<std::unique_ptr<Flooder>> flooders;
    flooders.push_back(std::make_unique<Flooder>(NoEnd, "127.0.0.2"));
    flooders.push_back(std::make_unique<Flooder>(LongTrace, "127.0.0.3"));
    flooders.push_back(std::make_unique<Flooder>(ClearText, "127.0.0.4"));
    for (auto& f : flooders) {
        ASSERT_TRUE(f->Open(keyFile, &err)) << f->Address() << ": " << err;
    }
    Pipeliner pipeliner("127.0.0.5");
    ASSERT_TRUE(pipeliner.Open(keyFile, &err)) << err;
    Relogger relogger("127.0.0.6");
    // A lane behind the address of a lane that floods and logs in again
    // every 4 s (one NAT), logged in once that one has spent its share,
    // sells 12 times over the flood from 2 s after its login on: none of
    // its lines may go.
    Relogger floodingRelogger("127.0.0.10", true);
    Lane neighbour(keyFile, 8);
    neighbour.SetSourceAddress(floodingRelogger.Address());
    Selling neighbourSelling{run, neighbour, 0, 0, -1, false};

    const std::size_t before = LogBytes(Dir());
    for (auto& f : flooders) f->Start();
    pipeliner.Start();
    relogger.Start(keyFile);
    floodingRelogger.Start(keyFile);
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(FloodSeconds());
    std::thread neighbourThread([&] {
        std::this_thread::sleep_until(start + std::chrono::seconds(1));
        std::string neighbourErr;
        ASSERT_TRUE(neighbour.Open(5000, &neighbourErr)) << neighbourErr;
        const auto loggedIn = Clock::now();
        for (int n = 1; n <= 12 && !HasFatalFailure(); ++n) {
            const int ms = 2500 + (FloodSeconds() - 4) * 1000 * (n - 1) / 11;
            std::this_thread::sleep_until(loggedIn + std::chrono::milliseconds(ms));
            neighbourSelling.Sale();
        }
    });
    while (Clock::now() < end && !HasFatalFailure()) {
        selling.Sale();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    neighbourThread.join();
    for (auto& f : flooders) f->Stop();
    pipeliner.Stop();
    relogger.Stop();
    floodingRelogger.Stop();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GE(selling.sold, FloodSeconds()) << "the selling lane was slowed down";
    EXPECT_EQ(neighbourSelling.sold, 12);
    lane.Close();
    neighbour.Close();

    // Then thousands of logins within a few seconds while a fresh lane sells
    // once a second: none of them may crowd its lines out of the log.
#ifdef ZX_LOGFLOOD_SANITIZED
    constexpr int kStormLogins = 1000;
#else
    constexpr int kStormLogins = 5000;
#endif
    Lane fresh(keyFile, 7);
    fresh.SetSourceAddress("127.0.0.7");
    ASSERT_TRUE(fresh.Open(5000, &err)) << err;
    // The pipelining lane's last sales may still reach the host.
    Selling freshSelling{run, fresh, 0, 0, -1, false};
    std::atomic<int> stormLogins{0};
    std::atomic<long long> stormMs{0};
    const auto stormStart = Clock::now();
    std::thread storm([&] {
        stormLogins = StormOfLogins(keyFile, kStormLogins, std::chrono::seconds(10));
        stormMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stormStart).count();
    });
    // Beside it a lane that logs in for each sale, from an address of its
    // own.
    std::atomic<int> perLoginSold{0};
    std::thread perLogin([&] {
        for (long n = 1; Clock::now() - stormStart < std::chrono::seconds(11) && !HasFatalFailure(); ++n) {
            Lane once(keyFile, 9);
            once.SetSourceAddress("127.0.0.8");
            std::string onceErr;
            ASSERT_TRUE(once.Open(5000, &onceErr)) << onceErr;
            posclient::CAnswer answer;
            ASSERT_TRUE(once.Sale(n, "12.34", kAnswerWaitMs, &answer, &onceErr)) << onceErr;
            ASSERT_EQ(answer.status, "Approved") << answer.returnCode << " " << answer.text;
            ++perLoginSold;
            once.Close();
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    while (!HasFatalFailure()) {
        freshSelling.Sale();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (Clock::now() - stormStart > std::chrono::seconds(11))
            break;
    }
    storm.join();
    perLogin.join();
    ASSERT_FALSE(HasFatalFailure());
    fresh.Close();
    EXPECT_EQ(run.Stop(30000), 0);

    const std::size_t grown = LogBytes(Dir()) - before;
    const std::string log = DailyLogs(Dir());
    std::printf("[ figures  ] log grew by %zu bytes in %d s of floods and the storm; %d sales approved\n", grown,
                FloodSeconds(), selling.sold);
    for (auto& f : flooders) {
        const std::size_t bytes = EntryBytesOf(log, f->Address());
        std::printf("[ figures  ] %s sent %lld bytes, its entries take %zu bytes\n", f->Address().c_str(), f->Sent(),
                    bytes);
        // The flood reached the server: many times what the log may keep.
        EXPECT_GT(f->Sent(), static_cast<long long>(4 * kMiB)) << f->Address();
        EXPECT_LT(bytes, 2 * kMiB) << f->Address();
#if !defined(ZX_LOGFLOOD_TSAN)
        // What went beyond its budget is counted, in a line a window. (Under
        // ThreadSanitizer the server takes so little of a flood in the run
        // that a lane may stay within its share.)
        EXPECT_NE(log.find("Held back "), std::string::npos);
        EXPECT_NE(log.find(" more lines of " + f->Address() + ":"), std::string::npos) << f->Address();
#endif
    }
    // The host side's lines count against the pipelining lane's share, and
    // the share follows the address from login to login.
    const std::size_t pipelined = EntryBytesOf(log, pipeliner.Address());
    const std::size_t relogged = EntryBytesOf(log, relogger.Address());
    std::printf("[ figures  ] %s had %lld sales answered, its entries take %zu bytes\n", pipeliner.Address().c_str(),
                pipeliner.Answered(), pipelined);
    std::printf("[ figures  ] %s logged in %d times and sent %lld bytes, its entries take %zu bytes\n",
                relogger.Address().c_str(), relogger.Logins(), relogger.Sent(), relogged);
    EXPECT_GT(relogger.Logins(), 20);
    std::printf("[ figures  ] %s flooded and logged in %d times, its entries and its neighbour's take %zu bytes\n",
                floodingRelogger.Address().c_str(), floodingRelogger.Logins(),
                EntryBytesOf(log, floodingRelogger.Address()));
    EXPECT_LT(pipelined, 2 * kMiB);
    // Also on a server slowed down by the sanitizers, where the relogging
    // address's old sessions still work through what it sent long after its
    // next logins: what its new and departed connections write comes out of
    // one pool for the address.
    EXPECT_LT(relogged, 2 * kMiB);
#if !defined(ZX_LOGFLOOD_TSAN)
    // Under ThreadSanitizer the pipelining lane gets few answers.
    EXPECT_GT(pipeliner.Answered(), 2 * Pipeliner::kInFlight);
    EXPECT_NE(log.find(" more lines of " + pipeliner.Address() + ":"), std::string::npos);
    // Under the connection's name or, once the address's pool is spent, the
    // address's.
    EXPECT_NE(log.find(" more lines of " + relogger.Address()), std::string::npos);
#endif
    // All five together, the selling lanes, the server's own lines and the
    // storm's 5,000 logins, each of which logs its own lines (some 4 MB of
    // the 8 MB measured).
    EXPECT_LT(grown, 10 * kMiB);

    // Every sale of the fresh lane has its request line, its "Queued"
    // notice's line and its answer's line.
    std::printf("[ figures  ] %d logins in %lld ms; the fresh lane sold %d times meanwhile\n", stormLogins.load(),
                stormMs.load(), freshSelling.sold);
    EXPECT_GE(stormLogins.load(), kStormLogins);
    ExpectEveryLineOfSales(log, 7, freshSelling.sold);
    std::printf("[ figures  ] the lane logging in for each sale sold %d times meanwhile\n", perLoginSold.load());
    EXPECT_GE(perLoginSold.load(), 3);
    ExpectEveryLineOfSales(log, 9, perLoginSold.load());
    ExpectEveryLineOfSales(log, 8, neighbourSelling.sold);
    EXPECT_EQ(CountOf(log, "more lines of (other peers)"), 0);
}

// A lane that sends a sale and leaves before the host answers, 15 s later:
// the outcome of its sale still has its lines, paid from what the lane's
// share had left when it went.
TEST_F(LogFloodTest, ALaneThatLeavesBeforeItsAnswerKeepsItsOutcomeLines)
{
    ServerRun run(Dir());
    std::string err;
    ASSERT_TRUE(run.Prepare(&err)) << err;
    run.Start();
    ASSERT_TRUE(run.WaitUp(20000)) << zxtest::ReadAll(Dir() + "/server-1.out");
    run.Host().SetBehaviour(fakehost::Behaviour::Answer, 15000);
    Lane lane(Dir() + "/zentrax-keys.ini", 10);
    lane.SetSourceAddress("127.0.0.9");
    ASSERT_TRUE(lane.Open(5000, &err)) << err;
    posclient::CAnswer answer;
    // No answer within 2 s: the lane closes its connection and goes.
    EXPECT_FALSE(lane.Sale(1, "12.34", 2000, &answer, &err));
    lane.Close();

    const std::string trace = "<UserTraceData>" + lane.Trace(1) + "<";
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end && EntriesWith(DailyLogs(Dir()), {"]Response Built [", trace}).empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Its completion advice or its undelivered approval's lines follow.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(run.Stop(30000), 0);

    const std::string log = DailyLogs(Dir());
    const std::vector<std::string> request = EntriesWith(log, SaleOfLane(10, 1));
    ASSERT_EQ(request.size(), 1u);
    const std::string desc = request[0].substr(request[0].rfind("] from ") + 7);
    EXPECT_EQ(EntriesWith(log, {"]RESPONSE from WORLDPAY ->", "] for " + desc}).size(), 1u);
    EXPECT_EQ(EntriesWith(log, {"]Response Built [", trace, "] for " + desc}).size(), 1u);
    EXPECT_EQ(log.find(" more lines of 127.0.0.9"), std::string::npos) << "its outcome was held back";
}

std::uint64_t FreeBytes(const std::string& dir)
{
    std::uint64_t freeBytes = 0, totalBytes = 0;
    EXPECT_TRUE(zx::FileSystemSpace(dir, freeBytes, totalBytes));
    return freeBytes;
}

TEST_F(LogFloodTest, OnASmallDiskTheLogStopsAtItsReserveAndSalesKeepTheirNumbers)
{
    const std::string work = PathOf("work");
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    const PrivateTmpfs disk(work, "16m");
    if (!disk.Mounted())
        GTEST_SKIP() << disk.SkipReason() << ": the small-disk run needs a small tmpfs (root or CAP_SYS_ADMIN)";

    std::uint64_t freeBytes = 0, totalBytes = 0;
    ASSERT_TRUE(zx::FileSystemSpace(work, freeBytes, totalBytes));
    const std::uint64_t reserve = LogReserveFor(totalBytes);
    ASSERT_EQ(reserve, totalBytes / 2);  // a small disk keeps half of itself

    ServerRun run(work);
    std::string err;
    ASSERT_TRUE(run.Prepare(&err)) << err;
    run.Start();
    ASSERT_TRUE(run.WaitUp(20000)) << zxtest::ReadAll(work + "/server-1.out");
    Lane lane(work + "/zentrax-keys.ini", 1);
    ASSERT_TRUE(lane.Open(5000, &err)) << err;
    Selling selling{run, lane};
    selling.Sale();
    ASSERT_FALSE(HasFatalFailure());

    // Ballast brings the free space to just above the reserve.
    const std::string ballast = work + "/ballast";
    {
        const std::uint64_t room = FreeBytes(work) - reserve;
        ASSERT_GT(room, 512u * 1024);
        const std::string block(64 * 1024, 'b');
        const int fd = ::open(ballast.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        for (std::uint64_t left = room - 256 * 1024; left > 0;) {
            const std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
            ASSERT_EQ(::write(fd, block.data(), n), static_cast<ssize_t>(n));
            left -= n;
        }
        ::close(fd);
    }

    std::vector<std::unique_ptr<Flooder>> flooders;
    flooders.push_back(std::make_unique<Flooder>(NoEnd, "127.0.0.2"));
    flooders.push_back(std::make_unique<Flooder>(LongTrace, "127.0.0.3"));
    flooders.push_back(std::make_unique<Flooder>(ClearText, "127.0.0.4"));
    for (auto& f : flooders) {
        ASSERT_TRUE(f->Open(work + "/zentrax-keys.ini", &err)) << f->Address() << ": " << err;
    }
    for (auto& f : flooders) f->Start();

    // Sales go on while the log runs into its reserve, and until it has
    // stood there for a while.
    const auto limit = Clock::now() + std::chrono::seconds(20);
    auto reached = Clock::time_point::max();
    while (Clock::now() < limit && !HasFatalFailure()) {
        selling.Sale();
        if (reached == Clock::time_point::max() && FreeBytes(work) < reserve + 16 * 1024)
            reached = Clock::now();
        if (reached != Clock::time_point::max() && Clock::now() > reached + std::chrono::seconds(3))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(reached, Clock::time_point::max()) << "the flood never brought the log to its reserve";
    // The log stopped at the reserve; the state files may use it.
    EXPECT_GT(FreeBytes(work), reserve - 256 * 1024);

    for (auto& f : flooders) f->Stop();
    for (int i = 0; i < 5 && !HasFatalFailure(); ++i) selling.Sale();
    ASSERT_FALSE(HasFatalFailure());

    // Still at the reserve, a lane that leaves before the host's approval
    // comes: the operator must learn which sale to void.
    run.Host().SetBehaviour(fakehost::Behaviour::Answer, 1500);
    std::string leaver;
    {
        posclient::CPosClient client;
        client.SetSourceAddress("127.0.0.8");
        posclient::CLoginOptions login;
        login.keyFile = work + "/zentrax-keys.ini";
        posclient::CAnswer answer;
        ASSERT_TRUE(client.Connect("127.0.0.1", kServerPort, &err) && client.Login(login, &answer, &err)) << err;
        ASSERT_EQ(answer.Code(), 2000);
        ASSERT_TRUE(client.SendRequest(
            {"TStream=Transaction", "MerchantID=494901", "ClientID=0000008", "TranType=Credit", "TranCode=Sale",
             "InvoiceNo=808", "RefNo=808", "AcctNo=4111111111111111", "ExpDate=1229", "Purchase=8.08"},
            "leaver", &err))
            << err;
        ASSERT_TRUE(client.ReadAnswer(&answer, kAnswerWaitMs, &err)) << err;
        ASSERT_TRUE(answer.IsQueuedNotice()) << answer.text;
        client.Abandon();
    }
    // The approval comes and its delivery fails; then a stop while entries
    // are still left out writes their count.
    for (int waited = 0; waited < kAnswerWaitMs; waited += 100) {
        if (DailyLogs(work).find("APPROVED BUT NOT DELIVERED") != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    run.Host().SetBehaviour(fakehost::Behaviour::Answer, 0);
    EXPECT_EQ(run.Stop(30000), 0);
    {
        const std::string log = DailyLogs(work);
        const std::size_t gone = log.find("Unable to deliver approved response to Client for 127.0.0.8:");
        EXPECT_NE(gone, std::string::npos);
        const std::size_t refs = log.find("APPROVED BUT NOT DELIVERED - VOID AT HOST: client 127.0.0.8:");
        ASSERT_NE(refs, std::string::npos);
        const std::string line = log.substr(refs, log.find('\n', refs) - refs);
        EXPECT_NE(line.find(" acct XXXXXXXXXXXX1111 ref "), std::string::npos) << line;
        EXPECT_NE(line.find(" tran Sale amount 808 "), std::string::npos) << line;
        EXPECT_NE(line.find("(response could not be sent)"), std::string::npos) << line;
        const std::size_t count =
            log.find(" log entries were not written: the disk is keeping its reserve of free space", refs);
        ASSERT_NE(count, std::string::npos) << "the stop did not write the count";
        const std::size_t lineStart = log.rfind(']', count) + 1;
        EXPECT_GT(std::atol(log.substr(lineStart, count - lineStart).c_str()), 0L);
        EXPECT_NE(log.find("Server Shutdown . . .", refs), std::string::npos);
    }
    // The lines written went no further into the reserve than their depth.
    EXPECT_GT(FreeBytes(work), reserve - LogAdmittedDepth(LogAdmit::StartStop, reserve));

    // With room again, the log goes on after a new start.
    ASSERT_EQ(::unlink(ballast.c_str()), 0);
    run.Start();
    ASSERT_TRUE(run.WaitUp(20000)) << zxtest::ReadAll(work + "/server-2.out");
    ASSERT_TRUE(lane.Open(5000, &err)) << err;
    selling.lastStan = -1;  // the leaver's sale took a number
    const std::size_t before = DailyLogs(work).size();
    selling.Sale();
    ASSERT_FALSE(HasFatalFailure());
    lane.Close();
    EXPECT_EQ(run.Stop(30000), 0);
    const std::string log = DailyLogs(work);
    EXPECT_NE(log.find("] sent to 127.0.0.1:", before), std::string::npos);
    std::printf("[ figures  ] %d sales approved and numbered on a %llu-byte disk with a %llu-byte reserve\n",
                selling.sold, static_cast<unsigned long long>(totalBytes), static_cast<unsigned long long>(reserve));
}

}  // namespace
}  // namespace resilience
