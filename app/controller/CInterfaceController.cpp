#include "app/controller/CInterfaceController.h"

#include <unistd.h>

#include <ctime>

#include "app/controller/ShellTexts.h"
#include "app/controller/StandardError.h"
#include "app/controller/StatusPipeQuery.h"
#include "config/CParmSettings.h"
#include "config/CParmSettingsStore.h"
#include "foundation/CLogFile.h"
#include "foundation/TextHelpers.h"
#include "foundation/UserMessages.h"
#include "platform/Clock.h"
#include "platform/WindowMessages.h"
#include "server/ClientServer.h"

namespace
{

// Transport methods that need the modem.
constexpr int kTransportIpWithDial = 1;
constexpr int kTransportDialOnly = 2;

}  // namespace

std::string EncodeProcessId(unsigned long processId)
{
    std::string digits = std::to_string(processId);
    std::string out;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it)
        out += (*it == '0') ? 'J' : static_cast<char>(*it - '0' + 64);
    return out;
}

CInterfaceController::CInterfaceController(IShellView& view, InterfaceParts parts, RunModes modes,
                                           CParmSettingsStore& parms, CLogFile& log, ControllerTiming timing)
    : view_(view), parts_(std::move(parts)), modes_(modes), parms_(parms), log_(log), timing_(std::move(timing))
{
}

CInterfaceController::~CInterfaceController()
{
    server_.reset();
    if (parts_.statusPipe)
        parts_.statusPipe->Stop();
    if (parts_.dialBackup)
        parts_.dialBackup->Stop();
    if (parts_.processor)
        parts_.processor->Stop();
}

void CInterfaceController::Notify(const std::string& text, bool log)
{
    if (log)
        WriteLog(log_, "%s", text.c_str());
    ShowMessage(text, false, modes_.service);
}

std::string CInterfaceController::PartnerTitle() const
{
    return ShellTexts::kTitlePrefix + parms_.GetCopy().GetParms().GetValue(ParmNumbers::PartnerName);
}

bool CInterfaceController::CheckMerchantConfiguration()
{
    CParmSettings defaults;
    defaults.SetDefaults();
    CParmSettings current = parms_.GetCopy();
    if (current.GetParms().IsEqual(defaults.GetParms()) && current.GetVersion() == defaults.GetVersion()) {
        lastConfigProblem_ = ShellTexts::kConfigNotSet;
        Notify(ShellTexts::kConfigNotSet, true);
        return false;
    }
    if (current.GetVersion() != defaults.GetVersion()) {
        lastConfigProblem_ = ShellTexts::kConfigProblem;
        Notify(ShellTexts::kConfigProblem, true);
        return false;
    }
    return true;
}

void CInterfaceController::StartInterfaces()
{
    if (starting_ || stopping_)
        return;
    starting_ = true;
    view_.PostShowOffline();
    StartStatusPipe();
    view_.BeginProgress();
    timing_.sleep(50);

    // A step that fails has stopped the interfaces and told why; the steps
    // after it are not tried.
    if (PrepareStart() && StartHostProcessing() && StartDialBackup() && StartClientServer())
        WriteLog(log_, "%s", ShellTexts::kLogInterfacesStarted);

    view_.EndProgress();
    starting_ = false;
}

void CInterfaceController::StartStatusPipe()
{
    if (!modes_.managed || !parts_.statusPipe)
        return;
    std::string name = EncodeProcessId(static_cast<unsigned long>(::getpid())) + ShellTexts::kPipeNameSuffix;
    parts_.statusPipe->SetQueryHandler(StatusPipeQueryFor(status_));
    if (!parts_.statusPipe->Start(name))
        WriteLog(log_, ShellTexts::kLogPipeFailed, parts_.statusPipe->GetLastError());
}

bool CInterfaceController::PrepareStart()
{
    if (!CheckMerchantConfiguration()) {
        OnStartFailed(ShellTexts::kStepConfiguration, lastConfigProblem_,
                      lastConfigProblem_ == ShellTexts::kConfigNotSet ? ShellTexts::kConfigNotSetCause
                                                                      : ShellTexts::kConfigProblemCause);
        return false;
    }
    if (parts_.startBatchBookkeeping)
        parts_.startBatchBookkeeping();
    if (parts_.queue)
        parts_.queue->ClearQueue();
    timing_.sleep(50);
    return true;
}

