#include "foundation/CLogSummary.h"

#include <utility>

namespace
{
// Sweeping every key on every line would cost a flood of lines a walk of the
// whole map each; once a second is enough for counts written a window late.
constexpr auto kSweepEvery = std::chrono::seconds(1);
}  // namespace

CLogSummary::CLogSummary(std::chrono::milliseconds window, std::size_t maxKeys, NowFunction now)
    : window_(window), maxKeys_(maxKeys == 0 ? 1 : maxKeys), now_(std::move(now))
{
    if (!now_)
        now_ = [] { return std::chrono::steady_clock::now(); };
}

void CLogSummary::SweepLocked(TimePoint now, std::vector<Held>& due)
{
    lastSweep_ = now;
    for (auto it = entries_.begin(); it != entries_.end();) {
        Entry& entry = it->second;
        if (now - entry.windowStart < window_) {
            ++it;
            continue;
        }
        if (entry.held == 0) {
            // Quiet for a whole window: the next line is written again.
            it = entries_.erase(it);
            continue;
        }
        due.push_back(Held{it->first, entry.held});
        entry.held = 0;
        entry.windowStart = now;
        ++it;
    }
}

bool CLogSummary::Note(const std::string& key, std::vector<Held>& due)
{
    std::lock_guard<std::mutex> lock(lock_);
    const TimePoint now = now_();
    if (now - lastSweep_ >= kSweepEvery)
        SweepLocked(now, due);

    auto it = entries_.find(key);
    if (it == entries_.end()) {
        // The shared key takes a place of its own beyond the limit. Places
        // of keys gone quiet are freed by the sweep above, at most a second
        // late: sweeping for every newcomer would cost a flood of new keys a
        // walk of the whole map each.
        if (entries_.size() - entries_.count(kOtherKeys) >= maxKeys_) {
            // Full: the newcomer is counted with the others beyond the limit
            // and displaces no key, so a flood of new keys cannot make the
            // keys held write their first line again.
            ++entries_.try_emplace(kOtherKeys, Entry{now, 0}).first->second.held;
            return false;
        }
        entries_.emplace(key, Entry{now, 0});
        return true;
    }
    if (now - it->second.windowStart >= window_ && it->second.held == 0) {
        it->second.windowStart = now;
        return true;
    }
    ++it->second.held;
    return false;
}

std::vector<CLogSummary::Held> CLogSummary::TakeDue()
{
    std::vector<Held> due;
    std::lock_guard<std::mutex> lock(lock_);
    SweepLocked(now_(), due);
    return due;
}

std::vector<CLogSummary::Held> CLogSummary::TakeAllHeld()
{
    std::vector<Held> held;
    std::lock_guard<std::mutex> lock(lock_);
    for (auto& [key, entry] : entries_) {
        if (entry.held > 0)
            held.push_back(Held{key, entry.held});
        entry.held = 0;
    }
    return held;
}
