// loadbench: a load run of the real server against the fake host.
//
//   loadbench [--lanes N] [--seconds S | --sales N] [--host-delay-ms D]
//             [--warmup S] [--zentrax PATH] [--keys FILE] [--keep]
//             [--no-baseline] [--baseline-resume] [--one-address]
//             [--logins-at-once N]
//
// Starts the fake host (in this process) on the built-in host port 6661 and
// the zentrax program as a service in a fresh working folder (the test key
// file, the demo merchant's parameters applied by the program itself, the
// server trusting the fake host's throw-away CA through SSL_CERT_FILE). N
// lanes log in on port 9000, each once (lane k from 127.0.0.(k+1), as lanes
// in a shop come from addresses of their own), and send credit sales in a loop
// until the time or the number of sales is reached; every answer is checked
// (its trace, its lane, its amount, approved). Then the server is stopped
// with SIGTERM and, as a baseline, the same number of threads do what the
// server does for a sale straight against the fake host: the request and
// the completion advice, each over its own TLS connection.
//
// Reports throughput, request-to-answer latency (median, p90, p99, max),
// the same less the host's own time (its set delay), the server's CPU time
// per sale (utime + stime), its peak thread count, resident memory and
// open descriptors, the baseline's throughput and the ratio of the two.
// Exit status: 0 clean run; 1 any error, misdelivered answer or an unclean
// server stop; 2 usage; 3 the run could not be set up (ports taken, no
// program, the server did not start).

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestPki.h"
#include "app/controller/ShellTexts.h"
#include "fakehost/FakeHost.h"
#include "fakehost/HostClient.h"
#include "foundation/CLogFile.h"
#include "foundation/Controls.h"
#include "hostmsg/HostMsgTexts.h"
#include "hostmsg/HostReplyLayout.h"
#include "tools/loadbench/ServerRun.h"
#include "tools/posclient/PosClient.h"
#include "tools/serverprocess/ServerProcess.h"