bool CInterfaceController::StartHostProcessing()
{
    int transport = LeadingInt(parms_.GetCopy().GetParms().GetValue(ParmNumbers::TransportMethod));
    view_.SetProgressText(transport == kTransportDialOnly ? ShellTexts::kProgressMainWorker
                                                          : ShellTexts::kProgressConnect);
    bool processorUp = false;
    while (parts_.processor && !(processorUp = parts_.processor->Start())) {
        std::string question = parts_.processor->GetErrorText() + ShellTexts::kRetrySuffix;
        // A close asked meanwhile (a stop signal ends the question with its
        // default) ends the retries: the close is carried out after the start.
        if (AskUser(question, modes_.service, modes_.service ? IDNO : IDYES) != IDYES || closePending_)
            break;
    }
    if (parts_.processor && !processorUp) {
        std::string why = parts_.processor->GetErrorText();
        std::string cause = parts_.processor->GetErrorCause();
        if (!cause.empty())
            cause = FormatText(ShellTexts::kWorldPayCause, cause.c_str());
        StopInterfaces();
        OnStartFailed(ShellTexts::kStepWorldPay, why, cause);
        return false;
    }
    return true;
}

bool CInterfaceController::StartDialBackup()
{
    CParmMap parms = parms_.GetCopy().GetParms();
    int transport = LeadingInt(parms.GetValue(ParmNumbers::TransportMethod));
    bool dial = (transport == kTransportIpWithDial || transport == kTransportDialOnly);
    if (parts_.setDialBackupActive)
        parts_.setDialBackupActive(dial);
    if (!dial)
        return true;
    view_.SetProgressText(ShellTexts::kProgressDialBackup);
    int comPort = LeadingInt(parms.GetValue(ParmNumbers::ModemComPort));
    if (parts_.dialBackup && parts_.dialBackup->Start(comPort))
        return true;
    if (parts_.setDialBackupActive)
        parts_.setDialBackupActive(false);
    std::string err = parts_.dialBackup ? parts_.dialBackup->GetLastErrorText() : std::string();
    std::string cause = parts_.dialBackup ? parts_.dialBackup->GetLastErrorCause() : std::string();
    if (!cause.empty())
        cause = FormatText(ShellTexts::kDialBackupCause, cause.c_str());
    // The managing application runs on without the modem; it sees the
    // failure in the log.
    if (modes_.managed) {
        WriteLog(log_, "%s", err.c_str());
        return true;
    }
    Notify(err, true);
    StopInterfaces();
    OnStartFailed(ShellTexts::kStepDialBackup, err, cause);
    return false;
}

bool CInterfaceController::StartClientServer()
{
    view_.SetProgressText(ShellTexts::kProgressClientServer);
    if (!server_) {
        server_ = parts_.makeClientServer ? parts_.makeClientServer() : nullptr;
        if (!server_) {
            StopInterfaces();
            Notify(ShellTexts::kNoServerMemory, true);
            OnStartFailed(ShellTexts::kStepClientServer, ShellTexts::kNoServerMemory);
            return false;
        }
        server_->SetMaxConnections(ClientServer::kMaxClients);
    }
    int rc = server_->Start();
    if (rc != 0) {
        const std::string cause = server_->GetStartErrorText();
        Notify(ShellTexts::kServerStartFailed, false);
        WriteLog(log_, ShellTexts::kLogServerStartFailed, rc);
        server_.reset();
        StopInterfaces();
        OnStartFailed(ShellTexts::kStepClientServer, FormatText(ShellTexts::kLogServerStartFailed, rc), cause);
        return false;
    }
    WriteLog(log_, "%s", ShellTexts::kLogServerStarted);
    view_.StartStatusTimer(kStatusTimerMs);
    return true;
}

void CInterfaceController::OnStartFailed(const char* step, const std::string& text, const std::string& cause)
{
    // What lies under the failure goes to standard error in every mode: the
    // log keeps its own lines, and the operator who reads the terminal or
    // the journal learns which host, port or file and why.
    if (!cause.empty())
        PrintToStandardError(cause);
    // Windowed, the operator starts the interfaces again through the setup
    // command; the managing application watches its server through the pipe.
    if (!modes_.service || modes_.managed)
        return;
    // Also on standard error: the service manager's journal then says why
    // it restarts the server, whether or not the log could be written.
    const std::string line = FormatText(ShellTexts::kLogServiceStartFailed, step, kExitInterfacesFailed, text.c_str());
    WriteLog(log_, "%s", line.c_str());
    PrintToStandardError(line);
    exitStatus_ = kExitInterfacesFailed;
    closePending_ = true;
}

