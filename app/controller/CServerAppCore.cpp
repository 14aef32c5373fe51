#include "app/controller/CServerAppCore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "app/controller/DiskRoom.h"
#include "app/controller/OwnFiles.h"
#include "app/controller/RunMarker.h"
#include "app/controller/ShellTexts.h"
#include "app/controller/StandardError.h"
#include "config/CParmSettingsStore.h"
#include "crypto/CCryptoProvider.h"
#include "foundation/CLogFile.h"
#include "foundation/TextHelpers.h"
#include "foundation/UserMessages.h"
#include "hostmsg/SynchroBatch.h"
#include "hostmsg/SynchroStanFile.h"
#include "links/CHostAddressList.h"
#include "links/SecurityInterface.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/ProcessHardening.h"
#include "processing/ProcessingRunFlags.h"
#include "processing/TransactionQueue.h"

#ifndef ZX_BUILD_ID
#define ZX_BUILD_ID "Linux"
#endif

void BuildProcessObjects()
{
    GetSecurityInterface();
    GetTransactionQueue();
    GetHostAddressList();
    GetSynchroStanFile();
    GetSynchroBatch();
    GetParmSettingsStore();
    GetCryptoProvider();
}

CServerAppCore::Parts CServerAppCore::ProcessParts()
{
    Parts p;
    p.loadParameters = [] { return GetParmSettingsStore().LoadAtStartup(); };
    p.startCrypto = [] { return GetCryptoProvider().Start(); };
    p.stopCrypto = [] { GetCryptoProvider().Stop(); };
    p.cryptoFailure = [] { return GetCryptoProvider().GetStartErrorText(); };
    p.openSecurity = [] { return GetSecurityInterface().Open(); };
    p.closeSecurity = [] { GetSecurityInterface().Close(); };
    p.printError = PrintToStandardError;
    return p;
}

CServerAppCore::CServerAppCore(CLogFile& log, Parts parts, std::string lockPrefix)
    : log_(log), parts_(std::move(parts)), lockPrefix_(std::move(lockPrefix))
{
}

CServerAppCore::~CServerAppCore()
{
    if (tellingShortfalls_)
        diskroom::TellShortfalls(log_, {}, false);
}

std::string CServerAppCore::InstanceName(bool service) const
{
    return lockPrefix_ + (service ? ShellTexts::kInstanceNameService : ShellTexts::kInstanceName);
}

bool CServerAppCore::RefuseStart(const std::string& reason, const std::string& show, bool logIt)
{
    // Whatever refused the start, a working folder or log folder that others
    // control gets nothing written into it: checked here unless the start
    // has checked them already.
    if (logIt && !logFolderChecked_) {
        std::string unsafe;
        logFolderFit_ = ownfiles::LogFolderFit(&unsafe);
        logFolderChecked_ = true;
    }
    // A start refused before the log folder was made may be the first in
    // this folder: the folder is made here (quietly: start-up proper reports
    // it) for the reason to reach the disk.
    if (logIt && logFolderFit_ && zx::CreateFolder(kLogFolder))
        WriteLog(log_, "%s", reason.c_str());
    if (parts_.printError)
        parts_.printError(reason);
    if (!show.empty() && holdShow_)
        heldShow_ = show;
    else if (!show.empty())
        ShowMessage(show, false, serviceMode_);
    startExitStatus_ = kExitRefusedStart;
    return false;
}

bool CServerAppCore::BeginStart(const std::vector<std::string>& args)
{
    holdShow_ = true;
    const bool admitted = TakeInstanceLock(args);
    holdShow_ = false;
    return admitted;
}

bool CServerAppCore::CheckFolder()
{
    holdShow_ = true;
    const bool fit = CheckOwnFiles();
    holdShow_ = false;
    return fit;
}

bool CServerAppCore::ShowHeldRefusal()
{
    if (!heldShow_.empty())
        ShowMessage(heldShow_, false, serviceMode_);
    heldShow_.clear();
    return false;
}

