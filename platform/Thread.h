#pragma once
// Threads of the system. Several are "created suspended and then resumed":
// the thread exists (and its creation can fail) before it runs any of its
// work, which starts behind a latch once Resume is called.
//
// Every thread has an owner that joins it: no thread outlives the object
// that started it. An owner signals its thread's stop (each has its own stop
// event or flag, watched by every wait of the body) before it joins.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/Event.h"

namespace zx
{

class CSuspendedThread
{
public:
    CSuspendedThread() = default;
    // Joins the thread: one never resumed returns without running its body;
    // one that runs is waited for, so its owner signals it to stop first.
    ~CSuspendedThread();
    CSuspendedThread(const CSuspendedThread&) = delete;
    CSuspendedThread& operator=(const CSuspendedThread&) = delete;

    // Creates the thread; it waits until Resume. False (with the error text)
    // when the system refused to create it.
    bool Create(std::function<void()> body, std::string* err = nullptr);
    // Creates and resumes at once.
    bool Start(std::function<void()> body, std::string* err = nullptr);
    void Resume();
    bool IsCreated() const { return thread_.joinable(); }
    // True when the thread's body has returned.
    bool HasEnded() const;
    // Waits up to the time-out for the body to return; then joins it. False
    // when it still runs (the thread is left alone; call again later).
    bool WaitForEnd(std::uint32_t timeoutMs = kInfinite);

private:
    struct Shared {
        CEvent go{CEvent::ManualReset};
        CEvent ended{CEvent::ManualReset};
        std::atomic<bool> cancelled{false};
    };
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// Zeroes what the calling thread's returned calls left on its stack: every
// page of the stack below the caller's frame that is in memory. A decrypted
// request or a host message in a returned function's locals stays there
// until a later call happens to overwrite it, and a thread's stack outlives
// the thread (the C library keeps it for the next thread). Each thread of
// CSuspendedThread runs it as its body returns; a thread that lives on
// between requests calls it after each. The vector registers, through which
// the C library's copies pass, are cleared too: a thread that waits keeps
// them, and a core file shows them. Called where its frame is not on the
// calling thread's stack (a signal handler on an alternate signal stack, a
// sanitizer's stack of its own), it does nothing: what lies below it is then
// no used part of that stack.
void ScrubUsedStack();

// Sleeps, in milliseconds.
void SleepMs(std::uint32_t ms);

}  // namespace zx
