// Which lines of clients that have not logged in are written and which are
// counted, driven directly on a clock of the test's own: floods of new
// addresses, lanes logging in from new addresses, full tables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/OutsiderLog.h"

namespace
{

using namespace std::chrono_literals;

constexpr const char* kConnect = "Socket Connect";
constexpr const char* kGreeting = "greeting";
constexpr const char* kAnswer = "login answer";
constexpr const char* kError = "login error";
const std::vector<const char*> kKinds = {kConnect, kGreeting, kAnswer, kError};

struct ManualTime {
    CLogSummary::TimePoint now{std::chrono::hours(1)};
    CLogSummary::NowFunction Function()
    {
        return [this] { return now; };
    }
};

// What the log receives: lines written and the counts of lines held back.
struct Tally {
    unsigned long lines = 0;        // lines written as they came
    unsigned long countLines = 0;   // count lines written
    unsigned long counted = 0;      // lines held back, as the counts say
    unsigned long sharedLines = 0;  // count lines of the shared count
    void Add(const std::vector<OutsiderLog::Count>& due)
    {
        for (const OutsiderLog::Count& c : due) {
            ++countLines;
            counted += c.count;
            if (c.key.empty())
                ++sharedLines;
        }
    }
};

// A client that connects, is greeted, sends nothing and goes: three lines
// and a failed login.
void SilentVisit(OutsiderLog& log, const std::string& address, Tally& tally)
{
    std::vector<OutsiderLog::Count> due;
    for (const char* kind : {kConnect, kGreeting, kAnswer}) {
        if (log.Note(address, kind, due))
            ++tally.lines;
    }
    log.FailedLogin(address, due);
    tally.Add(due);
}

// A lane: connect and greeting lines, then its login.
void LaneLogin(OutsiderLog& log, const std::string& address, Tally& tally)
{
    std::vector<OutsiderLog::Count> due;
    for (const char* kind : {kConnect, kGreeting}) {
        if (log.Note(address, kind, due))
            ++tally.lines;
    }
    log.LoggedIn(address);
    tally.Add(due);
}

std::string Address(int i)
{
    return "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
           std::to_string(i % 256);
}

TEST(OutsiderLog, FiveThousandAddressesTwiceOverCostTheBudgetAndOneCount)
{
    struct Case {
        const char* what;
        int addresses;
        int rounds;
        unsigned budget;
    };
    const Case cases[] = {
        {"5,000 addresses, two rounds", 5000, 2, OutsiderLog::kDefaultBudget},
        {"more addresses than the tables hold", 10000, 3, OutsiderLog::kDefaultBudget},
        {"a small budget", 300, 2, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ManualTime time;
        OutsiderLog log(60s, kKinds, c.budget, OutsiderLog::kDefaultMaxAddresses, time.Function());
        Tally tally;
        for (int round = 0; round < c.rounds; ++round) {
            for (int i = 0; i < c.addresses; ++i) {
                SilentVisit(log, Address(i), tally);
                time.now += 100us;
            }
        }
        tally.Add(log.TakeAll());
        // The first address's lines come before any failure, and the
        // budget's worth after: everything else is in the counts, of which
        // only the shared one is written once the budget is spent.
        EXPECT_LE(tally.lines + tally.countLines, c.budget + 1u);
        EXPECT_EQ(tally.sharedLines, 1u);
        EXPECT_EQ(tally.lines + tally.counted, 3ul * static_cast<unsigned long>(c.addresses * c.rounds));
    }
}

TEST(OutsiderLog, TheSharedCountIsWrittenOnceAWindowAndTheBudgetRenewed)
{
    ManualTime time;
    OutsiderLog log(60s, kKinds, 10, OutsiderLog::kDefaultMaxAddresses, time.Function());
    Tally tally;
    for (int i = 0; i < 100; ++i) SilentVisit(log, Address(i), tally);
    EXPECT_LE(tally.lines + tally.countLines, 10u);
    EXPECT_TRUE(log.TakeDue().empty());

    time.now += 61s;
    const std::vector<OutsiderLog::Count> due = log.TakeDue();
    Tally window;
    window.Add(due);
    EXPECT_EQ(window.sharedLines, 1u);
    // A new window: lines are written again, as far as the budget goes.
    std::vector<OutsiderLog::Count> more;
    EXPECT_TRUE(log.Note(Address(1000), kConnect, more));
}

TEST(OutsiderLog, LanesFromNewAddressesKeepEveryLineUntilOneOfThemFails)
{
    ManualTime time;
    OutsiderLog log(60s, kKinds, 10, OutsiderLog::kDefaultMaxAddresses, time.Function());
    Tally tally;
    // A start: 200 lanes, each from an address of its own.
    for (int i = 0; i < 200; ++i) LaneLogin(log, Address(i), tally);
    EXPECT_EQ(tally.lines, 400u);
    EXPECT_EQ(tally.counted, 0u);

    // A flood of addresses that never log in spends the budget...
    for (int i = 0; i < 100; ++i) SilentVisit(log, Address(5000 + i), tally);
    // ...and a lane that logged in before keeps every line of its next login.
    Tally lane;
    LaneLogin(log, Address(7), lane);
    EXPECT_EQ(lane.lines, 2u);
    // One that fails in a loop is summarised per kind, as ever.
    Tally loop;
    for (int i = 0; i < 50; ++i) SilentVisit(log, Address(8), loop);
    EXPECT_EQ(loop.lines, 3u);
    unsigned long counted = 0;
    for (const OutsiderLog::Count& c : log.TakeAll()) {
        const std::string tail = " from " + Address(8);
        if (c.key.size() > tail.size() && c.key.compare(c.key.size() - tail.size(), tail.size(), tail) == 0)
            counted += c.count;
    }
    EXPECT_EQ(loop.lines + counted, 150u);
}

TEST(OutsiderLog, AFullTableTakesNoNewcomerAndDisplacesNobody)
{
    ManualTime time;
    OutsiderLog log(60s, kKinds, 1000, 4, time.Function());
    Tally first;
    for (int i = 0; i < 4; ++i) SilentVisit(log, Address(i), first);
    // Many newcomers fail while the table is full.
    Tally crowd;
    for (int i = 4; i < 200; ++i) SilentVisit(log, Address(i), crowd);
    // The four held are still summarised: their repeats are counted, not
    // written again as first lines.
    Tally again;
    for (int i = 0; i < 4; ++i) SilentVisit(log, Address(i), again);
    EXPECT_EQ(again.lines, 0u);
    // The newcomers were left to the budget, which this one does not spend.
    EXPECT_EQ(crowd.lines, 3u * 196u);
}

TEST(OutsiderLog, AWindowOfZeroWritesEveryLine)
{
    OutsiderLog log(0ms, kKinds, 1);
    Tally tally;
    for (int i = 0; i < 20; ++i) SilentVisit(log, Address(i % 2), tally);
    EXPECT_EQ(tally.lines, 60u);
    EXPECT_EQ(tally.counted, 0u);
    EXPECT_TRUE(log.TakeAll().empty());
}

}  // namespace
