// Floods by clients that never log in, against a real client server on
// loopback: lanes still get in and are never dropped, the maximum is filled
// only by logged-in lanes, and a client connecting in a loop cannot grow the
// daily log. Several peers are played from other loopback addresses.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <list>
#include <regex>
#include <thread>

#include "ClientServerFixture.h"
#include "foundation/CLogFile.h"

namespace
{

using namespace clienttest;

// Connections that never log in, closed at the end.
struct IdleClients {
    std::vector<int> sockets;
    // Connects from the address and waits until the server greeted the
    // connection or closed it, so the flood is taken in order.
    void Open(int port, const char* address)
    {
        const int s = servertest::ConnectClientFrom(port, address);
        ASSERT_GE(s, 0) << address;
        sockets.push_back(s);
        EXPECT_TRUE(servertest::ReadableWithin(s, kAnswerWaitMs)) << address;
    }
    ~IdleClients()
    {
        for (int s : sockets) ::close(s);
    }
};

class ClientFloodTest : public ClientServerTest
{
protected:
    // The answer to a server-answered request: proof that a lane is served.
    void ExpectServed(CPosClient& lane, const std::string& trace)
    {
        Send(lane, AdminItems("ServerVersion"), trace);
        const CAnswer answer = Read(lane);
        EXPECT_EQ(answer.Code(), 500000) << trace;
        EXPECT_EQ(answer.trace, trace);
    }

    static CAnswer LogIn(CPosClient& client)
    {
        CAnswer verdict;
        std::string err;
        EXPECT_TRUE(client.Login(LoginOptions(), &verdict, &err)) << err;
        return verdict;
    }

