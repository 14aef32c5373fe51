// soak: a long run of the real server against the fake host with faults
// mixed in, by hand (not in CI).
//
//   soak [--lanes N] [--minutes M] [--bad-lanes K] [--sample-seconds S]
//        [--fault-every S] [--fault-seconds S] [--seed N]
//        [--zentrax PATH] [--keys FILE] [--keep]
//
// Starts the fake host (in this process) on the built-in host port 6661 and
// the zentrax program as a service in a fresh working folder, as loadbench
// does. N lanes log in on port 9000 (lane k from 127.0.0.(k+1)) and sell
// in a loop for the given time; K hostile clients (from 127.0.1.x) attack
// the POS port meanwhile: random bytes, huge and unterminated messages,
// drips, wrong logins, bad key blocks and blobs, resets. Every fault period
// the fake host misbehaves for a while, in turn: silence, closing early, a
// reply cut short, an over-long reply, a slow reply.
//
// Every final answer is checked against its request: its trace (a lane's
// own current trace; an earlier one of its own is a duplicate, another
// lane's a misdelivery), and for an approval its amount and invoice. A
// request without a final answer within the answer wait is lost; the lane
// then connects and logs in again. The server's threads, descriptors and
// resident memory are sampled every sample period.
//
// With 200 lanes the server's maximum of logged-in lanes is full, so the
// hostile clients' logins are refused and only their attacks before a login
// reach the server; with fewer lanes they log in and attack after it too.
//
// Reports transactions run, answers by kind, lost, duplicated and
// misdelivered answers (0 expected), host faults injected, hostile
// connections, and the min/max of the samples.
// Exit status: 0 clean run; 1 a lost, duplicated or misdelivered answer, a
// lane that could not log in, or an unclean server stop; 2 usage; 3 the run
// could not be set up.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fakehost/FakeHost.h"
#include "tools/loadbench/HostileLane.h"
#include "tools/loadbench/ServerRun.h"
#include "tools/posclient/PosClient.h"

