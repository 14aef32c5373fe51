#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "server/TcpServer.h"
#include "tests/server/LoopbackSockets.h"

namespace
{

using namespace servertest;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

enum class Mode {
    Echo,              // echoes until the peer goes or the server goes off line
    SendThenClose,     // says "bye" and ends, so the server closes first
    Flood,             // sends until a send fails
    BlockInReceive,    // one receive without a wait of its own
    SlowThreadExit,    // says "bye" and ends; its thread's exit steps take a while
    LogInThenEcho,     // logs in at once, then echoes
    HoldUntilReleased  // reads nothing and ends only when the test releases it
};

// Set by the last exit step of a SlowThreadExit connection's thread.
std::atomic<bool> slowExitDone{false};

// A thread-exit step that outlasts the connection object, as library
// clean-up of thread-local state does.
struct SlowExitStep {
    ~SlowExitStep()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        slowExitDone = true;
    }
};

class TestServer;

class TestConnection : public TcpConnection
{
public:
    explicit TestConnection(TestServer& server) : owner_(server) {}
    void Run() override;
    void RunRefused() override;

private:
    void Record();
    void EchoUntilGone();
    TestServer& owner_;
};

class TestServer : public TcpServer
{
public:
    ~TestServer() override
    {
        GoingOffline = true;
        StopAcceptThread();
        WaitForConnectionThreads();
    }

    std::atomic<Mode> mode{Mode::Echo};
    std::atomic<int> created{0};
    std::atomic<int> ran{0};
    std::atomic<int> ranRefused{0};
    std::atomic<int> floodResult{0};
    std::atomic<int> loggedIn{0};
    zx::CEvent release{zx::CEvent::ManualReset};
    std::mutex mutex;
    std::vector<std::uint64_t> numbers;

protected:
    TcpConnection* CreateConnection() override
    {
        ++created;
        return new TestConnection(*this);
    }
    void DeleteConnection(TcpConnection* connection) override { delete connection; }
};

void TestConnection::Record()
{
    std::lock_guard<std::mutex> guard(owner_.mutex);
    owner_.numbers.push_back(GetConnectionNumber());
}

void TestConnection::EchoUntilGone()
{
    char buf[1024];
    for (;;) {
        const int n = Receive(buf, 1023, 1);
        if (n > 0 && Send(buf, n) < 0)
            return;
        if (n <= 0 && !IsConnected())
            return;
        if (GetServer()->GoingOffline)
            return;
    }
}

void TestConnection::Run()
{
    Record();
    ++owner_.ran;
    switch (owner_.mode.load()) {
        case Mode::Echo:
            EchoUntilGone();
            break;
        case Mode::SendThenClose:
            Send("bye");
            break;
        case Mode::Flood: {
            const std::string chunk(65536, 'F');
            int result;
            do {
                result = Send(chunk);
            } while (result > 0);
            // A session may try again after a failure (its closing notice, a
            // late answer): the broken pipe must come back as -1 as well.
            owner_.floodResult = Send("closing") == -1 ? result : 0;
            break;
        }
        case Mode::BlockInReceive: {
            char buf[16];
            Receive(buf, sizeof buf, 0);
            break;
        }
        case Mode::SlowThreadExit: {
            thread_local SlowExitStep step;
            (void)&step;
            Send("bye");
            break;
        }
        case Mode::LogInThenEcho:
            if (owner_.ConnectionLoggedIn(*this))
                ++owner_.loggedIn;
            EchoUntilGone();
            break;
        case Mode::HoldUntilReleased:
            Send("held");
            owner_.release.Wait();
            break;
    }
}

void TestConnection::RunRefused()
{
    Record();
    ++owner_.ranRefused;
    Send("REFUSED");
    EchoUntilGone();
}

// Owns client sockets and closes them at the end of a test.
struct Clients {
    std::vector<int> sockets;
    int Add(int port)
    {
        const int s = ConnectClient(port);
        sockets.push_back(s);
        return s;
    }
    ~Clients()
    {
        for (int s : sockets)
            if (s >= 0)
                ::close(s);
    }
};