    unsigned ThreadBound() const
    {
        return static_cast<unsigned>(server->GetConnectionCeiling()) + TcpServer::kMaxClosing;
    }
};

TEST_F(ClientFloodTest, IdleConnectionsNeverKeepALaneOut)
{
    const struct {
        const char* what;
        unsigned perAddress;
        std::vector<const char*> addresses;
        int each;
    } cases[] = {
        {"one address far beyond its cap", 3, {"127.0.0.1"}, 20},
        {"many addresses beyond the ceiling",
         TcpServer::kDefaultPreLoginPerAddress,
         {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"},
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StartServer(nullptr, 4);  // ceiling 8 threads
        server->SetPreLoginPerAddress(c.perAddress);
        {
            auto first = LoggedIn();
            IdleClients idle;
            for (const char* address : c.addresses) {
                for (int i = 0; i < c.each; ++i) {
                    idle.Open(server->GetPort(), address);
                    EXPECT_LE(server->GetThreadCount(), ThreadBound());
                }
            }
            // A new lane, from the flood's own address in the first case.
            auto lane = Connect();
            const CAnswer verdict = LogIn(*lane);
            EXPECT_FALSE(lane->Greeting().refused);
            EXPECT_EQ(verdict.Code(), 2000) << verdict.text;
            ExpectServed(*lane, "new lane");
            ExpectServed(*first, "first lane");
            EXPECT_EQ(server->GetLoggedInCount(), 2u);
            EXPECT_LE(server->GetThreadCount(), ThreadBound());
        }
        server.reset();
    }
}

// Silent connections from several addresses, as fast as this machine makes
// them: each never sends a byte; the newest few of each address stay open
// (the server closes older ones to make room, the flood closes the rest).
// Each waits for the server to greet it or close it before the next from
// its address: connections the kernel completed but the server has not
// taken yet would only pile up in the backlog.
class SilentFlood
{
public:
    static constexpr std::size_t kOpenPerAddress = 48;
    // A bound on the flood whatever the machine's speed.
    static constexpr long kMaxConnections = 400000;
    static constexpr int kTakenWaitMs = 2000;

    SilentFlood(int port, const std::vector<std::string>& addresses)
    {
        for (const std::string& address : addresses)
            threads_.emplace_back([this, port, address] { Run(port, address); });
    }
    ~SilentFlood() { Stop(); }

    void Stop()
    {
        stop_ = true;
        for (std::thread& t : threads_)
            if (t.joinable())
                t.join();
    }
    long Connections() const { return connections_.load(); }

private:
    void Run(int port, const std::string& address)
    {
        std::deque<int> open;
        while (!stop_ && connections_.load() < kMaxConnections) {
            const int s = servertest::ConnectClientFrom(port, address.c_str());
            if (s < 0)
                continue;
            servertest::ReadableWithin(s, kTakenWaitMs);
            ++connections_;
            open.push_back(s);
            if (open.size() > kOpenPerAddress) {
                ::close(open.front());
                open.pop_front();
            }
        }
        for (int s : open) ::close(s);
    }

    std::atomic<bool> stop_{false};
    std::atomic<long> connections_{0};
    std::vector<std::thread> threads_;
};

// Lanes that take their time to answer the greeting, each from an address of
// its own, log in while silent connections from sixteen other addresses pour
// in at the highest rate this machine makes: the flood pays for its own
// newcomers.
TEST_F(ClientFloodTest, SlowLanesLogInDuringAFloodFromOtherAddresses)
{
    StartServer();  // 200 lanes, a ceiling of 400
    const unsigned ceiling = static_cast<unsigned>(server->GetConnectionCeiling());
    std::vector<std::string> floodAddresses;
    for (int i = 1; i <= 16; ++i) floodAddresses.push_back("127.0.3." + std::to_string(i));
    SilentFlood flood(server->GetPort(), floodAddresses);
    ASSERT_TRUE(WaitUntil([&] { return server->GetThreadCount() + 2 >= ceiling; }, kAnswerWaitMs));

    struct Lane {
        const char* address = nullptr;
        int answerAfterMs = 0;
        int code = 0;
        int greetings = 0;  // connections taken as far as the greeting
        std::string error;
        std::unique_ptr<CPosClient> client;
    };
    std::vector<Lane> lanes(4);
    const char* const laneAddresses[] = {"127.0.4.1", "127.0.4.2", "127.0.4.3", "127.0.4.4"};
    for (std::size_t i = 0; i < lanes.size(); ++i) {
        lanes[i].address = laneAddresses[i];
        lanes[i].answerAfterMs = i < 2 ? 300 : 1000;
    }
    const long before = flood.Connections();
    const auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::thread> threads;
        for (Lane& lane : lanes) {
            threads.emplace_back([&, port = server->GetPort()] {
                // A connection the server closes before its greeting (more
                // closing at once than it allows) is one the lane never had:
                // it connects again, as lanes do.
                for (int attempt = 0; attempt < 20 && lane.greetings == 0; ++attempt) {
                    lane.client = std::make_unique<CPosClient>();
                    CPosClient& client = *lane.client;
                    client.SetSourceAddress(lane.address);
                    posclient::CGreeting greeting;
                    if (!client.Connect("127.0.0.1", port, &lane.error) ||
                        !client.ReadGreeting(&greeting, kAnswerWaitMs, &lane.error))
                        continue;
                    ++lane.greetings;
                    std::this_thread::sleep_for(std::chrono::milliseconds(lane.answerAfterMs));
                    std::string message;
                    CAnswer verdict;
                    if (!posclient::BuildLoginMessage(greeting, LoginOptions(), &message, &lane.error) ||
                        !client.SendRaw(message, &lane.error) ||
                        !client.ReadAnswer(&verdict, kAnswerWaitMs, &lane.error))
                        return;
                    lane.code = verdict.Code();
                    lane.error.clear();
                }
            });
        }
        for (std::thread& t : threads) t.join();
    }
    const long during = flood.Connections() - before;
    const long long ms = MsSince(start);
    const unsigned threadsAtTheEnd = server->GetThreadCount();
    flood.Stop();
    std::printf("[ figures  ] flood: %ld silent connections in %lld ms (%lld/s) while the lanes logged in\n", during,
                ms, ms > 0 ? during * 1000 / ms : 0);

    for (const Lane& lane : lanes) {
        SCOPED_TRACE(lane.address);
        EXPECT_EQ(lane.greetings, 1) << lane.error;
        EXPECT_EQ(lane.code, 2000) << lane.error;
    }
    EXPECT_EQ(server->GetLoggedInCount(), 4u);
    EXPECT_LE(threadsAtTheEnd, ceiling + TcpServer::kMaxClosing);
    for (Lane& lane : lanes) {
        if (lane.code == 2000)
            ExpectServed(*lane.client, lane.address);
    }
}

TEST_F(ClientFloodTest, OnlyLoggedInLanesFillTheMaximum)
{
    StartServer(nullptr, 2);  // ceiling 4 threads
    IdleClients idle;
    for (int i = 0; i < 6; ++i) idle.Open(server->GetPort(), "127.0.0.2");

    auto a = Connect();
    auto b = Connect();
    for (CPosClient* lane : {a.get(), b.get()}) {
        const CAnswer verdict = LogIn(*lane);
        EXPECT_FALSE(lane->Greeting().refused);
        EXPECT_EQ(verdict.Code(), 2000) << verdict.text;
    }
    // Two logged-in lanes are the maximum: the mark and the refusal.
    auto c = Connect();
    const CAnswer refused = LogIn(*c);
    EXPECT_TRUE(c->Greeting().refused);
    EXPECT_EQ(refused.Code(), 2006);
    EXPECT_EQ(refused.text, "REFUSED - Max Connections (Failed)");
    EXPECT_TRUE(c->WaitForClose(kAnswerWaitMs));

    ExpectServed(*a, "a");
    ExpectServed(*b, "b");
}

// A lane that leaves while its sale is still with the host is no lane any
// more: its place is free for the next one at once, though its session
// still waits to collect the answer it owes.
TEST_F(ClientFloodTest, ALaneThatLeftWithASaleInFlightFreesItsPlaceAtOnce)
{
    limits.pendingWaitMs = 60000;
    StartServer(nullptr, 1);
    server->SetRefusePause(10);
    auto gone = LoggedIn();
    Send(*gone, CreditSale(), "gone");
    EXPECT_EQ(Read(*gone).Code(), 0);
    EXPECT_TRUE(WaitUntil([&] { return queue->QueuedCount() == 1; }, kAnswerWaitMs));
    gone->Abandon();
    EXPECT_TRUE(WaitUntil([&] { return server->GetLoggedInCount() == 0; }, 3000));

    auto next = Connect();
    const CAnswer verdict = LogIn(*next);
    EXPECT_FALSE(next->Greeting().refused);
    EXPECT_EQ(verdict.Code(), 2000) << verdict.text;
    ExpectServed(*next, "next");
    EXPECT_EQ(server->GetConnectionCount(), 2u);  // the departed lane's session still waits
    EXPECT_EQ(server->GetLoggedInCount(), 1u);

    // Its sale finishes: the session delivers into the void and ends; the new
    // lane keeps its place.
    std::list<CRequest> entries;
    queue->SnapshotQueue(entries);
    ASSERT_EQ(entries.size(), 1u);
    CRequest entry = entries.front();
    entry.QueueStatus = CRequest::StatusReplied;
    entry.WireResponse = "x";
    ASSERT_TRUE(queue->UpdateTransaction(static_cast<std::uint32_t>(entry.QueueSeq), entry));
    EXPECT_TRUE(WaitUntil([&] { return server->GetConnectionCount() == 1u; }, kAnswerWaitMs));
    EXPECT_EQ(server->GetLoggedInCount(), 1u);
    EXPECT_EQ(queue->QueuedCount(), 0);
    ExpectServed(*next, "still");
}

TEST_F(ClientFloodTest, AClientGreetedBeforeTheMaximumFilledIsRefusedAtLogin)
{
    StartServer(nullptr, 1);
    auto a = Greeted();
    auto b = Greeted();
    // Neither has logged in, so neither is marked.
    EXPECT_FALSE(a->Greeting().refused);
    EXPECT_FALSE(b->Greeting().refused);

    const auto login = [&](CPosClient& client) {
        std::string message;
        std::string err;
        EXPECT_TRUE(posclient::BuildLoginMessage(client.Greeting(), LoginOptions(), &message, &err)) << err;
        SendRaw(client, message);
        return Read(client);
    };
    EXPECT_EQ(login(*a).Code(), 2000);
    const CAnswer late = login(*b);
    EXPECT_EQ(late.Code(), 2006);
    EXPECT_EQ(late.text, "REFUSED - Max Connections (Failed)");
    EXPECT_TRUE(b->WaitForClose(kAnswerWaitMs));
    ExpectServed(*a, "a");
    EXPECT_EQ(server->GetLoggedInCount(), 1u);
}

// Every daily file of the working folder, one after the other.
std::string ReadDailyLogs()
{
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(kLogFolder))
        all += zxtest::ReadAll(entry.path().string());
    return all;
}

std::size_t Occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

TEST_F(ClientFloodTest, AClientConnectingInALoopCostsALineAndACountInTheDailyLog)
{
    CLogFile daily;
    serverLog = &daily;
    StartServer();
    constexpr std::size_t kLoops = 500;
    {
        // A lane's first login is logged as ever.
        auto first = LoggedIn();
        for (std::size_t i = 0; i < kLoops; ++i) {
            // Greeted, then gone without a word.
            const int s = servertest::ConnectClient(server->GetPort());
            ASSERT_GE(s, 0);
            ASSERT_TRUE(servertest::ReadableWithin(s, kAnswerWaitMs)) << i;
            ::close(s);
            // The server learns a moment after the client has gone that the
            // connection ended without a login; on a busy machine the loop
            // would run on meanwhile and the number of lines written before
            // would vary. Once it knows, every further line is counted.
            if (i == 0) {
                ASSERT_TRUE(WaitUntil([&] { return server->GetThreadCount() == 1; }, kAnswerWaitMs));
            }
        }
        // A lane from the same address in the same minute: what it causes
        // before its login is counted, what follows is logged.
        auto second = LoggedIn();
        ExpectServed(*second, "after the loop");
        ASSERT_TRUE(WaitUntil([&] { return server->GetThreadCount() == 2; }, kAnswerWaitMs));
    }
    server.reset();  // writes the counts still held
    ASSERT_TRUE(daily.Stop());

    const std::string log = ReadDailyLogs();
    // The first lane and the loop's first connection are written like any
    // lane's; from then on the address's lines are counted, the second lane's
    // before its login included. Every line is either written or counted.
    const auto heldBack = [&](const std::string& kind) {
        const std::string what = "Held back ";
        const std::string tail = " more lines: " + kind + " from 127.0.0.1\r\n";
        std::size_t total = 0;
        for (std::size_t p = log.find(what); p != std::string::npos; p = log.find(what, p + 1)) {
            const std::size_t end = log.find("\r\n", p);
            const std::size_t number = p + what.size();
            const std::size_t digits = log.find(' ', number);
            if (log.compare(digits, tail.size(), tail) == 0 && end == digits + tail.size() - 2)
                total += std::stoul(log.substr(number, digits - number));
        }
        return total;
    };
    EXPECT_EQ(Occurrences(log, "Socket Connect from 127.0.0.1:"), 2u);
    EXPECT_EQ(heldBack("Socket Connect"), kLoops);
    // Greetings: both lanes' and the loop's, written or counted.
    EXPECT_EQ(Occurrences(log, "<KPXXReturnCode>000000</KPXXReturnCode>"), 2u);
    EXPECT_EQ(heldBack("greeting"), kLoops);
    // The loop's 2002 answers.
    EXPECT_EQ(Occurrences(log, "<KPXXReturnCode>002002</KPXXReturnCode>"), 1u);
    EXPECT_EQ(heldBack("login answer"), kLoops - 1u);
    // Both lanes' logins and the second lane's request and answer.
    EXPECT_EQ(Occurrences(log, "Login Verified."), 2u);
    EXPECT_EQ(Occurrences(log, "TranCode=ServerVersion"), 1u);
    // A few kilobytes, where a line for each would be hundreds.
    EXPECT_LT(log.size(), 16u * 1024u);
}

// Clients from thousands of addresses that connect, are greeted and go,
// round after round: the addresses that never logged in share one budget of
// lines, and the rest is counted.
TEST_F(ClientFloodTest, FiveThousandAddressesThatNeverLogInGrowTheDailyLogByLittle)
{
    CLogFile daily;
    serverLog = &daily;
    StartServer();
    constexpr int kAddresses = 5000;
    constexpr int kRounds = 2;
    constexpr int kThreads = 8;
    const auto start = std::chrono::steady_clock::now();
    {
        // A lane logged in throughout keeps every line of its own.
        auto lane = LoggedIn();
        for (int round = 0; round < kRounds; ++round) {
            std::vector<std::thread> threads;
            std::atomic<int> failures{0};
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    for (int i = t; i < kAddresses; i += kThreads) {
                        const std::string address =
                            "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
                        const int s = servertest::ConnectClientFrom(server->GetPort(), address.c_str());
                        if (s < 0 || !servertest::ReadableWithin(s, kAnswerWaitMs))
                            ++failures;
                        if (s >= 0)
                            ::close(s);
                    }
                });
            }
            for (std::thread& t : threads) t.join();
            ASSERT_EQ(failures.load(), 0);
            // Every session of the round has ended before the next.
            ASSERT_TRUE(WaitUntil([&] { return server->GetThreadCount() == 1; }, kAnswerWaitMs));
        }
        ExpectServed(*lane, "after the rounds");
    }
    std::printf("[ figures  ] %d connections in %lld ms\n", kAddresses * kRounds, MsSince(start));
    server.reset();  // writes the counts still held
    ASSERT_TRUE(daily.Stop());

    const std::string log = ReadDailyLogs();
    std::printf("[ figures  ] daily log %zu bytes\n", log.size());
    EXPECT_LT(log.size(), 64u * 1024u);
    // Each connection caused three lines (connect, greeting, 2002 answer):
    // each was written or counted.
    const auto occurrences = [&](const std::regex& pattern) {
        return static_cast<unsigned long>(
            std::distance(std::sregex_iterator(log.begin(), log.end(), pattern), std::sregex_iterator()));
    };
    const unsigned long written = occurrences(std::regex(R"(\]Socket Connect from 127\.1\.\d+\.\d+:)")) +
                                  occurrences(std::regex(R"(\] sent to 127\.1\.\d+\.\d+:)"));
    unsigned long counted = 0;
    const std::regex heldBack(R"(Held back (\d+) more lines(: \S+(?: \S+)? from 127\.1\.| of peers))");
    for (auto m = std::sregex_iterator(log.begin(), log.end(), heldBack); m != std::sregex_iterator(); ++m)
        counted += std::stoul((*m)[1].str());
    EXPECT_EQ(written + counted, 3ul * kAddresses * kRounds);
    EXPECT_EQ(Occurrences(log, " more lines of peers that never logged in\r\n"), 1u);
    // The lane's own lines, every one.
    EXPECT_EQ(Occurrences(log, "Socket Connect from 127.0.0.1:"), 1u);
    EXPECT_EQ(Occurrences(log, "Login Verified."), 1u);
    EXPECT_EQ(Occurrences(log, "TranCode=ServerVersion"), 1u);
}

