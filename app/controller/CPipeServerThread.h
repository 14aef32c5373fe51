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

    void SetSecure(bool secure) { secure_ = secure; }
    // 0 keeps the server's default.
    void SetTimeout(std::uint32_t timeoutMs) { timeoutMs_ = timeoutMs; }
    void SetContext(void* context) { context_ = context; }
    void SetCallback(StatusPipeQuery callback) { callback_ = callback; }
    void SetStopWait(std::uint32_t ms) { stopWaitMs_ = ms; }
    // Whose credentials a client must have (the process's by default; root
    // is always let in).
    void SetServerUid(uid_t uid) { serverUid_ = uid; }
    // How long the pipe only counts repeated refusals of one user (0 keeps
    // the server's minute).
    void SetSummaryWindow(std::chrono::milliseconds window) { summaryWindow_ = window; }

    // IStatusPipe.
    void SetQueryHandler(bool secure, StatusPipeQuery callback, void* context) override;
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
    static void Answer(void* shared, const char* request, char* reply, std::size_t capacity);

    std::thread thread_;
    std::shared_ptr<Shared> shared_;
    bool secure_ = false;
    std::uint32_t timeoutMs_ = 0;
    std::string name_;
    void* context_ = nullptr;
    StatusPipeQuery callback_ = nullptr;
    CLogFile* log_;
    std::uint32_t stopWaitMs_ = kDefaultStopWaitMs;
    uid_t serverUid_;
    std::chrono::milliseconds summaryWindow_{0};
    int lastError_ = 0;
};
