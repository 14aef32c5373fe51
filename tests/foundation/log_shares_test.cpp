// The lanes' shares of the log, run as a store's lanes and their neighbours
// would use them: each case is a run of connections on a manual clock, with
// the line sizes of a real login and sale, and says which lines may be held
// back.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CLogShares.h"

namespace
{

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// What the log's lines cost, as the server counts them (the text and 24
// bytes of time stamp and entry end), measured on a real sale.
constexpr std::uint64_t kEntry = 24;
const std::vector<std::uint64_t> kPreLogin = {35 + kEntry, 330 + kEntry};  // connect line, greeting
constexpr std::uint64_t kLoginVerified = 330 + kEntry;
// Request, "Queued" notice, host response, "Response Built", answer.
const std::vector<std::uint64_t> kSaleLines = {300 + kEntry, 330 + kEntry, 70 + kEntry, 950 + kEntry, 60 + kEntry};
// The completion advice's line, written after the answer has gone.
constexpr std::uint64_t kCompletion = 70 + kEntry;
constexpr std::uint64_t kShare = 192 * 1024;

// A run of the server's side of the shares: events at their times, in order.
class ShareRun
{
public:
    ShareRun() : shares_(10s, kShare, [this] { return now_; }) {}

    CLogShares& Shares() { return shares_; }
    CLogShares::TimePoint Now() const { return now_; }

    void At(Ms at, std::function<void()> what) { events_.emplace(at, std::move(what)); }

    // Runs every event until `until`, and the counts the summary thread
    // would take each second.
    void Until(Ms until)
    {
        for (Ms tick{0}; tick <= until; tick += 1000ms) At(tick, [this] { Collect(shares_.TakeDue()); });
        while (!events_.empty() && events_.begin()->first <= until) {
            auto first = events_.begin();
            now_ = start_ + first->first;
            std::function<void()> what = std::move(first->second);
            events_.erase(first);
            what();
        }
    }

    // A connection logs in from the address: its name.
    std::string LogIn(const std::string& address)
    {
        std::uint64_t before = 0;
        for (std::uint64_t cost : kPreLogin) {
            if (shares_.NoteAddress(address))
                before += cost;
            else
                ++heldBeforeLogin_[address];
        }
        const std::string lane = address + ":" + std::to_string(++connections_);
        shares_.Open(lane, address, before);
        opened_[lane] = now_;
        return lane;
    }
    // A line of the lane: written or not, and what is owed to a lane that
    // the guarantee covers is kept track of.
    bool Line(const std::string& lane, std::uint64_t cost)
    {
        std::vector<CLogShares::Held> due;
        const bool written = shares_.Note(lane, cost, due);
        Collect(due);
        if (written)
            writtenBytes_[lane.substr(0, lane.rfind(':'))] += cost;
        else
            held_[lane].push_back(now_ - opened_[lane]);
        return written;
    }
    void Lines(const std::string& lane, const std::vector<std::uint64_t>& costs)
    {
        for (std::uint64_t cost : costs) Line(lane, cost);
    }
    void Leave(const std::string& lane) { shares_.Leave(lane); }
    void Close(const std::string& lane)
    {
        std::vector<CLogShares::Held> due;
        shares_.Close(lane, due);
        Collect(due);
    }

    // A lane that logs in at `at` and sells every `every` until `until`.
    void StayingLane(const std::string& address, Ms at, Ms every, Ms until, std::vector<std::string>* names = nullptr)
    {
        auto lane = std::make_shared<std::string>();
        At(at, [=, this] {
            *lane = LogIn(address);
            if (names)
                names->push_back(*lane);
            Line(*lane, kLoginVerified);
        });
        for (Ms t = at + every; t < until; t += every) At(t, [=, this] { Sale(*lane); });
    }
    // A sale: its lines and, once answered, its completion advice's line.
    void Sale(const std::string& lane)
    {
        Lines(lane, kSaleLines);
        Line(lane, kCompletion);
    }
    // A lane that logs in for one sale at `at`, leaves with its answer and
    // has its completion advice written after its session ended.
    void SaleOnItsOwnLogin(const std::string& address, Ms at)
    {
        auto lane = std::make_shared<std::string>();
        At(at, [=, this] {
            *lane = LogIn(address);
            Line(*lane, kLoginVerified);
            Lines(*lane, kSaleLines);
            Leave(*lane);
            Close(*lane);
        });
        At(at + 50ms, [=, this] { Line(*lane, kCompletion); });
    }

