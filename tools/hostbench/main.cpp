// hostbench: measures what a host connection costs.
//
//   hostbench tls [sales] [rounds]    a sale's two exchanges (request and
//       completion advice: connect, handshake, certificate check, request,
//       reply, close) through the host link's TLS client against the fake
//       host in this process; client-thread CPU and wall time per sale, with
//       session resumption and without.
//   hostbench greet [lanes] [rounds]  that many lanes connect at the same
//       moment to a server that greets each connection; time from connect
//       to greeting (median, p99, max).
//
// Prints one line per round and the median of the rounds. Runs in a fresh
// temporary folder (the TLS client writes its log there).

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "TestPki.h"
#include "config/CParmSettingsStore.h"
#include "fakehost/FakeHost.h"
#include "links/CSslClient.h"
#include "links/SecurityInterface.h"
#include "server/TcpServer.h"

namespace
{

// Counts only CPU time spent on the calling thread, in milliseconds. RunTls samples it on the main
// thread, so work done on other threads of the process, such as the in-process fake host, appears
// only in ProcessCpuMs.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Sums CPU time over every thread of the process, so in RunTls it covers both the client and the
// fake host started there.
double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Reads the steady clock, so the value means nothing alone; only differences between two calls are
// used.
double WallMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Takes the vector by value, so sorting leaves the caller's data alone. For an even count it
// returns the upper middle element: {1,2,3,4} gives 3, not 2.5. An empty vector gives 0.
double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Nearest rank on a sorted copy: the index is p*(n-1) rounded. With 200 samples and p = 0.99 that
// is 0.99*199+0.5 = 197.51, truncated to 197, the 198th smallest. The min keeps a p above 1 inside
// the vector.
double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Each call is one exchange on its own connection: connect, send a 200-byte body, read the reply,
// close. It returns false on a failed connect or exchange and writes the client's error text to
// stderr. The resumed count accumulates across calls.
bool Exchange(const SecurityInterface& security, int port, int& resumed)
{
    CSslClient client(security);
    if (!client.ConnectToServerByHostName("localhost", port, 2000)) {
        std::fprintf(stderr, "connect: %s\n", client.GetLastErrorText().c_str());
        return false;
    }
#ifndef HOSTBENCH_NO_RESUMPTION_API
    // Only connections that got through are counted, because a failed connect returns before this
    // point.
    resumed += client.WasSessionResumed() ? 1 : 0;
#else
    (void)resumed;
#endif
    client.FrameRequest(std::string(200, 'R'));
    bool ok = client.SendAndReceive();
    client.Close();
    if (!ok)
        std::fprintf(stderr, "exchange: %s\n", client.GetLastErrorText().c_str());
    return ok;
}

// Builds a throwaway CA and a server certificate, makes that CA the only trusted root, and starts
// the fake host. Then, for each mode, it opens a fresh SecurityInterface and times the rounds.
// Each sale is two Exchange calls. The first failure ends the whole run with 1.
int RunTls(int sales, int rounds)
{
    zxtest::PemPair ca, leaf;
    std::string err;
    if (!zxtest::MakeTestCa("Bench Root", ca, &err) || !zxtest::MakeServerCert(ca, zxtest::CertOptions{}, leaf, &err) ||
        !zxtest::TrustOnlyTestCa(ca, "trusted.pem")) {
        std::fprintf(stderr, "pki: %s\n", err.c_str());
        return 1;
    }
    GetParmSettingsStore().ResetToDefaults();  // VERIFY SSL CERTIFICATE "Y"
    fakehost::FakeHost host;
    fakehost::FakeHostOptions options;
    // Port 0 lets the system choose a free port, which host.Port() then reports.
    options.port = 0;
    options.certChainPem = leaf.certPem;
    options.keyPem = leaf.keyPem;
    if (!host.Start(options, &err)) {
        std::fprintf(stderr, "fake host: %s\n", err.c_str());
        return 1;
    }
#ifndef HOSTBENCH_NO_RESUMPTION_API
    // The resumption pass runs first, then full handshakes.
    const bool modes[] = {true, false};
#else
    const bool modes[] = {false};
#endif
    for (bool resume : modes) {
        SecurityInterface security;
#ifndef HOSTBENCH_NO_RESUMPTION_API
        security.SetSessionResumption(resume);
#endif
        // The interface is opened before the rounds begin, so its setup cost stays out of the
        // timings.
        if (!security.Open()) {
            std::fprintf(stderr, "security: %s\n", security.GetErrorText().c_str());
            return 1;
        }
        std::vector<double> cpu, both, wall;
        for (int r = 0; r < rounds; ++r) {
            int resumed = 0;
            double c0 = ThreadCpuMs(), p0 = ProcessCpuMs(), w0 = WallMs();
            for (int s = 0; s < sales; ++s) {
                if (!Exchange(security, host.Port(), resumed) || !Exchange(security, host.Port(), resumed))
                    return 1;
            }
            // These are averages per sale, not per exchange. For example, 200 sales taking 1000 ms
            // of wall time give 5 ms/sale, although 400 connections were made.
            double c = (ThreadCpuMs() - c0) / sales, p = (ProcessCpuMs() - p0) / sales, w = (WallMs() - w0) / sales;
            cpu.push_back(c);
            both.push_back(p);
            wall.push_back(w);
            std::printf(
                "tls %-6s round %d: %d sales, %d of %d exchanges resumed, client CPU %.3f ms/sale, "
                "client+host CPU %.3f ms/sale, wall %.3f ms/sale\n",
                resume ? "resume" : "full", r + 1, sales, resumed, 2 * sales, c, p, w);
        }
        std::printf("tls %-6s median: client CPU %.3f ms/sale, client+host CPU %.3f ms/sale, wall %.3f ms/sale\n",
                    resume ? "resume" : "full", Median(cpu), Median(both), Median(wall));
    }
    return 0;
}

// Both replies are shorter than the 16-byte buffer RunGreet reads with.
class GreetConnection : public TcpConnection
{
public:
    void Run() override { Send("HELLO"); }
    void RunRefused() override { Send("REFUSED"); }
};

class GreetServer : public TcpServer
{
public:
    // Marks the server offline, stops accepting, then waits for the connection threads, so no new
    // connection starts while the old ones are being joined. Each round's server is destroyed at
    // the end of its loop pass.
    ~GreetServer() override
    {
        GoingOffline = true;
        StopAcceptThread();
        WaitForConnectionThreads();
    }

protected:
    TcpConnection* CreateConnection() override { return new GreetConnection; }
    void DeleteConnection(TcpConnection* connection) override { delete connection; }
};

// Per round, it starts a server on a free port, fires all lanes at it without waiting, and polls
// until every lane has been read or 20 s have passed. It prints that round's statistics, and at
// the end the medians across rounds.
int RunGreet(int lanes, int rounds)
{
    std::vector<double> medians, p99s, maxes;
    for (int r = 0; r < rounds; ++r) {
        GreetServer server;
        server.SetMaxConnections(lanes);
        server.SetPreLoginPerAddress(static_cast<unsigned>(lanes));
        if (server.Listen(0) != 0 || server.StartAcceptThread() != 0) {
            std::fprintf(stderr, "server did not start\n");
            return 1;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(server.GetPort()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<pollfd> fds;
        std::vector<double> started, greeted;
        for (int i = 0; i < lanes; ++i) {
            // Non-blocking sockets let the connect return at once, so all lanes start close
            // together. Each lane's clock starts just before its connect.
            int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            started.push_back(WallMs());
            ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            fds.push_back(pollfd{s, POLLIN, 0});
        }
        // A value of -1 marks a lane that got no greeting; only values >= 0 enter the statistics.
        std::vector<double> latency(static_cast<std::size_t>(lanes), -1);
        int left = lanes;
        int closedUngreeted = 0, failed = 0;
        // A lane still open at the deadline is closed below and counted neither as greeted, closed
        // nor failed.
        const double deadline = WallMs() + 20000;
        while (left > 0 && WallMs() < deadline) {
            // The 100 ms timeout means the deadline is checked at least that often even when
            // nothing arrives.
            if (::poll(fds.data(), fds.size(), 100) <= 0)
                continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0)
                    continue;
                char buf[16];
                // A single read settles each lane: bytes mean greeted, 0 means closed before any
                // greeting, and an error means failed. The socket is closed and marked -1 in every
                // case, and poll ignores it from then on.
                ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                if (n > 0)
                    latency[i] = WallMs() - started[i];
                else if (n == 0)
                    ++closedUngreeted;
                else
                    ++failed;
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --left;
            }
        }
        std::vector<double> got;
        for (double l : latency)
            if (l >= 0)
                got.push_back(l);
        for (auto& p : fds)
            if (p.fd >= 0)
                ::close(p.fd);
        double med = Median(got), p99 = Percentile(got, 0.99),
               mx = got.empty() ? 0 : *std::max_element(got.begin(), got.end());
        medians.push_back(med);
        p99s.push_back(p99);
        maxes.push_back(mx);
        std::printf(
            "greet round %d: %zu of %d lanes greeted (%d closed without a greeting, %d failed); "
            "connect to greeting median %.1f ms, p99 %.1f ms, max %.1f ms\n",
            r + 1, got.size(), lanes, closedUngreeted, failed, med, p99, mx);
    }
    // Takes the median of each round's figures; samples are not pooled across rounds.
    std::printf("greet median of rounds: median %.1f ms, p99 %.1f ms, max %.1f ms\n", Median(medians), Median(p99s),
                Median(maxes));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for a non-number, which falls back to 200 lanes or sales. Rounds default to 5
    // and are raised to at least 1.
    std::string what = argc > 1 ? argv[1] : "";
    int count = argc > 2 ? std::atoi(argv[2]) : 0;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    char folder[] = "/tmp/hostbench.XXXXXX";
    // mkdtemp rewrites the X's in folder itself, so folder holds the real path that remove_all
    // uses at the end. The chdir makes relative files such as trusted.pem and the log folder land
    // inside it.
    if (!mkdtemp(folder) || chdir(folder) != 0 || mkdir("CORVANA_LOGS", 0700) != 0) {
        std::perror("working folder");
        return 1;
    }
    if (rounds < 1)
        rounds = 1;
    int rc = 2;
    if (what == "tls")
        rc = RunTls(count > 0 ? count : 200, rounds);
    else if (what == "greet")
        rc = RunGreet(count > 0 ? count : 200, rounds);
    else
        std::fprintf(stderr, "usage: hostbench tls [sales] [rounds] | hostbench greet [lanes] [rounds]\n");
    // The error_code overload keeps a failed cleanup from throwing; the run's result is returned
    // either way.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return rc;
}
