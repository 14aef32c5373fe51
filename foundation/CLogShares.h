#pragma once
// The logged-in lanes' shares of the log. Each connection that logged in may
// write lines up to a budget (their bytes) in each window; the lines beyond
// it are counted and the count written once the window has passed, or when
// the connection's session ends. Every line the lane causes counts, whichever
// thread writes it.
//
// A share follows its lane across connections: what a connection spent of
// its window (all of it, once lines were held back) goes on with one other
// connection from the same peer address, window and all. A lane that logs in
// again often does so before the server has seen its old connection end
// (the old session still works through what the client sent before it
// left), so a new connection takes over, in this order: the spending of an
// ended connection of the address whose window still runs; else the window
// of a running connection of the address whose client has gone or that has
// had lines held back (that one then gets no new budget and hands nothing on
// when it ends); else a fresh share. When a connection ends, its spending
// goes to the newest connection of the address that logged in after it,
// within the last moments (kSuccessorWindow), with a fresh share, added to
// what that one spent meanwhile, or else waits under
// the address for the next one. So logging in again brings no fresh budget,
// while lanes behind one address (a NAT) that keep within their shares each
// keep a share of their own: one connection's spending goes to one
// connection.
//
// Once connections of an address come and go (one has ended or its client
// has gone within the window), a new connection, one not yet running for
// kSuccessorWindow, may be a lane logging in again whose old connection the
// server has not yet seen end: taken one by one such connections could each
// bring a fresh share. So what new connections and those whose client has
// gone write then also comes out of one pool per address,
// kNewConnectionShares budgets a window; beyond it their lines are counted
// under the address, and so are the counts of those that end then, in one
// line a window. A connection that stays becomes a lane of its own and
// writes from its own share only; lanes that log in together (a NAT after
// a start) with none of the address's connections going each have their
// own share at once.
//
// Only connections whose session is running are in the table; an entry
// leaves it when its session ends, after its count is taken. So no churn of
// other connections can crowd a running lane out of it. The host side may
// still write lines for an ended session's requests: those go on counting
// against what is left of its window, and against its address's pool as a
// departed connection's do, for the kMaxEnded sessions that ended last;
// lines for any other lane no longer in the table share one budget under
// kOtherKeys.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/CLogSummary.h"

class CLogShares
{
public:
    using TimePoint = CLogSummary::TimePoint;
    using NowFunction = CLogSummary::NowFunction;
    using Held = CLogSummary::Held;

    // maxWaiting bounds the spendings that wait for a next connection, over
    // all addresses; maxWaitingPerAddress those of one address (more lanes
    // than that cannot run at once). now defaults to the monotonic clock.
    CLogShares(std::chrono::milliseconds window, std::uint64_t budget, NowFunction now = {},
               std::size_t maxWaiting = 65536, std::size_t maxWaitingPerAddress = 256);

    // The budgets a window that an address's new and departed connections
    // write from together: enough for a few hundred lanes behind one address
    // logging in at once, not for one lane logging in again and again.
    static constexpr unsigned kNewConnectionShares = 2;

    // How recent a login with a fresh share must be to take over the share
    // of a connection of its address that ends: the time a server may need
    // to see a connection end that its client has already left.
    static constexpr std::chrono::seconds kSuccessorWindow{2};

    // A connection from `address` logged in as `lane`: it takes over the
    // spending of an ended connection of the address whose window still
    // runs (the one that ends first), or starts a fresh window.
    void Open(const std::string& lane, const std::string& address);
    // One more line for the lane, costing `cost` of its budget. True: the
    // caller writes it now. False: it was counted. due receives the counts
    // that are to be written now.
    bool Note(const std::string& lane, std::uint64_t cost, std::vector<Held>& due);
    // A line that a new connection from the address causes before it logs
    // in (its connect line, the greeting). False, and counted with the
    // address's lane that is beyond its share, when there is one: logging
    // in again costs such a lane nothing more than its share either.
    bool NoteAddress(const std::string& address);
    // The lane's client has gone, though its session may still work through
    // what it sent: the next connection from the address takes over its
    // window, and it gets no new budget.
    void Leave(const std::string& lane);
    // The lane's session ended: its count, if any, goes to due, its entry
    // leaves the table, and its spending waits for the address's next
    // connection until its window ends.
    void Close(const std::string& lane, std::vector<Held>& due);

