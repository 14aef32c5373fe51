// An event's descriptor follows the event, so one poll can wait for a
// socket and an event together; WaitSocketOr is that poll.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "TestSupport.h"
#include "platform/Event.h"
#include "platform/SocketWait.h"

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

}  // namespace