namespace
{

using loadrun::Listening;
using loadrun::ParseNumber;
using loadrun::ProcessSample;
using loadrun::RemoveTree;
using loadrun::Sample;
using zxproc::WaitExit;

using Clock = std::chrono::steady_clock;

using zxproc::kHostPort;
using zxproc::kServerPort;
// Caps --lanes and --logins-at-once, is the compile-time maximum of the login semaphore, and sizes
// how many host messages are kept (twice this) for the baseline.
constexpr int kMaxLanes = 200;

// The parenthesised values are the defaults set in Options; Usage prints this text on stderr.
const char kUsage[] =
    "usage: loadbench [options]\n"
    "  --lanes N            lanes sending at once, 1-200 (10)\n"
    "  --seconds S          measured time (30)\n"
    "  --sales N            stop after N measured sales instead (all lanes together)\n"
    "  --host-delay-ms D    the fake host's delay before each transaction reply (0)\n"
    "  --warmup S           seconds of sales before the measurement starts (2)\n"
    "  --zentrax PATH       the server program (the build's app/zentrax)\n"
    "  --keys FILE          the test key file (tests/data/zentrax-keys.ini)\n"
    "  --keep               keep the working folder\n"
    "  --no-baseline        skip the straight-to-host baseline\n"
    "  --baseline-resume    the baseline's second exchange resumes the first's TLS session\n"
    "  --one-address        every lane connects from 127.0.0.1 (lanes behind one address)\n"
    "  --logins-at-once N   at most N lanes connecting and logging in at a time (all)\n";

// ParseOptions overwrites only the fields whose switch appears, so every other field keeps the
// default given here.
struct Options {
    int lanes = 10;
    double seconds = 30;
    // When positive, DriveWindow ignores the time limit, and the window closes once this many
    // sales have been counted across all lanes; seconds then has no effect on the window.
    long sales = 0;  // 0: by time
    // Given to the fake host as its delay, added into the lanes' answer wait and the host's read
    // timeout, and subtracted from the latencies in the report; ParseOptions keeps it at or below
    // 600000.
    std::uint32_t hostDelayMs = 0;
    double warmupSeconds = 2;
    std::string zentrax = std::string(ZX_BINARY_DIR) + "/app/zentrax";
    std::string keys = std::string(ZX_SOURCE_DIR) + "/tests/data/zentrax-keys.ini";
    bool keep = false;
    bool baseline = true;
    bool baselineResume = false;
    bool oneAddress = false;
    // With 0, RunServer creates no semaphore, and every lane connects and logs in at once.
    int loginsAtOnce = 0;  // 0: every lane at once
};

// Set only by OnSignal; the lane loops, the baseline loops, DriveWindow and StartService poll it,
// so Ctrl-C still ends in a report, and main then keeps the working folder.
std::atomic<bool> g_interrupted{false};

void OnSignal(int)
{
    // Only the flag is set here; stopping is left to the polling loops.
    g_interrupted = true;
}

// b minus a in fractional milliseconds, negative if b comes first; two default time points give 0,
// which RunServer and RunBaseline turn into a throughput of 0.
double MsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// ---- the server process, seen from outside ----------------------------

// utime + stime of the process in milliseconds; -1 when it is gone.
double CpuMs(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    // An unreadable stat file, as for a process already reaped, yields -1.
    if (!std::getline(in, text))
        return -1;
    // The command name may hold blanks: fields count from its closing ')'.
    std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Skipping ") " makes the first token the state field, which proc(5) numbers 3; hence the
    // counter starts at 3 and the loop stops once field 15 is read.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        // Fields 14 and 15 are user and system time in clock ticks.
        if (i == 14)
            utime = std::stoull(field);
        else if (i == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    // Ticks to milliseconds: at 100 ticks a second, 250 ticks give 2500 ms.
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Samples the server ten times a second and keeps the peaks.
class Sampler
{
public:
    // thread_ is declared after every other member, so pid_, stop_, lock_ and peak_ are built
    // before Run starts on the new thread.
    explicit Sampler(pid_t pid) : pid_(pid), thread_([this] { Run(); }) {}
    // A Sampler left without an explicit Stop still joins its thread here.
    ~Sampler() { Stop(); }
    // A second call finds the thread no longer joinable and returns at once.
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // The copy is taken under the lock, so the caller never sees a peak that Run has only half
    // updated.
    ProcessSample Peak()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return peak_;
    }

private:
    void Run()
    {
        // Peaks only ever rise; each field is the largest seen in any sample, and the samples need
        // not come from the same moment.
        while (!stop_) {
            ProcessSample s = Sample(pid_);
            {
                std::lock_guard<std::mutex> lock(lock_);
                peak_.threads = std::max(peak_.threads, s.threads);
                peak_.rssKb = std::max(peak_.rssKb, s.rssKb);
                peak_.fds = std::max(peak_.fds, s.fds);
            }
            // Stop can wait up to this sleep plus one sample before the join returns.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    pid_t pid_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    ProcessSample peak_;
    std::thread thread_;
};

// ---- the lanes ----------------------------------------------------------

// Which sales count: those answered while the window is open (started in
// the warm-up or in the window), so a window's throughput holds no bias of
// one latency at either end.
struct Window {
    // Sales are timed and counted only while this is true; DriveWindow sets it after the warm-up.
    std::atomic<bool> open{false};
    // Tells the lanes to stop after their current sale; set by DriveWindow at the end, or by the
    // lane whose sale reaches salesLimit.
    std::atomic<bool> over{false};
    // Shared by every lane; lanes check over only before a sale, so sales already in flight when
    // the limit is hit can still be counted while open holds, and the count may pass salesLimit by
    // a few.
    std::atomic<long> counted{0};
    // Each server lane adds one whether its login worked or not, so DriveWindow does not wait on a
    // failed lane; a baseline lane adds one only after its Init succeeds.
    std::atomic<int> lanesReady{0};  // logged in, or failed to
    long salesLimit = 0;
    // Null when logins are unbounded; kMaxLanes is only the semaphore's greatest count, and
    // RunServer sets the actual count from --logins-at-once.
    std::unique_ptr<std::counting_semaphore<kMaxLanes>> logins;  // when bounded
    // Set by DriveWindow; left at their defaults when it never runs.
    Clock::time_point start, end;
};

struct LaneResult {
    // Only sales answered correctly while the window was open.
    std::vector<double> latenciesMs;  // counted sales only
    // Includes warm-up sales, wrong answers and misdelivered ones.
    long sales = 0;                   // every sale answered, counted or not
    long errors = 0;
    long misdelivered = 0;
    // Measured after the semaphore is acquired, so the time spent waiting for a login slot is left
    // out.
    double loginMs = 0;
    bool loggedIn = false;
    std::string firstError;
};

// Adds one to the chosen counter and keeps only the lane's first text, so the report names the
// lane's earliest problem.
void Note(LaneResult& r, long& counter, const std::string& text)
{
    ++counter;
    if (r.firstError.empty())
        r.firstError = text;
}

std::string Amount(int lane, long sale)
{
    // The amount changes from sale to sale and from lane to lane, so a misrouted answer is likely
    // to show the wrong amount: lane 1, sale 1 gives 100 + 112648 % 99900 = 12848 cents, "128.48";
    // every result lies between 1.00 and 999.99.
    long cents = 100 + (sale * 7919 + lane * 104729) % 99900;
    char text[32];
    std::snprintf(text, sizeof text, "%ld.%02ld", cents / 100, cents % 100);
    return text;
}

std::string Trace(int lane, long sale)
{
    char text[32];
    // Lane 7, sale 42 gives "L007-00000042"; one trace per lane and sale lets an answer be matched
    // to exactly one request.
    std::snprintf(text, sizeof text, "L%03d-%08ld", lane, sale);
    return text;
}

// One connection and one login per lane, then one sale at a time: send, wait for the final answer,
// check it; any failure to send or receive ends the lane.
void RunLane(int lane, const Options& opt, Window& window, LaneResult& r)
{
    posclient::CPosClient client;
    if (!opt.oneAddress)
        client.SetSourceAddress("127.0.0." + std::to_string(lane + 1));
    posclient::CLoginOptions login;
    login.keyFile = opt.keys;
    std::string err;
    posclient::CAnswer verdict;
    // A greeting held back by a full listen backlog may come late: a slow
    // login is reported, and an error only past this.
    constexpr int kLoginWaitMs = 60000;
    // The semaphore bounds only connecting and logging in; the slot is released before the sales
    // start.
    if (window.logins)
        window.logins->acquire();
    const auto loginStart = Clock::now();
    const bool answered =
        client.Connect("127.0.0.1", kServerPort, &err) && client.Login(login, &verdict, &err, kLoginWaitMs);
    if (window.logins)
        window.logins->release();
    r.loginMs = MsBetween(loginStart, Clock::now());
    // Counted before the outcome is checked, so a failed login still lets DriveWindow go on.
    ++window.lanesReady;
    if (!answered) {
        Note(r, r.errors, "lane " + std::to_string(lane) + " login: " + err);
        return;
    }
    // Any code other than 2000 counts as a refused login, and the lane sends nothing.
    if (verdict.Code() != 2000) {
        Note(r, r.errors, "lane " + std::to_string(lane) + " login refused: " + verdict.text);
        return;
    }
    r.loggedIn = true;
    char clientId[16];
    // The lane number as seven digits: lane 12 gives "0000012".
    std::snprintf(clientId, sizeof clientId, "%07d", lane);
    // Twice the host delay plus 60 s: a delay of 500 ms gives 61000 ms; at the 600000 ms ceiling
    // the product still fits an int.
    const int answerWaitMs = static_cast<int>(2 * opt.hostDelayMs) + 60000;
    for (long sale = 1; !window.over && !g_interrupted; ++sale) {
        const std::string trace = Trace(lane, sale);
        const std::string amount = Amount(lane, sale);
        // Wraps after a million sales: sale 1000000 gives invoice "1".
        const std::string invoice = std::to_string(sale % 1000000 + 1);
        const std::vector<std::string> items = {
            "TStream=Transaction", "MerchantID=494901",       std::string("ClientID=") + clientId,
            "TranType=Credit",     "TranCode=Sale",           "InvoiceNo=" + invoice,
            "RefNo=" + invoice,    "AcctNo=4111111111111111", "ExpDate=1229",
            "Purchase=" + amount,  "Memo=loadbench"};
        const auto sent = Clock::now();
        if (!client.SendRequest(items, trace, &err)) {
            Note(r, r.errors, trace + " send: " + err);
            return;
        }
        posclient::CAnswer answer;
        std::vector<posclient::CAnswer> notices;
        if (!client.ReadFinalAnswer(&answer, answerWaitMs, &err, &notices)) {
            Note(r, r.errors, trace + " no answer: " + err);
            return;
        }
        const auto answered = Clock::now();
        client.KeepNewestKeys(1);
        ++r.sales;
        bool ok = true;
        // A notice bearing another trace counts as misdelivered, even when the final answer itself
        // is right.
        for (const auto& n : notices) {
            if (n.trace != trace) {
                Note(r, r.misdelivered, trace + ": a notice for " + n.trace);
                ok = false;
            }
        }
        if (answer.trace != trace) {
            // Another lane's answer, or another sale's of this lane.
            Note(r, r.misdelivered, trace + ": the answer for " + answer.trace);
            ok = false;
        } else if (!answer.decrypted || answer.status != "Approved" || answer.Element("Purchase") != amount ||
                   answer.Element("TranCode") != "Sale" || answer.Element("InvoiceNo") != invoice) {
            Note(r, r.errors,
                 trace + ": " + answer.status + " " + answer.text + " amount " + answer.Element("Purchase") +
                     " (sent " + amount + ")");
            ok = false;
        }
        // Wrong answers are never timed, but they still count in r.sales.
        if (ok && window.open) {
            r.latenciesMs.push_back(MsBetween(sent, answered));
            if (window.salesLimit > 0 && ++window.counted >= window.salesLimit)
                window.over = true;
        }
    }
    client.Close();
}

// ---- the baseline -------------------------------------------------------

struct BaselineResult {
    std::vector<double> latenciesMs;
    long errors = 0;
    long resumed = 0;
    std::string firstError;
};

// The host's response code says approved; read where the server reads it.
bool ReplyApproved(const std::string& reply)
{
    // The response code is compared at its fixed position and width; a reply too short to hold the
    // field counts as not approved.
    constexpr HeadField code = AuthReplyLayout::ResponseCode;
    return reply.size() >= code.position + code.width && reply.compare(code.position, code.width, kReplyApproved) == 0;
}

void RunBaselineLane(const Options& opt, const std::string& caPem, const std::string& request,
                     const std::string& advice, Window& window, BaselineResult& r)
{
    fakehost::HostClient client;
    std::string err;
    // A failed Init ends the lane before it counts as ready; DriveWindow then relies on allGone to
    // stop waiting.
    if (!client.Init(caPem, opt.baselineResume, &err)) {
        ++r.errors;
        r.firstError = err;
        return;
    }
    // Each of the two exchanges may wait the host delay plus 60 s.
    const std::uint32_t waitMs = opt.hostDelayMs + 60000;
    ++window.lanesReady;
    while (!window.over && !g_interrupted) {
        const auto sent = Clock::now();
        std::string reply, adviceReply;
        // The request and then the advice, timed together as one sale, matching the two messages
        // the server sends for one sale; a transport failure ends the lane.
        if (!client.Exchange(kHostPort, request, &reply, waitMs, &err) ||
            !client.Exchange(kHostPort, advice, &adviceReply, waitMs, &err)) {
            ++r.errors;
            if (r.firstError.empty())
                r.firstError = err;
            return;
        }
        // A refusal is an error, but unlike a transport failure the lane goes on sending.
        if (!ReplyApproved(reply) || !ReplyApproved(adviceReply)) {
            ++r.errors;
            if (r.firstError.empty())
                r.firstError = "baseline: not approved";
            continue;
        }
        if (window.open) {
            r.latenciesMs.push_back(MsBetween(sent, Clock::now()));
            if (window.salesLimit > 0 && ++window.counted >= window.salesLimit)
                window.over = true;
        }
    }
    // Read once the lane ends; the report prints it only with --baseline-resume.
    r.resumed = static_cast<long>(client.Resumed());
}

// Waits until every lane is ready, runs the warm-up, opens the window,
// waits for its end, closes it.
void DriveWindow(const Options& opt, Window& window, const std::function<bool()>& allGone)
{
    // allGone stops the wait when every lane has already quit, as when all logins fail, so the run
    // cannot hang.
    while (window.lanesReady < opt.lanes && !g_interrupted && !allGone())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Fractional seconds are turned into clock ticks; --warmup 0 skips the warm-up.
    const auto warmupEnd =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt.warmupSeconds));
    while (Clock::now() < warmupEnd && !g_interrupted && !allGone())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    window.start = Clock::now();
    window.open = true;
    const auto end =
        window.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt.seconds));
    // With a sales limit, the time end is ignored and the loop waits for a lane to set over, for
    // an interrupt, or for every lane to quit.
    while (!window.over && !g_interrupted && !allGone() && (opt.sales > 0 || Clock::now() < end))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    window.end = Clock::now();
    // open is cleared before over is set, so a lane answered after the end is not counted;
    // RunServer's watch thread waits for over to take its closing readings.
    window.open = false;
    window.over = true;
}

