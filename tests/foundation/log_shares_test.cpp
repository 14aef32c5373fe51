#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/CLogShares.h"

namespace
{

using namespace std::chrono_literals;

struct ManualTime {
    CLogShares::TimePoint now{std::chrono::hours(1)};
    CLogShares::NowFunction Function()
    {
        return [this] { return now; };
    }
};

// Lines of `cost` noted for the lane until `count` of them: how many were
// let through.
int Written(CLogShares& shares, const std::string& lane, int count, std::uint64_t cost,
            std::vector<CLogShares::Held>& due)
{
    int written = 0;
    for (int i = 0; i < count; ++i) written += shares.Note(lane, cost, due) ? 1 : 0;
    return written;
}

TEST(LogShares, AShareGoesOnWithTheNextConnectionFromTheAddressUntilItsWindowEnds)
{
    ManualTime time;
    CLogShares shares(10s, 1000, time.Function());
    std::vector<CLogShares::Held> due;

    // The first connection floods: its budget, then counted.
    shares.Open("10.0.0.5:0001", "10.0.0.5");
    EXPECT_EQ(Written(shares, "10.0.0.5:0001", 15, 100, due), 10);
    // Its session ends: the count is due at once and the entry leaves.
    shares.Close("10.0.0.5:0001", due);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].key, "10.0.0.5:0001");
    EXPECT_EQ(due[0].count, 5u);
    EXPECT_EQ(shares.Lanes(), 0u);
    due.clear();

    // Logging in again, within the window, brings no fresh budget; nor does
    // the connection after that.
    time.now += 3s;
    for (const char* lane : {"10.0.0.5:0002", "10.0.0.5:0003"}) {
        shares.Open(lane, "10.0.0.5");
        EXPECT_EQ(Written(shares, lane, 4, 100, due), 0) << lane;
        shares.Close(lane, due);
        ASSERT_EQ(due.size(), 1u);
        EXPECT_EQ(due[0].count, 4u);
        due.clear();
    }
    // Another address is not touched by it.
    shares.Open("10.0.0.6:0004", "10.0.0.6");
    EXPECT_EQ(Written(shares, "10.0.0.6:0004", 10, 100, due), 10);

    // Once the first connection's window has ended, a whole budget again.
    time.now += 7s;
    shares.Open("10.0.0.5:0005", "10.0.0.5");
    EXPECT_EQ(Written(shares, "10.0.0.5:0005", 10, 100, due), 10);
    EXPECT_TRUE(due.empty());
}