    // Lines held back of a lane, or of every connection of an address, at
    // any time or from some time after their logins on.
    int HeldOf(const std::string& laneOrAddress, Ms from = Ms{0}) const
    {
        int held = 0;
        for (const auto& [lane, when] : held_) {
            if (lane != laneOrAddress && lane.compare(0, laneOrAddress.size() + 1, laneOrAddress + ":") != 0)
                continue;
            held += static_cast<int>(std::count_if(when.begin(), when.end(), [&](auto d) { return d >= from; }));
        }
        return held;
    }
    int HeldBeforeLogin(const std::string& address) const
    {
        auto it = heldBeforeLogin_.find(address);
        return it == heldBeforeLogin_.end() ? 0 : it->second;
    }
    std::uint64_t WrittenBytes(const std::string& address) const
    {
        auto it = writtenBytes_.find(address);
        return it == writtenBytes_.end() ? 0 : it->second;
    }
    // The count lines written, by key: how many lines and how often.
    const std::map<std::string, std::vector<std::pair<Ms, unsigned long>>>& Counts() const { return counts_; }

private:
    void Collect(const std::vector<CLogShares::Held>& due)
    {
        for (const CLogShares::Held& h : due)
            counts_[h.key].emplace_back(std::chrono::duration_cast<Ms>(now_ - start_), h.count);
    }

    const CLogShares::TimePoint start_{std::chrono::hours(1)};
    CLogShares::TimePoint now_{start_};
    CLogShares shares_;
    std::multimap<Ms, std::function<void()>> events_;
    unsigned long connections_ = 0;
    std::map<std::string, CLogShares::TimePoint> opened_;
    std::map<std::string, std::vector<CLogShares::TimePoint::duration>> held_;
    std::map<std::string, int> heldBeforeLogin_;
    std::map<std::string, std::uint64_t> writtenBytes_;
    std::map<std::string, std::vector<std::pair<Ms, unsigned long>>> counts_;
};

// Others at other addresses, to run beside every honest case: a flooding
// lane, an address that logs in again and again writing twice a share each
// time, and, for the first 30 s (more sessions ending than are kept for
// their late lines), 800 logins a second from 200 addresses.
void Neighbours(ShareRun& run, Ms until)
{
    run.StayingLane("192.0.2.1", 0ms, 5ms, until);
    for (Ms t{0}; t < until; t += 1000ms) {
        run.At(t + 1ms, [&run] {
            const std::string lane = run.LogIn("192.0.2.2");
            for (int i = 0; i < 96; ++i) run.Line(lane, 4096);
            run.Leave(lane);
            run.Close(lane);
        });
    }
    for (Ms t{0}; t < std::min<Ms>(until, 30s); t += 5ms) {
        for (int i = 0; i < 4; ++i) {
            const std::string address = "198.51." + std::to_string(t.count() / 5 % 200) + "." + std::to_string(i);
            run.At(t + 2ms, [&run, address] {
                const std::string lane = run.LogIn(address);
                run.Line(lane, kLoginVerified);
                run.Close(lane);
            });
        }
    }
}

struct StoreCase {
    const char* name;
    std::function<void(ShareRun&)> lanes;
    Ms until;
};

// Honest traffic up to a store's need never loses a line, whatever other
// addresses do.
TEST(LogShares, AStoresLanesBehindOneAddressKeepEveryLine)
{
    const std::string store = "10.0.0.1";
    const std::vector<StoreCase> cases = {
        {"200 lanes staying logged in, each selling every 30 s",
         [&](ShareRun& run) {
             for (int i = 0; i < 200; ++i) run.StayingLane(store, Ms(i * 7), 30s, 95s);
         },
         95s},
        {"200 lanes logging in for each sale, each every 30 s",
         [&](ShareRun& run) {
             for (int i = 0; i < 200; ++i)
                 for (Ms t = Ms(i * 150); t < 95s; t += 30s) run.SaleOnItsOwnLogin(store, t);
         },
         95s},
        {"200 lanes logging in again together after a drop",
         [&](ShareRun& run) {
             auto names = std::make_shared<std::vector<std::string>>();
             for (int i = 0; i < 200; ++i) run.StayingLane(store, Ms(i * 7), 30s, 30s, names.get());
             run.At(30s, [&run, names] {
                 for (const std::string& lane : *names) {
                     run.Leave(lane);
                     run.Close(lane);
                 }
             });
             for (int i = 0; i < 200; ++i) run.StayingLane(store, 30s + Ms(i * 5), 30s, 95s + Ms(i * 5));
         },
         100s},
        {"80 lanes logging in together after a start and selling at once",
         [&](ShareRun& run) {
             for (int i = 0; i < 80; ++i) run.StayingLane(store, Ms(i * 10), 1000ms - Ms(i * 10), 1001ms);
             for (int i = 0; i < 80; ++i) run.StayingLane(store, 5s, 30s, 95s);
         },
         95s},
        {"4 lanes selling every 0.5 s and logging in again every 3 s",
         [&](ShareRun& run) {
             for (int i = 0; i < 4; ++i)
                 for (Ms t = Ms(i * 100); t < 60s; t += 3s) run.StayingLane(store, t, 500ms, t + 3s);
         },
         60s},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.name);
        ShareRun run;
        c.lanes(run);
        Neighbours(run, c.until);
        run.Until(c.until + 1s);
        EXPECT_EQ(run.HeldOf(store), 0);
        EXPECT_EQ(run.HeldBeforeLogin(store), 0);
        EXPECT_EQ(run.Counts().count(store), 0u);
        EXPECT_EQ(run.Counts().count(CLogShares::kOtherKeys), 0u) << "a lane's lines went to the others'";
        // The neighbours were held to their shares meanwhile.
        EXPECT_GT(run.HeldOf("192.0.2.1"), 0);
        EXPECT_GT(run.Counts().count("192.0.2.2"), 0u);
    }
}

