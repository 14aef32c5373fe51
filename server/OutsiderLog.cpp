/*
 * Decides whether a line caused by a connection that has not logged in is written or only counted,
 * and hands back any counts that are due for the caller to write. Addresses that have logged in
 * sit in lanes_ and failed ones that never did sit in strangers_; a failed login marks an address
 * suspect for one window. Suspect addresses go through a per-kind CLogSummary, and lines of
 * addresses not in lanes_ also draw on one budget per window, whose overflow gathers in held_.
 */
#include "server/OutsiderLog.h"

#include <utility>

namespace
{
constexpr auto kSweepEvery = std::chrono::seconds(1);

std::string SummaryKey(const char* kind, const std::string& address)
{
    return std::string(kind) + " from " + address;
}
}  // namespace

// now_ is declared before both summaries, so it is already set when they take it; each summary
// keeps up to maxAddresses times kMaxKinds keys, 4096 × 4 = 16384 by default.
OutsiderLog::OutsiderLog(std::chrono::milliseconds window, std::vector<const char*> kinds, unsigned budget,
                         std::size_t maxAddresses, CLogSummary::NowFunction now)
    : window_(window),
      kinds_(std::move(kinds)),
      budget_(budget),
      maxAddresses_(maxAddresses),
      now_(now ? std::move(now) : [] { return std::chrono::steady_clock::now(); }),
      laneLines_(window, maxAddresses * kMaxKinds, now_),
      strangerLines_(window, maxAddresses * kMaxKinds, now_)
{
}

// The first call only starts the window; a new window starts at the call that finds the old one
// over, not at its exact end.
void OutsiderLog::RollWindowLocked(TimePoint now, std::vector<Count>& due)
{
    if (!windowStarted_) {
        windowStarted_ = true;
        windowStart_ = now;
        return;
    }
    if (now - windowStart_ < window_)
        return;
    if (held_ > 0)
        due.push_back(Count{std::string(), held_});
    held_ = 0;
    spent_ = 0;
    windowStart_ = now;
}

bool OutsiderLog::SpendLocked(TimePoint now)
{
    // Until one of them fails, lines of addresses that never logged in may
    // well be lanes logging in for the first time: written, though counted
    // against the budget.
    const bool failing = strangerFailed_ && now - strangerFailedAt_ < window_;
    // spent_ rises with every written line even while nothing is failing, so with a budget of 96
    // and 100 lines already written, the first line after a stranger's failure is counted at once.
    if (failing && spent_ >= budget_) {
        ++held_;
        return false;
    }
    ++spent_;
    return true;
}

// Each count costs one unit of budget whatever its size.
void OutsiderLog::SpendCountsLocked(const std::vector<CLogSummary::Held>& held, std::vector<Count>& due)
{
    for (const CLogSummary::Held& h : held) {
        if (spent_ < budget_) {
            ++spent_;
            due.push_back(Count{h.key, h.count});
        } else {
            held_ += h.count;
        }
    }
}

void OutsiderLog::AddCounts(const std::vector<CLogSummary::Held>& held, std::vector<Count>& due)
{
    for (const CLogSummary::Held& h : held) due.push_back(Count{h.key, h.count});
}

void OutsiderLog::StartSummaryLocked(CLogSummary& summary, const std::string& address,
                                     std::vector<CLogSummary::Held>& held)
{
    // The lines of this first failure were written; from here on its kinds
    // are counted, not written a second time.
    for (const char* kind : kinds_) summary.Note(SummaryKey(kind, address), held);
}