namespace
{

using Clock = std::chrono::steady_clock;

using zxproc::kHostPort;
using zxproc::kServerPort;
constexpr int kMaxLanes = 250;
constexpr int kMaxBadLanes = 250;
// Longer than the server's reply wait and what follows a reply that never
// came: every request has its final answer within this.
constexpr int kAnswerWaitMs = 120000;

const char kUsage[] =
    "usage: soak [options]\n"
    "  --lanes N            lanes selling at once, 1-250 (200)\n"
    "  --minutes M          length of the run (60)\n"
    "  --bad-lanes K        hostile clients at once, 0-250 (20)\n"
    "  --sample-seconds S   between samples of the server process (60)\n"
    "  --fault-every S      a host fault starts every S seconds, 0 for none (60)\n"
    "  --fault-seconds S    how long each host fault lasts (10)\n"
    "  --seed N             the hostile clients' seed (a fresh one)\n"
    "  --zentrax PATH       the server program (the build's app/zentrax)\n"
    "  --keys FILE          the test key file (tests/data/zentrax-keys.ini)\n"
    "  --keep               keep the working folder\n";

struct Options {
    int lanes = 200;
    double minutes = 60;
    int badLanes = 20;
    double sampleSeconds = 60;
    double faultEvery = 60;
    double faultSeconds = 10;
    unsigned seed = std::random_device{}();
    std::string zentrax = std::string(ZX_BINARY_DIR) + "/app/zentrax";
    std::string keys = std::string(ZX_SOURCE_DIR) + "/tests/data/zentrax-keys.ini";
    bool keep = false;
};

std::atomic<bool> g_interrupted{false};

void OnSignal(int)
{
    g_interrupted = true;
}

Clock::duration Seconds(double s)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Waits until the time or an interruption; false when interrupted.
bool SleepUntil(Clock::time_point until, const std::atomic<bool>& over)
{
    while (Clock::now() < until) {
        if (g_interrupted || over)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// ---- the lanes ------------------------------------------------------------

struct LaneTally {
    long requests = 0;
    long approved = 0;
    long otherAnswers = 0;  // declines and errors: what a host fault leaves
    long lost = 0;
    long duplicated = 0;
    long misdelivered = 0;
    long wrong = 0;  // its own trace but not what was asked
    long logins = 0;
    long loginFailures = 0;
    std::string firstProblem;

    void Note(long& counter, const std::string& text)
    {
        ++counter;
        if (firstProblem.empty())
            firstProblem = text;
    }
};

std::string Trace(int lane, long sale)
{
    char text[40];
    std::snprintf(text, sizeof text, "%sL%03d-%08ld", hostile::kGoodTrace.c_str(), lane, sale);
    return text;
}

// The lane and sale a good trace names; false for any other text.
bool ReadTrace(const std::string& trace, int& lane, long& sale)
{
    return std::sscanf(trace.c_str(), "GOOD-L%d-%ld", &lane, &sale) == 2 &&
           trace.compare(0, hostile::kGoodTrace.size(), hostile::kGoodTrace) == 0;
}

// Judges an answer that came for `trace`: true when it is that request's.
bool Judge(int lane, long sale, const std::string& trace, const posclient::CAnswer& answer, LaneTally& t)
{
    int answerLane = 0;
    long answerSale = 0;
    if (answer.trace == trace)
        return true;
    if (ReadTrace(answer.trace, answerLane, answerSale) && answerLane == lane && answerSale < sale)
        t.Note(t.duplicated, trace + ": a second answer for " + answer.trace);
    else
        t.Note(t.misdelivered, trace + ": the answer for '" + answer.trace + "'");
    return false;
}

bool LogIn(posclient::CPosClient& client, int lane, const Options& opt, LaneTally& t)
{
    // The maximum of lanes may be full for a moment while a hostile client
    // holds a place: a few tries.
    for (int attempt = 0; attempt < 10 && !g_interrupted; ++attempt) {
        client.Close();
        posclient::CLoginOptions login;
        login.keyFile = opt.keys;
        posclient::CAnswer verdict;
        std::string err;
        ++t.logins;
        if (client.Connect("127.0.0.1", kServerPort, &err) && client.Login(login, &verdict, &err, 60000) &&
            verdict.Code() == 2000)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500 + 100 * (lane % 10)));
    }
    t.Note(t.loginFailures, "lane " + std::to_string(lane) + " could not log in");
    return false;
}

void RunLane(int lane, const Options& opt, const std::atomic<bool>& over, std::atomic<int>& ready, LaneTally& t)
{
    posclient::CPosClient client;
    client.SetSourceAddress("127.0.0." + std::to_string(lane + 1));
    const bool in = LogIn(client, lane, opt, t);
    ++ready;
    if (!in)
        return;
    char clientId[16];
    std::snprintf(clientId, sizeof clientId, "%07d", lane);
    for (long sale = 1; !over && !g_interrupted; ++sale) {
        const std::string trace = Trace(lane, sale);
        const long cents = 100 + (sale * 7919 + lane * 104729) % 99900;
        char amount[32];
        std::snprintf(amount, sizeof amount, "%ld.%02ld", cents / 100, cents % 100);
        const std::string invoice = std::to_string(sale % 1000000 + 1);
        const std::vector<std::string> items = {"TStream=Transaction",
                                                "MerchantID=494901",
                                                std::string("ClientID=") + clientId,
                                                "TranType=Credit",
                                                "TranCode=Sale",
                                                "InvoiceNo=" + invoice,
                                                "RefNo=" + invoice,
                                                "AcctNo=4111111111111111",
                                                "ExpDate=1229",
                                                std::string("Purchase=") + amount,
                                                "Memo=soak"};
        std::string err;
        ++t.requests;
        posclient::CAnswer answer;
        std::vector<posclient::CAnswer> notices;
        bool answered = client.SendRequest(items, trace, &err);
        // Answers for earlier requests are judged and skipped: the final
        // answer of this one is still owed.
        while (answered) {
            notices.clear();
            answered = client.ReadFinalAnswer(&answer, kAnswerWaitMs, &err, &notices);
            if (!answered)
                break;
            for (const auto& n : notices) Judge(lane, sale, trace, n, t);
            if (Judge(lane, sale, trace, answer, t))
                break;
        }
        client.KeepNewestKeys(1);
        if (!answered) {
            t.Note(t.lost, trace + ": no answer (" + err + ")");
            if (!LogIn(client, lane, opt, t))
                return;
            continue;
        }
        if (answer.status == "Approved") {
            if (answer.Element("Purchase") != amount || answer.Element("InvoiceNo") != invoice ||
                answer.Element("TranCode") != "Sale")
                t.Note(t.wrong, trace + ": approved " + answer.Element("Purchase") + " (sent " + amount + ")");
            else
                ++t.approved;
        } else {
            ++t.otherAnswers;
        }
    }
    client.Close();
}

// ---- the host faults --------------------------------------------------------

struct HostFault {
    const char* name;
    fakehost::Behaviour behaviour;
    std::uint32_t delayMs;
};

const HostFault kHostFaults[] = {
    {"silent", fakehost::Behaviour::Silent, 0},        {"close early", fakehost::Behaviour::CloseEarly, 0},
    {"cut short", fakehost::Behaviour::CutShort, 0},   {"over-long", fakehost::Behaviour::Overlong, 0},
    {"slow (5 s)", fakehost::Behaviour::Answer, 5000},
};

// Every period a fault, each in turn, for its time; then the host answers
// again. Returns how many were injected.
long RunHostFaults(fakehost::FakeHost& host, const Options& opt, Clock::time_point end, const std::atomic<bool>& over)
{
    long injected = 0;
    if (opt.faultEvery <= 0)
        return 0;
    for (Clock::time_point next = Clock::now() + Seconds(opt.faultEvery);
         next + Seconds(opt.faultSeconds) < end && SleepUntil(next, over); next += Seconds(opt.faultEvery)) {
        const HostFault& f = kHostFaults[injected % std::size(kHostFaults)];
        std::printf("soak: host fault %ld: %s for %g s\n", injected + 1, f.name, opt.faultSeconds);
        std::fflush(stdout);
        host.SetBehaviour(f.behaviour, f.delayMs);
        ++injected;
        const bool whole = SleepUntil(Clock::now() + Seconds(opt.faultSeconds), over);
        host.SetBehaviour(fakehost::Behaviour::Answer, 0);
        if (!whole)
            break;
    }
    return injected;
}

int Usage()
{
    std::fputs(kUsage, stderr);
    return 2;
}

int Setup(const std::string& text)
{
    std::fprintf(stderr, "soak: %s\n", text.c_str());
    return 3;
}

}  // namespace

