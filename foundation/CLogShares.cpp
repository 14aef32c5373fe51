#include "foundation/CLogShares.h"

#include <algorithm>
#include <utility>

CLogShares::CLogShares(std::chrono::milliseconds window, std::uint64_t budget, NowFunction now, std::size_t maxWaiting,
                       std::size_t maxWaitingPerAddress)
    : window_(window),
      budget_(budget),
      now_(std::move(now)),
      maxWaiting_(maxWaiting == 0 ? 1 : maxWaiting),
      maxWaitingPerAddress_(maxWaitingPerAddress == 0 ? 1 : maxWaitingPerAddress)
{
    if (!now_)
        now_ = [] { return std::chrono::steady_clock::now(); };
    others_.windowStart = now_();
}

void CLogShares::RollLocked(const std::string& key, Share& share, TimePoint now, std::vector<Held>& due)
{
    if (now - share.windowStart < window_)
        return;
    if (share.held > 0)
        due.push_back(Held{key, share.held});
    share.held = 0;
    share.spent = 0;
    share.windowStart = now;
}

bool CLogShares::NoteLocked(const std::string& key, Share& share, std::uint64_t cost, TimePoint now,
                            std::vector<Held>& due)
{
    RollLocked(key, share, now, due);
    // Once a line was held back, the rest of the window is too: the log
    // never shows a lane's lines with holes the count does not explain.
    if (share.held == 0 && share.spent + cost <= budget_) {
        share.spent += cost;
        return true;
    }
    ++share.held;
    return false;
}

void CLogShares::Open(const std::string& lane, const std::string& address)
{
    std::lock_guard<std::mutex> lock(lock_);
    const TimePoint now = now_();
    Share share;
    share.windowStart = now;
    share.address = address;
    auto it = waiting_.find(address);
    if (it != waiting_.end()) {
        std::deque<Spending>& spendings = it->second;
        // Oldest first: the first one whose window still runs is taken.
        while (!spendings.empty()) {
            const Spending spending = spendings.front();
            spendings.pop_front();
            --waitingCount_;
            if (now - spending.windowStart < window_) {
                share.windowStart = spending.windowStart;
                share.spent = spending.spent;
                break;
            }
        }
        if (spendings.empty())
            waiting_.erase(it);
    }
    lanes_[lane] = std::move(share);
}

bool CLogShares::Note(const std::string& lane, std::uint64_t cost, std::vector<Held>& due)
{
    std::lock_guard<std::mutex> lock(lock_);
    const TimePoint now = now_();
    auto it = lanes_.find(lane);
    if (it == lanes_.end())
        return NoteLocked(kOtherKeys, others_, cost, now, due);
    return NoteLocked(lane, it->second, cost, now, due);
}

void CLogShares::Close(const std::string& lane, std::vector<Held>& due)
{
    std::lock_guard<std::mutex> lock(lock_);
    auto it = lanes_.find(lane);
    if (it == lanes_.end())
        return;
    const TimePoint now = now_();
    Share& share = it->second;
    RollLocked(lane, share, now, due);
    if (share.held > 0)
        due.push_back(Held{lane, share.held});
    // A lane that had lines held back has spent its window whatever its
    // bytes: the next connection goes on counting.
    const std::uint64_t spent = share.held > 0 ? std::max(share.spent, budget_) : share.spent;
    if (spent > 0)
        KeepSpendingLocked(share.address, Spending{share.windowStart, spent});
    lanes_.erase(it);
}

void CLogShares::KeepSpendingLocked(const std::string& address, Spending spending)
{
    auto it = waiting_.find(address);
    if (it != waiting_.end() && it->second.size() >= maxWaitingPerAddress_) {
        // More ended connections of one address than lanes can run at once:
        // the least spent makes way, so a chain that spent its share keeps it.
        std::deque<Spending>& spendings = it->second;
        auto least = std::min_element(spendings.begin(), spendings.end(),
                                      [](const Spending& a, const Spending& b) { return a.spent < b.spent; });
        if (least->spent < spending.spent)
            *least = spending;
        return;
    }
    if (waitingCount_ >= maxWaiting_) {
        ForgetEndedLocked(now_());
        // Full of windows that still run: this spending is forgotten rather
        // than one of a lane that may come back sooner.
        if (waitingCount_ >= maxWaiting_)
            return;
    }
    // Spendings of an address end about in the order they are kept: a
    // lane's window starts no later than its session's login.
    waiting_[address].push_back(spending);
    ++waitingCount_;
}

void CLogShares::ForgetEndedLocked(TimePoint now)
{
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        std::deque<Spending>& spendings = it->second;
        const auto before = spendings.size();
        spendings.erase(std::remove_if(spendings.begin(), spendings.end(),
                                       [&](const Spending& s) { return now - s.windowStart >= window_; }),
                        spendings.end());
        waitingCount_ -= before - spendings.size();
        it = spendings.empty() ? waiting_.erase(it) : std::next(it);
    }
}

std::vector<CLogShares::Held> CLogShares::TakeDue()
{
    std::vector<Held> due;
    std::lock_guard<std::mutex> lock(lock_);
    const TimePoint now = now_();
    for (auto& [lane, share] : lanes_) RollLocked(lane, share, now, due);
    RollLocked(kOtherKeys, others_, now, due);
    ForgetEndedLocked(now);
    return due;
}

std::vector<CLogShares::Held> CLogShares::TakeAllHeld()
{
    std::vector<Held> held;
    std::lock_guard<std::mutex> lock(lock_);
    for (auto& [lane, share] : lanes_) {
        if (share.held > 0)
            held.push_back(Held{lane, share.held});
        share.held = 0;
    }
    if (others_.held > 0)
        held.push_back(Held{kOtherKeys, others_.held});
    others_.held = 0;
    return held;
}

std::size_t CLogShares::Lanes()
{
    std::lock_guard<std::mutex> lock(lock_);
    return lanes_.size();
}

std::size_t CLogShares::Waiting()
{
    std::lock_guard<std::mutex> lock(lock_);
    return waitingCount_;
}