bool OutsiderLog::Note(const std::string& address, const char* kind, std::vector<Count>& due)
{
    if (window_.count() == 0)
        return true;
    std::lock_guard<std::mutex> hold(lock_);
    const TimePoint now = now_();
    RollWindowLocked(now, due);
    std::vector<CLogSummary::Held> held;
    const auto lane = lanes_.find(address);
    if (lane != lanes_.end()) {
        if (!IsSuspect(lane->second, now))
            return true;
        // A suspect lane's lines go through its summary only and never touch the budget.
        const bool first = laneLines_.Note(SummaryKey(kind, address), held);
        AddCounts(held, due);
        return first;
    }
    const auto stranger = strangers_.find(address);
    if (stranger != strangers_.end() && IsSuspect(stranger->second, now)) {
        const bool first = strangerLines_.Note(SummaryKey(kind, address), held);
        SpendCountsLocked(held, due);
        // Short-circuit: a line the summary counted spends no budget, and a line it lets through
        // is still written only if the budget allows.
        return first && SpendLocked(now);
    }
    return SpendLocked(now);
}

void OutsiderLog::LoggedIn(const std::string& address)
{
    if (window_.count() == 0)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    // try_emplace keeps an existing lane's failed mark, so a lane that failed stays suspect until
    // its window ends, even after it logs in again.
    strangers_.erase(address);
    // Only a login adds an address here, so no outsider can fill the table;
    // once full it takes no newcomer, whose lines then go by the budget.
    if (lanes_.size() < maxAddresses_)
        lanes_.try_emplace(address);
}

bool OutsiderLog::RoomForStrangerLocked(TimePoint now)
{
    if (strangers_.size() < maxAddresses_)
        return true;
    if (now - lastSweep_ < kSweepEvery)
        return false;
    lastSweep_ = now;
    for (auto it = strangers_.begin(); it != strangers_.end();)
        it = IsSuspect(it->second, now) ? std::next(it) : strangers_.erase(it);
    return strangers_.size() < maxAddresses_;
}

void OutsiderLog::FailedLogin(const std::string& address, std::vector<Count>& due)
{
    if (window_.count() == 0)
        return;
    std::lock_guard<std::mutex> hold(lock_);
    const TimePoint now = now_();
    RollWindowLocked(now, due);
    std::vector<CLogSummary::Held> held;
    const auto lane = lanes_.find(address);
    if (lane != lanes_.end()) {
        const bool already = IsSuspect(lane->second, now);
        // Each failure restarts the address's window, but the summaries are started only by the
        // first failure while it is not suspect.
        lane->second = Address{now, true};
        if (!already) {
            StartSummaryLocked(laneLines_, address, held);
            AddCounts(held, due);
        }
        return;
    }
    // This is set before the room check, so even a newcomer that the full table refuses turns on
    // the budget.
    strangerFailed_ = true;
    strangerFailedAt_ = now;
    auto stranger = strangers_.find(address);
    if (stranger == strangers_.end()) {
        // Full: the newcomer displaces nobody; its lines go by the budget
        // and, once that is spent, into the shared count.
        if (!RoomForStrangerLocked(now))
            return;
        stranger = strangers_.try_emplace(address).first;
    }
    const bool already = IsSuspect(stranger->second, now);
    stranger->second = Address{now, true};
    if (!already) {
        StartSummaryLocked(strangerLines_, address, held);
        SpendCountsLocked(held, due);
    }
}

std::vector<OutsiderLog::Count> OutsiderLog::TakeDue()
{
    std::vector<Count> due;
    if (window_.count() == 0)
        return due;
    std::lock_guard<std::mutex> hold(lock_);
    // The window is rolled first, so the shared count of an ended window comes out even when no
    // Note has come since.
    RollWindowLocked(now_(), due);
    AddCounts(laneLines_.TakeDue(), due);
    SpendCountsLocked(strangerLines_.TakeDue(), due);
    return due;
}

std::vector<OutsiderLog::Count> OutsiderLog::TakeAll()
{
    std::vector<Count> due;
    std::lock_guard<std::mutex> hold(lock_);
    // No roll here: held_ is emptied, but spent_ is kept.
    AddCounts(laneLines_.TakeAllHeld(), due);
    SpendCountsLocked(strangerLines_.TakeAllHeld(), due);
    if (held_ > 0)
        due.push_back(Count{std::string(), held_});
    held_ = 0;
    return due;
}