    // The counts of every lane whose window has ended, taken out; spendings
    // whose window has ended are forgotten.
    std::vector<Held> TakeDue();
    // Every count still held: for an owner that stops.
    std::vector<Held> TakeAllHeld();

    // Running lanes in the table, and spendings waiting.
    std::size_t Lanes();
    std::size_t Waiting();

    static constexpr const char* kOtherKeys = CLogSummary::kOtherKeys;
    // Ended sessions whose windows are kept for their late lines.
    static constexpr std::size_t kMaxEnded = 4096;

private:
    struct Share {
        TimePoint windowStart;
        std::uint64_t spent = 0;
        unsigned long held = 0;
        std::string address;
        TimePoint opened;
        // A newer connection of the address took over this window.
        bool succeeded = false;
        bool left = false;  // its client has gone
        TimePoint ended;    // for an ended session's entry
    };
    // A connection that started with a fresh share, and when.
    struct Fresh {
        std::string lane;
        TimePoint opened;
    };
    // What an address's new and departed connections wrote in a window.
    struct Pool {
        TimePoint windowStart;
        std::uint64_t spent = 0;
        unsigned long held = 0;
        // When a connection of the address last ended or was left.
        TimePoint churned;
    };
    struct Spending {
        TimePoint windowStart;
        std::uint64_t spent;
        unsigned long held = 0;  // lines of new connections counted with it
    };
    // Starts a new window when the share's has ended, its count to due.
    void RollLocked(const std::string& key, Share& share, TimePoint now, std::vector<Held>& due);
    bool NoteLocked(const std::string& key, Share& share, std::uint64_t cost, TimePoint now, std::vector<Held>& due);
    // A running lane's line: its own share, and the address's pool while
    // the connection is new or its client has gone.
    bool NoteLaneLocked(const std::string& key, Share& share, std::uint64_t cost, TimePoint now,
                        std::vector<Held>& due);
    // The address's pool while its window runs and lines were held back in
    // it; null otherwise.
    Pool* SpentPoolLocked(const std::string& address, TimePoint now);
    // Starts the pool's new window when its has ended, its count to due.
    void RollPoolLocked(const std::string& address, Pool& pool, TimePoint now, std::vector<Held>& due);
    void RollPoolsLocked(TimePoint now, std::vector<Held>& due);
    void NoteChurnLocked(const std::string& address, TimePoint now);
    void KeepEndedLocked(const std::string& lane, Share share, TimePoint now);
    void RollEndedLocked(TimePoint now, std::vector<Held>& due);
    void ForgetEndedLocked(TimePoint now);
    void KeepSpendingLocked(const std::string& address, Spending spending);
    // Hands the spending to the newest recent fresh connection of the
    // address that logged in after `lane` did (at `opened`); false when
    // there is none.
    bool PassToSuccessorLocked(const std::string& lane, const std::string& address, TimePoint opened, Spending spending,
                               TimePoint now);
    void ForgetFreshLocked(const std::string& lane, const std::string& address);

    std::mutex lock_;
    std::map<std::string, Share> lanes_;
    // Ended sessions' windows, and the order they ended in (an entry of the
    // order whose lane has since ended again or gone is stale).
    std::map<std::string, Share> ended_;
    std::deque<std::pair<TimePoint, std::string>> endedOrder_;
    Share others_;
    // Counts that go with the others' once their window ends, without
    // holding back the others' next lines.
    unsigned long othersCarried_ = 0;
    std::map<std::string, std::deque<Spending>> waiting_;
    std::map<std::string, Pool> pools_;
    // By address, oldest first; a connection leaves it once it takes over a
    // spending or ends, and an entry once older than kSuccessorWindow.
    std::map<std::string, std::deque<Fresh>> fresh_;
    std::size_t waitingCount_ = 0;
    const std::chrono::milliseconds window_;
    const std::uint64_t budget_;
    NowFunction now_;
    const std::size_t maxWaiting_;
    const std::size_t maxWaitingPerAddress_;
    const std::uint64_t poolBudget_;
};
