/*
 * Keeps each lane's log lines to a byte budget per window with token buckets: one bucket per open
 * lane, a shared pool per address that a lane also pays from until it has settled, and one further
 * bucket for addresses past kMaxPools and for names with no address part. A line that cannot be
 * paid is not written but counted as held; TakeDue hands the counts back once they are a window
 * old, while Close and TakeAllHeld hand them back at once. Open starts a lane, Note charges each
 * line, Leave freezes the lane's bucket, and Close moves it among the ended lanes so late lines
 * still find it. Every public method works under lock_.
 */
#include "foundation/CLogShares.h"

#include <algorithm>
#include <utility>

// A zero or negative window becomes 1 ms, so Refill never divides by zero.
CLogShares::CLogShares(std::chrono::milliseconds window, std::uint64_t budget, NowFunction now)
    : window_(window.count() > 0 ? window : std::chrono::milliseconds(1)),
      budget_(budget),
      poolBudget_(budget * kPoolShares),
      now_(std::move(now))
{
    // Without a clock given, the steady clock is used, so changes of the wall clock neither refill
    // nor drain a bucket.
    if (!now_)
        now_ = [] { return std::chrono::steady_clock::now(); };
    // others_ starts full with one lane's budget, not a pool's, and is refilled at that rate too.
    others_.tokens = static_cast<std::int64_t>(budget_);
    others_.refilled = now_();
}

void CLogShares::Refill(Bucket& bucket, std::uint64_t capacity, TimePoint now) const
{
    // A clock that has not moved past the last refill adds nothing.
    if (now <= bucket.refilled)
        return;
    const auto cap = static_cast<std::int64_t>(capacity);
    // At most one window counts, so no refill adds more than the capacity. Example: with a 1000 ms
    // window and capacity 4000, 250 ms elapsed gives 250,000,000 × 4000 / 1,000,000,000 = 1000
    // bytes.
    const auto elapsed = std::min<std::chrono::nanoseconds>(now - bucket.refilled, window_);
    const auto gained =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(elapsed.count()) * capacity /
                                  static_cast<std::uint64_t>(std::chrono::nanoseconds(window_).count()));
    // A bucket that has not gained a whole byte keeps its time, so that many
    // lines close together still add up to their refill.
    if (gained == 0 && bucket.tokens < cap)
        return;
    // Tokens may be below zero (a pool's pre-login debt); the gain is added and the total cut at
    // the capacity. A full bucket is restamped even when it gained nothing.
    bucket.tokens = std::min(cap, bucket.tokens + gained);
    bucket.refilled = now;
}

bool CLogShares::Hold(Bucket& bucket, TimePoint now)
{
    // The first held line starts the window after which TakeHeldIfDue reports the count; later
    // lines only add to it.
    if (bucket.held == 0)
        bucket.heldSince = now;
    ++bucket.held;
    // Always false, so callers return it as the verdict that the line is not written now.
    return false;
}

bool CLogShares::Spend(Bucket& bucket, std::uint64_t cost, TimePoint now)
{
    const auto need = static_cast<std::int64_t>(cost);
    // A short bucket spends nothing and holds the line: there is no partial spend.
    if (bucket.tokens < need)
        return Hold(bucket, now);
    bucket.tokens -= need;
    return true;
}

void CLogShares::TakeHeld(const std::string& key, Bucket& bucket, std::vector<Held>& due)
{
    if (bucket.held > 0)
        due.push_back(Held{key, bucket.held});
    bucket.held = 0;
}

void CLogShares::TakeHeldIfDue(const std::string& key, Bucket& bucket, TimePoint now, std::chrono::milliseconds window,
                               std::vector<Held>& due)
{
    // Reported only once the first held line is a window old; until then the count keeps growing.
    if (bucket.held > 0 && now - bucket.heldSince >= window)
        TakeHeld(key, bucket, due);
}

CLogShares::Bucket& CLogShares::PoolLocked(const std::string& address, TimePoint now, std::string& key)
{
    auto it = pools_.find(address);
    if (it == pools_.end()) {
        // Once kMaxPools addresses have pools, a new address shares others_, and key becomes
        // kOtherKeys so its held count is reported under that name.
        if (pools_.size() >= kMaxPools) {
            key = kOtherKeys;
            Refill(others_, budget_, now);
            return others_;
        }
        Bucket pool;
        pool.tokens = static_cast<std::int64_t>(poolBudget_);
        pool.refilled = now;
        it = pools_.emplace(address, pool).first;
    }
    key = address;
    Refill(it->second, poolBudget_, now);
    return it->second;
}

