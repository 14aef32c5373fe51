// The socket layer: an event's descriptor follows the event, so one poll can
// wait for a socket and an event together (WaitSocketOr is that poll); the
// send loop under its limits; the peer-gone judgement.

#include "platform/Socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "platform/Event.h"

using zx::CEvent;

namespace
{

bool Readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

long long MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

class SocketPair : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
    void TearDown() override
    {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int fds_[2] = {-1, -1};
};

// The descriptor is readable exactly while the event is set, whichever way
// the state changes, and for a descriptor made after the event was set.
TEST(EventDescriptor, IsReadableExactlyWhileTheEventIsSet)
{
    CEvent manual(CEvent::ManualReset);
    const int m = manual.Descriptor();
    ASSERT_GE(m, 0);
    EXPECT_EQ(manual.Descriptor(), m);  // one descriptor for the event's life
    EXPECT_FALSE(Readable(m));
    manual.Set();
    EXPECT_TRUE(Readable(m));
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(Readable(m));  // a manual-reset event stays set
    manual.Set();
    manual.Reset();
    EXPECT_FALSE(Readable(m));

    CEvent automatic(CEvent::AutoReset);
    const int a = automatic.Descriptor();
    automatic.Set();
    automatic.Set();
    EXPECT_TRUE(Readable(a));
    EXPECT_TRUE(automatic.IsSet());  // taking the signal clears it
    EXPECT_FALSE(Readable(a));
    EXPECT_FALSE(automatic.IsSet());

    CEvent early(CEvent::ManualReset, true);
    EXPECT_TRUE(Readable(early.Descriptor()));
    early.Pulse();
    EXPECT_FALSE(Readable(early.Descriptor()));
}

TEST_F(SocketPair, WaitEndsForTheSocketTheOtherDescriptorOrTheTime)
{
    CEvent stop(CEvent::ManualReset);
    const int other = stop.Descriptor();

    auto start = std::chrono::steady_clock::now();
    zx::SocketWaitResult w = zx::WaitSocketOr(fds_[0], POLLIN, other, 30);
    EXPECT_FALSE(w.socketReady || w.otherReady || w.failed);
    EXPECT_GE(MsSince(start), 25);

    ASSERT_EQ(::write(fds_[1], "x", 1), 1);
    w = zx::WaitSocketOr(fds_[0], POLLIN, other, 5000);
    EXPECT_TRUE(w.socketReady);
    EXPECT_TRUE(w.revents & POLLIN);
    EXPECT_FALSE(w.otherReady);
    char c;
    ASSERT_EQ(::read(fds_[0], &c, 1), 1);

    // Set from another thread while the wait sleeps: it ends at once, not
    // at its time-out.
    start = std::chrono::steady_clock::now();
    const pid_t waiter = zxtest::ThreadId();
    std::thread setter([&] {
        EXPECT_TRUE(zxtest::WaitUntil([&] { return zxtest::IsThreadBlocked(waiter); }, 5000));
        stop.Set();
    });
    w = zx::WaitSocketOr(fds_[0], POLLIN, other, 10000);
    setter.join();
    EXPECT_TRUE(w.otherReady);
    EXPECT_FALSE(w.socketReady);
    EXPECT_LT(MsSince(start), 3000);

    // Without a second descriptor only the socket counts.
    w = zx::WaitSocketOr(fds_[0], POLLIN, -1, 20);
    EXPECT_FALSE(w.socketReady || w.otherReady || w.failed);
}

// The errors that end a connection, against the ones that say something
// else (a full buffer, a signal, a fault of this side).
TEST(PeerGoneError, NamesTheErrorsThatEndAConnection)
{
    struct Case {
        int error;
        bool gone;
    };
    const Case cases[] = {
        {ECONNRESET, true}, {ECONNABORTED, true}, {ENETRESET, true}, {ENETDOWN, true},
        {ETIMEDOUT, true},  {ESHUTDOWN, true},    {ENOTCONN, true},  {EPIPE, true},
        {0, false},         {EAGAIN, false},      {EINTR, false},    {ECONNREFUSED, false},
        {EBADF, false},     {ENOTSOCK, false},    {ENOMEM, false},   {EINVAL, false},
    };
    for (const Case& c : cases) EXPECT_EQ(zx::IsPeerGoneError(c.error), c.gone) << "errno " << c.error;
}

// A peer with unread data is still there after it closed; once the data is
// read it is gone; a descriptor that is no socket counts as gone too. The
// check takes no data and keeps the blocking mode.
TEST_F(SocketPair, PeerAliveUntilItClosedAndNothingIsLeftToRead)
{
    EXPECT_TRUE(zx::IsPeerAlive(fds_[0]));
    ASSERT_EQ(::write(fds_[1], "ab", 2), 2);
    ::shutdown(fds_[1], SHUT_WR);
    EXPECT_TRUE(zx::IsPeerAlive(fds_[0]));
    EXPECT_TRUE(zx::IsPeerAlive(fds_[0]));  // the peek took nothing
    char buf[4];
    ASSERT_EQ(::recv(fds_[0], buf, sizeof buf, 0), 2);
    EXPECT_FALSE(zx::IsPeerAlive(fds_[0]));
    EXPECT_EQ(::fcntl(fds_[0], F_GETFL, 0) & O_NONBLOCK, 0);

    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    EXPECT_FALSE(zx::IsPeerAlive(pipeFds[0]));
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    EXPECT_FALSE(zx::IsPeerAlive(-1));
}

// A reader that takes a chunk now and then: with the limit counted from the
// start the send gives up part way; counted from the last byte that went out
// the same send delivers everything, because the reader never pauses that
// long.
TEST_F(SocketPair, SendAllLimitFromTheStartOrFromTheLastProgress)
{
    struct Case {
        const char* name;
        bool restartOnProgress;
        bool delivered;
    };
    const Case cases[] = {{"whole send", false, false}, {"since last progress", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        const int small = 16 * 1024;
        ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        ASSERT_TRUE(zx::SetSocketNonBlocking(fds[0], true));
        const std::string data(512 * 1024, 'z');
        std::string received;
        std::thread reader([&] {
            char chunk[32 * 1024];
            // Bounded: ends at the end of the stream or after a quiet second.
            while (received.size() < data.size()) {
                pollfd p{fds[1], POLLIN, 0};
                if (::poll(&p, 1, 1000) != 1)
                    break;
                const ssize_t n = ::recv(fds[1], chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                received.append(chunk, static_cast<std::size_t>(n));
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        });
        zx::SendWaitLimits limits;
        limits.timeoutMs = 200;
        limits.restartOnProgress = c.restartOnProgress;
        const zx::SendAllResult r = zx::SendAll(fds[0], data.data(), data.size(), 0, limits);
        ::shutdown(fds[0], SHUT_WR);
        reader.join();
        if (c.delivered) {
            EXPECT_EQ(r.error, 0);
            EXPECT_EQ(r.sent, data.size());
            EXPECT_TRUE(received == data);
        } else {
            EXPECT_EQ(r.error, ETIMEDOUT);
            EXPECT_LT(r.sent, data.size());
            EXPECT_EQ(received.size(), r.sent);
        }
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

// A stop set while the send waits for room ends it at once, also without a
// time limit.
TEST_F(SocketPair, SendAllEndsWhenTheStopIsSet)
{
    CEvent stop(CEvent::ManualReset);
    const std::string data(4 * 1024 * 1024, 'x');
    zx::SendWaitLimits limits;
    limits.stop = &stop;
    const auto start = std::chrono::steady_clock::now();
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.Set();
    });
    const zx::SendAllResult r = zx::SendAll(fds_[0], data.data(), data.size(), MSG_DONTWAIT, limits);
    setter.join();
    EXPECT_EQ(r.error, ECANCELED);
    EXPECT_LT(r.sent, data.size());
    EXPECT_LT(MsSince(start), 3000);
}

// On a blocking socket the socket's own send time-out ends the send: it does
// not go on to wait for room without a limit.
TEST_F(SocketPair, SendAllOnABlockingSocketEndsWithItsOwnTimeOut)
{
    timeval tv{0, 50 * 1000};
    ASSERT_EQ(::setsockopt(fds_[0], SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv), 0);
    const std::string data(4 * 1024 * 1024, 'x');
    const auto start = std::chrono::steady_clock::now();
    const zx::SendAllResult r = zx::SendAll(fds_[0], data.data(), data.size(), 0, zx::SendWaitLimits{});
    EXPECT_TRUE(r.error == EAGAIN || r.error == EWOULDBLOCK);
    EXPECT_LT(r.sent, data.size());
    EXPECT_LT(MsSince(start), 3000);
}

}  // namespace
