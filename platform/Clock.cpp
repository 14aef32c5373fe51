/*
 * Provides the system clock, a fixed clock for tests, and the process clock that every reader gets
 * from GetClock. The process clock forwards each read to the installed clock under a shared lock,
 * while CScopedClock swaps the installed pointer under the exclusive lock, so a scope's destructor
 * waits for reads still in flight. Scopes nest like a stack, each restoring the pointer it
 * replaced.
 */
#include "platform/Clock.h"

#include <shared_mutex>

namespace zx
{

std::time_t CClock::Now() const
{
    return std::time(nullptr);
}

std::tm CClock::LocalNow() const
{
    std::time_t t = Now();
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

namespace
{
std::tm MakeTm(int year, int month, int day, int hour, int minute, int second)
{
    // The returned fields stay as given, even out of range (day 32 stays 32); only the weekday and
    // day of year come from the copy that mktime normalises.
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    std::tm copy = t;
    std::mktime(&copy);  // fills weekday and day of year
    t.tm_wday = copy.tm_wday;
    t.tm_yday = copy.tm_yday;
    return t;
}
}  // namespace

CFixedClock::CFixedClock(const std::tm& local) : local_(local) {}

CFixedClock::CFixedClock(int year, int month, int day, int hour, int minute, int second)
    : local_(MakeTm(year, month, day, hour, minute, second))
{
}

void CFixedClock::Set(const std::tm& local)
{
    std::lock_guard<std::mutex> lock(mutex_);
    local_ = local;
}

void CFixedClock::Set(int year, int month, int day, int hour, int minute, int second)
{
    Set(MakeTm(year, month, day, hour, minute, second));
}

void CFixedClock::AdvanceSeconds(long seconds)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Calendar arithmetic, independent of daylight saving.
    std::tm t = local_;
    // The fields are treated as UTC so that timegm carries the overflow: 23:59:30 plus 45 seconds
    // gives 00:00:15 of the next day, with no daylight-saving hour added or lost.
    t.tm_sec += static_cast<int>(seconds);
    t.tm_isdst = 0;
    std::time_t asUtc = timegm(&t);
    std::tm out{};
    gmtime_r(&asUtc, &out);
    // Left undecided so that Now's mktime picks the daylight-saving flag for the new date.
    out.tm_isdst = -1;
    local_ = out;
}

std::time_t CFixedClock::Now() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // mktime runs on a copy so that LocalNow still reports the fields exactly as they were set.
    std::tm t = local_;
    return std::mktime(&t);
}

std::tm CFixedClock::LocalNow() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return local_;
}

namespace
{
// Never destroyed: the process log's writer may read the clock while the
// process-wide objects are being destroyed at exit.
struct ProcessClockState {
    std::shared_mutex mutex;
    const CClock system{};
    const CClock* installed = nullptr;  // guarded by mutex
};

ProcessClockState& State()
{
    static ProcessClockState* state = new ProcessClockState();
    return *state;
}

// Forwards each read to the installed clock, holding the shared lock for the
// whole read.
class CProcessClock : public CClock
{
public:
    std::time_t Now() const override
    {
        ProcessClockState& s = State();
        std::shared_lock<std::shared_mutex> lock(s.mutex);
        // With no scope active, reads fall back to the system clock.
        return (s.installed ? s.installed : &s.system)->Now();
    }
    std::tm LocalNow() const override
    {
        ProcessClockState& s = State();
        std::shared_lock<std::shared_mutex> lock(s.mutex);
        return (s.installed ? s.installed : &s.system)->LocalNow();
    }
};
}  // namespace

const CClock& GetClock()
{
    static const CProcessClock* clock = new CProcessClock();
    return *clock;
}

CScopedClock::CScopedClock(const CClock& clock)
{
    ProcessClockState& s = State();
    std::unique_lock<std::shared_mutex> lock(s.mutex);
    // Kept so that nested scopes, destroyed in reverse order, restore each earlier clock in turn.
    previous_ = s.installed;
    s.installed = &clock;
}

CScopedClock::~CScopedClock()
{
    ProcessClockState& s = State();
    std::unique_lock<std::shared_mutex> lock(s.mutex);
    s.installed = previous_;
}

}  // namespace zx
