/*
 * Checks how CTcpClient::ConnectHost uses the host-name cache. The fixture swaps the cache's
 * resolver for one that counts lookups and answers from a table guarded by a mutex, and each test
 * reads that count after a run of connections to a LoopbackListener. A refresh of the endpoint
 * pair, a failed connect, a failed lookup, an age past the maximum and a refresh during a lookup
 * each decide whether the next connect asks again. TearDown puts the resolver and the maximum age
 * back, since the cache is reached through GetHostNameCache and not owned by the fixture.
 */
#include "links/HostNameCache.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LinkTestSupport.h"
#include "links/CHostAddressList.h"
#include "links/CTcpClient.h"

namespace
{

constexpr const char* kHost = "card-host.test";

// Answers lookups from a table the test changes, and counts them.
class CountingResolverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetAddress("127.0.0.1");
        // Only kHost resolves; any other name gets EAI_NONAME, and a code set by FailLookups wins
        // over both. The hook is copied under the lock and run after it is released, so it can
        // call back into the cache or the fixture's setters without holding lock_.
        GetHostNameCache().SetResolver([this](const std::string& name, in_addr& address) {
            ++lookups_;
            std::function<void()> during;
            int code = 0;
            {
                std::lock_guard<std::mutex> lock(lock_);
                during = during_;
                if (name != kHost || failWith_ != 0)
                    code = failWith_ != 0 ? failWith_ : EAI_NONAME;
                else
                    address = address_;
            }
            if (during)
                during();
            return code;
        });
    }

    void TearDown() override
    {
        GetHostNameCache().SetResolver({});
        GetHostNameCache().SetMaxAgeMs(HostNameCache::kDefaultMaxAgeMs);
    }

    void SetAddress(const char* dotted)
    {
        std::lock_guard<std::mutex> lock(lock_);
        inet_pton(AF_INET, dotted, &address_);
    }
    void FailLookups(int code)
    {
        std::lock_guard<std::mutex> lock(lock_);
        failWith_ = code;
    }
    void DuringLookup(std::function<void()> action)
    {
        std::lock_guard<std::mutex> lock(lock_);
        during_ = std::move(action);
    }

    bool ConnectOnce(int port)
    {
        CTcpClient client;
        return client.ConnectHost(kHost, port, 1000);
    }

    std::atomic<int> lookups_{0};
    std::mutex lock_;
    in_addr address_{};
    int failWith_ = 0;
    std::function<void()> during_;
};

}  // namespace

TEST_F(CountingResolverTest, ManyConnectionsShareOneLookup)
{
    zxtest::LoopbackListener host(64);
    // Twenty connects in a row; only the first one asks the resolver.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(ConnectOnce(host.Port())) << i;
    EXPECT_EQ(lookups_.load(), 1);

    // Workers connecting at the same time: still no lookup per connection.
    std::vector<std::thread> workers;
    std::atomic<int> connected{0};
    // Eight threads of five connects each make the 40 checked below, all racing on the one cached
    // entry.
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 5; ++i) connected += ConnectOnce(host.Port()) ? 1 : 0;
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(connected.load(), 40);
    EXPECT_EQ(lookups_.load(), 1);
}

TEST_F(CountingResolverTest, EachRefreshOfTheEndpointPairMakesTheNextConnectionLookUpAgain)
{
    zxtest::LoopbackListener host(64);
    CHostAddressList pair(CHostEndpoint(kHost, std::to_string(host.Port())));
    struct Case {
        const char* name;
        std::function<void()> refresh;
    } cases[] = {
        {"reset (start-up connection test)", [&] { pair.Reset(); }},
        {"failure reported on the current entry", [&] { pair.ReportFailure(pair.GetCurrent().GetEndpoint()); }},
        {"failure reported on an entry no longer current",
         [&] { pair.ReportFailure(CHostEndpoint("elsewhere", "1")); }},
    };
    ASSERT_TRUE(ConnectOnce(host.Port()));
    ASSERT_TRUE(ConnectOnce(host.Port()));
    // Each refresh costs exactly one lookup: the first connect after it asks again and the second
    // reuses that answer, so over the three cases the count runs 2, 3, 4.
    int expected = 1;
    ASSERT_EQ(lookups_.load(), expected);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.refresh();
        ASSERT_TRUE(ConnectOnce(host.Port()));
        ASSERT_TRUE(ConnectOnce(host.Port()));
        EXPECT_EQ(lookups_.load(), ++expected);
    }
}

