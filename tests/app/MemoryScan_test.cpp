// What the server's memory holds after its sales. The real program, started
// with the core-dump switch (so this test, its parent, may read its memory
// without being root), does keyed and swiped sales in every way a host
// exchange ends, under RC4 and AES session keys, each lane staying logged in
// after its answers as a real lane does. 3 s after a lane's answers, while it
// is still connected, every readable mapping of the live process is searched
// for the card data of the finished sales, the lane password, and the
// exchange key's private numbers; so is the core SIGABRT leaves at that
// moment, and the memory once every lane has gone.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FixedPortsTest.h"
#include "ServerProcess.h"
#include "TestSupport.h"

namespace apptest
{
namespace
{

constexpr char kLanePassword[] = "Qz7#lanePw";

// A text to look for, and whether it may stay in memory that is left out of
// core dumps (the key arena): a key's numbers may, card data may not.
struct Needle {
    std::string what;
    std::string bytes;
    bool allowedInKeyArena;
};

// One stretch of the process's memory.
struct Region {
    std::string name;
    bool leftOutOfDumps;
    std::string bytes;
};

std::string WithLuhnDigit(const std::string& digits)
{
    int sum = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        int d = digits[digits.size() - 1 - i] - '0';
        if (i % 2 == 0) {
            d *= 2;
            if (d > 9)
                d -= 9;
        }
        sum += d;
    }
    return digits + static_cast<char>('0' + (10 - sum % 10) % 10);
}

// Every readable mapping of the process, read through /proc/PID/mem.
std::vector<Region> ReadProcessMemory(pid_t pid)
{
    std::vector<Region> regions;
    const std::string base = "/proc/" + std::to_string(pid);
    std::ifstream smaps(base + "/smaps");
    const int mem = ::open((base + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (mem < 0 || !smaps)
        return regions;
    std::string line;
    struct Pending {
        unsigned long from = 0, to = 0;
        bool readable = false;
        std::string name;
    } cur;
    bool have = false;
    auto finish = [&](bool leftOut) {
        if (!have || !cur.readable || cur.name == "[vvar]" || cur.name == "[vsyscall]")
            return;
        Region r{cur.name, leftOut, std::string(cur.to - cur.from, '\0')};
        std::size_t got = 0;
        while (got < r.bytes.size()) {
            const ssize_t n =
                ::pread(mem, r.bytes.data() + got, r.bytes.size() - got, static_cast<off_t>(cur.from + got));
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        r.bytes.resize(got);
        regions.push_back(std::move(r));
    };
    while (std::getline(smaps, line)) {
        unsigned long from = 0, to = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &from, &to, perms) == 3 && line.find(':') > 8) {
            have = true;
            cur = Pending{from, to, perms[0] == 'r', ""};
            std::istringstream fields(line);
            std::string skip;
            for (int i = 0; i < 5; ++i) fields >> skip;
            std::getline(fields >> std::ws, cur.name);
        } else if (line.rfind("VmFlags:", 0) == 0) {
            finish(line.find(" dd") != std::string::npos);
            have = false;
        }
    }
    ::close(mem);
    return regions;
}

// The private numbers of the exchange key in the working folder: each as
// big-endian bytes and in the little-endian limb order of the library's
// numbers; a piece from the front and one from the back of each form, so a
// copy partly overwritten is still found.
std::vector<Needle> ExchangeKeyNeedles(const std::string& pemPath)
{
    std::vector<Needle> needles;
    const std::string pem = zxtest::ReadAll(pemPath);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (key == nullptr)
        return needles;
    for (const char* name : {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_D}) {
        BIGNUM* n = nullptr;
        if (EVP_PKEY_get_bn_param(key, name, &n) != 1)
            continue;
        const int limbBytes = (BN_num_bytes(n) + 7) / 8 * 8;
        std::string be(static_cast<std::size_t>(limbBytes), '\0');
        BN_bn2binpad(n, reinterpret_cast<unsigned char*>(be.data()), limbBytes);
        BN_clear_free(n);
        std::string le(be.rbegin(), be.rend());
        be.erase(0, be.find_first_not_of('\0'));
        for (const auto& [form, bytes] : {std::pair{"big-endian", be}, std::pair{"limbs", le}}) {
            needles.push_back({std::string(name) + " " + form + " front", bytes.substr(0, 24), true});
            needles.push_back({std::string(name) + " " + form + " back", bytes.substr(bytes.size() - 24), true});
        }
    }
    EVP_PKEY_free(key);
    // The key file's own text: a line of its body.
    std::istringstream lines(pem);
    std::string line;
    for (int i = 0; i < 4 && std::getline(lines, line); ++i) {
    }
    needles.push_back({"exchange key PEM line", line, false});
    return needles;
}

// Every value of the key file: the login key texts and mask, the BDK pieces
// and masks. The server keeps what it makes of them in the key arena only.
std::vector<Needle> KeyFileNeedles(const std::string& path)
{
    std::vector<Needle> needles;
    std::istringstream lines(zxtest::ReadAll(path));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t eq = line.find('=');
        if (line.empty() || line[0] == ';' || line[0] == '[' || eq == std::string::npos)
            continue;
        needles.push_back({"key file " + line.substr(0, eq), line.substr(eq + 1), true});
    }
    return needles;
}

// "what" of each needle found, with where.
std::vector<std::string> Hits(const std::vector<Region>& regions, const std::vector<Needle>& needles)
{
    std::vector<std::string> hits;
    for (const Needle& n : needles) {
        for (const Region& r : regions) {
            if (n.allowedInKeyArena && r.leftOutOfDumps)
                continue;
            for (std::size_t at = r.bytes.find(n.bytes); at != std::string::npos; at = r.bytes.find(n.bytes, at + 1))
                hits.push_back(n.what + " in " + (r.name.empty() ? "[anonymous]" : r.name));
        }
    }
    return hits;
}

// The lane password's hits, taken out of `hits` so that a failure lists them
// on their own. The parameter set the logins are checked against holds the
// password sealed, and nothing else keeps it once a login is judged.
std::vector<std::string> TakePasswordHits(std::vector<std::string>& hits)
{
    const auto copies = std::stable_partition(hits.begin(), hits.end(),
                                              [](const std::string& h) { return h.rfind("lane password", 0) != 0; });
    std::vector<std::string> taken(copies, hits.end());
    hits.erase(copies, hits.end());
    return taken;
}

std::string Joined(const std::vector<std::string>& texts)
{
    std::string all;
    for (const std::string& t : texts) all += t + "\n";
    return all;
}

using Clock = std::chrono::steady_clock;

// How long after a lane's last answer its scan comes.
constexpr std::chrono::seconds kScanDelay{3};

// A lane whose scan is to come, with the count of the sales' needles up to
// its own; the last start's last lane is kept for the core.
struct DueScan {
    pid_t lane;
    std::string out;
    Clock::time_point at;
    std::size_t sales;
    bool keep;
    std::string when;
};

// One way a host exchange ends; a keyed and a swiped sale go through each.
struct HostCase {
    const char* hostMode;    // the fake host's --mode, or null for no host at all
    char envelope;           // the lane's envelope mode
    const char* sessionKey;  // the cipher of the requests' session keys
};

class MemoryScanTest : public zxtest::FixedPortsTest
{
protected:
    // The demo parameters with the lane password turned on.
    void PrepareMerchantFolder()
    {
        zxtest::InstallKeyFile(std::string(ZX_SOURCE_DIR) + "/tests/data/zentrax-keys.ini", PathOf("zentrax-keys.ini"));
        std::string parms = zxproc::DemoParameterReply();
        auto replace = [&parms](const std::string& from, const std::string& to) {
            const std::size_t at = parms.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            parms.replace(at, from.size(), to);
        };
        replace("7=P|YN1|0|0|N", "7=P|YN1|0|0|Y");
        replace("8=P|AN2|0|12|", std::string("8=P|AN2|0|12|") + kLanePassword);
        zxtest::WriteAll(PathOf("demo.txt"), parms);
        ASSERT_EQ(WaitExit(Spawn({kZentrax, "--apply-parameters", "demo.txt"}, Dir(), PathOf("apply.out")), 10000), 0)
            << zxtest::ReadAll(PathOf("apply.out"));
        ASSERT_EQ(mkdir(PathOf("pki").c_str(), 0700), 0);
        ASSERT_EQ(WaitExit(Spawn({kFakeHost, "--make-test-pki", PathOf("pki")}, Dir(), PathOf("pki.out")), 20000), 0);
    }

