#pragma once
// Which log lines caused by clients that have not logged in are written, and
// the counts written for those that are not. Anyone can make such lines
// again and again by connecting in a loop, from as many addresses as it
// likes, so neither a repeating peer nor a crowd of new ones may grow the
// daily log without bound:
// - a peer address whose connection ended without a login within the window
//   is summarised per kind of line: its first line of a window is written,
//   the rest counted, and the count written once the window has passed;
// - the addresses that have never logged in share one budget of lines a
//   window, their per-address counts included. Once a connection of such an
//   address has ended without a login within the window and the budget is
//   spent, their lines are only counted, in one count written when the
//   window ends. Before that no line is held back, so lanes that log in from
//   new addresses (every lane after a start) keep every line;
// - an address that has logged in is never held to that budget: its lanes
//   keep every line of their own logins;
// - the tables of addresses are bounded and, once full, take no newcomer and
//   displace nobody: a newcomer that never logged in is left to the budget.
//
// No sockets: the caller tells what happened and writes the lines and counts.
// Thread-safe: one lock around each call.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/CLogSummary.h"

class OutsiderLog
{
public:
    using TimePoint = CLogSummary::TimePoint;

    // Lines of addresses that never logged in written in one window, at
    // most, once they fail: a few connections' worth (a connection writes
    // three) and a few dozen counts, some tens of kilobytes a window.
    static constexpr unsigned kDefaultBudget = 96;
    // Addresses remembered, of each kind (logged in; never logged in and
    // failed within the window).
    static constexpr std::size_t kDefaultMaxAddresses = 4096;
    // The kinds of line a connection that has not logged in causes; a failed
    // login starts its address's summary with each.
    static constexpr std::size_t kMaxKinds = 4;

    // Lines held back: per kind and address (key "kind from address"), or,
    // with an empty key, those of addresses that never logged in together.
    struct Count {
        std::string key;
        unsigned long count;
    };

    // A window of 0 writes every line. now defaults to the monotonic clock.
    OutsiderLog(std::chrono::milliseconds window, std::vector<const char*> kinds, unsigned budget = kDefaultBudget,
                std::size_t maxAddresses = kDefaultMaxAddresses, CLogSummary::NowFunction now = {});

    // One line of `kind` caused by a connection from the address that has not
    // logged in. True: the caller writes it now. False: it was counted. Any
    // counts that are due are added to `due`, for the caller to write.
    bool Note(const std::string& address, const char* kind, std::vector<Count>& due);
    // A connection from the address has logged in.
    void LoggedIn(const std::string& address);
    // A connection from the address ended without a login.
    void FailedLogin(const std::string& address, std::vector<Count>& due);

    // The counts whose window has ended, taken out: for a caller that wakes
    // up now and then, so a count is written even once its peers went quiet.
    std::vector<Count> TakeDue();
    // Every count still held: for an owner that stops.
    std::vector<Count> TakeAll();

private:
    struct Address {
        TimePoint failedAt{};
        bool failed = false;
    };
    using Addresses = std::unordered_map<std::string, Address>;

    bool IsSuspect(const Address& a, TimePoint now) const { return a.failed && now - a.failedAt < window_; }
    // Once a window has passed: the shared count becomes due, the budget whole.
    void RollWindowLocked(TimePoint now, std::vector<Count>& due);
    // One line of an address that never logged in: true when it is written.
    bool SpendLocked(TimePoint now);
    // Per-address counts of addresses that never logged in: each is written
    // while the budget lasts, else added to the shared count.
    void SpendCountsLocked(const std::vector<CLogSummary::Held>& held, std::vector<Count>& due);
    static void AddCounts(const std::vector<CLogSummary::Held>& held, std::vector<Count>& due);
    // Starts the summary of each kind for the address.
    void StartSummaryLocked(CLogSummary& summary, const std::string& address, std::vector<CLogSummary::Held>& held);
    // Room for one more address that never logged in: those no longer
    // failing within the window make room, at most once a second (a sweep
    // for every newcomer would cost a flood a walk of the table each).
    bool RoomForStrangerLocked(TimePoint now);

    const std::chrono::milliseconds window_;
    const std::vector<const char*> kinds_;
    const unsigned budget_;
    const std::size_t maxAddresses_;
    CLogSummary::NowFunction now_;

    std::mutex lock_;
    // Addresses that have logged in, and whether they failed since.
    Addresses lanes_;
    // Addresses that never logged in whose connection ended without a login.
    Addresses strangers_;
    CLogSummary laneLines_;
    CLogSummary strangerLines_;
    TimePoint windowStart_{};
    bool windowStarted_ = false;
    unsigned spent_ = 0;      // lines of strangers written this window
    unsigned long held_ = 0;  // lines of strangers counted together
    TimePoint strangerFailedAt_{};
    bool strangerFailed_ = false;
    TimePoint lastSweep_{};
};
