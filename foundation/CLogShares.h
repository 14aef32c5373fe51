#pragma once
// The logged-in lanes' shares of the log. Each connection that logged in may
// write lines up to a budget (their bytes) in each window; the lines beyond
// it are counted and the count written once the window has passed, or when
// the connection's session ends. Every line the lane causes counts, whichever
// thread writes it.
//
// A share follows its lane across connections: when a session ends within
// its window, what it spent of the window (all of it, once lines were held
// back) waits under its peer address, and the next connection from that
// address takes it over, window and all. So logging in again brings no fresh
// budget, while lanes behind one address (a NAT) each keep a share of their
// own: one ended connection's spending goes to one new connection.
//
// Only connections whose session is running are in the table; an entry
// leaves it when its session ends, after its count is taken. So no churn of
// other connections can crowd a running lane out of it. Lines charged to a
// lane no longer in the table (a late line of an ended session) share one
// budget under kOtherKeys.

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

    // A connection from `address` logged in as `lane`: it takes over the
    // spending of an ended connection of the address whose window still
    // runs (the one that ends first), or starts a fresh window.
    void Open(const std::string& lane, const std::string& address);
    // One more line for the lane, costing `cost` of its budget. True: the
    // caller writes it now. False: it was counted. due receives the counts
    // that are to be written now.
    bool Note(const std::string& lane, std::uint64_t cost, std::vector<Held>& due);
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

private:
    struct Share {
        TimePoint windowStart;
        std::uint64_t spent = 0;
        unsigned long held = 0;
        std::string address;
    };
    struct Spending {
        TimePoint windowStart;
        std::uint64_t spent;
    };
    // Starts a new window when the share's has ended, its count to due.
    void RollLocked(const std::string& key, Share& share, TimePoint now, std::vector<Held>& due);
    bool NoteLocked(const std::string& key, Share& share, std::uint64_t cost, TimePoint now, std::vector<Held>& due);
    void ForgetEndedLocked(TimePoint now);
    void KeepSpendingLocked(const std::string& address, Spending spending);

    std::mutex lock_;
    std::map<std::string, Share> lanes_;
    Share others_;
    std::map<std::string, std::deque<Spending>> waiting_;
    std::size_t waitingCount_ = 0;
    const std::chrono::milliseconds window_;
    const std::uint64_t budget_;
    NowFunction now_;
    const std::size_t maxWaiting_;
    const std::size_t maxWaitingPerAddress_;
};
