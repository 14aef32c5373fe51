#include "platform/Event.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace zx
{

// One waiting thread. An event that releases the thread writes the event's
// index into `result` while holding the event's own lock, so a release is
// never lost between the wake-up and the unregistration.
struct CEvent::Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    int result = -1;
};

bool CEvent::TryTakeLocked()
{
    if (!signalled_)
        return false;
    if (!manual_) {
        signalled_ = false;
        SyncDescriptorLocked();
    }
    return true;
}

void CEvent::SyncDescriptorLocked()
{
    if (!descriptor_.IsValid() || descriptorSet_ == signalled_)
        return;
    // The counter holds 1 while the event is set and 0 otherwise; the
    // descriptor is non-blocking, so neither call can hang.
    std::uint64_t value = 1;
    ssize_t done;
    do {
        done = signalled_ ? ::write(descriptor_.Get(), &value, sizeof value)
                          : ::read(descriptor_.Get(), &value, sizeof value);
    } while (done < 0 && errno == EINTR);
    descriptorSet_ = signalled_;
}

int CEvent::Descriptor()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!descriptor_.IsValid()) {
        descriptor_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        descriptorSet_ = false;
        SyncDescriptorLocked();
    }
    return descriptor_.Get();
}

namespace
{
// Hands the release to the waiter unless another event released it already.
bool Release(std::mutex& m, std::condition_variable& cv, int& result, int index)
{
    std::lock_guard<std::mutex> lock(m);
    if (result >= 0)
        return false;
    result = index;
    cv.notify_one();
    return true;
}
}  // namespace

void CEvent::Set()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (manual_) {
        signalled_ = true;
        SyncDescriptorLocked();
        for (auto& r : waiters_) Release(r.waiter->mutex, r.waiter->cv, r.waiter->result, r.index);
        return;
    }
    // Auto reset: the signal goes to one waiter, or stays until one comes.
    for (auto& r : waiters_) {
        if (Release(r.waiter->mutex, r.waiter->cv, r.waiter->result, r.index))
            return;
    }
    signalled_ = true;
    SyncDescriptorLocked();
}

void CEvent::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = false;
    SyncDescriptorLocked();
}

void CEvent::Pulse()
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& r : waiters_) {
        if (Release(r.waiter->mutex, r.waiter->cv, r.waiter->result, r.index) && !manual_)
            break;
    }
    signalled_ = false;
    SyncDescriptorLocked();
}

bool CEvent::Wait(std::uint32_t timeoutMs)
{
    CEvent* self = this;
    return WaitForAny(&self, 1, timeoutMs) == 0;
}

int WaitForAny(CEvent* const* events, std::size_t count, std::uint32_t timeoutMs)
{
    CEvent::Waiter waiter;
    std::size_t registered = 0;
    int found = -1;
    for (std::size_t i = 0; i < count; ++i) {
        CEvent* ev = events[i];
        std::lock_guard<std::mutex> lock(ev->mutex_);
        if (ev->TryTakeLocked()) {
            found = static_cast<int>(i);
            break;
        }
        if (timeoutMs != 0)
            ev->waiters_.push_back({&waiter, static_cast<int>(i)});
        registered = i + 1;
    }

    if (found < 0 && timeoutMs != 0) {
        std::unique_lock<std::mutex> lock(waiter.mutex);
        if (timeoutMs == kInfinite) {
            waiter.cv.wait(lock, [&] { return waiter.result >= 0; });
        } else {
            waiter.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return waiter.result >= 0; });
        }
    }

    if (timeoutMs != 0) {
        for (std::size_t i = 0; i < registered; ++i) {
            CEvent* ev = events[i];
            std::lock_guard<std::mutex> lock(ev->mutex_);
            auto& w = ev->waiters_;
            w.erase(
                std::remove_if(w.begin(), w.end(), [&](const CEvent::Registration& r) { return r.waiter == &waiter; }),
                w.end());
        }
    }
    // Read after unregistering: a release that raced with the time-out counts,
    // and one given by an earlier (lower) index while the later ones were
    // still being checked wins, so an auto-reset signal is never swallowed.
    int released;
    {
        std::lock_guard<std::mutex> lock(waiter.mutex);
        released = waiter.result;
    }
    if (released >= 0) {
        if (found >= 0 && !events[found]->manual_)
            events[found]->Set();  // give back the signal taken from the later event
        return released;
    }
    return found >= 0 ? found : kWaitTimeout;
}

}  // namespace zx