namespace
{

bool IsYes(std::string value)
{
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::toupper(c); });
    return value == "1" || value == "Y" || value == "YES" || value == "TRUE";
}

}  // namespace

bool CServerAppCore::TakeInstanceLock(const std::vector<std::string>& args)
{
    serviceMode_ = ParseCommandLine(args).serviceMode;
    lockStepDone_ = true;
    // Before any lock file is made: what another user's run makes here, the
    // owner's next start cannot open. Not logged, for the same reason.
    if (std::string reason;
        !ownfiles::RunByFolderOwner(ShellTexts::kStartRefusedLead, args, &reason) || !LockFilesOwn(&reason))
        return RefuseStart(reason, reason, false);
    bool otherIsService = false;
    bool taken = false;
    std::string why;
    bool refused = !lock_.Acquire(InstanceName(serviceMode_));
    if (refused) {
        taken = lock_.WasTaken();
        why = taken ? CInstanceLock::LockFileName(InstanceName(serviceMode_)) : lock_.GetErrorText();
    } else if (!CInstanceLock::Probe(InstanceName(!serviceMode_), &why, &taken)) {
        refused = true;
        otherIsService = !serviceMode_;
        if (taken)
            why = CInstanceLock::LockFileName(InstanceName(!serviceMode_));
    }
    if (!refused)
        return true;
    lock_.Release();
    // A refused service start shows nothing; a windowed one says whether the
    // other instance is the service: its lock was the one that refused.
    // Not logged: the log belongs to the server that holds the lock (or to
    // nobody yet), and this start is not that server's business.
    std::string reason =
        FormatText(taken ? ShellTexts::kLogInstanceTaken : ShellTexts::kLogInstanceLockFailed, why.c_str());
    return RefuseStart(reason, otherIsService ? ShellTexts::kOnlyOneInstanceService : ShellTexts::kOnlyOneInstance,
                       false);
}

bool CServerAppCore::LockFilesOwn(std::string* reason) const
{
    const uid_t me = ::geteuid();
    for (const bool service : {serviceMode_, !serviceMode_}) {
        const std::string file = CInstanceLock::LockFileName(InstanceName(service));
        struct stat st {
        };
        if (::lstat(file.c_str(), &st) == 0 && st.st_uid != me) {
            *reason = FormatText(ShellTexts::kLogLockFileOtherOwner, file.c_str(),
                                 ownfiles::UserShown(st.st_uid).c_str(), ownfiles::UserShown(me).c_str());
            return false;
        }
    }
    return true;
}

bool CServerAppCore::CheckOwnFiles()
{
    folderStepDone_ = true;
    // Folders or key files that others can write or read would hand them
    // the server's keys, log and state files.
    std::string unsafe;
    const bool ownFilesFit = ownfiles::CheckOwnFiles(&unsafe, &logFolderFit_);
    logFolderChecked_ = true;
    if (!ownFilesFit)
        return RefuseStart(unsafe, unsafe);
    // With the instance lock held, no other server writes the folder's state
    // files: what a killed one left half written is of no use to anyone.
    ownfiles::RemoveAbandonedStateTemporaries();
    return CheckDiskRoom();
}

bool CServerAppCore::CheckDiskRoom()
{
    std::string notice;
    std::string refusal;
    const bool roomy = diskroom::CheckAtStart(&notice, &refusal);
    if (!notice.empty() && parts_.printError)
        parts_.printError(notice);
    if (!roomy)
        return RefuseStart(refusal, refusal);
    // The log cannot say that it leaves entries out: standard error does.
    if (parts_.printError) {
        diskroom::TellShortfalls(log_, parts_.printError, !notice.empty());
        tellingShortfalls_ = true;
    }
    return true;
}

void CServerAppCore::MarkRun()
{
    if (runmarker::Found()) {
        WriteLogAdmitted(log_, LogAdmit::StartStop, "%s", ShellTexts::kLastRunUnended);
        if (parts_.printError)
            parts_.printError(ShellTexts::kLastRunUnended);
    }
    std::string why;
    runMarked_ = runmarker::Make(&why);
    if (!runMarked_) {
        const std::string text = FormatText(ShellTexts::kRunMarkerFailed, runmarker::kRunMarkerFileName, why.c_str());
        WriteLog(log_, "%s", text.c_str());
        if (parts_.printError)
            parts_.printError(text);
    }
}