void CInterfaceController::WaitForSessions()
{
    while (server_->GetConnectionCount() != 0) timing_.sleep(kStopStepMs);
    // Unsigned difference: a wrap of the tick count between two readings
    // still gives the time that passed.
    const std::uint32_t start = timing_.tickCount();
    while (static_cast<std::uint32_t>(timing_.tickCount() - start) < timing_.sessionGraceMs) {
        timing_.sleep(kStopStepMs);
        while (server_->GetConnectionCount() != 0) timing_.sleep(kStopStepMs);
    }
}

void CInterfaceController::StopInterfaces()
{
    bool wasStopping = stopping_;
    stopping_ = true;
    view_.KillStatusTimer();
    view_.BeginProgress();

    view_.SetProgressText(ShellTexts::kProgressStopClients);
    if (server_ && server_->StopAcceptThread() == 1)
        Notify(ShellTexts::kAcceptStopFailed, true);

    view_.SetProgressText(ShellTexts::kProgressStopWorldPay);
    if (parts_.processor)
        parts_.processor->Stop();

    view_.SetProgressText(ShellTexts::kProgressStopDial);
    if (parts_.dialBackup)
        parts_.dialBackup->Stop();

    view_.SetProgressText(ShellTexts::kProgressStopSessions);
    if (server_) {
        server_->SetGoingOffline();
        WaitForSessions();
        server_.reset();
    }

    WriteLog(log_, "%s", ShellTexts::kLogInterfacesStopped);
    view_.EndProgress();
    stopping_ = wasStopping;
}

int CInterfaceController::QueryStop()
{
    // A close that arrives while the stop question, a stop or a start runs
    // (their dialogs and waits handle window messages) must not start a
    // second stop inside the first. One that arrives inside another close is
    // that close's business; any other waits until the start or the setup
    // command's restart has ended, so a stop signal is never lost.
    if (closing_)
        return kKeepRunning;
    if (starting_ || stopping_) {
        closePending_ = true;
        return kKeepRunning;
    }
    closing_ = true;
    stopping_ = true;
    if (server_ && server_->GetConnectionCount() != 0 &&
        AskUser(ShellTexts::kAskStopWithClients, modes_.service, IDYES) == IDNO) {
        stopping_ = false;
        closing_ = false;
        return kKeepRunning;
    }
    StopInterfaces();
    if (modes_.managed && parts_.statusPipe)
        parts_.statusPipe->Stop();
    stopping_ = false;
    closing_ = false;
    return kMayClose;
}

bool CInterfaceController::TakePendingClose()
{
    bool pending = closePending_;
    closePending_ = false;
    return pending;
}

void CInterfaceController::OnSetupInformation()
{
    if (starting_ || stopping_)
        return;
    if (!parts_.runSetupDialog || !parts_.runSetupDialog())
        return;
    StopInterfaces();
    StartInterfaces();
}

void CInterfaceController::ShowOffline()
{
    if (view_.MainWindowExists()) {
        std::string title = PartnerTitle() + ShellTexts::kTitleOffline;
        view_.SetMainWindowTitle(title);
        status_.SetTitle(title);
    }
}

void CInterfaceController::UpdateStatusTitle()
{
    std::tm now = zx::GetClock().LocalNow();
    char time[32];
    std::strftime(time, sizeof time, ShellTexts::kTitleTimeFormat, &now);
    if (!server_)
        return;
    std::string title = FormatText(ShellTexts::kTitleStatus, (PartnerTitle() + " ").c_str(),
                                   parts_.queue ? parts_.queue->QueuedCount() : 0,
                                   static_cast<int>(server_->GetConnectionCount()), time, "");
    if (view_.MainWindowExists()) {
        view_.SetMainWindowTitle(title);
        status_.SetTitle(title);
    }
}

void CInterfaceController::AddTrafficLine(const std::string& text)
{
    std::string line = MakeTrafficLine(text);
    bool cut = traffic_.Add(line);
    status_.SetTrafficLines(traffic_.Lines());
    // Nobody ever sees a service's window: its lines are kept for the status
    // pipe only, and the list widget is left alone, so it never lays out or
    // paints a row.
    if (modes_.service)
        return;
    view_.InsertTrafficLine(line);
    if (cut)
        view_.TrimTrafficLines(CTrafficList::kKeptLines);
}

bool CInterfaceController::HandleViewMessage(unsigned msg)
{
    if (const char* text = TrafficText(msg)) {
        AddTrafficLine(text);
        return true;
    }
    switch (msg) {
        case zx::WM_UPDATE_STATUS:
            UpdateStatusTitle();
            return true;
        case zx::WM_SHOW_OFFLINE:
            ShowOffline();
            return true;
        default:
            return false;
    }
}
