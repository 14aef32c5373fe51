#include "platform/Clock.h"

#include <atomic>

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
    t.tm_sec += static_cast<int>(seconds);
    t.tm_isdst = 0;
    std::time_t asUtc = timegm(&t);
    std::tm out{};
    gmtime_r(&asUtc, &out);
    out.tm_isdst = -1;
    local_ = out;
}

std::time_t CFixedClock::Now() const
{
    std::lock_guard<std::mutex> lock(mutex_);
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
const CClock g_systemClock;
std::atomic<const CClock*> g_clock{nullptr};
}  // namespace

const CClock& GetClock()
{
    const CClock* c = g_clock.load();
    return c ? *c : g_systemClock;
}

void SetClock(const CClock* clock)
{
    g_clock.store(clock);
}

}  // namespace zx
