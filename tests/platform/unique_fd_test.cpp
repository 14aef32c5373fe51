// The owned descriptor: closed exactly once by whoever holds it last, never
// by a moved-from or released holder, and errno survives the close.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/UniqueFd.h"

namespace
{

// A descriptor counts as open when fcntl can read its flags; on a closed one F_GETFD returns -1.
bool IsOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

int NewDescriptor()
{
    // Each call yields a fresh descriptor on /dev/null, or -1 if open fails, which every caller
    // asserts against.
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

TEST(UniqueFd, ClosesItsDescriptorWhenItGoes)
{
    const int fd = NewDescriptor();
    ASSERT_GE(fd, 0);
    {
        zx::UniqueFd owner(fd);
        EXPECT_TRUE(owner.IsValid());
        EXPECT_EQ(owner.Get(), fd);
    }
    EXPECT_FALSE(IsOpen(fd));
}

TEST(UniqueFd, AMoveHandsTheDescriptorOnAndOnlyTheLastHolderClosesIt)
{
    const int fd = NewDescriptor();
    ASSERT_GE(fd, 0);
    zx::UniqueFd last;
    {
        zx::UniqueFd first(fd);
        zx::UniqueFd second(std::move(first));
        EXPECT_FALSE(first.IsValid());
        last = std::move(second);
        EXPECT_FALSE(second.IsValid());
    }
    // Neither moved-from holder closed anything as it left scope, so the descriptor survives in
    // last alone.
    EXPECT_TRUE(IsOpen(fd));
    EXPECT_EQ(last.Get(), fd);
    last.Reset();
    EXPECT_FALSE(IsOpen(fd));
    // Reset on a holder that already gave up its descriptor must close nothing.
    last.Reset();  // a second close of nothing
    EXPECT_FALSE(last.IsValid());
}

TEST(UniqueFd, MovingOntoAHolderClosesWhatItHeld)
{
    const int held = NewDescriptor();
    const int incoming = NewDescriptor();
    ASSERT_GE(held, 0);
    ASSERT_GE(incoming, 0);
    zx::UniqueFd owner(held);
    // Move-assigning onto owner closes held first, then takes incoming.
    owner = zx::UniqueFd(incoming);
    EXPECT_FALSE(IsOpen(held));
    EXPECT_TRUE(IsOpen(incoming));
    EXPECT_EQ(owner.Get(), incoming);
}

TEST(UniqueFd, ReleaseGivesTheDescriptorUpWithoutClosingIt)
{
    const int fd = NewDescriptor();
    ASSERT_GE(fd, 0);
    {
        zx::UniqueFd owner(fd);
        EXPECT_EQ(owner.Release(), fd);
        EXPECT_EQ(owner.Get(), -1);
    }
    // Release handed the number back, so the destructor left it open and the test must close it
    // itself.
    EXPECT_TRUE(IsOpen(fd));
    ::close(fd);
}

TEST(UniqueFd, TheCloseKeepsErrnoForTheCaller)
{
    zx::UniqueFd owner(NewDescriptor());
    ASSERT_TRUE(owner.IsValid());
    // Any value set before Reset must still be there after the close inside it.
    errno = EADDRINUSE;
    owner.Reset();
    EXPECT_EQ(errno, EADDRINUSE);
}

TEST(UniqueFd, ANegativeNumberHoldsNothing)
{
    // Any negative number is stored as -1, the empty state Get reports.
    zx::UniqueFd none(-7);
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(none.Get(), -1);
}

}  // namespace
