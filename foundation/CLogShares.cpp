#include "foundation/CLogShares.h"

#include <algorithm>
#include <utility>

CLogShares::CLogShares(std::chrono::milliseconds window, std::uint64_t budget, NowFunction now, std::size_t maxWaiting,
                       std::size_t maxWaitingPerAddress)
    : window_(window),
      budget_(budget),
      now_(std::move(now)),
      maxWaiting_(maxWaiting == 0 ? 1 : maxWaiting),
      maxWaitingPerAddress_(maxWaitingPerAddress == 0 ? 1 : maxWaitingPerAddress),
      poolBudget_(budget * kNewConnectionShares)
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
    // A connection whose lane has logged in again gets no new budget: what
    // it still writes is what its client sent before it left.
    share.spent = share.succeeded || share.left ? budget_ : 0;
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

bool CLogShares::NoteLaneLocked(const std::string& key, Share& share, std::uint64_t cost, TimePoint now,
                                std::vector<Held>& due)
{
    RollLocked(key, share, now, due);
    const bool settled = !share.left && now - share.opened >= kSuccessorWindow;
    auto it = pools_.find(share.address);
    if (settled || it == pools_.end() || now - it->second.churned >= window_ || share.held > 0 ||
        share.spent + cost > budget_)
        return NoteLocked(key, share, cost, now, due);
    Pool& pool = it->second;
    RollPoolLocked(share.address, pool, now, due);
    // As with a share, once held the rest of the window is.
    if (pool.held > 0 || pool.spent + cost > poolBudget_) {
        ++pool.held;
        return false;
    }
    pool.spent += cost;
    return NoteLocked(key, share, cost, now, due);
}

void CLogShares::NoteChurnLocked(const std::string& address, TimePoint now)
{
    auto it = pools_.find(address);
    if (it == pools_.end()) {
        // Beyond as many addresses as spendings may wait for, an address's
        // new connections keep their own shares alone.
        if (pools_.size() >= maxWaiting_)
            return;
        Pool pool;
        pool.windowStart = now;
        it = pools_.emplace(address, pool).first;
    }
    it->second.churned = now;
}

CLogShares::Pool* CLogShares::SpentPoolLocked(const std::string& address, TimePoint now)
{
    auto it = pools_.find(address);
    if (it == pools_.end() || it->second.held == 0 || now - it->second.windowStart >= window_)
        return nullptr;
    return &it->second;
}

void CLogShares::RollPoolLocked(const std::string& address, Pool& pool, TimePoint now, std::vector<Held>& due)
{
    if (now - pool.windowStart < window_)
        return;
    if (pool.held > 0)
        due.push_back(Held{address, pool.held});
    pool.held = 0;
    pool.spent = 0;
    pool.windowStart = now;
}

void CLogShares::RollPoolsLocked(TimePoint now, std::vector<Held>& due)
{
    for (auto it = pools_.begin(); it != pools_.end();) {
        Pool& pool = it->second;
        RollPoolLocked(it->first, pool, now, due);
        // Kept while the address's connections still come and go.
        it = now - pool.churned >= window_ ? pools_.erase(it) : std::next(it);
    }
}

void CLogShares::Open(const std::string& lane, const std::string& address)
{
    std::lock_guard<std::mutex> lock(lock_);
    const TimePoint now = now_();
    // Its name was an ended session's: that one's count goes with the
    // others', and a late line under the name counts with this connection.
    auto ended = ended_.find(lane);
    if (ended != ended_.end()) {
        othersCarried_ += ended->second.held;
        ended_.erase(ended);
    }
    Share share;
    share.windowStart = now;
    share.opened = now;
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
                share.held = spending.held;
                break;
            }
            othersCarried_ += spending.held;
        }
        if (spendings.empty())
            waiting_.erase(it);
    }
    if (share.spent == 0 && share.windowStart == now) {
        // A running connection of the address whose client has gone or that
        // is beyond its share: most likely this lane's own, not yet ended.
        for (auto live = lanes_.lower_bound(address); live != lanes_.end(); ++live) {
            if (live->first.compare(0, address.size(), address) != 0)
                break;
            Share& other = live->second;
            if (other.address == address && (other.left || other.held > 0) && !other.succeeded &&
                now - other.windowStart < window_) {
                share.windowStart = other.windowStart;
                share.spent = other.held > 0 ? std::max(other.spent, budget_) : other.spent;
                other.succeeded = true;
                break;
            }
        }
    }
    if (share.spent == 0 && share.windowStart == now)
        fresh_[address].push_back(Fresh{lane, now});
    lanes_[lane] = std::move(share);
}