std::unique_ptr<TestServer> StartedServer(int max = TcpServer::kDefaultMaxConnections, bool loginRequired = false,
                                          unsigned preLoginPerAddress = TcpServer::kDefaultPreLoginPerAddress)
{
    auto server = std::make_unique<TestServer>();
    server->SetLoginRequired(loginRequired);
    server->SetPreLoginPerAddress(preLoginPerAddress);
    EXPECT_EQ(server->SetMaxConnections(max), max);
    EXPECT_EQ(server->Listen(0), 0);
    EXPECT_EQ(server->StartAcceptThread(), 0);
    return server;
}

bool Echoes(int s, const std::string& text)
{
    return SendText(s, text) && ReceiveUpTo(s, text.size(), 3000) == text;
}

}  // namespace

TEST(TcpServer, SetMaxConnectionsAcceptsOneTo32000Only)
{
    TestServer server;
    EXPECT_EQ(server.GetMaxConnections(), 20);
    const struct {
        int n;
        int result;
        int maxAfter;
    } cases[] = {{0, -1, 20}, {32001, -1, 20}, {-5, -1, 20}, {32000, 32000, 32000}, {1, 1, 1}, {200, 200, 200}};
    for (const auto& c : cases) {
        EXPECT_EQ(server.SetMaxConnections(c.n), c.result) << c.n;
        EXPECT_EQ(server.GetMaxConnections(), c.maxAfter) << c.n;
    }
}

TEST(TcpServer, ListensOnAnEphemeralPortAndReportsATakenPortAsBindFailure)
{
    TestServer first;
    EXPECT_EQ(first.GetPort(), -1);
    ASSERT_EQ(first.Listen(0), 0);
    EXPECT_GT(first.GetPort(), 0);
    TestServer second;
    EXPECT_EQ(second.Listen(first.GetPort()), 3);
}

// The process's open descriptors.
int OpenDescriptors()
{
    int count = 0;
    for (int fd = 0; fd < 4096; ++fd)
        if (::fcntl(fd, F_GETFD) != -1)
            ++count;
    return count;
}

TEST(TcpServer, AFailedBindKeepsNoSocketAndLeavesNothingToAcceptOn)
{
    TestServer first;
    ASSERT_EQ(first.Listen(0), 0);
    TestServer second;
    const int before = OpenDescriptors();
    EXPECT_EQ(second.Listen(first.GetPort()), TcpServer::kListenBindFailed);
    EXPECT_EQ(errno, EADDRINUSE);
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(second.GetPort(), -1);
    // No accept thread that would end at once is reported as started.
    EXPECT_EQ(second.StartAcceptThread(), 1);
    EXPECT_FALSE(second.IsAcceptThreadRunning());
    // The next Listen on a free port serves as usual.
    ASSERT_EQ(second.Listen(0), 0);
    ASSERT_EQ(second.StartAcceptThread(), 0);
    Clients clients;
    EXPECT_TRUE(Echoes(clients.Add(second.GetPort()), "after the failed bind"));
}

TEST(TcpServer, ServesSeveralConnectionsAtOnceAndCountsThemUpAndDown)
{
    auto server = StartedServer();
    Clients clients;
    for (int i = 0; i < 5; ++i) ASSERT_GE(clients.Add(server->GetPort()), 0);
    // Every session is open at the same time: each answers in turn.
    for (int i = 4; i >= 0; --i) EXPECT_TRUE(Echoes(clients.sockets[i], "client " + std::to_string(i)));
    EXPECT_EQ(server->GetConnectionCount(), 5u);
    EXPECT_EQ(server->GetThreadCount(), 5u);
    EXPECT_EQ(server->ran.load(), 5);

    ::close(clients.sockets[0]);
    clients.sockets[0] = -1;
    EXPECT_TRUE(WaitUntil([&] { return server->GetConnectionCount() == 4; }, 3000));
    for (int& s : clients.sockets) {
        if (s >= 0)
            ::close(s);
        s = -1;
    }
    EXPECT_TRUE(WaitUntil([&] { return server->GetConnectionCount() == 0; }, 3000));
    EXPECT_TRUE(server->WaitForConnectionThreads(3000));
}

