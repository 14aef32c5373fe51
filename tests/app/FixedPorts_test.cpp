// The check every fixed-port test makes first: a port another program holds
// is named in a plain sentence, a free one is not.

#include <arpa/inet.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "FixedPortsTest.h"
#include "tools/serverprocess/ServerProcess.h"

namespace
{

// A loopback port another program listens on; it sets SO_REUSEADDR as the
// server and the fake host do, so connections of earlier tests still in
// TIME_WAIT do not keep it from binding.
class HeldPort
{
public:
    explicit HeldPort(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = zxproc::PortAddress(port, INADDR_LOOPBACK);
        held_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0;
    }
    ~HeldPort()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool Held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

const char kServerTaken[] =
    "Port 9000 is taken by another program; stop it (a running zentrax or fakehost, the run.sh demo) or run in a "
    "network namespace of its own (unshare -n).\n";
const char kHostTaken[] =
    "Port 6661 is taken by another program; stop it (a running zentrax or fakehost, the run.sh demo) or run in a "
    "network namespace of its own (unshare -n).\n";

TEST(FixedPortsTaken, NamesEachHeldPortAndNothingWhenBothAreFree)
{
    ASSERT_EQ(zxproc::FixedPortsTaken(), "") << "run this test where nothing holds ports 9000 and 6661";
    {
        HeldPort lanes(zxproc::kServerPort);
        ASSERT_TRUE(lanes.Held());
        EXPECT_EQ(zxproc::FixedPortsTaken(), kServerTaken);
        EXPECT_EQ(zxproc::FixedPortsTaken({zxproc::kHostPort}), "");
    }
    {
        HeldPort host(zxproc::kHostPort);
        ASSERT_TRUE(host.Held());
        EXPECT_EQ(zxproc::FixedPortsTaken(), kHostTaken);
    }
    {
        HeldPort lanes(zxproc::kServerPort);
        HeldPort host(zxproc::kHostPort);
        EXPECT_EQ(zxproc::FixedPortsTaken(), std::string(kServerTaken) + kHostTaken);
    }
    EXPECT_EQ(zxproc::FixedPortsTaken(), "");
}

// A fixed-port fixture's own set-up, run by hand.
class FixedPortsFixture : public zxtest::FixedPortsTest
{
public:
    using zxtest::FixedPortsTest::SetUp;
    using zxtest::FixedPortsTest::TearDown;
    void TestBody() override {}
};

TEST(FixedPortsTaken, AFixedPortTestStopsInItsSetUpNamingThePort)
{
    HeldPort lanes(zxproc::kServerPort);
    ASSERT_TRUE(lanes.Held());
    EXPECT_FATAL_FAILURE(
        {
            FixedPortsFixture fixture;
            fixture.SetUp();
            fixture.TearDown();
        },
        "Port 9000 is taken by another program");
}

}  // namespace
