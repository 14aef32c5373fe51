/*
 * Checks that WorkerTicketList numbers tickets from 1, counts those not yet released, refuses a
 * second release of a ticket, hands out 0 while the stop event is set, and keeps numbering after
 * RemoveAll.
 */
#include "processing/WorkerTicketList.h"

#include <gtest/gtest.h>

#include "foundation/ProcessObjects.h"

namespace
{

TEST(WorkerTicketList, CountsOutstandingTicketsAndRefusesWhileStopping)
{
    // The stop event is process-wide, so the test resets it before use and again afterwards.
    g_AppStopEvent.Reset();
    WorkerTicketList tickets;
    std::uint32_t a = tickets.Acquire();
    std::uint32_t b = tickets.Acquire();
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    EXPECT_EQ(tickets.GetCount(), 2u);
    EXPECT_TRUE(tickets.Release(a));
    EXPECT_FALSE(tickets.Release(a));
    EXPECT_EQ(tickets.GetCount(), 1u);

    g_AppStopEvent.Set();
    EXPECT_EQ(tickets.Acquire(), 0u);
    EXPECT_EQ(tickets.GetCount(), 1u);
    g_AppStopEvent.Reset();

    tickets.RemoveAll();
    EXPECT_EQ(tickets.GetCount(), 0u);
    EXPECT_EQ(tickets.Acquire(), 3u);
}

}  // namespace