TEST(TcpServer, ConnectionNumbersStayUniqueWhileSocketNumbersAreReused)
{
    std::vector<std::uint64_t> all;
    for (int round = 0; round < 2; ++round) {
        auto server = StartedServer();
        for (int i = 0; i < 4; ++i) {
            const int s = ConnectClient(server->GetPort());
            ASSERT_TRUE(Echoes(s, "x"));
            ::close(s);
            ASSERT_TRUE(WaitUntil([&] { return server->GetThreadCount() == 0; }, 3000));
        }
        all.insert(all.end(), server->numbers.begin(), server->numbers.end());
    }
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(std::set<std::uint64_t>(all.begin(), all.end()).size(), 8u);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_GT(all.front(), 0u);
}

TEST(TcpServer, AConnectionOverTheMaximumIsServedByRunRefused)
{
    auto server = StartedServer(2);
    Clients clients;
    ASSERT_TRUE(Echoes(clients.Add(server->GetPort()), "a"));
    ASSERT_TRUE(Echoes(clients.Add(server->GetPort()), "b"));
    const int third = clients.Add(server->GetPort());
    EXPECT_EQ(ReceiveUpTo(third, 7, 3000), "REFUSED");
    EXPECT_EQ(server->ranRefused.load(), 1);
    EXPECT_EQ(server->ran.load(), 2);
    // A refused connection is registered while it is served.
    EXPECT_TRUE(WaitUntil([&] { return server->GetConnectionCount() == 3; }, 3000));
}

TEST(TcpServer, WithMaximumOneANewcomerIsRefusedAfterThePause)
{
    auto server = StartedServer(1);
    server->SetRefusePause(100);
    Clients clients;
    ASSERT_TRUE(Echoes(clients.Add(server->GetPort()), "first"));
    const int second = clients.Add(server->GetPort());
    EXPECT_EQ(ReceiveUpTo(second, 7, 3000), "REFUSED");
    EXPECT_EQ(server->ranRefused.load(), 1);
}

TEST(TcpServer, WithMaximumOneANewcomerIsServedWhenTheOnlyConnectionEndsDuringThePause)
{
    auto server = StartedServer(1);  // the pause stays 1000 ms
    Clients clients;
    const int first = clients.Add(server->GetPort());
    ASSERT_TRUE(Echoes(first, "first"));
    const int second = clients.Add(server->GetPort());
    ::close(first);
    clients.sockets[0] = -1;
    EXPECT_TRUE(Echoes(second, "second"));
    EXPECT_EQ(server->ranRefused.load(), 0);
    EXPECT_EQ(server->ran.load(), 2);
}

TEST(TcpServer, ConnectionsAboveTheCeilingAreClosedWithoutAThread)
{
    auto server = StartedServer(1);
    server->SetRefusePause(20);
    EXPECT_EQ(server->GetConnectionCeiling(), 2);
    Clients clients;
    ASSERT_TRUE(Echoes(clients.Add(server->GetPort()), "served"));
    EXPECT_EQ(ReceiveUpTo(clients.Add(server->GetPort()), 7, 3000), "REFUSED");
    ASSERT_EQ(server->GetThreadCount(), 2u);

    const int third = clients.Add(server->GetPort());
    ASSERT_GE(third, 0);
    EXPECT_TRUE(PeerClosedWithin(third, 3000));
    EXPECT_EQ(server->created.load(), 2);
    EXPECT_EQ(server->GetThreadCount(), 2u);

    // Below the ceiling again, connections are served as before.
    ::close(clients.sockets[1]);
    clients.sockets[1] = -1;
    ASSERT_TRUE(WaitUntil([&] { return server->GetThreadCount() == 1; }, 3000));
    EXPECT_EQ(ReceiveUpTo(clients.Add(server->GetPort()), 7, 3000), "REFUSED");
}

// ---- connections that must log in -------------------------------------------