struct Stats {
    long count = 0;
    double p50 = 0, p90 = 0, p99 = 0, max = 0;
};

// Taken by value, so sorting leaves the caller's vector as it was; an empty input gives all zeros.
Stats Summarise(std::vector<double> v)
{
    Stats s;
    s.count = static_cast<long>(v.size());
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    auto at = [&](double p) {
        // Nearest rank.
        std::size_t rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size())));
        return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
    };
    s.p50 = at(0.50);
    s.p90 = at(0.90);
    s.p99 = at(0.99);
    s.max = v.back();
    return s;
}

// ---- the options ---------------------------------------------------------

// The command line into `opt`; false on a usage error.
bool ParseOptions(int argc, char** argv, Options& opt)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        double v = 0;
        // Consumes the next argument even when it is no number; a failed parse makes every later
        // branch fail too, ending in the usage error.
        auto number = [&]() { return i + 1 < argc && ParseNumber(argv[++i], v); };
        // A whole number from 1 to kMaxLanes; "2.5" and "0" are refused.
        if (a == "--lanes" && number() && v >= 1 && v <= kMaxLanes && v == std::floor(v))
            opt.lanes = static_cast<int>(v);
        else if (a == "--seconds" && number() && v > 0)
            opt.seconds = v;
        else if (a == "--sales" && number() && v >= 1)
            opt.sales = static_cast<long>(v);
        else if (a == "--host-delay-ms" && number() && v <= 600000)
            opt.hostDelayMs = static_cast<std::uint32_t>(v);
        else if (a == "--warmup" && number())
            opt.warmupSeconds = v;
        else if (a == "--zentrax" && i + 1 < argc)
            opt.zentrax = argv[++i];
        else if (a == "--keys" && i + 1 < argc)
            opt.keys = argv[++i];
        else if (a == "--keep")
            opt.keep = true;
        else if (a == "--no-baseline")
            opt.baseline = false;
        else if (a == "--baseline-resume")
            opt.baselineResume = true;
        else if (a == "--one-address")
            opt.oneAddress = true;
        else if (a == "--logins-at-once" && number() && v >= 1 && v <= kMaxLanes && v == std::floor(v))
            opt.loginsAtOnce = static_cast<int>(v);
        else
            return false;
    }
    return true;
}

