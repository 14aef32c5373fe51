#include "app/controller/CPipeServerThread.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "app/controller/CPipeServer.h"
#include "app/controller/ShellTexts.h"
#include "foundation/CLogFile.h"
#include "platform/Event.h"

// What the thread needs outlives the thread object when the thread had to be
// left running: the stop descriptor, the copies of the settings, and the
// query callback, which Stop takes away under the lock so a late query never
// reaches a context that is gone.
struct CPipeServerThread::Shared {
    zx::UniqueFd stopFd;
    std::string name;
    uid_t serverUid = 0;
    std::chrono::milliseconds summaryWindow{0};
    CLogFile* log = nullptr;
    std::mutex lock;
    StatusPipeQuery callback;
    zx::CEvent ended{zx::CEvent::ManualReset};
    std::atomic<int> exitCode{0};
    std::atomic<bool> stopSet{false};
};

CPipeServerThread::CPipeServerThread(CLogFile* log) : log_(log), serverUid_(::geteuid()) {}

CPipeServerThread::~CPipeServerThread()
{
    if (shared_ && !shared_->stopSet)
        Stop();
    // The stop descriptor is set: the thread ends at its next look at it,
    // and no thread of the pipe outlives its owner.
    if (thread_.joinable())
        thread_.join();
}

bool CPipeServerThread::IsRunning() const
{
    return shared_ && thread_.joinable() && !shared_->ended.IsSet();
}

bool CPipeServerThread::Start(const std::string& name)
{
    if (IsRunning()) {
        if (name == name_ && !shared_->stopSet)
            return true;
        Stop();
    }
    if (thread_.joinable())
        thread_.join();

    auto shared = std::make_shared<Shared>();
    shared->stopFd.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!shared->stopFd.IsValid()) {
        lastError_ = errno;
        return false;
    }
    name_ = name;
    shared->name = name_;
    shared->serverUid = serverUid_;
    shared->summaryWindow = summaryWindow_;
    shared->log = log_;
    shared->callback = callback_;
    try {
        thread_ = std::thread(&CPipeServerThread::ThreadProc, shared);
    } catch (const std::system_error& e) {
        lastError_ = e.code().value();
        return false;
    }
    shared_ = std::move(shared);
    lastError_ = 0;
    return true;
}

bool CPipeServerThread::Stop()
{
    if (!shared_)
        return false;
    shared_->stopSet = true;
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(shared_->stopFd.Get(), &one, sizeof one);
    (void)ignored;
    if (!thread_.joinable())
        return shared_->exitCode == 1;
    if (!shared_->ended.Wait(stopWaitMs_)) {
        {
            std::lock_guard<std::mutex> guard(shared_->lock);
            shared_->callback = nullptr;
        }
        // Still owned: the next Start or the destructor joins it.
        WriteLog(LogOrProcessLog(log_), ShellTexts::kLogPipeStopTimeout, stopWaitMs_);
        return false;
    }
    thread_.join();
    return shared_->exitCode == 1;
}

void CPipeServerThread::ThreadProc(std::shared_ptr<Shared> shared)
{
    bool served;
    {
        // Through the shared copy under its lock, which Stop empties when it
        // gives up waiting.
        Shared* s = shared.get();
        auto answer = [s](const char* request, char* reply, std::size_t capacity) {
            std::lock_guard<std::mutex> guard(s->lock);
            if (s->callback)
                s->callback(request, reply, capacity);
        };
        CPipeServer server(shared->stopFd.Get(), shared->name, answer, LogOrProcessLog(shared->log));
        server.SetServerUid(shared->serverUid);
        if (shared->summaryWindow.count() > 0)
            server.SetSummaryWindow(shared->summaryWindow);
        served = server.Run();
        // Every client still connected is let go with the server.
        server.CloseConnections();
    }
    shared->exitCode = served ? 1 : 0;
    shared->ended.Set();
}
