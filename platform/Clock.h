#pragma once
// The wall clock, behind a seam: file names, time stamps, host message dates
// and the batch close-time check read local time through the process clock,
// which tests replace with a fixed one.

#include <ctime>
#include <mutex>

namespace zx
{

class CClock
{
public:
    virtual ~CClock() = default;
    virtual std::time_t Now() const;
    // Broken-down local time of Now().
    virtual std::tm LocalNow() const;
};

// A clock that stands still until told otherwise. The time is given as local
// broken-down time and reported back as it was given.
class CFixedClock : public CClock
{
public:
    explicit CFixedClock(const std::tm& local);
    CFixedClock(int year, int month, int day, int hour, int minute, int second);
    void Set(const std::tm& local);
    void Set(int year, int month, int day, int hour, int minute, int second);
    void AdvanceSeconds(long seconds);
    std::time_t Now() const override;
    std::tm LocalNow() const override;

private:
    mutable std::mutex mutex_;
    std::tm local_{};
};

// The process clock: the system clock unless a CScopedClock installed
// another. Every read goes through the returned object, which asks the
// installed clock under a shared lock, so a reader on any thread (the log
// writer among them) never reaches a clock that its scope already left.
const CClock& GetClock();

// Installs a clock as the process clock for its own lifetime and puts the
// previous one back on destruction. The destructor waits for reads still
// inside the installed clock, so the clock may go right after the scope.
class CScopedClock
{
public:
    explicit CScopedClock(const CClock& clock);
    ~CScopedClock();
    CScopedClock(const CScopedClock&) = delete;
    CScopedClock& operator=(const CScopedClock&) = delete;

private:
    const CClock* previous_;
};

}  // namespace zx