int Usage()
{
    std::fputs(kUsage, stderr);
    // 2 is the usage exit status.
    return 2;
}

int Setup(const char* text)
{
    std::fprintf(stderr, "loadbench: %s\n", text);
    // 3 is the status for a run that could not be set up.
    return 3;
}

// ---- the server run -----------------------------------------------------

// What the server run measured, its lanes summed.
struct ServerRunResult {
    // idle is taken before any lane connects, peak comes from the Sampler over the whole run, and
    // atEnd is taken after the lanes have stopped but before SIGTERM.
    ProcessSample idle, peak, atEnd;
    // A negative WaitExit result leads RunServer to send SIGKILL.
    int serverExit = 0;
    LaneResult all;
    double loginMax = 0;
    int loggedIn = 0;
    double windowS = 0;
    Stats lat;
    double throughput = 0;
    double cpuPerSale = 0;
    // The host's message count when the window opens and when it closes; the report prints the
    // difference.
    long receivedStart = 0, receivedEnd = 0;
};

void PrintStart(const Options& opt, pid_t server, const std::string& dir)
{
    char span[64];
    if (opt.sales > 0)
        std::snprintf(span, sizeof span, "%ld sales", opt.sales);
    else
        std::snprintf(span, sizeof span, "%g s", opt.seconds);
    std::printf("loadbench: %d lane(s), %s, host delay %u ms, warm-up %g s; server pid %d in %s\n", opt.lanes, span,
                opt.hostDelayMs, opt.warmupSeconds, static_cast<int>(server), dir.c_str());
    // Flushed so that the start line appears before the run even when stdout is a pipe.
    std::fflush(stdout);
}