void CLogShares::Open(const std::string& lane, const std::string& address, std::uint64_t preLoginBytes)
{
    std::lock_guard<std::mutex> lock(lock_);
    const TimePoint now = now_();
    Lane entry;
    entry.address = address;
    entry.opened = now;
    entry.bucket.tokens = static_cast<std::int64_t>(budget_);
    entry.bucket.refilled = now;
    // Connection numbers do not come again; should a name, its count still
    // comes under it.
    auto ended = ended_.find(lane);
    if (ended != ended_.end()) {
        entry.bucket.held = ended->second.bucket.held;
        entry.bucket.heldSince = ended->second.bucket.heldSince;
        ended_.erase(ended);
    }
    // Opening a name that is still open replaces its entry, bucket and held count included.
    lanes_.insert_or_assign(lane, std::move(entry));
    std::string poolKey;
    Bucket& pool = PoolLocked(address, now, poolKey);
    // Its connect line and greeting were written before anyone knew it would
    // log in: paid now, so that logging in again and again spends the pool.
    // The debt is bounded, so that the address's lanes start again within
    // a window once the logins stop.
    const auto debt = -static_cast<std::int64_t>(poolBudget_);
    // Example: with poolBudget_ 40000, a pool at 1000 and preLoginBytes 50000, the result is 1000
    // − 50000 = −49000, raised to the floor of −40000.
    pool.tokens = std::max(debt, pool.tokens - static_cast<std::int64_t>(preLoginBytes));
}

bool CLogShares::NoteAddress(const std::string& address)
{
    std::lock_guard<std::mutex> lock(lock_);
    const TimePoint now = now_();
    auto it = pools_.find(address);
    if (it == pools_.end())
        return true;
    Refill(it->second, poolBudget_, now);
    // Only looks at the balance and spends nothing: any positive balance lets the line through.
    if (it->second.tokens > 0)
        return true;
    return Hold(it->second, now);
}

bool CLogShares::NoteLaneLocked(Lane& lane, std::uint64_t cost, TimePoint now)
{
    // A lane that left keeps what it had, with no refill; kSettlingTime after opening, it stops
    // paying its address's pool.
    if (!lane.left) {
        Refill(lane.bucket, budget_, now);
        if (lane.pooled && now - lane.opened >= kSettlingTime)
            lane.pooled = false;
    }
    // The lane's own bucket is checked first, so a line the lane cannot pay never charges the
    // pool.
    if (lane.bucket.tokens < static_cast<std::int64_t>(cost))
        return Hold(lane.bucket, now);
    if (lane.pooled) {
        std::string poolKey;
        // A short pool holds the line on the pool's count, not the lane's, and the lane keeps its
        // tokens.
        if (!Spend(PoolLocked(lane.address, now, poolKey), cost, now))
            return false;
    }
    return Spend(lane.bucket, cost, now);
}

bool CLogShares::Note(const std::string& lane, std::uint64_t cost, std::vector<Held>& due)
{
    std::lock_guard<std::mutex> lock(lock_);
    const TimePoint now = now_();
    auto it = lanes_.find(lane);
    if (it == lanes_.end()) {
        it = ended_.find(lane);
        if (it == ended_.end()) {
            // An ended session no longer kept: its address's pool, as any
            // short-lived connection's line.
            const std::size_t colon = lane.rfind(':');
            if (colon == std::string::npos || colon == 0) {
                Refill(others_, budget_, now);
                TakeHeldIfDue(kOtherKeys, others_, now, window_, due);
                return Spend(others_, cost, now);
            }
            std::string poolKey;
            Bucket& pool = PoolLocked(lane.substr(0, colon), now, poolKey);
            // A count held a window is handed out before the spend, so the caller can write it
            // along with this line.
            TakeHeldIfDue(poolKey, pool, now, window_, due);
            return Spend(pool, cost, now);
        }
    }
    TakeHeldIfDue(lane, it->second.bucket, now, window_, due);
    return NoteLaneLocked(it->second, cost, now);
}