TEST(TcpServer, AtTheCeilingTheOldestConnectionNotLoggedInMakesRoomAndLoggedInOnesStay)
{
    auto server = StartedServer(3, true, 0);  // ceiling 6, no cap per address
    const unsigned bound = static_cast<unsigned>(server->GetConnectionCeiling()) + TcpServer::kMaxClosing;
    server->mode = Mode::LogInThenEcho;
    Clients lanes;
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(Echoes(lanes.Add(server->GetPort()), "lane"));
    ASSERT_EQ(server->loggedIn.load(), 2);
    EXPECT_EQ(server->GetLoggedInCount(), 2u);

    server->mode = Mode::Echo;  // never logs in
    Clients idle;
    for (int i = 0; i < 30; ++i) {
        // Every newcomer is served, never turned away.
        ASSERT_TRUE(Echoes(idle.Add(server->GetPort()), "idle")) << i;
        EXPECT_LE(server->GetThreadCount(), bound);
    }
    // The ceiling leaves room for four besides the lanes: the newest four.
    EXPECT_TRUE(PeerClosedWithin(idle.sockets[0], 3000));
    EXPECT_TRUE(PeerClosedWithin(idle.sockets[25], 3000));
    for (int i = 26; i < 30; ++i) EXPECT_TRUE(Echoes(idle.sockets[i], "still served")) << i;
    for (int s : lanes.sockets) EXPECT_TRUE(Echoes(s, "never dropped"));
    EXPECT_TRUE(WaitUntil([&] { return server->GetThreadCount() == 6; }, 3000));
    // Connections that have not logged in do not count towards the maximum.
    EXPECT_EQ(server->GetLoggedInCount(), 2u);
    EXPECT_EQ(server->ranRefused.load(), 0);
}

TEST(TcpServer, BelowTheMaximumOneAddressMayHoldMoreThanItsCap)
{
    // A whole store behind one address reconnecting at once.
    auto server = StartedServer(20, true, 2);
    Clients clients;
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(Echoes(clients.Add(server->GetPort()), "store lane")) << i;
    for (int s : clients.sockets) EXPECT_TRUE(Echoes(s, "stays"));
    EXPECT_EQ(server->created.load(), 8);
}

TEST(TcpServer, OneAddressHoldsAtMostItsCapOfConnectionsNotLoggedIn)
{
    // Five connections fill the maximum: from then on places are contested.
    auto server = StartedServer(5, true, 2);
    const int port = server->GetPort();
    Clients clients;
    const auto from = [&](const char* address) {
        const int s = ConnectClientFrom(port, address);
        clients.sockets.push_back(s);
        return s;
    };
    const int a1 = from("127.0.0.1");
    ASSERT_TRUE(Echoes(a1, "a1"));
    server->mode = Mode::LogInThenEcho;
    const int lane = from("127.0.0.1");
    ASSERT_TRUE(Echoes(lane, "lane"));
    server->mode = Mode::Echo;
    const int a2 = from("127.0.0.1");
    ASSERT_TRUE(Echoes(a2, "a2"));
    const int b1 = from("127.0.0.2");
    const int b2 = from("127.0.0.2");
    ASSERT_TRUE(Echoes(b1, "b1"));
    ASSERT_TRUE(Echoes(b2, "b2"));

    // The third from 127.0.0.1 not logged in: its oldest such goes, the
    // logged-in lane from the same address stays, other addresses are untouched.
    const int a3 = from("127.0.0.1");
    ASSERT_TRUE(Echoes(a3, "a3"));
    EXPECT_TRUE(PeerClosedWithin(a1, 3000));
    for (int s : {lane, a2, a3, b1, b2}) EXPECT_TRUE(Echoes(s, "stays"));
    EXPECT_EQ(server->created.load(), 6);
}

