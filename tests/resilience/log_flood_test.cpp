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
class Flooder
{
public:
    Flooder(FloodWay way, std::string address) : way_(way), address_(std::move(address)) {}
    ~Flooder() { Stop(); }

    bool Open(const std::string& keyFile, std::string* err)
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
            while (!stop_.load() && client_.SendRaw(bytes, &err)) sent_ += bytes.size();
        });
    }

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
    long long Sent() const { return sent_.load(); }

private:
    FloodWay way_;
    std::string address_;
    posclient::CPosClient client_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> sent_{0};
    std::thread reader_, writer_;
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

    void Sale()
    {
        std::string err;
        posclient::CAnswer answer;
        const std::size_t before = run.Host().Requests().size();
        ASSERT_TRUE(lane.Sale(++request, "12.34", kAnswerWaitMs, &answer, &err)) << err;
        ASSERT_EQ(answer.status, "Approved") << answer.returnCode << " " << answer.text;
        EXPECT_EQ(answer.trace, lane.Trace(request));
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

TEST_F(LogFloodTest, AFloodingLaneCostsTheLogLittleAndOtherLanesKeepSelling)
{
    ServerRun run(Dir());
    std::string err;
    ASSERT_TRUE(run.Prepare(&err)) << err;
    run.Start();
    ASSERT_TRUE(run.WaitUp(20000)) << zxtest::ReadAll(Dir() + "/server-1.out");
    Lane lane(Dir() + "/zentrax-keys.ini", 1);
    ASSERT_TRUE(lane.Open(5000, &err)) << err;
    Selling selling{run, lane};
    selling.Sale();
    ASSERT_FALSE(HasFatalFailure());

    // The three ways side by side, each from an address of its own.
    std::vector<std::unique_ptr<Flooder>> flooders;
    flooders.push_back(std::make_unique<Flooder>(NoEnd, "127.0.0.2"));
    flooders.push_back(std::make_unique<Flooder>(LongTrace, "127.0.0.3"));
    flooders.push_back(std::make_unique<Flooder>(ClearText, "127.0.0.4"));
    for (auto& f : flooders) {
        ASSERT_TRUE(f->Open(Dir() + "/zentrax-keys.ini", &err)) << f->Address() << ": " << err;
    }

    const std::size_t before = LogBytes(Dir());
    for (auto& f : flooders) f->Start();
    const auto end = Clock::now() + std::chrono::seconds(FloodSeconds());
    while (Clock::now() < end && !HasFatalFailure()) {
        selling.Sale();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (auto& f : flooders) f->Stop();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GE(selling.sold, FloodSeconds()) << "the selling lane was slowed down";
    lane.Close();
    EXPECT_EQ(run.Stop(30000), 0);

    const std::size_t grown = LogBytes(Dir()) - before;
    const std::string log = DailyLogs(Dir());
    std::printf("[ figures  ] log grew by %zu bytes in %d s; %d sales approved\n", grown, FloodSeconds(), selling.sold);
    for (auto& f : flooders) {
        const std::size_t bytes = EntryBytesOf(log, f->Address());
        std::printf("[ figures  ] %s sent %lld bytes, its entries take %zu bytes\n", f->Address().c_str(), f->Sent(),
                    bytes);
        // The flood reached the server: many times what the log may keep.
        EXPECT_GT(f->Sent(), static_cast<long long>(4 * kMiB)) << f->Address();
        EXPECT_LT(bytes, 2 * kMiB) << f->Address();
        // What went beyond its budget is counted, in a line a window.
        EXPECT_NE(log.find("Held back "), std::string::npos);
        EXPECT_NE(log.find(" more lines of " + f->Address() + ":"), std::string::npos) << f->Address();
    }
    // All three together, the selling lane and the server's own lines.
    EXPECT_LT(grown, 4 * kMiB);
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

    // With room again, the log goes on and says what it left out.
    ASSERT_EQ(::unlink(ballast.c_str()), 0);
    selling.Sale();
    ASSERT_FALSE(HasFatalFailure());
    lane.Close();
    EXPECT_EQ(run.Stop(30000), 0);
    const std::string log = DailyLogs(work);
    const std::size_t at = log.find(" log entries were not written: the disk is keeping its reserve of free space");
    ASSERT_NE(at, std::string::npos);
    const std::size_t lineStart = log.rfind(']', at) + 1;
    EXPECT_GT(std::atol(log.substr(lineStart, at - lineStart).c_str()), 0L) << log.substr(lineStart, at - lineStart);
    std::printf("[ figures  ] %d sales approved and numbered on a %llu-byte disk with a %llu-byte reserve\n",
                selling.sold, static_cast<unsigned long long>(totalBytes), static_cast<unsigned long long>(reserve));
}

}  // namespace
}  // namespace resilience