TEST_F(CountingResolverTest, ConnectFailureOnAKeptAddressLooksTheNameUpAgain)
{
    // The host listens on 127.0.0.1 only. It "moves" there from 127.0.0.3,
    // where the name pointed first: the connection to the kept, stale address
    // fails, and the very next one follows the name to the new address.
    zxtest::LoopbackListener host(64);
    SetAddress("127.0.0.3");
    CTcpClient stale;
    EXPECT_FALSE(stale.ConnectHost(kHost, host.Port(), 1000));
    EXPECT_EQ(stale.GetLastErrorCode(), 3006);
    SetAddress("127.0.0.1");
    EXPECT_TRUE(ConnectOnce(host.Port()));
    EXPECT_TRUE(ConnectOnce(host.Port()));
    EXPECT_EQ(lookups_.load(), 2);
}

TEST_F(CountingResolverTest, FailedLookupIsNeverKept)
{
    zxtest::LoopbackListener host(64);
    FailLookups(EAI_AGAIN);
    CTcpClient client;
    EXPECT_FALSE(client.ConnectHost(kHost, host.Port(), 1000));
    EXPECT_EQ(client.GetLastErrorCode(), EAI_AGAIN);
    EXPECT_EQ(client.GetLastErrorText(),
              "DNS Lookup of '" + std::string(kHost) + "' Failed with Error " + std::to_string(EAI_AGAIN) + ".");
    EXPECT_FALSE(client.IsOpen());
    FailLookups(0);
    EXPECT_TRUE(ConnectOnce(host.Port()));
    EXPECT_TRUE(ConnectOnce(host.Port()));
    // The failed lookup counts as one; the first connect after it looks up again and the second
    // reuses that answer.
    EXPECT_EQ(lookups_.load(), 2);
}

TEST_F(CountingResolverTest, KeptAddressIsLookedUpAgainOnceItIsOld)
{
    zxtest::LoopbackListener host(64);
    GetHostNameCache().SetMaxAgeMs(40);
    ASSERT_TRUE(ConnectOnce(host.Port()));
    ASSERT_TRUE(ConnectOnce(host.Port()));
    EXPECT_EQ(lookups_.load(), 1);
    // 60 ms sleeps past the 40 ms maximum age set above, so the next connect asks again.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ASSERT_TRUE(ConnectOnce(host.Port()));
    EXPECT_EQ(lookups_.load(), 2);
}

TEST_F(CountingResolverTest, LookupOverlappingARefreshIsUsedButNotKept)
{
    // The answer of a lookup that was under way when the pair was refreshed
    // may predate the refresh: the caller gets it, the next caller asks again.
    zxtest::LoopbackListener host(64);
    // Refresh runs inside the first lookup: its answer still serves that connect, the next connect
    // asks again, and the third reuses the second answer, two lookups in all.
    DuringLookup([] { GetHostNameCache().Refresh(); });
    ASSERT_TRUE(ConnectOnce(host.Port()));
    DuringLookup(nullptr);
    ASSERT_TRUE(ConnectOnce(host.Port()));
    ASSERT_TRUE(ConnectOnce(host.Port()));
    EXPECT_EQ(lookups_.load(), 2);
}

TEST(HostNameCacheSystem, ResolvesLocalhostAndReportsAnUnknownName)
{
    in_addr address{};
    ASSERT_EQ(HostNameCache::SystemResolve("localhost", address), 0);
    EXPECT_EQ(ntohl(address.s_addr), INADDR_LOOPBACK);
    // A name in the .invalid domain must not resolve, so any nonzero code passes.
    EXPECT_NE(HostNameCache::SystemResolve("no-such-host.invalid", address), 0);
}