// A lane that stays and writes within its share never has a line held from
// kSettlingTime after its login on, whatever its address's other
// connections do.
TEST(LogShares, ALaneThatStaysKeepsItsLinesWhateverItsAddressesOtherConnectionsDo)
{
    const std::string nat = "10.0.1.1";
    struct NeighbourCase {
        const char* name;
        std::function<void(ShareRun&)> others;
    };
    const std::vector<NeighbourCase> cases = {
        {"a lane that floods and logs in again every 4 s, before its old connection is seen to end",
         [&](ShareRun& run) {
             for (Ms t = 500ms; t < 25s; t += 4000ms) {
                 run.At(t, [&run, nat, t] {
                     const std::string lane = run.LogIn(nat);
                     for (Ms f = t; f < t + 4000ms; f += 5ms) run.At(f, [&run, lane] { run.Line(lane, 32768); });
                     run.At(t + 4200ms, [&run, lane] {
                         run.Leave(lane);
                         run.Close(lane);
                     });
                 });
             }
         }},
        {"40 connections that wait 2.3 s, write twice their share and go, round after round",
         [&](ShareRun& run) {
             for (Ms t = 0ms; t < 25s; t += 3s) {
                 for (int i = 0; i < 40; ++i) {
                     auto lane = std::make_shared<std::string>();
                     run.At(t + Ms(i), [&run, nat, lane] { *lane = run.LogIn(nat); });
                     run.At(t + 2300ms, [&run, lane] {
                         for (int n = 0; n < 96; ++n) run.Line(*lane, 4096);
                         run.Leave(*lane);
                         run.Close(*lane);
                     });
                 }
             }
         }},
        {"an address logging in again and again, each time 60 lines of 4 KB",
         [&](ShareRun& run) {
             for (Ms t = 0ms; t < 25s; t += 8ms) {
                 run.At(t, [&run, nat] {
                     const std::string lane = run.LogIn(nat);
                     for (int n = 0; n < 60; ++n) run.Line(lane, 4096);
                     run.Leave(lane);
                     run.Close(lane);
                 });
             }
         }},
        {"lanes logging in together while their siblings leave",
         [&](ShareRun& run) {
             auto names = std::make_shared<std::vector<std::string>>();
             for (int i = 0; i < 40; ++i) run.StayingLane(nat, Ms(i), 1000ms, 5s, names.get());
             run.At(5s, [&run, names] {
                 for (const std::string& lane : *names) {
                     run.Leave(lane);
                     run.Close(lane);
                 }
             });
             for (int i = 0; i < 40; ++i) run.StayingLane(nat, 5s + Ms(i), 1000ms, 25s);
         }},
    };
    for (const NeighbourCase& c : cases) {
        SCOPED_TRACE(c.name);
        ShareRun run;
        std::vector<std::string> lanes;
        // Four lanes selling every 0.5 s, from before the neighbours start
        // and from the middle of what they do.
        for (Ms at : {Ms(0), Ms(0), Ms(7000), Ms(12300)}) run.StayingLane(nat, at, 500ms, 25s, &lanes);
        c.others(run);
        run.Until(26s);
        for (const std::string& lane : lanes) {
            SCOPED_TRACE(lane);
            EXPECT_EQ(run.HeldOf(lane, CLogShares::kSettlingTime), 0);
        }
    }
}