TEST(LogShares, ALaneThatLogsInAgainBeforeItsOldConnectionIsSeenToEndKeepsItsShare)
{
    ManualTime time;
    CLogShares shares(10s, 1000, time.Function());
    std::vector<CLogShares::Held> due;

    // Beyond its share when it logs in again: the new connection goes on
    // counting at once, and the old one hands nothing on when it ends.
    shares.Open("10.0.0.5:0001", "10.0.0.5");
    EXPECT_EQ(Written(shares, "10.0.0.5:0001", 12, 100, due), 10);
    time.now += 500ms;
    // Its new connection's connect line and greeting count with it; another
    // address's do not.
    EXPECT_FALSE(shares.NoteAddress("10.0.0.5"));
    EXPECT_FALSE(shares.NoteAddress("10.0.0.5"));
    EXPECT_TRUE(shares.NoteAddress("10.0.0.50"));
    shares.Open("10.0.0.5:0002", "10.0.0.5");
    EXPECT_EQ(Written(shares, "10.0.0.5:0002", 3, 100, due), 0);
    shares.Close("10.0.0.5:0001", due);
    EXPECT_EQ(shares.Waiting(), 0u);
    shares.Close("10.0.0.5:0002", due);
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].count, 4u);
    EXPECT_EQ(due[1].count, 3u);
    // Once the window has passed, nothing is held for the address.
    time.now += 10s;
    EXPECT_TRUE(shares.NoteAddress("10.0.0.5"));
    due.clear();

    // Within its share when it logs in again: what the old connection spent
    // comes on top of what the new one spent meanwhile.
    shares.Open("10.0.0.5:0003", "10.0.0.5");
    EXPECT_EQ(Written(shares, "10.0.0.5:0003", 8, 100, due), 8);
    time.now += 500ms;
    shares.Open("10.0.0.5:0004", "10.0.0.5");
    EXPECT_EQ(Written(shares, "10.0.0.5:0004", 1, 100, due), 1);
    time.now += 500ms;
    shares.Close("10.0.0.5:0003", due);
    EXPECT_EQ(Written(shares, "10.0.0.5:0004", 2, 100, due), 1);
    EXPECT_EQ(shares.Waiting(), 0u);

    // Its client gone, a connection within its share hands its window to
    // the next login from the address at once, and gets no new budget.
    time.now += 10s;
    shares.Open("10.0.0.5:0007", "10.0.0.5");
    EXPECT_EQ(Written(shares, "10.0.0.5:0007", 6, 100, due), 6);
    shares.Leave("10.0.0.5:0007");
    shares.Open("10.0.0.5:0008", "10.0.0.5");
    EXPECT_EQ(Written(shares, "10.0.0.5:0008", 6, 100, due), 4);
    time.now += 10s;
    EXPECT_FALSE(shares.Note("10.0.0.5:0007", 1, due));
    shares.Close("10.0.0.5:0007", due);
    shares.Close("10.0.0.5:0008", due);

    // A lane of the address that was there first is no successor either,
    // however recent.
    time.now += 10s;
    shares.Open("10.0.0.5:0009", "10.0.0.5");
    time.now += 100ms;
    shares.Open("10.0.0.5:0010", "10.0.0.5");
    EXPECT_EQ(Written(shares, "10.0.0.5:0010", 12, 100, due), 10);
    shares.Close("10.0.0.5:0010", due);
    EXPECT_EQ(Written(shares, "10.0.0.5:0009", 10, 100, due), 10);
    shares.Close("10.0.0.5:0009", due);

    // A connection that logged in long before is no successor.
    time.now += 10s;
    shares.Open("10.0.0.5:0005", "10.0.0.5");
    shares.Open("10.0.0.5:0006", "10.0.0.5");
    ASSERT_TRUE(shares.Note("10.0.0.5:0005", 900, due));
    time.now += 3s;
    shares.Close("10.0.0.5:0005", due);
    EXPECT_EQ(Written(shares, "10.0.0.5:0006", 10, 100, due), 10);
    EXPECT_EQ(shares.Waiting(), 1u);
}

TEST(LogShares, LanesBehindOneAddressEachKeepAShareAndTakeOverOneSpendingEach)
{
    ManualTime time;
    CLogShares shares(10s, 1000, time.Function());
    std::vector<CLogShares::Held> due;

    // Three lanes behind one address sell at once, each within its budget.
    for (const char* lane : {"nat:0001", "nat:0002", "nat:0003"}) {
        shares.Open(lane, "nat");
        EXPECT_EQ(Written(shares, lane, 6, 100, due), 6) << lane;
    }
    // Two of them log in again, long after the others logged in: each new
    // connection carries on one old connection's spending (600), not the
    // sum of them.
    time.now += 3s;
    shares.Close("nat:0001", due);
    shares.Close("nat:0002", due);
    EXPECT_EQ(shares.Waiting(), 2u);
    for (const char* lane : {"nat:0004", "nat:0005"}) {
        shares.Open(lane, "nat");
        EXPECT_EQ(Written(shares, lane, 6, 100, due), 4) << lane;
    }
    EXPECT_EQ(shares.Waiting(), 0u);
    // The third lane never left and still has 400 of its budget.
    EXPECT_EQ(Written(shares, "nat:0003", 6, 100, due), 4);
    EXPECT_TRUE(due.empty());

    // Spendings whose window has ended are forgotten.
    shares.Close("nat:0004", due);
    time.now += 7s;
    EXPECT_EQ(shares.TakeDue().size(), 2u);  // the counts of 0003 and 0005
    EXPECT_EQ(shares.Waiting(), 0u);
}