// firstError comes from the first lane in lane order that had one, which need not be the earliest
// in time.
void SumLanes(const std::vector<LaneResult>& lanes, ServerRunResult& run)
{
    LaneResult& all = run.all;
    for (const LaneResult& r : lanes) {
        run.loggedIn += r.loggedIn ? 1 : 0;
        all.latenciesMs.insert(all.latenciesMs.end(), r.latenciesMs.begin(), r.latenciesMs.end());
        all.sales += r.sales;
        all.errors += r.errors;
        all.misdelivered += r.misdelivered;
        run.loginMax = std::max(run.loginMax, r.loginMs);
        if (all.firstError.empty())
            all.firstError = r.firstError;
    }
}

// The lanes against the started server, then its stop with SIGTERM.
ServerRunResult RunServer(const Options& opt, fakehost::FakeHost& host, pid_t server, const std::string& dir)
{
    ServerRunResult run;
    // The idle sample is taken 200 ms after the start, before any lane connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run.idle = Sample(server);
    Sampler sampler(server);
    PrintStart(opt, server, dir);

    Window window;
    window.salesLimit = opt.sales;
    if (opt.loginsAtOnce > 0)
        window.logins = std::make_unique<std::counting_semaphore<kMaxLanes>>(opt.loginsAtOnce);
    std::vector<LaneResult> lanes(static_cast<std::size_t>(opt.lanes));
    std::atomic<int> lanesGone{0};
    std::vector<std::thread> threads;
    // Lanes are numbered from 1 and stored at lane - 1.
    for (int lane = 1; lane <= opt.lanes; ++lane) {
        threads.emplace_back([&, lane] {
            RunLane(lane, opt, window, lanes[static_cast<std::size_t>(lane - 1)]);
            // Lets DriveWindow stop waiting once every lane has quit.
            ++lanesGone;
        });
    }
    double cpuStart = 0, cpuEnd = 0;
    {
        // Takes the CPU time and host count within about a millisecond of the window's opening and
        // closing; DriveWindow always ends by setting over, so this thread always ends.
        std::thread watch([&] {
            while (!window.open && !window.over) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cpuStart = CpuMs(server);
            run.receivedStart = static_cast<long>(host.ReceivedCount());
            while (!window.over) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            cpuEnd = CpuMs(server);
            run.receivedEnd = static_cast<long>(host.ReceivedCount());
        });
        DriveWindow(opt, window, [&] { return lanesGone == opt.lanes; });
        watch.join();
    }
    // Lanes stop after their current sale, so the join waits at most for one answer per lane.
    for (auto& t : threads) t.join();
    run.atEnd = Sample(server);
    sampler.Stop();
    run.peak = sampler.Peak();

    // The server gets 60 s to exit on SIGTERM, then SIGKILL.
    kill(server, SIGTERM);
    run.serverExit = WaitExit(server, 60000);
    if (run.serverExit < 0) {
        kill(server, SIGKILL);
        WaitExit(server, 10000);
    }

    SumLanes(lanes, run);
    run.windowS = MsBetween(window.start, window.end) / 1000.0;
    run.lat = Summarise(run.all.latenciesMs);
    // 3000 counted sales in a 30.0 s window give 100 sales a second.
    run.throughput = run.windowS > 0 ? static_cast<double>(run.lat.count) / run.windowS : 0;
    // A CPU delta of 1500 ms over 3000 counted sales gives 0.50 ms per sale.
    run.cpuPerSale = run.lat.count > 0 ? (cpuEnd - cpuStart) / static_cast<double>(run.lat.count) : 0;
    return run;
}

