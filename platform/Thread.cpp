#include "platform/Thread.h"

#include <chrono>
#include <system_error>

namespace zx
{

CSuspendedThread::~CSuspendedThread()
{
    if (!thread_.joinable())
        return;
    if (shared_ && !shared_->go.IsSet()) {
        // Never resumed: let it return without running its body.
        shared_->cancelled = true;
        shared_->go.Set();
    }
    // A body still running here means its owner forgot to stop it: waiting
    // is safe (every body's waits are bounded or watch a stop), whereas a
    // detached body would go on using what its owner is about to free.
    thread_.join();
}

bool CSuspendedThread::Create(std::function<void()> body, std::string* err)
{
    if (thread_.joinable()) {
        if (err)
            *err = "thread already created";
        return false;
    }
    auto shared = std::make_shared<Shared>();
    try {
        thread_ = std::thread([shared, body = std::move(body)] {
            shared->go.Wait();
            if (!shared->cancelled)
                body();
            shared->ended.Set();
        });
    } catch (const std::system_error& e) {
        if (err)
            *err = e.what();
        return false;
    }
    shared_ = std::move(shared);
    return true;
}

bool CSuspendedThread::Start(std::function<void()> body, std::string* err)
{
    if (!Create(std::move(body), err))
        return false;
    Resume();
    return true;
}

void CSuspendedThread::Resume()
{
    if (shared_)
        shared_->go.Set();
}

bool CSuspendedThread::HasEnded() const
{
    return !shared_ || shared_->ended.IsSet();
}

bool CSuspendedThread::WaitForEnd(std::uint32_t timeoutMs)
{
    if (!thread_.joinable())
        return true;
    if (!shared_->ended.Wait(timeoutMs))
        return false;
    thread_.join();
    return true;
}

void SleepMs(std::uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace zx
