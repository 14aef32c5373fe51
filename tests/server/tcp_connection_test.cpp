/*
 * Drives TcpConnection directly over a loopback socket pair and checks how it receives, waits,
 * reports connection state, sends and identifies its peer. AttachedPair attaches the pair's
 * accepted socket to a ProbeConnection, whose Run does nothing. The test thread therefore calls
 * Receive, Send, WaitReadable and IsConnected itself, while the raw client socket plays the peer.
 * Timing checks use loose bounds so that a slow machine still passes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "server/TcpConnection.h"
#include "tests/server/LoopbackSockets.h"

namespace
{

using servertest::LoopbackPair;
using Clock = std::chrono::steady_clock;

// Exists only to make TcpConnection concrete. Run is empty, so no session ever runs on its own.
class ProbeConnection : public TcpConnection
{
public:
    void Run() override {}
};

struct AttachedPair : LoopbackPair {
    ProbeConnection connection;
    // The LoopbackPair base is built before the member, so accepted and peer are ready here. The
    // last argument, 7, is what GetConnectionNumber reports later.
    AttachedPair() { connection.Attach(accepted, -1, peer, nullptr, 7); }
};

long long MsSince(Clock::time_point start)
{
    // duration_cast truncates, so 999 µs counts as 0 ms.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

}  // namespace

TEST(TcpConnection, ReceiveWaitsAboutASecondOnASilentConnectionAndReturnsZero)
{
    AttachedPair pair;
    ASSERT_GE(pair.accepted, 0);
    char buf[64];
    const auto start = Clock::now();
    EXPECT_EQ(pair.connection.Receive(buf, sizeof buf, 1), 0);
    // The bounds of 900 to 2500 ms show that a last argument of 1 means a wait of about one
    // second.
    EXPECT_GE(MsSince(start), 900);
    EXPECT_LT(MsSince(start), 2500);
    EXPECT_TRUE(pair.connection.IsConnected());
}

TEST(TcpConnection, ReceiveReturnsZeroAtOnceWhenThePeerHasClosed)
{
    AttachedPair pair;
    pair.CloseClient();
    char buf[64];
    const auto start = Clock::now();
    EXPECT_EQ(pair.connection.Receive(buf, sizeof buf, 1), 0);
    // A closed peer reads as end-of-stream at once, so Receive returns 0 without using up its
    // wait.
    EXPECT_LT(MsSince(start), 800);  // not the second a silent peer costs
}

TEST(TcpConnection, ReceiveReturnsWhatThePeerSent)
{
    AttachedPair pair;
    ASSERT_TRUE(servertest::SendText(pair.client, "hello"));
    char buf[64];
    ASSERT_EQ(pair.connection.Receive(buf, sizeof buf, 1), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
}

TEST(TcpConnection, WaitReadableHonoursMicroseconds)
{
    AttachedPair pair;
    const auto start = Clock::now();
    // Takes seconds and microseconds: 0 s and 200000 µs is 200 ms, checked within 180 to 900 ms.
    EXPECT_FALSE(pair.connection.WaitReadable(0, 200000));
    EXPECT_GE(MsSince(start), 180);
    EXPECT_LT(MsSince(start), 900);
    ASSERT_TRUE(servertest::SendText(pair.client, "x"));
    EXPECT_TRUE(pair.connection.WaitReadable(1, 0));
}

TEST(TcpConnection, IsConnectedWhileUnreadDataWaitsEvenAfterThePeerClosed)
{
    AttachedPair pair;
    ASSERT_TRUE(servertest::SendText(pair.client, "abc"));
    pair.CloseClient();
    // Waiting first makes sure the data and the close have both arrived. IsConnected is then asked
    // while 3 bytes are still unread, and asked again once only the end remains.
    ASSERT_TRUE(pair.connection.WaitReadable(1, 0));
    EXPECT_TRUE(pair.connection.IsConnected());
    char buf[8];
    ASSERT_EQ(pair.connection.Receive(buf, sizeof buf, 1), 3);
    EXPECT_FALSE(pair.connection.IsConnected());
}

TEST(TcpConnection, IsConnectedIsFalseAfterAResetAndKeepsTheBlockingMode)
{
    AttachedPair pair;
    EXPECT_TRUE(pair.connection.IsConnected());
    servertest::CloseWithReset(pair.client);
    pair.client = -1;
    // Readability here means the reset has arrived before IsConnected looks.
    ASSERT_TRUE(pair.connection.WaitReadable(1, 0));
    EXPECT_FALSE(pair.connection.IsConnected());
    EXPECT_FALSE(pair.connection.IsConnected());  // the reset was collected; still gone
    // Whatever IsConnected does to look at the socket, the descriptor is left blocking.
    EXPECT_EQ(::fcntl(pair.accepted, F_GETFL, 0) & O_NONBLOCK, 0);
    EXPECT_FALSE(pair.connection.IsNonBlocking());
}

TEST(TcpConnection, SendDeliversALargeFrameWholeEvenInNonBlockingMode)
{
    AttachedPair pair;
    ASSERT_TRUE(pair.connection.SetNonBlocking(true));
    ASSERT_TRUE(pair.connection.SetSendTimeout(10000));
    // At 8 MiB the frame cannot fit in both socket buffers, so Send has to return the full size
    // across partial writes.
    std::string frame(8 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>('A' + i % 26);
    std::string received;
    std::thread reader([&] {
        // The reader starts once the frame stands in both socket buffers:
        // the rest of it cannot fit, so the sender has to wait for room.
        EXPECT_TRUE(servertest::WaitUntil(
            [&] {
                int unsent = 0, unread = 0;
                // SIOCOUTQ counts the bytes still unsent on the server side, and FIONREAD counts
                // the bytes waiting unread on the client.
                return ::ioctl(pair.accepted, SIOCOUTQ, &unsent) == 0 && ::ioctl(pair.client, FIONREAD, &unread) == 0 &&
                       unsent > 0 && unread > 0;
            },
            5000));
        received = servertest::ReceiveUpTo(pair.client, frame.size(), 10000);
    });
    EXPECT_EQ(pair.connection.Send(frame), static_cast<int>(frame.size()));
    reader.join();
    EXPECT_TRUE(received == frame);
}

TEST(TcpConnection, SendToAPeerThatResetReturnsMinusOneWithoutSignal)
{
    servertest::DefaultSigpipe restore;
    AttachedPair pair;
    servertest::CloseWithReset(pair.client);
    pair.client = -1;
    const std::string chunk(65536, 'x');
    int result = 0;
    // Early 64 KiB sends may still land in the buffer; the loop stops at the first -1, or after 20
    // tries.
    for (int i = 0; i < 20 && result != -1; ++i) result = pair.connection.Send(chunk);
    EXPECT_EQ(result, -1);  // the reset itself is reported first
    // Later sends meet a broken pipe: still -1, and the process lives on.
    EXPECT_EQ(pair.connection.Send(chunk), -1);
    EXPECT_EQ(pair.connection.Send("x"), -1);
}

TEST(TcpConnection, SendFormsAndPeerAddress)
{
    AttachedPair pair;
    EXPECT_EQ(pair.connection.Send("text"), 4);                  // NUL-terminated
    EXPECT_EQ(pair.connection.Send("abcdef", -1), 6);            // negative length: up to the NUL
    EXPECT_EQ(pair.connection.Send(std::string("a\0b", 3)), 3);  // every byte of a string
    // 4 + 6 + 3 = 13 bytes, with the embedded NUL kept.
    EXPECT_EQ(servertest::ReceiveUpTo(pair.client, 13, 2000), std::string("textabcdefa\0b", 13));
    EXPECT_EQ(pair.connection.GetPeerAddressText(), "127.0.0.1");
    EXPECT_EQ(pair.connection.GetConnectionNumber(), 7u);
}