// ---- the baseline -------------------------------------------------------

struct BaselineRun {
    Stats base;
    double throughput = 0;
    BaselineResult all;
};

// The same lanes do what the server does per sale, straight to the host:
// the request and the completion advice the host received from the server.
BaselineRun RunBaseline(const Options& opt, fakehost::FakeHost& host, const std::string& caPem)
{
    std::string request, advice;
    // Takes the first completion advice and the first authorisation request among the messages the
    // host kept from the server run.
    for (const auto& m : host.Received()) {
        if (m.completion && advice.empty())
            advice = m.body;
        if (!m.completion && request.empty() &&
            fakehost::ClassifyRequest(m.body) == fakehost::RequestKind::Authorisation)
            request = m.body;
    }
    BaselineRun run;
    BaselineResult& baseAll = run.all;
    // Skipped with --no-baseline, or after an interrupt.
    if (opt.baseline && !g_interrupted) {
        if (request.empty() || advice.empty()) {
            ++baseAll.errors;
            baseAll.firstError = "baseline: no request and completion advice were recorded";
        } else {
            Window bw;
            bw.salesLimit = opt.sales;
            std::vector<BaselineResult> results(static_cast<std::size_t>(opt.lanes));
            std::atomic<int> gone{0};
            std::vector<std::thread> bt;
            // The same number of threads, warm-up, window length and sales limit as the server
            // run, so the two throughputs compare directly.
            for (int lane = 0; lane < opt.lanes; ++lane) {
                bt.emplace_back([&, lane] {
                    RunBaselineLane(opt, caPem, request, advice, bw, results[static_cast<std::size_t>(lane)]);
                    ++gone;
                });
            }
            DriveWindow(opt, bw, [&] { return gone == opt.lanes; });
            for (auto& t : bt) t.join();
            for (const BaselineResult& r : results) {
                baseAll.latenciesMs.insert(baseAll.latenciesMs.end(), r.latenciesMs.begin(), r.latenciesMs.end());
                baseAll.errors += r.errors;
                baseAll.resumed += r.resumed;
                if (baseAll.firstError.empty())
                    baseAll.firstError = r.firstError;
            }
            run.base = Summarise(baseAll.latenciesMs);
            const double bs = MsBetween(bw.start, bw.end) / 1000.0;
            run.throughput = bs > 0 ? static_cast<double>(run.base.count) / bs : 0;
        }
    }
    return run;
}