bool CServerAppCore::InitInstance(const std::vector<std::string>& args, const std::function<bool()>& createMainWindow)
{
    CCommandLine cl = ParseCommandLine(args);
    // The program's entry has run these steps before the window toolkit
    // was set up; a test's start runs them here.
    if (!lockStepDone_ && !TakeInstanceLock(args))
        return false;
    if (!folderStepDone_ && !CheckOwnFiles())
        return false;

    // Settings of the installation (the profile's stand-in); managed mode
    // may come from there when the managing application cannot pass a switch.
    if (std::string why; !zx::ReloadSettings(&why)) {
        const std::string reason = FormatText(ShellTexts::kLogSettingsUnreadable, why.c_str());
        return RefuseStart(reason, reason);
    }
    managedMode_ = cl.managedMode ||
                   IsYes(zx::GetSettings().GetString(ShellTexts::kSettingsSection, ShellTexts::kSettingsManaged));

    // The host side reads the modes too: its start-up test asks or logs.
    GetProcessingRunFlags().ServiceMode = serviceMode_;
    GetProcessingRunFlags().ManagedMode = managedMode_;

    if (!zx::CreateFolder(kLogFolder))
        ShowMessage(ShellTexts::kNoLogFolder, false, serviceMode_);
    // The switch of a test machine kept core dumps on at the process's
    // entry; the log says so, since a crash would then write the server's
    // memory to a core file.
    if (zx::CoreDumpsAllowed())
        WriteLog(log_, ShellTexts::kLogCoreDumpsAllowed, zx::kAllowCoreDumpsVariable, zx::kAllowCoreDumpsOn);

    // Always leaves a usable set; whether it is configured is the view's check.
    if (parts_.loadParameters)
        parts_.loadParameters();

    if (parts_.startCrypto && !parts_.startCrypto()) {
        // The provider has logged why; the journal gets it too, before the
        // refusal itself.
        if (parts_.cryptoFailure && parts_.printError)
            if (const std::string why = parts_.cryptoFailure(); !why.empty())
                parts_.printError(why);
        if (parts_.stopCrypto)
            parts_.stopCrypto();
        return RefuseStart(ShellTexts::kCryptoFailed, ShellTexts::kCryptoFailed);
    }
    if (parts_.openSecurity && !parts_.openSecurity()) {
        if (parts_.closeSecurity)
            parts_.closeSecurity();
        return RefuseStart(ShellTexts::kSspiFailed, ShellTexts::kSspiFailed);
    }

    // A stop asked while a message of the start was on the screen: the
    // server never ran, and ends as after an ordered stop.
    if (stopRequested_) {
        startExitStatus_ = ExitInstance(0);
        return false;
    }

    if (createMainWindow && !createMainWindow())
        return false;

    WriteLogAdmitted(log_, LogAdmit::StartStop, ShellTexts::kLogStartup, ShellTexts::kVersionLabel, ZX_BUILD_ID);
    WriteLog(log_, ShellTexts::kLogSwitches, ShellTexts::kSmartUpdate,
             serviceMode_ ? ShellTexts::kYes : ShellTexts::kNo);
    // From here on the server runs: only an ordered stop removes the marker.
    MarkRun();
    return true;
}

int CServerAppCore::ExitInstance(int frameworkExitCode)
{
    if (parts_.closeSecurity)
        parts_.closeSecurity();
    if (parts_.stopCrypto)
        parts_.stopCrypto();
    // Before the lock goes: the marker is the lock holder's alone.
    if (runMarked_)
        runmarker::Remove();
    runMarked_ = false;
    lock_.Release();
    WriteLogAdmitted(log_, LogAdmit::StartStop, "%s", ShellTexts::kLogShutdown);
    return frameworkExitCode;
}