// What an address's short-lived connections write together is bounded: an
// address that logs in again and again writes its pool a window, however
// its connections go.
TEST(LogShares, AnAddressLoggingInAgainAndAgainWritesItsPoolAWindow)
{
    ShareRun run;
    for (Ms t = 0ms; t < 20s; t += 8ms) {
        run.At(t, [&run] {
            const std::string lane = run.LogIn("10.0.4.1");
            for (int n = 0; n < 60; ++n) run.Line(lane, 4096);
            run.Leave(lane);
            run.Close(lane);
        });
    }
    run.StayingLane("10.0.4.2", 0ms, 500ms, 20s);
    run.Until(20s);
    // The pool, full at the start and refilled twice over.
    const std::uint64_t pool = CLogShares::kPoolShares * kShare;
    EXPECT_LE(run.WrittenBytes("10.0.4.1"), 3 * pool + 4096);
    EXPECT_GT(run.WrittenBytes("10.0.4.1"), pool / 2);
    EXPECT_EQ(run.HeldOf("10.0.4.2"), 0);
    // Its connect and greeting lines are counted under the address once the
    // pool is spent; one count line a window.
    EXPECT_GT(run.HeldBeforeLogin("10.0.4.1"), 0);
    const auto& counts = run.Counts().at("10.0.4.1");
    ASSERT_GE(counts.size(), 1u);
    for (std::size_t i = 1; i < counts.size(); ++i) EXPECT_GE(counts[i].first - counts[i - 1].first, 10s);
    // Every table shrinks back once it is quiet.
    run.Until(40s);
    EXPECT_EQ(run.Shares().Lanes(), 1u);
    EXPECT_EQ(run.Shares().Pools(), 0u);
}

// A lane's requests' outcome lines after it leaves count against what its
// share had left: it gets no refill, and no other connection's.
TEST(LogShares, ALaneThatLeftWritesWhatItsShareHadLeft)
{
    struct LeftCase {
        const char* name;
        std::uint64_t spentBefore;  // what it wrote before it left
        Ms leaveAt;                 // after its login
        bool sessionEnds;           // before the outcome comes
        bool outcomeWritten;        // every line of its outcome, 15 s after it left
    };
    const std::vector<LeftCase> cases = {
        {"a lane within its share, the host answering 15 s later", 2000, 3s, false, true},
        {"the same with its session ended meanwhile", 2000, 3s, true, true},
        {"a lane that left in its first second", 2000, 500ms, false, true},
        {"a lane that had spent its share", 2 * kShare, 3s, false, false},
        {"the same with its session ended meanwhile", 2 * kShare, 3s, true, false},
    };
    for (const LeftCase& c : cases) {
        SCOPED_TRACE(c.name);
        ShareRun run;
        auto lane = std::make_shared<std::string>();
        run.At(0ms, [&run, lane] { *lane = run.LogIn("10.0.3.1"); });
        run.At(c.leaveAt - 10ms, [&run, lane, c] {
            for (std::uint64_t spent = 0; spent + 1000 <= c.spentBefore; spent += 1000) run.Line(*lane, 1000);
        });
        run.At(c.leaveAt, [&run, lane, c] {
            run.Leave(*lane);
            if (c.sessionEnds)
                run.Close(*lane);
        });
        // Others of its address come and go meanwhile, and one floods.
        for (Ms t = c.leaveAt; t < c.leaveAt + 15s; t += 100ms) run.SaleOnItsOwnLogin("10.0.3.1", t);
        run.StayingLane("10.0.3.1", 1ms, 5ms, 30s);
        int held = 0;
        run.At(c.leaveAt + 15s, [&run, lane, &held] {
            for (std::uint64_t cost : {kSaleLines[2], kSaleLines[3], kSaleLines[4], kCompletion})
                held += run.Line(*lane, cost) ? 0 : 1;
        });
        // A minute on, still nothing new for it.
        run.At(c.leaveAt + 75s, [&run, lane, c] { EXPECT_EQ(run.Line(*lane, 1000), c.outcomeWritten); });
        run.Until(c.leaveAt + 80s);
        EXPECT_EQ(held == 0, c.outcomeWritten);
        if (!c.outcomeWritten) {
            // Counted under its own name, once a window.
            EXPECT_EQ(run.Counts().count(*lane), 1u);
        }
    }
}