    pid_t StartServer(rlim_t coreLimit)
    {
        std::vector<std::string> env = {"SSL_CERT_FILE=" + PathOf("pki/ca.pem"), "ZENTRAX_ALLOW_CORE_DUMPS=1"};
        for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
            const char* options = std::getenv(name);
            env.push_back(std::string(name) + "=" +
                          (options != nullptr && *options != '\0' ? options + std::string(":") : "") +
                          "disable_coredump=0");
        }
        const pid_t server = Spawn({kZentrax, "/started_as_service"}, Dir(), PathOf("server.out"), env, "", coreLimit);
        EXPECT_TRUE(WaitListening(9000, 20000)) << zxtest::ReadAll(PathOf("server.out"));
        return server;
    }

    // A lane that has two sales done through a host that ends them the
    // case's way, one keyed with its CVV and AVS data, one swiped with a whole
    // track, and then stays logged in for 15 s, as a real lane stays between
    // sales. Their card data join `needles`; the lane's output file goes to
    // `out`.
    pid_t StartLane(int index, const HostCase& c, std::vector<Needle>& needles, std::string& out)
    {
        StartHost(c.hostMode);
        const std::string tag = std::to_string(index);
        const std::string keyed = WithLuhnDigit("41752" + std::to_string(1000000000 + 7919 * index));
        const std::string swiped = WithLuhnDigit("54663" + std::to_string(2000000000 + 6983 * index));
        const std::string cvv = std::to_string(4170 + 13 * index);
        const std::string zip = std::to_string(81100 + 7 * index);
        const std::string track = swiped + "=3011101" + std::to_string(7730000000 + 19ull * index) + "4";
        const std::string sale = SaleName(index, c);
        needles.push_back({"keyed card number" + sale, keyed, false});
        needles.push_back({"keyed card with expiry" + sale, keyed + "=3112", false});
        needles.push_back({"CVVData" + sale, "CVVData=" + cvv, false});
        needles.push_back({"CVV in the host request" + sale, zip + "9999" + cvv, false});
        needles.push_back({"swiped card number" + sale, swiped, false});
        needles.push_back({"track discretionary data" + sale, track.substr(track.find('=')), false});

        std::vector<std::string> args = {kPosClient,
                                         "--keys",
                                         PathOf("zentrax-keys.ini"),
                                         "--password",
                                         kLanePassword,
                                         "--mode",
                                         std::string(1, c.envelope),
                                         "--session-key",
                                         c.sessionKey,
                                         "--linger",
                                         "15000"};
        const std::string common[] = {"TStream=Transaction", "MerchantID=494901", "ClientID=0000001",
                                      "TranType=Credit",     "TranCode=Sale",     "Purchase=1" + tag + ".00"};
        const std::vector<std::string> keyedSale = {
            "InvoiceNo=3" + tag + "01", "RefNo=3" + tag + "01", "AcctNo=" + keyed,    "ExpDate=1231",
            "CVVData=" + cvv,           "Zip=" + zip,           "Address=12 Oak Lane"};
        const std::vector<std::string> swipedSale = {"InvoiceNo=3" + tag + "02", "RefNo=3" + tag + "02",
                                                     "Track2=" + track};
        // A lane's last sale is the one its session would keep: every other
        // lane ends with the keyed one, CVV and all.
        const bool keyedLast = index % 2 == 0;
        const std::vector<std::string>* order[] = {keyedLast ? &swipedSale : &keyedSale,
                                                   keyedLast ? &keyedSale : &swipedSale};
        for (std::size_t i = 0; i < std::size(order); ++i) {
            if (i > 0)
                args.push_back("/");
            for (const std::string& item : common) args.push_back(item);
            for (const std::string& item : *order[i]) args.push_back(item);
        }
        out = PathOf("pos" + tag + ".out");
        return Spawn(args, Dir(), out);
    }