// ---- the report ---------------------------------------------------------

void Report(const Options& opt, const ServerRunResult& run, const BaselineRun& baseline)
{
    const Stats& lat = run.lat;
    const LaneResult& all = run.all;
    const Stats& base = baseline.base;
    const BaselineResult& baseAll = baseline.all;
    const double throughput = run.throughput;
    const double baseThroughput = baseline.throughput;
    const double windowS = run.windowS;
    const double delay = opt.hostDelayMs;
    // 0 when the baseline was skipped or counted nothing.
    const double ratio = baseThroughput > 0 ? throughput / baseThroughput : 0;

    std::printf("\n");
    std::printf("                          %10s %10s %10s %10s\n", "median", "p90", "p99", "max");
    std::printf("request to answer (ms)    %10.1f %10.1f %10.1f %10.1f\n", lat.p50, lat.p90, lat.p99, lat.max);
    // The set delay is subtracted from each figure as is.
    std::printf("  less host delay (ms)    %10.1f %10.1f %10.1f %10.1f\n", lat.p50 - delay, lat.p90 - delay,
                lat.p99 - delay, lat.max - delay);
    if (opt.baseline)
        std::printf("baseline, 2 TLS exch. (ms)%10.1f %10.1f %10.1f %10.1f\n", base.p50, base.p90, base.p99, base.max);
    std::printf("\n");
    std::printf("sales measured            %10ld in %.1f s (%ld answered in all, %ld host messages in the window)\n",
                lat.count, windowS, all.sales, run.receivedEnd - run.receivedStart);
    std::printf("throughput (sales/s)      %10.1f\n", throughput);
    if (opt.baseline)
        std::printf("baseline (sales/s)        %10.1f   ratio %.2f\n", baseThroughput, ratio);
    if (opt.baselineResume)
        std::printf("baseline TLS resumptions  %10ld\n", baseAll.resumed);
    std::printf("server CPU per sale (ms)  %10.2f\n", run.cpuPerSale);
    std::printf("server threads            %10ld idle, %ld peak, %ld at the end\n", run.idle.threads, run.peak.threads,
                run.atEnd.threads);
    std::printf("server RSS (MB)           %10.1f idle, %.1f peak, %.1f at the end\n", run.idle.rssKb / 1024.0,
                run.peak.rssKb / 1024.0, run.atEnd.rssKb / 1024.0);
    std::printf("server descriptors        %10ld idle, %ld peak, %ld at the end\n", run.idle.fds, run.peak.fds,
                run.atEnd.fds);
    std::printf("lanes logged in           %10d of %d, slowest login %.1f ms\n", run.loggedIn, opt.lanes, run.loginMax);
    std::printf("errors                    %10ld\n", all.errors + baseAll.errors);
    std::printf("misdelivered answers      %10ld\n", all.misdelivered);
    std::printf("server exit on SIGTERM    %10d\n", run.serverExit);
    if (!all.firstError.empty())
        std::printf("first problem: %s\n", all.firstError.c_str());
    if (!baseAll.firstError.empty())
        std::printf("first baseline problem: %s\n", baseAll.firstError.c_str());
    // One key=value line for scripts; the baseline's fields are 0 when it was skipped.
    std::printf(
        "RESULT lanes=%d delay_ms=%u seconds=%.1f sales=%ld tput=%.1f p50=%.1f p90=%.1f p99=%.1f max=%.1f "
        "over_p50=%.1f over_p99=%.1f cpu_ms_per_sale=%.3f threads_peak=%ld rss_kb_peak=%ld fds_peak=%ld "
        "base_tput=%.1f base_p50=%.1f ratio=%.3f logged_in=%d errors=%ld misdelivered=%ld server_exit=%d\n",
        opt.lanes, opt.hostDelayMs, windowS, lat.count, throughput, lat.p50, lat.p90, lat.p99, lat.max, lat.p50 - delay,
        lat.p99 - delay, run.cpuPerSale, run.peak.threads, run.peak.rssKb, run.peak.fds, baseThroughput, base.p50,
        ratio, run.loggedIn, all.errors + baseAll.errors, all.misdelivered, run.serverExit);
}

}  // namespace

