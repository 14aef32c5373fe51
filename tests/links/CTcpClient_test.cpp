/*
 * Exercises CTcpClient over loopback sockets: connecting by address and by name, sending and
 * receiving bytes, and how each wait ends by time-out, peer close, refusal or the process-wide
 * stop event. Most tests use ConnectedTcpClientTest, whose SetUp connects the client and accepts
 * the peer socket so the test can read, write or close the far end directly. StopEventAfter sets
 * g_AppStopEvent from a helper thread after a delay and resets it on destruction, so its scope
 * marks how long the stop stays set. Timing checks use MonotonicMs with generous upper bounds that
 * tell an early end apart from the full time-out.
 */
#include "links/CTcpClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "LinkTestSupport.h"
#include "TestSupport.h"
#include "foundation/ProcessObjects.h"

using zxtest::LoopbackListener;
using zxtest::MonotonicMs;
using zxtest::WaitUntil;

namespace
{

in_addr Loopback()
{
    in_addr a{};
    a.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Sets the stop event after a delay and clears it again when the test ends,
// so later tests start with the host side running.
class StopEventAfter
{
public:
    // The thread starts at construction, so the delay counts from when this object is created, not
    // from when the wait under test begins.
    explicit StopEventAfter(int delayMs)
        : thread_([delayMs] {
              std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
              g_AppStopEvent.Set();
          })
    {
    }
    ~StopEventAfter()
    {
        // Joining first guarantees Set has already run, so a late Set cannot follow the Reset and
        // leak the stop into the next test.
        thread_.join();
        g_AppStopEvent.Reset();
    }

private:
    std::thread thread_;
};

class TcpClientTest : public zxtest::TempDirTest
{
};

// A client connected to a loopback peer whose socket the test drives.
class ConnectedTcpClientTest : public TcpClientTest
{
protected:
    void SetUp() override
    {
        TcpClientTest::SetUp();
        // Both checks are fatal, so a failed connect or accept ends SetUp and the test body never
        // runs against an unconnected client.
        ASSERT_TRUE(client_.Connect(Loopback(), server_.Port(), 1000));
        peer_ = server_.Accept(1000);
        ASSERT_GE(peer_, 0);
    }
    void TearDown() override
    {
        ClosePeer();
        TcpClientTest::TearDown();
    }
    void ClosePeer()
    {
        // Setting peer_ to -1 afterwards makes ClosePeer safe to call twice, so a test that closes
        // early does not close again in TearDown, where the descriptor number could already belong
        // to something else.
        if (peer_ >= 0)
            ::close(peer_);
        peer_ = -1;
    }

    LoopbackListener server_;
    CTcpClient client_;
    int peer_ = -1;
};

}  // namespace

TEST_F(TcpClientTest, NewClientHasNoErrorYet)
{
    CTcpClient client;
    // 9999 is what a client reports before any failure; a later test shows it also stays after a
    // successful connect.
    EXPECT_EQ(client.GetLastErrorCode(), 9999);
    EXPECT_EQ(client.GetLastErrorText(), "");
    EXPECT_FALSE(client.IsOpen());
}

TEST_F(TcpClientTest, UnresolvableNameFailsBeforeAnySocketExists)
{
    // A label longer than 63 characters cannot be put into a query, so the
    // resolver refuses it without sending anything off this machine.
    std::string name(70, 'a');
    name += ".invalid";
    CTcpClient client;
    EXPECT_FALSE(client.ConnectHost(name, 6661, 1000));
    EXPECT_FALSE(client.IsOpen());
    // The code comes from the resolver, so the test only checks it moved off 9999 and rebuilds the
    // expected text from it.
    EXPECT_NE(client.GetLastErrorCode(), 9999);
    std::string expected =
        "DNS Lookup of '" + name + "' Failed with Error " + std::to_string(client.GetLastErrorCode()) + ".";
    EXPECT_EQ(client.GetLastErrorText(), expected);
}

TEST_F(TcpClientTest, RefusedConnectFailsAtOnceWith3006)
{
    LoopbackListener closed(-1);  // bound, not listening
    CTcpClient client;
    auto start = MonotonicMs();
    // A refusal comes back at once on loopback, so Connect must return long before its 5000 ms
    // limit.
    EXPECT_FALSE(client.Connect(Loopback(), closed.Port(), 5000));
    EXPECT_LT(MonotonicMs() - start, 2500);  // not the 5 s wait
    EXPECT_EQ(client.GetLastErrorCode(), 3006);
    EXPECT_EQ(client.GetLastErrorText(), "Socket Error Trying to Connect Error 3006");
    EXPECT_FALSE(client.IsOpen());
}

TEST_F(TcpClientTest, ConnectWithoutAnswerTimesOutWith3006)
{
    LoopbackListener full(0);
    ASSERT_TRUE(full.FillBacklog());
    CTcpClient client;
    auto start = MonotonicMs();
    EXPECT_FALSE(client.Connect(Loopback(), full.Port(), 300));
    auto took = MonotonicMs() - start;
    // The wait lasts at least its 300 ms limit; the 2300 ms bound allows for scheduling but rules
    // out a much longer wait.
    EXPECT_GE(took, 300);
    EXPECT_LT(took, 2300);
    EXPECT_EQ(client.GetLastErrorCode(), 3006);
    EXPECT_EQ(client.GetLastErrorText(), "Socket Error Trying to Connect Error 3006");
}

TEST_F(TcpClientTest, StopEventEndsAConnectWait)
{
    LoopbackListener full(0);
    ASSERT_TRUE(full.FillBacklog());
    CTcpClient client;
    auto start = MonotonicMs();
    {
        // The stop is set 100 ms in, far before the 20000 ms limit; leaving this block joins the
        // thread and resets the stop.
        StopEventAfter stop(100);
        EXPECT_FALSE(client.Connect(Loopback(), full.Port(), 20000));
    }
    EXPECT_LT(MonotonicMs() - start, 2000);  // not the 20 s wait
    // A connect cut short by the stop reports the same 3006 as a refusal or time-out.
    EXPECT_EQ(client.GetLastErrorCode(), 3006);
}

// With a grace the stop does not end a wait at once: the wait goes on, but
// ends at the latest when the grace after the stop has passed, however long
// its own limit.
TEST_F(ConnectedTcpClientTest, StopWithAGraceEndsEveryWaitWhenTheGraceHasPassed)
{
    constexpr int kStopAfterMs = 100;
    // Worked bound: each case must take at least 100 + 400 - 10 = 490 ms and under 1500 ms,
    // whatever its own 20000 ms limit.
    constexpr std::uint32_t kGraceMs = 400;
    LoopbackListener full(0);
    ASSERT_TRUE(full.FillBacklog());
    // Large enough that Send cannot finish while peer_ is never read, so the send case really
    // blocks.
    const std::string big(64 * 1024 * 1024, 'q');
    const struct {
        const char* what;
        std::function<void(CTcpClient&)> wait;
    } cases[] = {
        {"connect without answer",
         [&](CTcpClient&) {
             // A separate client is used because client_ is already connected; it needs its own
             // grace.
             CTcpClient other;
             other.SetStopGrace(kGraceMs);
             EXPECT_FALSE(other.Connect(Loopback(), full.Port(), 20000));
             EXPECT_EQ(other.GetLastErrorCode(), 3006);
         }},
        {"receive",
         [](CTcpClient& c) {
             char b[8];
             // A receive ended by the stop returns 0 and reports Stopped rather than TimedOut.
             EXPECT_EQ(c.Receive(b, sizeof b, 20000), 0);
             EXPECT_EQ(c.LastReceiveEnd(), CTcpClient::ReceiveEnd::Stopped);
         }},
        {"send to a peer that does not read",
         [&](CTcpClient& c) {
             c.SetSendTimeout(20000);
             EXPECT_EQ(c.Send(big.data(), static_cast<int>(big.size())), -1);
             EXPECT_EQ(c.GetLastErrorCode(), 3003);
         }},
    };
    // The grace set here covers the receive and send cases, which both run on client_.
    client_.SetStopGrace(kGraceMs);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = MonotonicMs();
        {
            // A fresh StopEventAfter per case sets the stop 100 ms after that case starts and
            // clears it before the next one.
            StopEventAfter stop(kStopAfterMs);
            c.wait(client_);
        }
        const auto took = MonotonicMs() - start;
        EXPECT_GE(took, kStopAfterMs + kGraceMs - 10);
        EXPECT_LT(took, kStopAfterMs + kGraceMs + 1000);
    }
}