TEST(TcpServer, ConnectionsClosedToMakeRoomThatDoNotEndBoundTheThreads)
{
    auto server = StartedServer(1, true, 0);  // ceiling 2
    server->mode = Mode::HoldUntilReleased;
    const unsigned bound = static_cast<unsigned>(server->GetConnectionCeiling()) + TcpServer::kMaxClosing;
    Clients clients;
    for (int i = 0; i < 40; ++i) {
        // Each is served ("held") or closed before the next comes.
        ASSERT_TRUE(ReadableWithin(clients.Add(server->GetPort()), 3000)) << i;
        EXPECT_LE(server->GetThreadCount(), bound);
    }
    // Two within the ceiling and as many closing as may be; the rest were
    // closed at once, without a thread.
    EXPECT_TRUE(PeerClosedWithin(clients.sockets.back(), 3000));
    EXPECT_EQ(server->created.load(), static_cast<int>(bound));
    EXPECT_EQ(server->GetThreadCount(), bound);
    EXPECT_EQ(ReceiveUpTo(clients.sockets[0], 4, 3000), "held");
    EXPECT_EQ(server->GetClosingCount(), TcpServer::kMaxClosing);

    server->release.Set();
    ASSERT_TRUE(WaitUntil([&] { return server->GetThreadCount() == 0; }, 3000));
    EXPECT_EQ(server->GetClosingCount(), 0u);
    server->mode = Mode::Echo;
    EXPECT_TRUE(Echoes(clients.Add(server->GetPort()), "served again"));
}

TEST(TcpServer, AClientThatDisconnectsMidSendDoesNotHurtTheServer)
{
    DefaultSigpipe restore;
    auto server = StartedServer();
    server->mode = Mode::Flood;
    const int s = ConnectClient(server->GetPort());
    ASSERT_GE(s, 0);
    EXPECT_EQ(ReceiveUpTo(s, 1000, 3000).size(), 1000u);
    CloseWithReset(s);
    ASSERT_TRUE(WaitUntil([&] { return server->GetThreadCount() == 0; }, 5000));
    EXPECT_EQ(server->floodResult.load(), -1);

    // Still alive (no SIGPIPE) and still serving.
    server->mode = Mode::Echo;
    Clients clients;
    EXPECT_TRUE(Echoes(clients.Add(server->GetPort()), "still here"));
}

TEST(TcpServer, StopWithOpenConnectionsEndsEveryThreadWithinBoundedTime)
{
    auto server = StartedServer();
    Clients clients;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Echoes(clients.Add(server->GetPort()), "open"));

    const auto start = Clock::now();
    EXPECT_EQ(server->StopAcceptThread(), 0);
    EXPECT_FALSE(server->IsAcceptThreadRunning());
    EXPECT_EQ(server->StopAcceptThread(), 0);  // again: nothing to stop
    server->GoingOffline = true;
    EXPECT_TRUE(server->WaitForConnectionThreads(5000));
    EXPECT_LT(MsSince(start), 4000);
    EXPECT_EQ(server->GetConnectionCount(), 0u);
    for (int s : clients.sockets) EXPECT_TRUE(PeerClosedWithin(s, 1000));
    // The wake-up connection never reached a connection object, and nobody
    // is served any more.
    EXPECT_EQ(server->created.load(), 3);
    const int late = clients.Add(server->GetPort());
    SendText(late, "late");
    EXPECT_EQ(ReceiveUpTo(late, 4, 300), "");
    EXPECT_EQ(server->created.load(), 3);
    server.reset();
}

TEST(TcpServer, WaitingForTheConnectionThreadsWaitsForTheirExitSteps)
{
    // A thread still finishing when the owner goes on to end the process
    // would race the clean-up at exit.
    slowExitDone = false;
    auto server = StartedServer();
    server->mode = Mode::SlowThreadExit;
    Clients clients;
    const int s = clients.Add(server->GetPort());
    EXPECT_EQ(ReceiveUpTo(s, 3, 3000), "bye");
    EXPECT_TRUE(server->WaitForConnectionThreads(5000));
    EXPECT_TRUE(slowExitDone.load());
    EXPECT_EQ(server->GetThreadCount(), 0u);

    // The same through the destructor, with the thread still in its exit
    // steps when the server goes.
    slowExitDone = false;
    const int t = clients.Add(server->GetPort());
    EXPECT_EQ(ReceiveUpTo(t, 3, 3000), "bye");
    server.reset();
    EXPECT_TRUE(slowExitDone.load());
}

