#pragma once
// The application object's start-up and shut-down, without windows: whether
// this process may run at all (one instance per working folder, in one of two
// modes), the log folder, the merchant parameters, the crypto provider and
// the TLS security interface, and on exit their release in reverse order.
// The windowed shell supplies the step that creates the main window.

#include <functional>
#include <string>
#include <vector>

#include "app/controller/CInstanceLock.h"
#include "app/controller/CommandLine.h"

class CLogFile;

// The process's exit status when a start is refused (the lock is held or
// cannot be taken, the key file or the TLS library is missing, no window can
// be shown).
inline constexpr int kExitRefusedStart = 1;

class CServerAppCore
{
public:
    // The process-wide parts start-up and shut-down drive. The defaults call
    // the real process-wide objects; tests replace a step to make it fail.
    struct Parts {
        std::function<bool()> loadParameters;
        std::function<bool()> startCrypto;
        std::function<void()> stopCrypto;
        // Why the crypto provider did not start (its key file, say), for
        // standard error; "" when it does not say.
        std::function<std::string()> cryptoFailure;
        std::function<bool()> openSecurity;
        std::function<void()> closeSecurity;
        // Writes a refused start's reason to the process's standard error.
        std::function<void(const std::string&)> printError;
    };
    static Parts ProcessParts();

    // `lockPrefix` goes before both lock names, so a test's locks never
    // meet a server's, even in a shared folder.
    explicit CServerAppCore(CLogFile& log, Parts parts = ProcessParts(), std::string lockPrefix = "");
    ~CServerAppCore();
    CServerAppCore(const CServerAppCore&) = delete;
    CServerAppCore& operator=(const CServerAppCore&) = delete;

    // Start-up in order; `createMainWindow` makes the frame and the view and
    // shows the window (false: start-up fails). False: the process ends.
    bool InitInstance(const std::vector<std::string>& args, const std::function<bool()>& createMainWindow);
    // Shut-down after the window has closed and the interfaces stopped.
    // Returns the exit code.
    int ExitInstance(int frameworkExitCode = 0);
    // The exit status once InitInstance has returned false: 0 when a stop
    // was asked before the main window existed and the start ended in order
    // for it, else kExitRefusedStart.
    int StartExitStatus() const { return startExitStatus_; }

    // A stop signal before the main window exists: the start goes no
    // further than the step under way (a message on the screen has been
    // ended by the caller), and what it took is released in order.
    void RequestStop() { stopRequested_ = true; }

    // Every refused start ends here: the reason goes into the daily log of
    // the working folder when the log can be written, and to standard error
    // always, so that a service manager's journal has it even where no log
    // can be made; `show`, when given, is then shown to the operator of a
    // windowed run. A working folder or log folder that others control gets
    // nothing written into it (checked once per start). With `logIt` false
    // the log is left alone in any case. Returns false, for InitInstance to
    // return.
    bool RefuseStart(const std::string& reason, const std::string& show = "", bool logIt = true);

    // The first steps of InitInstance, which need no window toolkit, for
    // the program's entry to run before it sets the toolkit up (which, in
    // a folder that is not the server's alone, would make its runtime
    // folder elsewhere): the modes, the working folder's owner and the
    // single-instance lock; the working folder's own files. A refusal's window text is held for
    // ShowHeldRefusal instead of shown. InitInstance skips what ran.
    bool BeginStart(const std::vector<std::string>& args);
    bool CheckFolder();
    // What a refusal of those steps has to show in a window ("" nothing).
    const std::string& HeldRefusal() const { return heldShow_; }
    // Shows it, once the toolkit is up; returns false.
    bool ShowHeldRefusal();

    bool IsServiceMode() const { return serviceMode_; }
    bool IsManagedMode() const { return managedMode_; }
    bool HoldsInstanceLock() const { return lock_.IsHeld(); }

    // The lock names of a mode.
    std::string InstanceName(bool service) const;

private:
    bool TakeInstanceLock(const std::vector<std::string>& args);
    // Whether both modes' lock files, where they exist, are the process's
    // user's; false with the reason, naming the file and its owner.
    bool LockFilesOwn(std::string* reason) const;
    bool CheckOwnFiles();
    // The working folder's disk: a notice when it is below the log's
    // reserve, a refusal when no sequence number can be stored.
    bool CheckDiskRoom();
    // Says when the last run did not end in order, and marks this one.
    void MarkRun();

    CLogFile& log_;
    Parts parts_;
    std::string lockPrefix_;
    CInstanceLock lock_;
    bool serviceMode_ = false;
    bool managedMode_ = false;
    bool stopRequested_ = false;
    // Whether the working folder and its log folder were checked this start,
    // and whether they passed: a refused start may write its reason there.
    bool logFolderChecked_ = false;
    bool logFolderFit_ = false;
    int startExitStatus_ = kExitRefusedStart;
    bool lockStepDone_ = false;
    bool folderStepDone_ = false;
    // While BeginStart or CheckFolder runs: a refusal's window text is kept.
    bool holdShow_ = false;
    std::string heldShow_;
    // The log tells standard error when it leaves entries out.
    bool tellingShortfalls_ = false;
    // This run made the run marker; an ordered stop removes it.
    bool runMarked_ = false;
};

// Builds the process-wide objects in their fixed order (their destruction at
// exit then runs in reverse). The program's entry calls it before anything
// else.
void BuildProcessObjects();