TEST_F(ClientFloodTest, ALaneThatConnectsForEveryRequestKeepsEveryLine)
{
    CLogFile daily;
    serverLog = &daily;
    StartServer();
    constexpr unsigned kVisits = 5;
    for (unsigned i = 0; i < kVisits; ++i) {
        auto lane = LoggedIn();
        ExpectServed(*lane, "visit " + std::to_string(i));
    }
    server.reset();
    ASSERT_TRUE(daily.Stop());

    const std::string log = ReadDailyLogs();
    EXPECT_EQ(Occurrences(log, "Socket Connect from 127.0.0.1:"), kVisits);
    EXPECT_EQ(Occurrences(log, "<KPXXReturnCode>000000</KPXXReturnCode>"), kVisits);  // greetings
    EXPECT_EQ(Occurrences(log, "Login Verified."), kVisits);
    EXPECT_EQ(Occurrences(log, "Held back"), 0u);
}

TEST_F(ClientFloodTest, CountsAreWrittenAWindowLaterAndAQuietPeerIsLoggedAgain)
{
    limits.outsiderLogWindowMs = 1000;
    StartServer();
    const auto connectOnce = [&] {
        const int s = servertest::ConnectClient(server->GetPort());
        ASSERT_GE(s, 0);
        ASSERT_TRUE(servertest::ReadableWithin(s, kAnswerWaitMs));
        ::close(s);
    };
    // The first connection that ends without a login is written whole.
    connectOnce();
    ASSERT_TRUE(WaitUntil([&] { return !LogLinesWith("002002").empty(); }, kAnswerWaitMs));
    for (int i = 0; i < 9; ++i) connectOnce();
    // The peer has gone quiet; its count still comes.
    EXPECT_TRUE(WaitUntil(
        [&] { return !LogLinesWith("Held back 9 more lines: Socket Connect from 127.0.0.1").empty(); }, kAnswerWaitMs));
    EXPECT_EQ(LogLinesWith("Socket Connect from 127.0.0.1:").size(), 1u);

    // Quiet for a whole window after its count: its next line is written.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    connectOnce();
    EXPECT_TRUE(WaitUntil([&] { return LogLinesWith("Socket Connect from 127.0.0.1:").size() == 2; }, kAnswerWaitMs));
}

}  // namespace