TEST(TcpServer, ShutdownConnectionsReleasesSessionsBlockedInReceive)
{
    auto server = StartedServer();
    server->mode = Mode::BlockInReceive;
    Clients clients;
    clients.Add(server->GetPort());
    clients.Add(server->GetPort());
    ASSERT_TRUE(WaitUntil([&] { return server->GetConnectionCount() == 2; }, 3000));
    EXPECT_EQ(server->ShutdownConnections(), 2);
    EXPECT_TRUE(server->WaitForConnectionThreads(3000));
}

TEST(TcpServer, StopAcceptThreadThatNeverStartedReturnsZeroAndConnectsNowhere)
{
    TestServer idle;
    EXPECT_EQ(idle.StopAcceptThread(), 0);

    TestServer server;
    ASSERT_EQ(server.Listen(0), 0);
    EXPECT_EQ(server.StopAcceptThread(), 0);
    // A wake-up connection would wait in the backlog and be accepted now.
    ASSERT_EQ(server.StartAcceptThread(), 0);
    EXPECT_EQ(server.StartAcceptThread(), 1);  // already running
    // The accept queue is served in order: once a client connecting now is
    // echoed, any wake-up connection would have been taken before it.
    Clients clients;
    EXPECT_TRUE(Echoes(clients.Add(server.GetPort()), "after"));
    EXPECT_EQ(server.created.load(), 1);
}

TEST(TcpServer, StartAcceptThreadNeedsAListeningSocket)
{
    TestServer server;
    EXPECT_EQ(server.StartAcceptThread(), 1);
}

TEST(TcpServer, StopWakesTheAcceptThreadWhenItsOwnPortCannotBeReachedOnLoopback)
{
    TestServer server;
    // Bound to another loopback address, so the wake-up connection to
    // 127.0.0.1 is refused.
    ASSERT_EQ(server.Listen(0, 5, 0x7F000002u), 0);
    ASSERT_EQ(server.StartAcceptThread(), 0);
    const auto start = Clock::now();
    EXPECT_EQ(server.StopAcceptThread(), 0);
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_FALSE(server.IsAcceptThreadRunning());
}

TEST(TcpServer, AnAcceptThreadThatOverrunsTheStopWaitIsEndedThroughItsSocket)
{
    auto server = StartedServer(1);
    server->SetRefusePause(1500);
    server->SetStopWait(100);
    Clients clients;
    ASSERT_TRUE(Echoes(clients.Add(server->GetPort()), "first"));
    clients.Add(server->GetPort());  // holds the accept thread in its refuse pause
    // Taken from the accept queue: the thread is past its stop check.
    ASSERT_TRUE(WaitUntil([&] { return AcceptQueueLength(server->GetPort()) == 0; }, 3000));
    const auto start = Clock::now();
    EXPECT_EQ(server->StopAcceptThread(), 1);
    EXPECT_LT(MsSince(start), 3000);
    EXPECT_FALSE(server->IsAcceptThreadRunning());
}

TEST(TcpServer, RestartsOnTheSamePortAtOnce)
{
    auto server = StartedServer();
    const int port = server->GetPort();
    server->mode = Mode::SendThenClose;
    for (int i = 0; i < 3; ++i) {
        // The server closes first, leaving its side of each connection in
        // TIME_WAIT on the port.
        const int s = ConnectClient(port);
        ASSERT_EQ(ReceiveUpTo(s, 3, 3000), "bye");
        EXPECT_TRUE(PeerClosedWithin(s, 3000));
        ::close(s);
    }
    ASSERT_TRUE(WaitUntil([&] { return server->GetThreadCount() == 0; }, 3000));
    server.reset();

    TestServer again;
    ASSERT_EQ(again.Listen(port), 0);
    EXPECT_EQ(again.GetPort(), port);
    ASSERT_EQ(again.StartAcceptThread(), 0);
    Clients clients;
    EXPECT_TRUE(Echoes(clients.Add(port), "back"));
}