void CLogShares::Leave(const std::string& lane)
{
    std::lock_guard<std::mutex> lock(lock_);
    auto it = lanes_.find(lane);
    // An unknown lane, or one that has already left, changes nothing, so a second Leave neither
    // refills nor unpools it.
    if (it == lanes_.end() || it->second.left)
        return;
    LeaveLocked(it->second, now_());
}

void CLogShares::LeaveLocked(Lane& lane, TimePoint now)
{
    // What it had then is what it has: no refill, and a connection that
    // went before it settled writes from its address's pool for good.
    Refill(lane.bucket, budget_, now);
    if (now - lane.opened >= kSettlingTime)
        lane.pooled = false;
    lane.left = true;
}

void CLogShares::Close(const std::string& lane, std::vector<Held>& due)
{
    std::lock_guard<std::mutex> lock(lock_);
    auto it = lanes_.find(lane);
    if (it == lanes_.end())
        return;
    const TimePoint now = now_();
    Lane entry = std::move(it->second);
    lanes_.erase(it);
    // Closing reports the lane's held count at once, whether or not a window has passed.
    TakeHeld(lane, entry.bucket, due);
    if (!entry.left)
        LeaveLocked(entry, now);
    entry.ended = now;
    ended_.insert_or_assign(lane, std::move(entry));
    // endedOrder_ keeps the order of closing; an entry whose lane was reopened or closed again no
    // longer matches ended_ and is dropped unread.
    endedOrder_.emplace_back(now, lane);
    ForgetEndedLocked(now, due);
}

void CLogShares::ForgetEndedLocked(TimePoint now, std::vector<Held>& due)
{
    while (!endedOrder_.empty()) {
        const auto& [ended, lane] = endedOrder_.front();
        auto it = ended_.find(lane);
        if (it != ended_.end() && it->second.ended == ended) {
            // Stops at the oldest matching entry while the ended lanes number at most kMaxEnded
            // and that entry is younger than kEndedKeep; otherwise its count is reported and the
            // lane is forgotten.
            if (ended_.size() <= kMaxEnded && now - ended < kEndedKeep)
                break;
            TakeHeld(lane, it->second.bucket, due);
            ended_.erase(it);
        }
        endedOrder_.pop_front();
    }
}

std::vector<CLogShares::Held> CLogShares::TakeDue()
{
    std::vector<Held> due;
    std::lock_guard<std::mutex> lock(lock_);
    const TimePoint now = now_();
    for (auto& [lane, entry] : lanes_) TakeHeldIfDue(lane, entry.bucket, now, window_, due);
    for (auto& [lane, entry] : ended_) TakeHeldIfDue(lane, entry.bucket, now, window_, due);
    ForgetEndedLocked(now, due);
    for (auto it = pools_.begin(); it != pools_.end();) {
        TakeHeldIfDue(it->first, it->second, now, window_, due);
        // Refilled after its count is taken, so a pool that is full again and holds nothing can be
        // erased.
        Refill(it->second, poolBudget_, now);
        // A full pool with no count is what a new one would be.
        const bool full = it->second.tokens >= static_cast<std::int64_t>(poolBudget_) && it->second.held == 0;
        it = full ? pools_.erase(it) : std::next(it);
    }
    TakeHeldIfDue(kOtherKeys, others_, now, window_, due);
    return due;
}

std::vector<CLogShares::Held> CLogShares::TakeAllHeld()
{
    // Every count, whether due or not, is handed out and reset.
    std::vector<Held> held;
    std::lock_guard<std::mutex> lock(lock_);
    for (auto& [lane, entry] : lanes_) TakeHeld(lane, entry.bucket, held);
    for (auto& [lane, entry] : ended_) TakeHeld(lane, entry.bucket, held);
    for (auto& [address, pool] : pools_) TakeHeld(address, pool, held);
    TakeHeld(kOtherKeys, others_, held);
    return held;
}

// Each count is read under the lock and may change as soon as it returns.
std::size_t CLogShares::Lanes()
{
    std::lock_guard<std::mutex> lock(lock_);
    return lanes_.size();
}

std::size_t CLogShares::Ended()
{
    std::lock_guard<std::mutex> lock(lock_);
    return ended_.size();
}

std::size_t CLogShares::Pools()
{
    std::lock_guard<std::mutex> lock(lock_);
    return pools_.size();
}