TEST_F(TcpClientTest, ConnectsByNameAndExchangesBytes)
{
    LoopbackListener server;
    CTcpClient client;
    ASSERT_TRUE(client.ConnectHost("127.0.0.1", server.Port(), 1000));
    int peer = server.Accept(1000);
    ASSERT_GE(peer, 0);
    // A successful connect leaves the code at 9999.
    EXPECT_EQ(client.GetLastErrorCode(), 9999);

    // A zero-length Send returns 0.
    EXPECT_EQ(client.Send("x", 0), 0);
    EXPECT_EQ(client.Send("hello", 5), 5);
    char buf[16];
    ASSERT_EQ(::recv(peer, buf, sizeof buf, 0), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");

    EXPECT_EQ(::send(peer, "abc", 3, 0), 3);
    EXPECT_EQ(client.Receive(buf, sizeof buf, 1000), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(client.LastReceiveEnd(), CTcpClient::ReceiveEnd::Data);
    EXPECT_TRUE(client.IsAlive());
    ::close(peer);
}

TEST_F(ConnectedTcpClientTest, ReceiveWithZeroWaitAndNothingPendingReturnsAtOnce)
{
    char buf[8];
    auto start = MonotonicMs();
    // With a 0 ms wait and nothing queued, Receive returns 0 and reports TimedOut, not PeerGone.
    EXPECT_EQ(client_.Receive(buf, sizeof buf, 0), 0);
    EXPECT_LT(MonotonicMs() - start, 1000);
    EXPECT_EQ(client_.LastReceiveEnd(), CTcpClient::ReceiveEnd::TimedOut);
}

TEST_F(ConnectedTcpClientTest, ReceiveEndsWhenThePeerClosesWithoutWaitingForTheTimeOut)
{
    // Closing the far end first means the client sees end of stream, so Receive must report
    // PeerGone and IsAlive turn false.
    ClosePeer();
    char buf[8];
    auto start = MonotonicMs();
    EXPECT_EQ(client_.Receive(buf, sizeof buf, 10000), 0);
    EXPECT_LT(MonotonicMs() - start, 2000);  // not the 10 s wait
    EXPECT_EQ(client_.LastReceiveEnd(), CTcpClient::ReceiveEnd::PeerGone);
    EXPECT_FALSE(client_.IsAlive());
}

TEST_F(ConnectedTcpClientTest, StopEventEndsAReceiveWithinMilliseconds)
{
    char buf[8];
    std::int64_t took;
    {
        StopEventAfter stop(100);
        auto start = MonotonicMs();
        EXPECT_EQ(client_.Receive(buf, sizeof buf, 30000), 0);
        took = MonotonicMs() - start;
    }
    // took is measured inside the block, before the destructor's join and Reset, so it covers only
    // the wait; 95 allows a slightly early wake.
    EXPECT_GE(took, 95);
    EXPECT_LT(took, 1000);  // not the 30 s wait
    EXPECT_EQ(client_.LastReceiveEnd(), CTcpClient::ReceiveEnd::Stopped);
}

TEST_F(ConnectedTcpClientTest, SendDeliversEveryByteOfALargeBuffer)
{
    std::string big(8 * 1024 * 1024, 'z');
    // Every 4096th byte gets a letter cycling a to z, so a dropped or reordered chunk fails the
    // comparison; offset 8192 is chunk 2, giving 'c'.
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
    std::string got;
    // The reader runs on its own thread because an 8 MiB Send can only complete while something
    // drains peer_.
    std::thread reader([&] {
        char buf[65536];
        while (got.size() < big.size()) {
            ssize_t n = ::recv(peer_, buf, sizeof buf, 0);
            // Ending on error or close keeps the thread from looping if Send fails early.
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        }
    });
    EXPECT_EQ(client_.Send(big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));
    reader.join();
    EXPECT_TRUE(got == big);
}

TEST_F(ConnectedTcpClientTest, SendToAPeerThatStopsReadingIsBounded)
{
    // With a 200 ms send limit and a peer that never reads, Send must give up with -1 and 3003
    // well under 2000 ms.
    client_.SetSendTimeout(200);
    std::string big(64 * 1024 * 1024, 'q');
    auto start = MonotonicMs();
    EXPECT_EQ(client_.Send(big.data(), static_cast<int>(big.size())), -1);
    EXPECT_LT(MonotonicMs() - start, 2000);
    EXPECT_EQ(client_.GetLastErrorCode(), 3003);
    EXPECT_EQ(client_.GetLastErrorText(), "Socket Error Sending 3003");
}

TEST_F(ConnectedTcpClientTest, SendAfterThePeerLeftFailsWithoutKillingTheProcess)
{
    ClosePeer();
    int result = 0;
    // The first Send after the close may still succeed before the close is noticed, so the test
    // retries until one fails, for up to 5000 ms.
    EXPECT_TRUE(WaitUntil([&] { return (result = client_.Send("data", 4)) < 0; }, 5000));
    EXPECT_EQ(result, -1);  // a SIGPIPE would have ended the test binary
    EXPECT_EQ(client_.GetLastErrorCode(), 3003);
}

TEST_F(ConnectedTcpClientTest, ClosedClientCanConnectAgain)
{
    client_.Close();
    EXPECT_FALSE(client_.IsOpen());
    // A second Close on a closed client must be harmless before reconnecting.
    client_.Close();
    ASSERT_TRUE(client_.Connect(Loopback(), server_.Port(), 1000));
    EXPECT_TRUE(client_.IsOpen());
    ::close(server_.Accept(1000));
}

namespace
{

// Times this thread went to sleep so far: a wait cut into slices sleeps
// once per slice.
long ThreadSleeps()
{
    // ru_nvcsw counts voluntary context switches; RUSAGE_THREAD limits it to the calling thread so
    // other threads do not add to it.
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

}  // namespace

// A worker waiting on a slow host sleeps in one poll on its socket and the
// stop event until something happens: it does not wake every millisecond to
// look (hundreds of wake-ups in these waits), with or without the stop
// watched.
TEST_F(ConnectedTcpClientTest, WaitsSleepUntilTheSocketTheTimeOrTheStopWithoutSlices)
{
    LoopbackListener full(0);
    ASSERT_TRUE(full.FillBacklog());
    const std::string big(64 * 1024 * 1024, 'q');
    const struct {
        const char* what;
        bool stopWatched;
        std::function<void(CTcpClient&)> wait;
    } cases[] = {
        {"receive", true,
         [](CTcpClient& c) {
             char b[8];
             EXPECT_EQ(c.Receive(b, sizeof b, 400), 0);
         }},
        {"receive, stop not watched", false,
         [](CTcpClient& c) {
             char b[8];
             EXPECT_EQ(c.Receive(b, sizeof b, 400), 0);
         }},
        {"send to a peer that does not read", true,
         [&](CTcpClient& c) {
             c.SetSendTimeout(400);
             EXPECT_EQ(c.Send(big.data(), static_cast<int>(big.size())), -1);
         }},
        {"connect without answer", true,
         [&](CTcpClient&) {
             CTcpClient other;
             EXPECT_FALSE(other.Connect(Loopback(), full.Port(), 400));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set on client_ for every case, though the connect case runs on its own client.
        client_.SetStopWatched(c.stopWatched);
        const long before = ThreadSleeps();
        const auto start = MonotonicMs();
        c.wait(client_);
        // 390 rather than 400 allows for timer rounding.
        EXPECT_GE(MonotonicMs() - start, 390);
        // Fewer than 40 voluntary switches over a 400 ms wait; a loop waking every millisecond
        // would give hundreds.
        EXPECT_LT(ThreadSleeps() - before, 40);
    }
}