TEST(TcpServer, AcceptRetriesWhileDescriptorsAreExhausted)
{
    // One whole connection on another server first, so that everything a
    // server thread does for the first time happens while descriptors are
    // plenty: the sanitizer runtime takes a pipe of its own the first time it
    // checks an object's type, and with a full table that check misfires.
    {
        auto warm = StartedServer();
        const int s = ConnectClient(warm->GetPort());
        ASSERT_GE(s, 0);
        EXPECT_TRUE(Echoes(s, "before the shortage"));
        ::close(s);
    }

    // A blocked accept keeps a descriptor slot reserved on Linux, so the
    // table is filled before the accept thread starts: every accept it makes
    // then meets the full table.
    auto server = std::make_unique<TestServer>();
    ASSERT_EQ(server->Listen(0), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);

    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd = ::dup(client); fd >= 0; fd = ::dup(client)) fillers.push_back(fd);

    const int started = server->StartAcceptThread();
    const bool connected = ConnectToLoopback(client, server->GetPort());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int createdWhileFull = server->created.load();
    const bool runningWhileFull = server->IsAcceptThreadRunning();

    for (int fd : fillers) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old);

    ASSERT_EQ(started, 0);
    ASSERT_TRUE(connected);
    EXPECT_EQ(createdWhileFull, 0);
    EXPECT_TRUE(runningWhileFull);
    // The same accept thread serves the waiting client once descriptors free.
    EXPECT_TRUE(Echoes(client, "after the shortage"));
    EXPECT_TRUE(server->IsAcceptThreadRunning());
    EXPECT_EQ(server->created.load(), 1);
    ::close(client);
}

TEST(TcpServer, ConnectAndCloseReportsWhetherItReachedAListener)
{
    int freePort;
    {
        TestServer released;
        ASSERT_EQ(released.Listen(0), 0);
        freePort = released.GetPort();
    }
    TestServer server;
    ASSERT_EQ(server.Listen(0), 0);
    EXPECT_EQ(ConnectAndClose(server.GetPort(), "127.0.0.1"), 0);
    EXPECT_EQ(ConnectAndClose(freePort, "127.0.0.1"), 2);
    EXPECT_EQ(ConnectAndClose(server.GetPort(), "not an address"), 2);
}

// Lanes that connect together (a store opening, every lane coming back after
// the interfaces restart): the kernel completes each connection at once,
// even before the accept thread has taken any of them, so no lane waits for
// a retried handshake; then every one is served.
TEST(TcpServerBacklog, TwoHundredLanesConnectingAtOnceAreCompletedBeforeAnyAccept)
{
    constexpr int kLanes = 200;
    TestServer server;
    server.mode = Mode::SendThenClose;
    ASSERT_EQ(server.SetMaxConnections(kLanes), kLanes);
    server.SetPreLoginPerAddress(kLanes);
    ASSERT_EQ(server.Listen(0), 0);  // the accept thread does not run yet

    Clients clients;
    std::vector<pollfd> pending;
    for (int i = 0; i < kLanes; ++i) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(s, 0);
        clients.sockets.push_back(s);
        if (!ConnectToLoopback(s, server.GetPort())) {
            ASSERT_EQ(errno, EINPROGRESS);
        }
        pending.push_back(pollfd{s, POLLOUT, 0});
    }
    // A refused or dropped handshake is retried after a second at the
    // earliest; loopback completes them in well under a millisecond each.
    int connected = 0;
    const auto start = Clock::now();
    while (!pending.empty() && MsSince(start) < 700) {
        if (::poll(pending.data(), pending.size(), 50) <= 0)
            continue;
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->revents == 0) {
                ++it;
                continue;
            }
            int soError = -1;
            socklen_t len = sizeof soError;
            ::getsockopt(it->fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            connected += soError == 0 ? 1 : 0;
            it = pending.erase(it);
        }
    }
    EXPECT_EQ(connected, kLanes);

    ASSERT_EQ(server.StartAcceptThread(), 0);
    int greeted = 0;
    const auto served = Clock::now();
    for (int s : clients.sockets) {
        const long long left = 10000 - MsSince(served);
        if (left <= 0)
            break;
        const int flags = ::fcntl(s, F_GETFL, 0);
        ::fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
        greeted += ReceiveUpTo(s, 3, static_cast<int>(left)) == "bye" ? 1 : 0;
    }
    EXPECT_EQ(greeted, kLanes);
}
