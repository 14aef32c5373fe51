/*
 * Checks CHostAddressList, which hands out a current host endpoint and moves to its other entry
 * when a failure is reported for the endpoint that is current. The tests cover the built-in
 * default, the toggle between the two entries, which endpoints count as a match, Reset, reports
 * from several threads at once, and a worker that reconnects through the endpoint that
 * ReportFailure returns.
 */
#include "links/CHostAddressList.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "LinkTestSupport.h"
#include "links/CTcpClient.h"

TEST(HostAddressList, StartsWithTheBuiltInHostOnPort6661)
{
    CHostAddressList list;
    CCurrentHost current = list.GetCurrent();
    EXPECT_FALSE(BuiltInWorldPayHost().empty());
    EXPECT_EQ(current.GetHost(), BuiltInWorldPayHost());
    EXPECT_EQ(current.GetPort(), "6661");
    EXPECT_TRUE(list.IsPrimaryCurrent());
}

TEST(HostAddressList, EachMatchingFailureSwitchesTheCurrentEntry)
{
    CHostAddressList list;
    CCurrentHost first = list.GetCurrent();
    CCurrentHost second = list.ReportFailure(first.GetEndpoint());
    EXPECT_FALSE(list.IsPrimaryCurrent());
    // In a default list the other entry also compares SameAs DefaultEndpoint, so only
    // IsPrimaryCurrent tells which entry is current.
    EXPECT_TRUE(second.GetEndpoint().SameAs(CHostAddressList::DefaultEndpoint()));
    list.ReportFailure(second.GetEndpoint());
    EXPECT_TRUE(list.IsPrimaryCurrent());
}

TEST(HostAddressList, FailureOfAnUnknownEndpointChangesNothing)
{
    CHostAddressList list;
    // Each endpoint differs from the current one in one part. "06661" names the same number as
    // 6661, but the port is matched as text, so it does not count.
    const CHostEndpoint others[] = {
        CHostEndpoint("some.other.host", "6661"),
        CHostEndpoint(BuiltInWorldPayHost(), "6662"),
        CHostEndpoint(BuiltInWorldPayHost(), "06661"),
    };
    for (const auto& other : others) {
        // A report that matches nothing returns the current entry unchanged.
        CCurrentHost after = list.ReportFailure(other);
        EXPECT_TRUE(list.IsPrimaryCurrent()) << other.GetHost() << ":" << other.GetPort();
        EXPECT_TRUE(after.GetEndpoint().SameAs(CHostAddressList::DefaultEndpoint()));
    }
}

TEST(HostAddressList, HostTextsCompareCaseSensitively)
{
    CHostAddressList list(CHostEndpoint("Host.Example", "6661"));
    list.ReportFailure(CHostEndpoint("host.example", "6661"));
    EXPECT_TRUE(list.IsPrimaryCurrent());
}

TEST(HostAddressList, ResetMakesThePrimaryCurrentAgain)
{
    CHostAddressList list;
    list.ReportFailure(list.GetCurrent().GetEndpoint());
    ASSERT_FALSE(list.IsPrimaryCurrent());
    list.Reset();
    EXPECT_TRUE(list.IsPrimaryCurrent());
}

TEST(HostAddressList, ManyWorkersReportingAtOnceKeepOneEntryCurrent)
{
    CHostAddressList list;
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t) {
        workers.emplace_back([&list] {
            // Both entries of a default list compare the same, so a report of an endpoint read
            // before another thread switched still matches. All 8000 reports switch, and an even
            // count ends on the primary.
            for (int i = 0; i < 1000; ++i) list.ReportFailure(list.GetCurrent().GetEndpoint());
        });
    }
    for (auto& w : workers) w.join();
    // 8000 switches: back on the primary.
    EXPECT_TRUE(list.IsPrimaryCurrent());
}

TEST(HostAddressList, WorkerFailsOverToTheOtherEntryAndConnects)
{
    // The host is bound but not yet listening: the first attempt is refused,
    // the worker reports it, and the retry on the entry handed back connects.
    zxtest::LoopbackListener host(-1);
    CHostAddressList list(CHostEndpoint("127.0.0.1", std::to_string(host.Port())));

    CCurrentHost endpoint = list.GetCurrent();
    CTcpClient first;
    // The listener is bound but not listening, so the connect is refused and CTcpClient reports
    // 3006. atoi turns the port text into a number.
    ASSERT_FALSE(first.ConnectHost(endpoint.GetHost(), std::atoi(endpoint.GetPort().c_str()), 1000));
    EXPECT_EQ(first.GetLastErrorCode(), 3006);

    CCurrentHost retry = list.ReportFailure(endpoint.GetEndpoint());
    EXPECT_FALSE(list.IsPrimaryCurrent());
    ASSERT_TRUE(host.Listen(4));
    CTcpClient second;
    EXPECT_TRUE(second.ConnectHost(retry.GetHost(), std::atoi(retry.GetPort().c_str()), 1000));
}
