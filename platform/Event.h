#pragma once
// Win32-style events: manual or auto reset, set, reset, pulse, timed wait and
// wait-any. The host side, the client sessions and the log writer coordinate
// through these, so the semantics follow the platform the system was made
// for: a manual-reset event releases every waiter and stays set; an
// auto-reset event releases exactly one waiter and clears itself; a pulse
// releases the current waiters and leaves the event clear.

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

#include "platform/UniqueFd.h"

namespace zx
{

// Passed as a time-out to wait without a limit.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
// WaitForAny result when the time-out elapsed.
inline constexpr int kWaitTimeout = -2;

class CEvent
{
public:
    enum Reset { AutoReset, ManualReset };

    // Constant-initialisable, so process-wide events exist before any other
    // object of the process is built.
    constexpr explicit CEvent(Reset reset = ManualReset, bool initiallySet = false)
        : manual_(reset == ManualReset), signalled_(initiallySet)
    {
    }
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Set();
    void Reset();
    // Releases the threads waiting right now (all for manual reset, one for
    // auto reset) and leaves the event clear.
    void Pulse();
    // True when the event was (or became) signalled within the time-out. For
    // an auto-reset event a true result consumes the signal.
    bool Wait(std::uint32_t timeoutMs = kInfinite);
    // Zero-time-out test.
    bool IsSet() { return Wait(0); }
    bool IsManualReset() const { return manual_; }
    // A descriptor that poll reports readable while the event is set, so a
    // thread can wait for the event and a socket in one poll instead of
    // looking at the event between short sleeps. Made on first use; -1 when
    // the system gives none. Polling it takes nothing: a waiter it wakes
    // takes an auto-reset signal with IsSet(). A Pulse does not reach it,
    // and a Set that releases a waiter of Wait or WaitForAny leaves it clear.
    int Descriptor();

private:
    friend int WaitForAny(CEvent* const* events, std::size_t count, std::uint32_t timeoutMs);
    struct Waiter;
    struct Registration {
        Waiter* waiter;
        int index;
    };
    bool TryTakeLocked();
    // Makes the descriptor show the signalled state.
    void SyncDescriptorLocked();

    const bool manual_;
    std::mutex mutex_;
    bool signalled_;
    UniqueFd descriptor_;
    bool descriptorSet_ = false;
    std::vector<Registration> waiters_;
};

// Waits until any of the events is signalled. Returns the index of the first
// signalled event (lowest index when several are), or kWaitTimeout.
int WaitForAny(CEvent* const* events, std::size_t count, std::uint32_t timeoutMs = kInfinite);
inline int WaitForAny(std::initializer_list<CEvent*> events, std::uint32_t timeoutMs = kInfinite)
{
    return WaitForAny(events.begin(), events.size(), timeoutMs);
}

}  // namespace zx