void CLogShares::ForgetFreshLocked(const std::string& lane, const std::string& address)
{
    auto it = fresh_.find(address);
    if (it == fresh_.end())
        return;
    std::deque<Fresh>& fresh = it->second;
    fresh.erase(std::remove_if(fresh.begin(), fresh.end(), [&](const Fresh& f) { return f.lane == lane; }),
                fresh.end());
    if (fresh.empty())
        fresh_.erase(it);
}

bool CLogShares::PassToSuccessorLocked(const std::string& lane, const std::string& address, TimePoint opened,
                                       Spending spending, TimePoint now)
{
    auto it = fresh_.find(address);
    if (it == fresh_.end())
        return false;
    std::deque<Fresh>& fresh = it->second;
    while (!fresh.empty() && now - fresh.front().opened > kSuccessorWindow) fresh.pop_front();
    bool passed = false;
    for (auto f = fresh.rbegin(); f != fresh.rend(); ++f) {
        if (f->lane == lane)
            continue;
        // A lane that was there first is another lane, not this one's next
        // connection.
        if (f->opened < opened)
            break;
        auto successor = lanes_.find(f->lane);
        if (successor != lanes_.end()) {
            Share& share = successor->second;
            // The older window goes on; what both spent of it counts.
            if (spending.windowStart < share.windowStart)
                share.windowStart = spending.windowStart;
            share.spent += spending.spent;
            fresh.erase(std::next(f).base());
            passed = true;
        }
        break;
    }
    if (fresh.empty())
        fresh_.erase(it);
    return passed;
}

void CLogShares::Leave(const std::string& lane)
{
    std::lock_guard<std::mutex> lock(lock_);
    auto it = lanes_.find(lane);
    if (it != lanes_.end() && !it->second.left) {
        it->second.left = true;
        NoteChurnLocked(it->second.address, now_());
    }
}

bool CLogShares::NoteAddress(const std::string& address)
{
    std::lock_guard<std::mutex> lock(lock_);
    const TimePoint now = now_();
    if (Pool* pool = SpentPoolLocked(address, now)) {
        ++pool->held;
        return false;
    }
    for (auto live = lanes_.lower_bound(address); live != lanes_.end(); ++live) {
        if (live->first.compare(0, address.size(), address) != 0)
            break;
        Share& share = live->second;
        // Beyond its share once it has spent it, before its next line is
        // held: a connection that took over a spent window has written
        // nothing yet.
        if (share.address == address && (share.held > 0 || share.spent >= budget_) &&
            now - share.windowStart < window_) {
            ++share.held;
            return false;
        }
    }
    auto it = waiting_.find(address);
    if (it != waiting_.end()) {
        for (Spending& spending : it->second) {
            if (spending.spent >= budget_ && now - spending.windowStart < window_) {
                ++spending.held;
                return false;
            }
        }
    }
    return true;
}

bool CLogShares::Note(const std::string& lane, std::uint64_t cost, std::vector<Held>& due)
{
    std::lock_guard<std::mutex> lock(lock_);
    const TimePoint now = now_();
    auto it = lanes_.find(lane);
    if (it != lanes_.end())
        return NoteLaneLocked(lane, it->second, cost, now, due);
    auto ended = ended_.find(lane);
    if (ended != ended_.end())
        return NoteLaneLocked(lane, ended->second, cost, now, due);
    return NoteLocked(kOtherKeys, others_, cost, now, due);
}