int main(int argc, char** argv)
{
    Options opt;
    if (!ParseOptions(argc, argv, opt))
        return Usage();
    // With SIGPIPE ignored, a write to a closed connection returns an error instead of ending the
    // program.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    if (access(opt.zentrax.c_str(), X_OK) != 0)
        return Setup(("no server program at " + opt.zentrax + " (--zentrax)").c_str());
    // Both ports are checked before anything is started or written.
    if (Listening(kServerPort) || Listening(kHostPort))
        return Setup("port 9000 or 6661 is taken: another server or host runs on this machine");

    loadrun::ServerFolder folder;
    const std::string prepared =
        loadrun::PrepareFolder("loadbench", opt.zentrax, opt.keys, "Zentrax Load Bench CA", folder);
    if (!prepared.empty())
        return Setup(prepared.c_str());
    const std::string& dir = folder.dir;
    const zxtest::PemPair& ca = folder.ca;
    std::string err;

    fakehost::FakeHost host;
    fakehost::FakeHostOptions hostOptions;
    hostOptions.port = kHostPort;
    hostOptions.certChainPem = folder.hostCert.certPem;
    hostOptions.keyPem = folder.hostCert.keyPem;
    hostOptions.delayMs = opt.hostDelayMs;
    // The host waits the set delay plus 30 s for a message.
    hostOptions.readTimeoutMs = opt.hostDelayMs + 30000;
    // A few of each kind for the baseline; the rest only counted.
    hostOptions.keepReceived = 2 * kMaxLanes;
    if (!host.Start(hostOptions, &err))
        return Setup(("fake host: " + err).c_str());

    // The fake host is already listening when the server starts.
    const pid_t server = loadrun::StartService(opt.zentrax, dir, g_interrupted, &err);
    if (server < 0)
        return Setup(err.c_str());

    const ServerRunResult run = RunServer(opt, host, server, dir);
    // Runs after the server has been stopped, replaying the messages the host recorded during the
    // server run.
    const BaselineRun baseline = RunBaseline(opt, host, ca.certPem);
    host.Stop();
    Report(opt, run, baseline);

    // Clean also needs at least one counted sale.
    const bool clean = !g_interrupted && run.all.errors == 0 && baseline.all.errors == 0 && run.all.misdelivered == 0 &&
                       run.serverExit == 0 && run.lat.count > 0;
    // The folder is removed only for a clean run without --keep; otherwise its path is printed.
    if (clean && !opt.keep)
        RemoveTree(dir);
    else
        std::printf("working folder kept: %s\n", dir.c_str());
    return clean ? 0 : 1;
}