// The counts: one line a window per key, every count written by a stop, and
// a lane's count when its session ends.
TEST(LogShares, CountsComeOnceAWindowPerKeyAndNoneIsLost)
{
    ShareRun run;
    std::string flooder;
    run.At(0ms, [&] { flooder = run.LogIn("10.0.5.1"); });
    for (Ms t = 3s; t < 35s; t += 10ms) run.At(t, [&] { run.Line(flooder, 4096); });
    run.Until(35s);
    const std::vector<std::pair<Ms, unsigned long>> counts = run.Counts().at(flooder);
    ASSERT_GE(counts.size(), 2u);
    for (std::size_t i = 1; i < counts.size(); ++i) EXPECT_GE(counts[i].first - counts[i - 1].first, 10s);
    // The rest when its session ends, and nothing left for a stop.
    run.Close(flooder);
    EXPECT_EQ(run.Counts().at(flooder).size(), counts.size() + 1);
    unsigned long all = 0;
    for (const auto& [when, count] : run.Counts().at(flooder)) all += count;
    EXPECT_EQ(all, static_cast<unsigned long>(run.HeldOf("10.0.5.1")));
    EXPECT_TRUE(run.Shares().TakeAllHeld().empty());

    // A stop takes what is still held, of a lane, an ended one and a pool.
    ShareRun stop;
    std::string a, b;
    stop.At(0ms, [&] {
        a = stop.LogIn("10.0.6.1");
        b = stop.LogIn("10.0.6.2");
        for (int i = 0; i < 60; ++i) stop.Line(a, 4096);
        stop.Close(b);
        for (int i = 0; i < 120; ++i) stop.Line(b, 4096);
    });
    stop.Until(1s);
    std::map<std::string, unsigned long> held;
    for (const CLogShares::Held& h : stop.Shares().TakeAllHeld()) held[h.key] += h.count;
    EXPECT_EQ(held[a], static_cast<unsigned long>(stop.HeldOf("10.0.6.1")));
    EXPECT_EQ(held[b] + held["10.0.6.2"], static_cast<unsigned long>(stop.HeldOf("10.0.6.2")));
    EXPECT_GT(held[a], 0u);
}

// Every table is bounded, and churn elsewhere never pushes a lane's lines
// into the others' count.
TEST(LogShares, TablesAreBoundedAndALanesLateLinesStayWithItsAddress)
{
    ShareRun run;
    // More ended sessions than are kept, from many addresses, within one
    // window; a lane's completion line comes after all of them.
    std::string lane;
    run.At(0ms, [&] {
        lane = run.LogIn("10.0.7.1");
        run.Lines(lane, kSaleLines);
        run.Close(lane);
        for (std::size_t i = 0; i < CLogShares::kMaxEnded + 100; ++i) {
            const std::string address = "10.8." + std::to_string(i % 250) + "." + std::to_string(i / 250);
            run.Close(run.LogIn(address));
        }
    });
    run.At(2s, [&] {
        EXPECT_LE(run.Shares().Ended(), CLogShares::kMaxEnded);
        EXPECT_TRUE(run.Line(lane, kCompletion));
    });
    run.Until(3s);
    EXPECT_EQ(run.Counts().count(CLogShares::kOtherKeys), 0u);
    // Ended sessions are kept for their late lines for a while only.
    run.Until(CLogShares::kEndedKeep + 2s);
    EXPECT_EQ(run.Shares().Ended(), 0u);
    EXPECT_EQ(run.Shares().Pools(), 0u);
    // A key that names no address counts with the others.
    EXPECT_TRUE(run.Line("nobody", 100));
}

}  // namespace