int main(int argc, char** argv)
{
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        double v = 0;
        auto number = [&]() { return i + 1 < argc && loadrun::ParseNumber(argv[++i], v); };
        auto whole = [&](double lo, double hi) { return number() && v >= lo && v <= hi && v == std::floor(v); };
        if (a == "--lanes" && whole(1, kMaxLanes))
            opt.lanes = static_cast<int>(v);
        else if (a == "--minutes" && number() && v > 0)
            opt.minutes = v;
        else if (a == "--bad-lanes" && whole(0, kMaxBadLanes))
            opt.badLanes = static_cast<int>(v);
        else if (a == "--sample-seconds" && number() && v >= 1)
            opt.sampleSeconds = v;
        else if (a == "--fault-every" && number())
            opt.faultEvery = v;
        else if (a == "--fault-seconds" && number() && v > 0)
            opt.faultSeconds = v;
        else if (a == "--seed" && whole(0, 4294967295.0))
            opt.seed = static_cast<unsigned>(v);
        else if (a == "--zentrax" && i + 1 < argc)
            opt.zentrax = argv[++i];
        else if (a == "--keys" && i + 1 < argc)
            opt.keys = argv[++i];
        else if (a == "--keep")
            opt.keep = true;
        else
            return Usage();
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    if (access(opt.zentrax.c_str(), X_OK) != 0 || opt.zentrax[0] != '/')
        return Setup("no server program at " + opt.zentrax + " (--zentrax, an absolute path)");
    if (loadrun::Listening(kServerPort) || loadrun::Listening(kHostPort))
        return Setup("port 9000 or 6661 is taken: another server or host runs on this machine");

    loadrun::ServerFolder folder;
    const std::string prepared = loadrun::PrepareFolder("soak", opt.zentrax, opt.keys, "Zentrax Soak CA", folder);
    if (!prepared.empty())
        return Setup(prepared);
    const std::string& dir = folder.dir;

    fakehost::FakeHost host;
    fakehost::FakeHostOptions hostOptions;
    hostOptions.port = kHostPort;
    hostOptions.certChainPem = folder.hostCert.certPem;
    hostOptions.keyPem = folder.hostCert.keyPem;
    hostOptions.keepReceived = 0;  // a long run keeps nothing
    std::string err;
    if (!host.Start(hostOptions, &err))
        return Setup("fake host: " + err);

    const pid_t server = loadrun::StartService(opt.zentrax, dir, g_interrupted, &err);
    if (server < 0)
        return Setup(err);

    std::printf(
        "soak: %d lane(s), %d hostile, %g min, a host fault every %g s for %g s, seed %u; server pid %d in %s\n",
        opt.lanes, opt.badLanes, opt.minutes, opt.faultEvery, opt.faultSeconds, opt.seed, static_cast<int>(server),
        dir.c_str());
    std::fflush(stdout);

    // The good lanes first, all logged in before the attack starts.
    std::atomic<bool> over{false};
    std::atomic<int> ready{0};
    std::vector<LaneTally> lanes(static_cast<std::size_t>(opt.lanes));
    std::vector<std::thread> threads;
    for (int lane = 1; lane <= opt.lanes; ++lane)
        threads.emplace_back([&, lane] { RunLane(lane, opt, over, ready, lanes[static_cast<std::size_t>(lane - 1)]); });
    while (ready < opt.lanes && !g_interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(20));

    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + Seconds(opt.minutes * 60);
    hostile::Tally attacks;
    hostile::Target target;
    target.port = kServerPort;
    target.keyFile = opt.keys;
    std::vector<std::thread> attackers;
    for (int i = 0; i < opt.badLanes; ++i) {
        attackers.emplace_back([&, i] {
            hostile::Attacker attacker(target, opt.seed + static_cast<unsigned>(i), "127.0.1." + std::to_string(i + 1));
            attacker.RunUntil(end, attacks, 100000000, &g_interrupted);
        });
    }
    long faults = 0;
    std::thread faultThread([&] { faults = RunHostFaults(host, opt, end, over); });

    // The samples, the first at the start.
    std::vector<loadrun::ProcessSample> samples;
    for (Clock::time_point next = start;; next += Seconds(opt.sampleSeconds)) {
        if (!SleepUntil(std::min(next, end), over))
            break;
        const loadrun::ProcessSample s = loadrun::Sample(server);
        samples.push_back(s);
        std::printf("soak: %5.1f min  threads %ld  descriptors %ld  RSS %.1f MB\n",
                    std::chrono::duration<double>(Clock::now() - start).count() / 60, s.threads, s.fds,
                    s.rssKb / 1024.0);
        std::fflush(stdout);
        if (next >= end)
            break;
    }
    over = true;
    // The run's length; lanes still finish the sale they are in.
    const double minutes = std::chrono::duration<double>(Clock::now() - start).count() / 60;
    for (auto& t : attackers) t.join();
    faultThread.join();
    for (auto& t : threads) t.join();

    kill(server, SIGTERM);
    const int serverExit = zxproc::WaitExit(server, 60000);
    if (serverExit < 0) {
        kill(server, SIGKILL);
        zxproc::WaitExit(server, 10000);
    }
    host.Stop();

    LaneTally all;
    for (const LaneTally& t : lanes) {
        all.requests += t.requests;
        all.approved += t.approved;
        all.otherAnswers += t.otherAnswers;
        all.lost += t.lost;
        all.duplicated += t.duplicated;
        all.misdelivered += t.misdelivered;
        all.wrong += t.wrong;
        all.logins += t.logins;
        all.loginFailures += t.loginFailures;
        if (all.firstProblem.empty())
            all.firstProblem = t.firstProblem;
    }
    loadrun::ProcessSample lo{1L << 40, 1L << 40, 1L << 40}, hi;
    for (const auto& s : samples) {
        lo.threads = std::min(lo.threads, s.threads);
        hi.threads = std::max(hi.threads, s.threads);
        lo.rssKb = std::min(lo.rssKb, s.rssKb);
        hi.rssKb = std::max(hi.rssKb, s.rssKb);
        lo.fds = std::min(lo.fds, s.fds);
        hi.fds = std::max(hi.fds, s.fds);
    }
    if (samples.empty())
        lo = hi;

    std::printf("\n");
    std::printf("run                       %10.1f min, %d lanes, %d hostile clients\n", minutes, opt.lanes,
                opt.badLanes);
    std::printf("transactions run          %10ld (%ld approved, %ld declined or failed under host faults)\n",
                all.requests, all.approved, all.otherAnswers);
    std::printf("answers lost              %10ld\n", all.lost);
    std::printf("answers duplicated        %10ld\n", all.duplicated);
    std::printf("answers misdelivered      %10ld\n", all.misdelivered);
    std::printf("answers not as asked      %10ld\n", all.wrong);
    std::printf("host faults injected      %10ld\n", faults);
    std::printf("hostile connections       %10ld (%ld bytes; %ld foreign answers seen)\n", attacks.connections.load(),
                attacks.bytesSent.load(), attacks.foreignAnswers.load());
    std::printf("  by kind                ");
    for (int k = 0; k < hostile::kAttackKinds; ++k)
        std::printf(" %s %ld;", hostile::kAttackNames[k], attacks.kinds[k].load());
    std::printf("\n");
    std::printf("lane logins               %10ld (%ld lanes could not log in)\n", all.logins, all.loginFailures);
    std::printf("server threads            %10ld min, %ld max (%zu samples)\n", lo.threads, hi.threads, samples.size());
    std::printf("server descriptors        %10ld min, %ld max\n", lo.fds, hi.fds);
    std::printf("server RSS (MB)           %10.1f min, %.1f max\n", lo.rssKb / 1024.0, hi.rssKb / 1024.0);
    std::printf("server exit on SIGTERM    %10d\n", serverExit);
    if (!all.firstProblem.empty())
        std::printf("first problem: %s\n", all.firstProblem.c_str());
    std::printf(
        "RESULT minutes=%.1f lanes=%d bad_lanes=%d transactions=%ld approved=%ld other=%ld lost=%ld duplicated=%ld "
        "misdelivered=%ld wrong=%ld host_faults=%ld hostile_connections=%ld threads_min=%ld threads_max=%ld "
        "fds_min=%ld fds_max=%ld rss_kb_min=%ld rss_kb_max=%ld server_exit=%d seed=%u\n",
        minutes, opt.lanes, opt.badLanes, all.requests, all.approved, all.otherAnswers, all.lost, all.duplicated,
        all.misdelivered, all.wrong, faults, attacks.connections.load(), lo.threads, hi.threads, lo.fds, hi.fds,
        lo.rssKb, hi.rssKb, serverExit, opt.seed);

    const bool clean = !g_interrupted && all.lost == 0 && all.duplicated == 0 && all.misdelivered == 0 &&
                       all.wrong == 0 && all.loginFailures == 0 && attacks.foreignAnswers == 0 && serverExit == 0 &&
                       all.requests > 0;
    if (clean && !opt.keep)
        loadrun::RemoveTree(dir);
    else
        std::printf("working folder kept: %s\n", dir.c_str());
    return clean ? 0 : 1;
}