    static std::string SaleName(int index, const HostCase& c)
    {
        return " (sale " + std::to_string(index) + ", host " + (c.hostMode ? c.hostMode : "down") + ")";
    }

    // The "Queued" notices and the answers the lane has printed so far.
    static void CountAnswers(const std::string& pos, std::size_t& queued, std::size_t& answered)
    {
        queued = answered = 0;
        std::istringstream lines(pos);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("<<< ", 0) != 0 || line.find("CONNECTED") != std::string::npos ||
                line.find("Login Verified") != std::string::npos)
                continue;
            ++(line.find("Queued") != std::string::npos ? queued : answered);
        }
    }

    // Waits until both sales of the lane were answered, each after it was
    // queued for the host; false when they were not.
    bool WaitForAnswers(const std::string& out, const std::string& sale)
    {
        std::size_t queued = 0, answered = 0;
        zxtest::WaitUntil(
            [&] {
                CountAnswers(zxtest::ReadAll(out), queued, answered);
                return answered >= 2;
            },
            90000);
        const std::string pos = zxtest::ReadAll(out);
        EXPECT_EQ(queued, 2u) << sale << "\n" << pos;
        EXPECT_EQ(answered, 2u) << sale << "\n" << pos;
        return queued == 2 && answered == 2;
    }

    // Ends a lane that may still be logged in.
    static void StopLane(pid_t lane)
    {
        if (lane <= 0)
            return;
        kill(lane, SIGTERM);
        WaitExit(lane, 10000);
    }

    // Searches the live server's memory; each hit fails the test, under
    // `when`.
    static void ExpectNoneInMemory(pid_t server, const std::vector<Needle>& all, const std::string& when)
    {
        const std::vector<Region> regions = ReadProcessMemory(server);
        EXPECT_GT(regions.size(), 10u) << "the server's memory could not be read";
        std::vector<std::string> hits = Hits(regions, all);
        const std::vector<std::string> passwordHits = TakePasswordHits(hits);
        EXPECT_EQ(passwordHits.size(), 0u) << when << ":\n" << Joined(passwordHits);
        EXPECT_TRUE(hits.empty()) << when << ":\n" << Joined(hits);
    }

    // The fake host in its mode on the host port, in place of the one before;
    // none at all for a null mode.
    void StartHost(const char* mode)
    {
        StopHost();
        if (mode == nullptr)
            return;
        host_ = Spawn({kFakeHost, "--port", "6661", "--cert", PathOf("pki/host.pem"), "--key", PathOf("pki/host.key"),
                       "--mode", mode},
                      Dir(), PathOf("host.out"));
        EXPECT_TRUE(WaitListening(6661, 10000));
    }

    void StopHost()
    {
        if (host_ > 0) {
            kill(host_, SIGTERM);
            WaitExit(host_, 10000);
        }
        host_ = -1;
    }

    void TearDown() override
    {
        StopHost();
        FixedPortsTest::TearDown();
    }

    pid_t host_ = -1;

    // The core file the server left in its working folder ("" when none).
    std::string FindCore()
    {
        std::string found;
        if (DIR* d = opendir(Dir().c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name).rfind("core", 0) == 0)
                    found = PathOf(e->d_name);
            closedir(d);
        }
        return found;
    }
};