TEST(LogShares, ChurningConnectionsNeverCrowdOutARunningLane)
{
    ManualTime time;
    CLogShares shares(10s, 1000, time.Function(), 4096);
    std::vector<CLogShares::Held> due;
    shares.Open("10.0.0.1:0001", "10.0.0.1");
    // Ten thousand connections from a thousand addresses log in, write a
    // line and end within one window.
    for (int i = 0; i < 10000; ++i) {
        const std::string address = "10.1." + std::to_string(i % 1000);
        const std::string lane = address + ":" + std::to_string(i + 2);
        shares.Open(lane, address);
        EXPECT_TRUE(shares.Note(lane, 50, due));
        shares.Close(lane, due);
    }
    EXPECT_EQ(shares.Lanes(), 1u);
    // The lane that stayed writes every line of its budget, under its own name.
    EXPECT_EQ(Written(shares, "10.0.0.1:0001", 10, 100, due), 10);
    EXPECT_TRUE(due.empty());
    EXPECT_TRUE(shares.TakeAllHeld().empty());

    // A late line of an ended connection counts with the others.
    EXPECT_EQ(Written(shares, "10.1.7:0009", 12, 100, due), 10);
    time.now += 10s;
    const std::vector<CLogShares::Held> ended = shares.TakeDue();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].key, CLogShares::kOtherKeys);
    EXPECT_EQ(ended[0].count, 2u);
}

TEST(LogShares, SpendingsWaitingAreBoundedPerAddressAndOverall)
{
    ManualTime time;
    CLogShares shares(10s, 1000, time.Function(), 8, 2);
    std::vector<CLogShares::Held> due;
    // One address ends three connections: two spendings wait, the largest.
    const std::uint64_t costs[] = {100, 900, 500};
    for (int i = 0; i < 3; ++i) {
        const std::string lane = "a:" + std::to_string(i);
        shares.Open(lane, "a");
        ASSERT_TRUE(shares.Note(lane, costs[i], due));
    }
    time.now += 3s;
    for (int i = 0; i < 3; ++i) shares.Close("a:" + std::to_string(i), due);
    EXPECT_EQ(shares.Waiting(), 2u);
    shares.Open("a:3", "a");
    shares.Open("a:4", "a");
    // Two budgets less what the two carried on (500 and 900).
    EXPECT_EQ(Written(shares, "a:3", 10, 100, due) + Written(shares, "a:4", 10, 100, due), 6);

    // Overall: ten addresses, eight places.
    for (int i = 0; i < 10; ++i) {
        const std::string address = "b" + std::to_string(i);
        shares.Open(address + ":1", address);
        ASSERT_TRUE(shares.Note(address + ":1", 10, due));
        shares.Close(address + ":1", due);
    }
    EXPECT_EQ(shares.Waiting(), 8u);
    // Once their windows have ended, the places are free again.
    time.now += 10s;
    shares.Open("c:1", "c");
    ASSERT_TRUE(shares.Note("c:1", 10, due));
    shares.Close("c:1", due);
    EXPECT_EQ(shares.Waiting(), 1u);
}

