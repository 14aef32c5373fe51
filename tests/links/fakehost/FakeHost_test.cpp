// The fake host as a long load run uses it: connections one after another
// by the thousand leave its threads, memory and descriptors where they were, every
// exchange is still answered, and the record of received messages can be
// capped while every message is still counted.

#include "fakehost/FakeHost.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestPki.h"
#include "TestSupport.h"
#include "fakehost/HostClient.h"

namespace
{

using fakehost::FakeHost;
using fakehost::FakeHostOptions;
using fakehost::HostClient;

constexpr std::uint32_t kWaitMs = 10000;

// A value of /proc/self/status ("Threads", "VmRSS"), 0 when missing.
long StatusValue(const std::string& name)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + ":", 0) == 0)
            return std::stol(line.substr(name.size() + 1));
    }
    return 0;
}

// Open descriptors of this process.
long DescriptorCount()
{
    long n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

// Memory mappings of this process: every thread stack kept is two more.
long MappingCount()
{
    std::ifstream in("/proc/self/maps");
    long n = 0;
    std::string line;
    while (std::getline(in, line)) ++n;
    return n;
}

// A client that is no TLS client at all: its bytes end the host's handshake
// at once, the host closes first (with a reset, or keeping the TIME_WAIT on
// its side: this side's ports are free again at once) and the client goes
// when it sees the close.
bool ConnectWithoutTls(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    timeval tv{static_cast<time_t>(kWaitMs / 1000), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static const char kNotTls[] = "GET / HTTP/1.0\r\n\r\n";
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::send(fd, kNotTls, sizeof kNotTls - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kNotTls - 1);
    char buf[256];
    ssize_t n = 0;
    while (ok && (n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
    }
    const bool closed = n == 0 || (n < 0 && errno == ECONNRESET);
    ::close(fd);
    return ok && closed;
}

// An authorisation request as the host reads it: request class '3' at 43,
// the amount in cents at 76.
std::string AuthRequest(int n)
{
    std::string request(100, '0');
    request[43] = '3';
    std::string amount = std::to_string(1000 + n);
    request.replace(84 - amount.size(), amount.size(), amount);
    return request;
}

class FakeHostLoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zxtest::CertOptions cert;
        cert.ipAddresses = {"127.0.0.1"};
        ASSERT_TRUE(zxtest::MakeTestCa("Fake Host Load Test CA", ca_));
        ASSERT_TRUE(zxtest::MakeServerCert(ca_, cert, hostCert_));
        options_.port = 0;
        options_.certChainPem = hostCert_.certPem;
        options_.keyPem = hostCert_.keyPem;
    }

    void Start()
    {
        std::string err;
        ASSERT_TRUE(host_.Start(options_, &err)) << err;
        ASSERT_TRUE(client_.Init(ca_.certPem, false, &err)) << err;
    }

    // One exchange; the reply must be the approval of that request.
    void ExpectApproved(int n)
    {
        std::string reply, err;
        ASSERT_TRUE(client_.Exchange(host_.Port(), AuthRequest(n), &reply, kWaitMs, &err)) << err;
        ASSERT_GE(reply.size(), 96u);
        EXPECT_EQ(reply.substr(84, 4), "0000");
        EXPECT_EQ(reply.substr(88, 8), "APPROVED");
        EXPECT_EQ(reply.substr(76, 8), AuthRequest(n).substr(76, 8));
    }

    zxtest::PemPair ca_, hostCert_;
    FakeHostOptions options_;
    FakeHost host_;
    HostClient client_;
};

// Two thousand connections are plenty: whatever one connection kept (a
// thread, its stack's two mappings, a descriptor, a few kilobytes) would
// show two thousand times over the bounds below.
TEST_F(FakeHostLoadTest, TwoThousandConnectionsInARowLeaveThreadsMemoryAndDescriptorsFlat)
{
    Start();
    for (int i = 0; i < 5; ++i) ExpectApproved(i);
    // Warm: the host's thread stacks and the TLS library's first-use state.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(ConnectWithoutTls(host_.Port()));
    ASSERT_TRUE(host_.WaitForConnectionsEnded(host_.ConnectionsAccepted(), kWaitMs));

    const long threadsBefore = StatusValue("Threads");
    const long mappingsBefore = MappingCount();
    const long rssBeforeKb = StatusValue("VmRSS");
    const long descriptorsBefore = DescriptorCount();
    constexpr int kConnections = 2000;
    long peakThreads = 0;
    for (int i = 0; i < kConnections; ++i) {
        ASSERT_TRUE(ConnectWithoutTls(host_.Port())) << "connection " << i;
        if (i % 100 == 0)
            peakThreads = std::max(peakThreads, StatusValue("Threads"));
    }
    ASSERT_TRUE(host_.WaitForConnectionsEnded(host_.ConnectionsAccepted(), kWaitMs));
    for (int i = 0; i < 5; ++i) ExpectApproved(100 + i);
    EXPECT_EQ(host_.ConnectionsAccepted(), 5 + 100 + kConnections + 5);
    EXPECT_EQ(host_.ReceivedCount(), 10u);

    // An ended connection's thread is joined at once (the accept loop reaps
    // every slice): none is left, and no stack stays mapped.
    EXPECT_LE(peakThreads, threadsBefore + 4);
    EXPECT_LE(MappingCount(), mappingsBefore + 500) << "each ended connection kept its thread's stack";
    EXPECT_LE(DescriptorCount(), descriptorsBefore + 10) << "each ended connection kept a descriptor";
    // Kept stacks cost well over 8 KB each: 16 MB and more for these, and
    // 4 KB kept per connection is 8 MB. The address sanitizer's quarantine
    // holds freed memory back by design, so there the mappings alone tell.
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(StatusValue("VmRSS") - rssBeforeKb, kConnections * 4);
#else
    (void)rssBeforeKb;
#endif
    EXPECT_TRUE(zxtest::WaitUntil([&] { return StatusValue("Threads") <= threadsBefore; }, kWaitMs));
}

TEST_F(FakeHostLoadTest, RecordKeepsTheFirstMessagesAndCountsThemAll)
{
    options_.keepReceived = 2;
    Start();
    for (int i = 0; i < 4; ++i) ExpectApproved(i);
    EXPECT_TRUE(host_.WaitForReceived(4, kWaitMs));
    EXPECT_EQ(host_.ReceivedCount(), 4u);
    const auto kept = host_.Received();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].body, AuthRequest(0));
    EXPECT_EQ(kept[1].body, AuthRequest(1));
    EXPECT_FALSE(kept[1].completion);
}

TEST_F(FakeHostLoadTest, StopEndsConnectionsStillOpenAndJoinsTheirThreads)
{
    options_.behaviour = fakehost::Behaviour::Silent;
    Start();
    std::vector<std::thread> clients;
    for (int i = 0; i < 3; ++i) {
        clients.emplace_back([&, i] {
            std::string reply, err;
            // Never answered: the stop ends it.
            EXPECT_FALSE(client_.Exchange(host_.Port(), AuthRequest(i), &reply, kWaitMs, &err));
        });
    }
    ASSERT_TRUE(host_.WaitForReceived(3, kWaitMs));
    const auto start = std::chrono::steady_clock::now();
    host_.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    EXPECT_EQ(host_.ConnectionsEnded(), 3);
    for (auto& t : clients) t.join();
}

}  // namespace
