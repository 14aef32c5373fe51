#pragma once
// The controller behind the traffic list view: starts every interface of the
// server in a fixed order when the window is first shown (and again after
// the setup command), stops them in a fixed order when the program closes,
// keeps the main window's title showing the live counts of queued requests
// and client connections, and adds a time-stamped line for each message
// exchanged with the WorldPay host. Everything here runs on the
// user-interface thread; the windows it talks to sit behind IShellView.

#include <memory>
#include <string>

#include "app/controller/CStatusSnapshot.h"
#include "app/controller/CTrafficList.h"
#include "app/controller/InterfaceParts.h"

class CLogFile;
class CParmSettingsStore;

struct RunModes {
    // Started as a service: nothing is shown, questions take their default.
    bool service = false;
    // Run by the managing application: the status pipe runs, and the
    // host-side start failures are logged instead of stopping the interfaces.
    bool managed = false;
};

// The client server's limits.
inline constexpr int kClientPort = 9000;
inline constexpr unsigned kStatusTimerMs = 500;
inline constexpr std::uint32_t kStopStepMs = 500;

// The exit status of a service whose interfaces could not start: not 0, so
// a service manager sees the failure and starts the server again.
inline constexpr int kExitInterfacesFailed = 3;

// Result of a close request: the program goes on running, or may close.
inline constexpr int kKeepRunning = 1;
inline constexpr int kMayClose = 0;

class CInterfaceController
{
public:
    CInterfaceController(IShellView& view, InterfaceParts parts, RunModes modes, CParmSettingsStore& parms,
                         CLogFile& log, ControllerTiming timing = ProcessTiming());
    // Deletes a client server that still exists, then stops the status pipe,
    // the dial-backup link and the host side.
    ~CInterfaceController();
    CInterfaceController(const CInterfaceController&) = delete;
    CInterfaceController& operator=(const CInterfaceController&) = delete;

    void StartInterfaces();
    void StopInterfaces();
    // The main window asks before it closes: the stop question when clients
    // are connected, then the stop. kKeepRunning when the answer was No, or
    // when a close, start or stop is already under way: a second close while
    // one runs is dropped (the running one decides); a close asked during a
    // start, or during the stop and start of the setup command, is carried
    // out when that has ended.
    int QueryStop();
    // The setup command: after OK the interfaces are stopped and started
    // again, whoever is connected.
    void OnSetupInformation();

    // The view's messages WM_UPDATE_STATUS to WM_SHOW_OFFLINE; false for any
    // other.
    bool HandleViewMessage(unsigned msg);
    void ShowOffline();
    void UpdateStatusTitle();
    void AddTrafficLine(const std::string& text);

    // The merchant parameters are usable: neither the untouched defaults nor
    // a set of another version. Says why on the screen and in the log.
    bool CheckMerchantConfiguration();

    bool InterfacesRunning() const { return server_ != nullptr; }
    const CTrafficList& Traffic() const { return traffic_; }
    // Copies of the title and the traffic list for the status pipe's thread.
    const CStatusSnapshot& Status() const { return status_; }
    const RunModes& Modes() const { return modes_; }
    // True when a close was asked while the interfaces were starting or
    // restarting; the view asks for the close again once that has ended.
    // Also after a failed start in service mode: nothing there could ever
    // start the interfaces again, so the process ends instead of running on
    // without serving.
    bool TakePendingClose();
    // The process's exit status once it closes: kExitInterfacesFailed after
    // a service's failed start, else 0.
    int ExitStatus() const { return exitStatus_; }

private:
    // A message for the operator, logged first when asked; never as a format.
    void Notify(const std::string& text, bool log);
    std::string PartnerTitle() const;
    void WaitForSessions();
    // The steps of StartInterfaces, in their order. The status pipe's
    // failure is only logged; each other step returns false when the start
    // failed there (the interfaces stopped and the failure told).
    void StartStatusPipe();
    // The merchant configuration, the batch bookkeeping and an empty queue.
    bool PrepareStart();
    // The host side, asked again while the operator wants to retry.
    bool StartHostProcessing();
    // The modem link, when the transport method dials.
    bool StartDialBackup();
    bool StartClientServer();
    // The start failed at `step` for `text`: a service (not run by the
    // managing application) logs it and closes.
    // `cause`, when given, goes to standard error (what lies under `text`).
    void OnStartFailed(const char* step, const std::string& text, const std::string& cause = "");

    IShellView& view_;
    InterfaceParts parts_;
    RunModes modes_;
    CParmSettingsStore& parms_;
    CLogFile& log_;
    ControllerTiming timing_;
    std::unique_ptr<IClientServerLink> server_;
    CTrafficList traffic_;
    CStatusSnapshot status_;
    bool starting_ = false;
    bool stopping_ = false;
    // A close is being decided or carried out (its question and its stop).
    bool closing_ = false;
    bool closePending_ = false;
    int exitStatus_ = 0;
    // Why CheckMerchantConfiguration said no last.
    std::string lastConfigProblem_;
};

// The pipe name's process part: the decimal digits of the id in reverse
// order, 1 to 9 as 'A' to 'I' and 0 as 'J' (1234 gives "DCBA").
std::string EncodeProcessId(unsigned long processId);