TEST(LogShares, ConnectionsThatComeAndGoWriteFromOnePoolOfTheirAddress)
{
    ManualTime time;
    CLogShares shares(10s, 1000, time.Function());
    std::vector<CLogShares::Held> due;
    // Lanes behind one address that log in together, none of the address's
    // connections going, each write their whole share at once.
    for (int i = 1; i <= 5; ++i) shares.Open("nat:" + std::to_string(i), "nat");
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(Written(shares, "nat:" + std::to_string(i), 10, 100, due), 10) << i;

    // A lane of another address that has been there a while.
    shares.Open("10.0.0.5:0001", "10.0.0.5");
    time.now += CLogShares::kSuccessorWindow;
    // Then a lane of that address logs in, writes and leaves, and logs in
    // again and again, each new connection before the server has seen the
    // one before go (none is seen to leave, so each from the second on
    // starts with a share of its own): what they write stops at the pool.
    shares.Open("10.0.0.5:1001", "10.0.0.5");
    EXPECT_EQ(Written(shares, "10.0.0.5:1001", 3, 100, due), 3);
    shares.Leave("10.0.0.5:1001");
    int written = 0;
    for (int i = 2; i <= 41; ++i) {
        const std::string lane = "10.0.0.5:" + std::to_string(1000 + i);
        shares.Open(lane, "10.0.0.5");
        written += Written(shares, lane, 3, 100, due);
        time.now += 10ms;
    }
    EXPECT_EQ(written, 20);
    // Their connect lines and greetings are counted now too.
    EXPECT_FALSE(shares.NoteAddress("10.0.0.5"));
    // The lane that stayed writes its whole share; another address is not
    // touched.
    EXPECT_EQ(Written(shares, "10.0.0.5:0001", 10, 100, due), 10);
    shares.Open("10.0.0.6:0001", "10.0.0.6");
    EXPECT_EQ(Written(shares, "10.0.0.6:0001", 10, 100, due), 10);
    EXPECT_TRUE(due.empty());

    // One that stays becomes a lane of its own: its share (untouched by the
    // lines the pool held back), not the pool.
    time.now += CLogShares::kSuccessorWindow;
    EXPECT_EQ(Written(shares, "10.0.0.5:1041", 10, 100, due), 10);
    // One whose client is gone writes from the pool again.
    shares.Leave("10.0.0.5:1041");
    EXPECT_FALSE(shares.Note("10.0.0.5:1041", 1, due));

    // Those that end while the pool is spent give their counts to the
    // address: one line for all of them once the window has passed.
    for (int i = 1; i <= 41; ++i) shares.Close("10.0.0.5:" + std::to_string(1000 + i), due);
    EXPECT_TRUE(due.empty());
    time.now += 8s;
    const std::vector<CLogShares::Held> ended = shares.TakeDue();
    std::uint64_t counted = 0;
    for (const CLogShares::Held& h : ended) {
        EXPECT_EQ(h.key, "10.0.0.5") << "only the address's count";
        counted += h.count;
    }
    // 100 lines held back, the connect line and 1041's line after it left.
    EXPECT_EQ(counted, 102u);
    // A new window: the pool is there again.
    shares.Open("10.0.0.5:2000", "10.0.0.5");
    EXPECT_TRUE(shares.NoteAddress("10.0.0.5"));
    EXPECT_EQ(Written(shares, "10.0.0.5:2000", 12, 100, due), 10);
}

TEST(LogShares, AnEndedSessionsLateLinesCountAgainstWhatIsLeftOfItsWindow)
{
    ManualTime time;
    CLogShares shares(10s, 1000, time.Function());
    std::vector<CLogShares::Held> due;
    // A lane that flooded and one within its share end while the host side
    // still works on their requests.
    shares.Open("10.0.0.2:0001", "10.0.0.2");
    shares.Open("10.0.0.3:0001", "10.0.0.3");
    EXPECT_EQ(Written(shares, "10.0.0.2:0001", 12, 100, due), 10);
    EXPECT_EQ(Written(shares, "10.0.0.3:0001", 5, 100, due), 5);
    shares.Close("10.0.0.2:0001", due);
    shares.Close("10.0.0.3:0001", due);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].count, 2u);
    due.clear();
    EXPECT_EQ(shares.Lanes(), 0u);

    // The flooder's late lines are counted under its name; they take
    // nothing from the other lane's, which has the rest of its window.
    EXPECT_EQ(Written(shares, "10.0.0.2:0001", 20, 100, due), 0);
    EXPECT_EQ(Written(shares, "10.0.0.3:0001", 6, 100, due), 5);
    // A lane never seen counts with the others.
    EXPECT_EQ(Written(shares, "10.0.0.4:0001", 1, 100, due), 1);
    EXPECT_TRUE(due.empty());

    // Beyond kMaxEnded ended sessions the oldest go: their late lines and
    // counts join the others'.
    time.now += 1s;
    for (std::size_t i = 0; i < CLogShares::kMaxEnded; ++i) {
        const std::string address = "10.2." + std::to_string(i % 256) + "." + std::to_string(i / 256);
        shares.Open(address + ":1", address);
        shares.Close(address + ":1", due);
    }
    EXPECT_TRUE(due.empty());
    EXPECT_TRUE(shares.Note("10.0.0.2:0001", 100, due));

    time.now += 9s;
    std::map<std::string, unsigned long> counts;
    for (const CLogShares::Held& h : shares.TakeDue()) counts[h.key] += h.count;
    EXPECT_EQ(counts, (std::map<std::string, unsigned long>{{CLogShares::kOtherKeys, 21}}));
    // Once their windows have passed, the ended sessions are forgotten.
    time.now += 1s;
    EXPECT_TRUE(shares.TakeDue().empty());
    EXPECT_EQ(Written(shares, "10.2.0.0:1", 11, 100, due), 10);
}

}  // namespace