// The server is started twice: the first start makes the exchange key and
// writes it, and is scanned after one lane's sales, with the lane connected
// and once it has gone; the second loads the key and runs a lane through
// every host case.
TEST_F(MemoryScanTest, AfterSalesNoCardDataPasswordOrPrivateKeyNumberInMemoryOrCore)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer build keeps the sanitizer's heap, which does not zero what it gets back";
#endif
    for (const std::string& p : {kZentrax, kFakeHost, kPosClient})
        if (access(p.c_str(), X_OK) != 0)
            GTEST_SKIP() << p << " is not built";
    PrepareMerchantFolder();
    if (HasFatalFailure())
        return;

    const HostCase cases[] = {{"approve", '2', "rc4"},
                              {"decline", 'M', "aes128"},
                              {"garbage", 'Z', "aes256"},
                              {"close", '2', "aes128"},
                              {nullptr, 'M', "rc4"}};
    std::vector<Needle> needles;
    // The longest a lane took from its start to its answers, and a scan.
    Clock::duration longestRun{}, longestScan{};
    for (int start = 0; start < 2; ++start) {
        const bool lastStart = start == 1;
        // The server tests its host connection as it starts.
        StartHost("approve");
        rlimit own{};
        getrlimit(RLIMIT_CORE, &own);
        const pid_t server = StartServer(lastStart ? (geteuid() == 0 ? RLIM_INFINITY : own.rlim_max) : 0);
        if (!Listening(9000)) {
            kill(server, SIGKILL);
            WaitExit(server, 5000);
            return;
        }
        std::vector<Needle> keys;
        for (Needle& n : ExchangeKeyNeedles(PathOf("keys/ZentraxExchange.pem"))) keys.push_back(n);
        for (Needle& n : KeyFileNeedles(PathOf("zentrax-keys.ini"))) keys.push_back(n);
        ASSERT_GT(keys.size(), 6u) << "the exchange key was not read";
        // The needles of the sales of the first `sales` lanes, with the
        // password and the keys.
        const auto allNeedles = [&](std::size_t sales) {
            std::vector<Needle> all(needles.begin(), needles.begin() + static_cast<std::ptrdiff_t>(sales));
            all.push_back({"lane password", kLanePassword, false});
            all.insert(all.end(), keys.begin(), keys.end());
            return all;
        };
        const auto scan = [&](const std::vector<Needle>& all, const std::string& when) {
            const auto began = Clock::now();
            ExpectNoneInMemory(server, all, when);
            longestScan = std::max(longestScan, Clock::now() - began);
        };
        // Each lane stays logged in after its answers; 3 s after them, while
        // it is still connected, the server keeps nothing of its sales, nor of
        // those of the lanes before, which have left. The lanes' waits
        // overlap: the next lane sells while the ones before wait, but only
        // when its answers are expected before the next scan is due and its
        // own scan to come after the scans before it have ended, so that no
        // scan meets a login or a sale in progress or waits for another. The
        // last start's last lane is still there when the core is taken.
        const int count = lastStart ? static_cast<int>(std::size(cases)) : 1;
        std::deque<DueScan> due;
        const auto scanWhenDue = [&] {
            const DueScan d = due.front();
            due.pop_front();
            std::this_thread::sleep_until(d.at);
            ASSERT_EQ(waitpid(d.lane, nullptr, WNOHANG), 0) << "the lane left early:\n" << zxtest::ReadAll(d.out);
            scan(allNeedles(d.sales), d.when);
            if (!d.keep)
                StopLane(d.lane);
        };
        const auto earliestStart = [&] {
            const auto now = Clock::now();
            return due.empty() ? now : std::max(now, due.back().at - kScanDelay + longestScan * 3 / 2);
        };
        pid_t lane = -1;
        for (int i = 0; i < count; ++i) {
            auto from = earliestStart();
            while (!due.empty() && from + longestRun * 2 + std::chrono::milliseconds(300) > due.front().at) {
                scanWhenDue();
                if (HasFatalFailure())
                    return;
                from = earliestStart();
            }
            std::this_thread::sleep_until(from);
            const int index = start * 10 + i;
            const bool keep = lastStart && i + 1 == count;
            std::string out;
            const auto began = Clock::now();
            lane = StartLane(index, cases[i], needles, out);
            const bool answered = WaitForAnswers(out, SaleName(index, cases[i]));
            const auto answeredAt = Clock::now();
            longestRun = std::max(longestRun, answeredAt - began);
            if (answered)
                due.push_back(
                    {lane, out, answeredAt + kScanDelay, needles.size(), keep,
                     "start " + std::to_string(start) + ", lane still connected" + SaleName(index, cases[i])});
            else if (!keep)
                StopLane(lane);
        }
        while (!due.empty()) {
            scanWhenDue();
            if (HasFatalFailure())
                return;
        }
        if (!lastStart) {
            // A lane's session ends with its connection: give the server a
            // moment to finish the last one.
            usleep(1500 * 1000);
            scan(allNeedles(needles.size()), "start " + std::to_string(start) + ", every lane gone");
            kill(server, SIGTERM);
            EXPECT_EQ(WaitExit(server, 60000), 0);
            continue;
        }
        const std::vector<Needle> all = allNeedles(needles.size());
        kill(server, SIGABRT);
        const int status = zxproc::WaitStatus(server, 60000);
        StopLane(lane);
        ASSERT_NE(status, -1);
        ASSERT_TRUE(WIFSIGNALED(status));
        const std::string core = FindCore();
        if (!WCOREDUMP(status) || core.empty())
            GTEST_SKIP() << "no core file in the working folder on this system";
        const std::string bytes = zxtest::ReadAll(core);
        unlink(core.c_str());
        std::vector<std::string> inCore = Hits({Region{"core", false, bytes}}, all);
        const std::vector<std::string> passwordInCore = TakePasswordHits(inCore);
        EXPECT_EQ(passwordInCore.size(), 0u) << Joined(passwordInCore);
        EXPECT_TRUE(inCore.empty()) << Joined(inCore);
    }
}

}  // namespace
}  // namespace apptest
