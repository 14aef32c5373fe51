#pragma once
// What the interface controller starts and stops, each behind a small
// interface so the order of start-up and shut-down runs headless: the host
// side, the dial-backup link, the client server, the status pipe, and the
// window it reports to. ProcessInterfaceParts() gives the real ones.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The WorldPay processing object.
class IHostProcessing
{
public:
    virtual ~IHostProcessing() = default;
    // True once the processing thread runs (its start-up connection test
    // passed, or only logged in managed mode).
    virtual bool Start() = 0;
    // Returns when the processing thread and its workers have ended.
    virtual void Stop() = 0;
    virtual std::string GetErrorText() const = 0;
    // What lies under a failed start, for standard error (each host tried,
    // its port and the system's error text); "" when there is nothing more.
    virtual std::string GetErrorCause() const { return ""; }
};

// The dial-backup modem link.
class IDialBackupLink
{
public:
    virtual ~IDialBackupLink() = default;
    virtual bool Start(int comPort) = 0;
    virtual void Stop() = 0;
    virtual std::string GetLastErrorText() const = 0;
    // What lies under a failed start, for standard error: the device and
    // the system's error text; "" when there is nothing more to say.
    virtual std::string GetLastErrorCause() const { return ""; }
};

// One client server on port 9000, made per start of the interfaces and
// deleted by their stop; deleting it waits until its sessions have ended.
class IClientServerLink
{
public:
    virtual ~IClientServerLink() = default;
    virtual int SetMaxConnections(int n) = 0;
    // 0 when listening with the accept thread running, else a code.
    virtual int Start() = 0;
    // Why the last Start failed (the port and the system's error text), for
    // standard error; "" when it does not say.
    virtual std::string GetStartErrorText() const { return ""; }
    // 1 when the accept thread had to be ended by force.
    virtual int StopAcceptThread() = 0;
    virtual unsigned GetConnectionCount() const = 0;
    // Tells the sessions that the server goes off line.
    virtual void SetGoingOffline() = 0;
};

// Answers one status query of the managing application: writes a
// NUL-terminated reply of at most `capacity` bytes into `reply`. Runs on the
// pipe's thread.
using StatusPipeQuery = std::function<void(const char* request, char* reply, std::size_t capacity)>;

// The status pipe for the managing application.
class IStatusPipe
{
public:
    virtual ~IStatusPipe() = default;
    // Who answers the queries, set before Start.
    virtual void SetQueryHandler(StatusPipeQuery /*callback*/) {}
    // False when the pipe thread did not start; GetLastError says why.
    virtual bool Start(const std::string& name) = 0;
    virtual bool Stop() = 0;
    virtual int GetLastError() const = 0;
};

// The transaction queue as the controller sees it.
class IQueueAccess
{
public:
    virtual ~IQueueAccess() = default;
    virtual void ClearQueue() = 0;
    virtual int QueuedCount() const = 0;
};

// The window side, on the user-interface thread.
class IShellView
{
public:
    virtual ~IShellView() = default;
    // Queues the offline title behind what the thread is doing now.
    virtual void PostShowOffline() = 0;
    virtual bool MainWindowExists() const = 0;
    virtual void SetMainWindowTitle(const std::string& title) = 0;
    // The progress box with the wait cursor; the main window is disabled
    // while it exists.
    virtual void BeginProgress() = 0;
    virtual void SetProgressText(const std::string& text) = 0;
    virtual void EndProgress() = 0;
    virtual void StartStatusTimer(unsigned periodMs) = 0;
    virtual void KillStatusTimer() = 0;
    // Mirrors of the traffic list: a line at the top, and the list cut to
    // its first `keep` lines. Not called in service mode. A view may show
    // them later, in batches, as long as it shows them in this order.
    virtual void InsertTrafficLine(const std::string& line) = 0;
    virtual void TrimTrafficLines(std::size_t keep) = 0;
};

// How long the stop goes on waiting after the last client session ended, in
// case a lane reconnects to finish its exchange.
inline constexpr std::uint32_t kSessionGraceMs = 5000;
// The environment variable through which a test run of the program shortens
// that wait (whole milliseconds, at most kSessionGraceMs). Never set where
// real lanes are served.
inline constexpr char kSessionGraceVariable[] = "ZENTRAX_SESSION_GRACE_MS";

// Waits of the stop sequence, settable so tests run in milliseconds.
struct ControllerTiming {
    std::function<void(std::uint32_t)> sleep;
    // A millisecond tick count that wraps at 2^32, as the platform's does.
    std::function<std::uint32_t()> tickCount;
    std::uint32_t sessionGraceMs = kSessionGraceMs;
};
ControllerTiming ProcessTiming();
// kSessionGraceVariable's value when it is a shorter grace; otherwise, or
// unset, kSessionGraceMs.
std::uint32_t SessionGraceFromEnvironment();

struct InterfaceParts {
    std::unique_ptr<IHostProcessing> processor;
    std::unique_ptr<IDialBackupLink> dialBackup;
    std::unique_ptr<IStatusPipe> statusPipe;
    std::unique_ptr<IQueueAccess> queue;
    // Makes a client server; nullptr when it cannot be made.
    std::function<std::unique_ptr<IClientServerLink>()> makeClientServer;
    // The Setup Parameters dialog, modal: true when closed with OK. Empty in
    // service mode, where nobody could answer it.
    std::function<bool()> runSetupDialog;
    // Batch number and close options at start-up.
    std::function<void()> startBatchBookkeeping;
    // Sets the flag the transaction workers read while dial backup runs.
    std::function<void(bool)> setDialBackupActive;
};

// The real parts on the process-wide objects.
InterfaceParts ProcessInterfaceParts();
