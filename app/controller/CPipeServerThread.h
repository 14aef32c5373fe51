#pragma once
// The status pipe's thread, one per view: started in managed mode when the
// interfaces start, it answers the managing application's queries (see
// CPipeServer) until it is stopped. The thread starts at once; it ends on its
// stop descriptor, which Stop sets and the destructor sets when nobody did.
// The object owns its thread: the destructor (or the next Start) joins it.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "app/controller/InterfaceParts.h"

class CLogFile;

class CPipeServerThread : public IStatusPipe
{
public:
    // Stop waits this long for the thread to end.
    static constexpr std::uint32_t kDefaultStopWaitMs = 5000;

    explicit CPipeServerThread(CLogFile* log = nullptr);
    ~CPipeServerThread() override;
    CPipeServerThread(const CPipeServerThread&) = delete;
    CPipeServerThread& operator=(const CPipeServerThread&) = delete;

    void SetCallback(StatusPipeQuery callback) { callback_ = std::move(callback); }
    void SetStopWait(std::uint32_t ms) { stopWaitMs_ = ms; }
    // Whose credentials a client must have (the process's by default; root
    // is always let in).
    void SetServerUid(uid_t uid) { serverUid_ = uid; }
    // How long the pipe only counts repeated refusals of one user (0 keeps
    // the server's minute).
    void SetSummaryWindow(std::chrono::milliseconds window) { summaryWindow_ = window; }

    // IStatusPipe.
    void SetQueryHandler(StatusPipeQuery callback) override { SetCallback(std::move(callback)); }
    // Copies the name, makes the stop descriptor and starts the thread.
    // False when either cannot be made (GetLastError then has the system's
    // error number). A thread that already serves the same name goes on
    // serving: its clients stay connected across a restart of the
    // interfaces.
    bool Start(const std::string& name) override;
    // Sets the stop descriptor and waits for the thread, at most the stop
    // wait. True when the thread ended after serving; false when it never
    // started, could not open the pipe, or did not end in time (it then
    // answers no further query, and the next Start or the destructor waits
    // for its end).
    bool Stop() override;
    int GetLastError() const override { return lastError_; }

    // True while the thread runs.
    bool IsRunning() const;

private:
    struct Shared;
    static void ThreadProc(std::shared_ptr<Shared> shared);

    std::thread thread_;
    std::shared_ptr<Shared> shared_;
    std::string name_;
    StatusPipeQuery callback_;
    CLogFile* log_;
    std::uint32_t stopWaitMs_ = kDefaultStopWaitMs;
    uid_t serverUid_;
    std::chrono::milliseconds summaryWindow_{0};
    int lastError_ = 0;
};