void CLogShares::KeepEndedLocked(const std::string& lane, Share share, TimePoint now)
{
    if (now - share.windowStart >= window_)
        return;
    // Its count is written: a late line that would have been held is
    // counted anew, and so is every one after it.
    if (share.held > 0)
        share.spent = std::max(share.spent, budget_);
    share.held = 0;
    share.left = true;
    share.ended = now;
    ended_.insert_or_assign(lane, std::move(share));
    endedOrder_.emplace_back(now, lane);
    while (ended_.size() > kMaxEnded && !endedOrder_.empty()) {
        auto oldest = ended_.find(endedOrder_.front().second);
        // The oldest goes; its late lines count with the others'.
        if (oldest != ended_.end() && oldest->second.ended == endedOrder_.front().first) {
            othersCarried_ += oldest->second.held;
            ended_.erase(oldest);
        }
        endedOrder_.pop_front();
    }
}

void CLogShares::RollEndedLocked(TimePoint now, std::vector<Held>& due)
{
    for (auto it = ended_.begin(); it != ended_.end();) {
        if (now - it->second.windowStart < window_) {
            ++it;
            continue;
        }
        if (it->second.held > 0)
            due.push_back(Held{it->first, it->second.held});
        it = ended_.erase(it);
    }
    while (!endedOrder_.empty()) {
        auto it = ended_.find(endedOrder_.front().second);
        if (it != ended_.end() && it->second.ended == endedOrder_.front().first)
            break;
        endedOrder_.pop_front();
    }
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
    if (share.held > 0) {
        // While the address's pool is spent, connections come and go faster
        // than a line each is worth: their counts join the address's.
        if (Pool* pool = SpentPoolLocked(share.address, now))
            pool->held += share.held;
        else
            due.push_back(Held{lane, share.held});
    }
    // A lane that had lines held back has spent its window whatever its
    // bytes: the next connection goes on counting.
    const std::uint64_t spent = share.held > 0 ? std::max(share.spent, budget_) : share.spent;
    const std::string address = share.address;
    const Spending spending{share.windowStart, spent};
    const bool succeeded = share.succeeded;
    const TimePoint opened = share.opened;
    KeepEndedLocked(lane, std::move(share), now);
    lanes_.erase(it);
    NoteChurnLocked(address, now);
    ForgetFreshLocked(lane, address);
    if (spent > 0 && !succeeded && !PassToSuccessorLocked(lane, address, opened, spending, now))
        KeepSpendingLocked(address, spending);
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
        const auto ended = std::remove_if(spendings.begin(), spendings.end(),
                                          [&](const Spending& s) { return now - s.windowStart >= window_; });
        // Lines counted with a spending nobody took over are reported with
        // the others.
        for (auto e = ended; e != spendings.end(); ++e) othersCarried_ += e->held;
        spendings.erase(ended, spendings.end());
        waitingCount_ -= before - spendings.size();
        it = spendings.empty() ? waiting_.erase(it) : std::next(it);
    }
    for (auto it = fresh_.begin(); it != fresh_.end();) {
        std::deque<Fresh>& fresh = it->second;
        while (!fresh.empty() && now - fresh.front().opened > kSuccessorWindow) fresh.pop_front();
        it = fresh.empty() ? fresh_.erase(it) : std::next(it);
    }
}

std::vector<CLogShares::Held> CLogShares::TakeDue()
{
    std::vector<Held> due;
    std::lock_guard<std::mutex> lock(lock_);
    const TimePoint now = now_();
    for (auto& [lane, share] : lanes_) RollLocked(lane, share, now, due);
    const TimePoint othersStart = others_.windowStart;
    RollLocked(kOtherKeys, others_, now, due);
    if (others_.windowStart != othersStart && othersCarried_ > 0) {
        if (!due.empty() && due.back().key == kOtherKeys)
            due.back().count += othersCarried_;
        else
            due.push_back(Held{kOtherKeys, othersCarried_});
        othersCarried_ = 0;
    }
    RollEndedLocked(now, due);
    RollPoolsLocked(now, due);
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
    for (auto& [lane, share] : ended_) {
        if (share.held > 0)
            held.push_back(Held{lane, share.held});
        share.held = 0;
    }
    for (auto& [address, pool] : pools_) {
        if (pool.held > 0)
            held.push_back(Held{address, pool.held});
        pool.held = 0;
    }
    if (others_.held + othersCarried_ > 0)
        held.push_back(Held{kOtherKeys, others_.held + othersCarried_});
    others_.held = 0;
    othersCarried_ = 0;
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
