#include "processing/CWorldPayProcessor.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "config/CParmSettingsStore.h"
#include "foundation/CLogFile.h"
#include "foundation/ProcessObjects.h"
#include "foundation/TextHelpers.h"
#include "foundation/UserMessages.h"
#include "hostmsg/HostMessages.h"
#include "hostmsg/SynchroStanFile.h"
#include "links/CHostAddressList.h"
#include "links/SecurityInterface.h"
#include "platform/Clock.h"
#include "platform/WindowMessages.h"
#include "platform/Wipe.h"
#include "processing/ProcessingRunFlags.h"
#include "processing/ProcessingTexts.h"
#include "transaction/ReturnCodes.h"
#include "transaction/TranCodes.h"

namespace
{

constexpr int kTransportDialOnly = 2;

int TransportMethod()
{
    return ReadMerchantParmNumber(ParmNumbers::TransportMethod);
}

std::uint64_t MonotonicMs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The dial road: the dial-backup link takes StatusDialPending entries from
// the queue and writes StatusDialDone or StatusDialFailed back. The worker
// watches the entry until then, and gives up when the application stops,
// when the entry has left the queue, or when no dial link runs any more, so
// it can never wait for a link that is not there.
void RunDialRoad(CRequest& request, CWorldPayProcessor::WorkerShared& shared)
{
    TransactionQueue& queue = *shared.queue;
    const auto seq = static_cast<std::uint32_t>(request.QueueSeq);
    request.QueueStatus = CRequest::StatusDialPending;
    if (g_ModemOnlineEvent.IsSet())
        request.DialRetry = 1;  // the line was already up: one retry allowed
    queue.UpdateTransaction(seq, request);
    zx::PostViewMessage(zx::WM_TRAFFIC_DIAL_SEND);
    for (;;) {
        if (g_AppStopEvent.Wait(shared.settings.dialPollMs))
            break;
        if (!queue.FindTransaction(seq, request)) {
            // Nobody can answer or update an entry that is gone.
            WriteLog(shared.link.Log(), proctext::kLogDialEntryGone, request.ClientDesc.c_str());
            break;
        }
        if (request.QueueStatus == CRequest::StatusDialFailed) {
            if (request.DialRetry != 0) {
                request.DialRetry = 0;
                if (g_AppStopEvent.Wait(shared.settings.dialRetryDelayMs))
                    break;
                std::string hostRequest = request.HostRequest;
                const zx::CWipeOnExit wipeHostRequest(hostRequest);
                request.ClearHostResponse();
                request.HostRequest = hostRequest;
                request.QueueStatus = CRequest::StatusDialPending;
                queue.UpdateTransaction(seq, request);
                zx::PostViewMessage(zx::WM_TRAFFIC_DIAL_SEND);
                continue;
            }
            request.QueueStatus = CRequest::StatusFailed;  // the dial link's error text stays
            break;
        }
        if (request.QueueStatus == CRequest::StatusDialDone) {
            request.QueueStatus = CRequest::StatusDialReplied;  // the session parses the reply
            break;
        }
        if (request.QueueStatus == CRequest::StatusDialPending && !g_DialBackupActive.load()) {
            request.QueueStatus = CRequest::StatusFailed;
            request.ErrorText = proctext::kDialLinkNotRunning;
            WriteLog(shared.link.Log(), proctext::kLogDialLinkGone, request.ClientDesc.c_str());
            break;
        }
    }
    zx::PostViewMessage(zx::WM_TRAFFIC_DIAL_REPLY);
}

}  // namespace

bool ProcessTransaction(CRequest& request, CWorldPayProcessor::WorkerShared& shared)
{
    if (request.TranCode == TranCodes::EMVParamDownload) {
        // Answered from the built-in EMV parameters: no host, no advice.
        request.QueueStatus = CRequest::StatusReplied;
        ParseHostResponse(request, *shared.link.numbers, shared.link.log);
        return true;
    }
    const bool dialActive = g_DialBackupActive.load();
    if (dialActive && (g_ModemOnlineEvent.IsSet() || TransportMethod() == kTransportDialOnly)) {
        RunDialRoad(request, shared);
        return true;
    }
    std::unique_ptr<CSslClient> client = NewHostClient(shared.link);
    // A stop still cuts the connect: the host has nothing yet. Once the
    // request goes out the host acts on it, so its reply is waited for to
    // the normal limit, and the lane, the advice and the host agree.
    client->SetStopReach(CSslClient::StopReach::UntilSent);
    if (ConnectToWorldPay(*client, *shared.link.hosts)) {
        bool replied = ExchangeWithHost(request, *client, *shared.link.numbers, shared.link.log);
        bool timedOut = client->GetHostReply().TimedOut;
        client->Close();
        if (replied)
            zx::PostViewMessage(zx::WM_TRAFFIC_IP_REPLY);
        // The answer reaches the client only after the advice went out.
        SendCompletion(request, !timedOut, shared.link);
        return replied;
    }
    if (g_DialBackupActive.load()) {
        client.reset();
        RunDialRoad(request, shared);
        return true;
    }
    request.QueueStatus = CRequest::StatusFailed;
    request.ErrorText = client->GetLastErrorText();
    WriteLog(shared.link.Log(), proctext::kLogNoConnection, request.ErrorText.c_str(), request.ClientDesc.c_str());
    return false;
}

void TransactionWorkerProc(WorkerBlock block)
{
    CRequest& request = block.request;
    const std::uint32_t ticket = block.ticket;
    std::shared_ptr<CWorldPayProcessor::WorkerShared> shared = std::move(block.shared);

    {
        // Every line the request causes here ("Response Built" above all)
        // counts against its lane's share of the log.
        const CLogLaneScope lane(request.ClientDesc);
        ProcessTransaction(request, *shared);
    }
    // An entry its session has removed meanwhile is simply not found.
    shared->queue->UpdateTransaction(static_cast<std::uint32_t>(request.QueueSeq), request);
    shared->tickets.Release(ticket);
    // A transaction held back at the worker ceiling may start now.
    shared->workerEnded.Set();
}

CWorldPayProcessor::CWorldPayProcessor()
    : CWorldPayProcessor(GetTransactionQueue(), GetHostAddressList(), GetSecurityInterface(), ProcessorSettings(),
                         GetHostNumbers())
{
}

CWorldPayProcessor::CWorldPayProcessor(TransactionQueue& queue, CHostAddressList& hosts,
                                       const SecurityInterface& security, const ProcessorSettings& settings,
                                       IHostNumberSource& numbers, CLogFile* log)
    : settings_(settings), shared_(std::make_shared<WorkerShared>())
{
    shared_->queue = &queue;
    shared_->link.hosts = &hosts;
    shared_->link.security = &security;
    shared_->link.numbers = &numbers;
    shared_->link.replyWaitMs = settings.replyWaitMs;
    shared_->link.adviceStopGraceMs = settings.adviceStopGraceMs;
    shared_->link.log = log;
    shared_->settings = settings;
}

CWorldPayProcessor::~CWorldPayProcessor()
{
    Stop();
}

std::string CWorldPayProcessor::GetErrorText() const
{
    std::lock_guard<std::mutex> lock(errorLock_);
    return errorText_;
}

void CWorldPayProcessor::SetErrorText(const std::string& text)
{
    std::lock_guard<std::mutex> lock(errorLock_);
    errorText_ = text;
}

std::string CWorldPayProcessor::GetErrorCause() const
{
    std::lock_guard<std::mutex> lock(errorLock_);
    return errorCause_;
}

std::size_t CWorldPayProcessor::RunningWorkers() const
{
    return shared_->tickets.GetCount();
}

bool CWorldPayProcessor::Start()
{
    if (thread_)
        Stop();
    startFailed_.Reset();
    running_.Reset();
    stop_.Reset();
    g_AppStopEvent.Reset();
    {
        std::lock_guard<std::mutex> lock(errorLock_);
        errorCause_.clear();
    }

    const bool silent = GetProcessingRunFlags().ServiceMode.load();
    auto thread = std::make_shared<zx::CSuspendedThread>();
    if (!thread->Create([this] { Run(); })) {
        ShowMessage(proctext::kThreadNotStarted, true, silent, 0, shared_->link.log);
        return false;
    }
    thread_ = thread;
    thread->Resume();

    zx::CEvent* handles[] = {&startFailed_, &running_, &stop_};
    int result = WaitForHandlesPumping(handles, 3);
    if (result == 1)
        return true;
    // The test failed, or the wait ended early (a quit, or a Stop from a
    // message handled meanwhile). The thread may still be testing or even
    // polling: Stop ends it and joins it through the shared handle, so a
    // Stop that already ran leaves nothing dangling here.
    Stop();
    thread->WaitForEnd();
    return false;
}

void CWorldPayProcessor::Stop()
{
    // From here on no ticket is given, dial waits end and connects in
    // progress fail. A worker whose request has gone out waits for its reply
    // to the normal limit and sends its advice whatever the stop, so the
    // lane's answer and the host's record agree; the advice tries one
    // endpoint and has adviceStopGraceMs from the stop for all of it.
    g_AppStopEvent.Set();
    const std::uint64_t started = MonotonicMs();
    bool reported = false;
    auto waitForWorkers = [&] {
        while (shared_->tickets.GetCount() > 0) {
            if (!reported && MonotonicMs() - started >= settings_.stopWaitMs) {
                // Every wait of a worker is bounded (a request the host
                // already has runs to its reply limit and its advice to its
                // grace), so they do end; the shared objects they use must
                // not go away before they have.
                WriteLog(shared_->link.Log(), proctext::kLogWorkersStillRunning,
                         static_cast<unsigned>(shared_->tickets.GetCount()));
                reported = true;
            }
            zx::SleepMs(settings_.stopStepMs);
        }
    };
    waitForWorkers();
    stop_.Set();
    if (std::shared_ptr<zx::CSuspendedThread> thread = thread_) {
        thread->WaitForEnd();
        thread_.reset();
    }
    // A worker started in the last cycle before the loop ended.
    waitForWorkers();
    // Every ticket is back, so what is left of each worker is its return.
    JoinWorkers(true);
    running_.Reset();
}

void CWorldPayProcessor::JoinWorkers(bool all)
{
    std::list<zx::CSuspendedThread> done;
    {
        std::lock_guard<std::mutex> lock(workersLock_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            auto next = std::next(it);
            if (all || it->HasEnded())
                done.splice(done.end(), workers_, it);
            it = next;
        }
    }
    // Joined outside the lock; a worker still running is waited for.
    for (zx::CSuspendedThread& worker : done) worker.WaitForEnd();
}

bool CWorldPayProcessor::RunStartupTest()
{
    CParmMap parms = GetParmSettingsStore().GetCopy().GetParms();
    if (std::atoi(parms.GetValue(ParmNumbers::TransportMethod).c_str()) == kTransportDialOnly ||
        parms.GetValue(ParmNumbers::DoNotConnectOnStartup) == "Y")
        return true;

    CHostAddressList& hosts = *shared_->link.hosts;
    std::unique_ptr<CSslClient> client = NewHostClient(shared_->link);
    const std::uint32_t timeoutMs = HostConnectTimeoutMs();
    hosts.Reset();
    CCurrentHost current = hosts.GetCurrent();
    if (TryEndpoint(*client, current, timeoutMs)) {
        client->Close();
        return true;
    }
    std::string text = std::string(proctext::kStartupConnectFailed) + client->GetLastErrorText();
    std::string cause = client->GetLastConnectCause();
    SetErrorText(text);
    CCurrentHost other = hosts.ReportFailure(current.GetEndpoint());
    if (TryEndpoint(*client, other, timeoutMs)) {
        client->Close();
        return true;
    }
    text += "\n" + client->GetLastErrorText();
    const std::string otherCause = client->GetLastConnectCause();
    if (!otherCause.empty() && otherCause != cause)
        cause += (cause.empty() ? "" : "; ") + otherCause;
    if (!GetProcessingRunFlags().ManagedMode.load()) {
        SetErrorText(text);
        std::lock_guard<std::mutex> lock(errorLock_);
        errorCause_ = cause;
        return false;
    }
    WriteLog(shared_->link.Log(), "%s", text.c_str());
    SetErrorText("");
    return true;
}

void CWorldPayProcessor::Run()
{
    if (!RunStartupTest()) {
        startFailed_.Set();
        return;
    }
    running_.Set();
    std::list<CRequest> snapshot;
    // A cycle runs as soon as an entry is added or removed or a worker ends;
    // the poll period only bounds the sleep.
    zx::CEvent* wakes[] = {&stop_, &shared_->queue->WorkEvent(), &shared_->workerEnded};
    for (;;) {
        JoinWorkers(false);
        // One entry beyond the room, so the ceiling's line is still written;
        // copying every waiting request each cycle would only be waste.
        shared_->queue->SnapshotWork(snapshot, WorkerRoom() + 1);
        ApplyCancelItems(snapshot);
        StartTransactionWorkers(snapshot);
        HandleBatchItem(snapshot);
        ++cyclesRun_;
        // The copies of the queue's requests, card data and all, go before
        // the wait, and so does what handling them left on this stack.
        snapshot.clear();
        zx::ScrubUsedStack();
        if (zx::WaitForAny(wakes, 3, settings_.pollMs) == 0)
            break;
    }
}

void CWorldPayProcessor::ApplyCancelItems(std::list<CRequest>& snapshot)
{
    TransactionQueue& queue = *shared_->queue;
    for (CRequest& abortItem : snapshot) {
        if (abortItem.Disposition != CRequest::DispAbort)
            continue;
        // Only what the client sent before its abort: the item stays in the
        // queue until its session has collected it and is applied in every
        // cycle until then, and a request sent right after the abort is one
        // the client wants carried out.
        for (CRequest& entry : snapshot) {
            if (&entry == &abortItem)
                break;
            if (entry.Disposition == CRequest::DispAbort || entry.QueueStatus != CRequest::StatusQueued ||
                entry.ClientDesc != abortItem.ClientDesc)
                continue;
            entry.QueueStatus = CRequest::StatusCancelled;
            queue.UpdateTransaction(static_cast<std::uint32_t>(entry.QueueSeq), entry);
        }
        // The client had its "Queued" notice; the item gets no answer.
        abortItem.QueueStatus = CRequest::StatusDelivered;
        queue.UpdateTransaction(static_cast<std::uint32_t>(abortItem.QueueSeq), abortItem);
    }
}

void CWorldPayProcessor::StartTransactionWorkers(std::list<CRequest>& snapshot)
{
    std::vector<CRequest*> entries;
    for (CRequest& entry : snapshot) {
        if (entry.QueueStatus == CRequest::StatusQueued && entry.Disposition == CRequest::DispProcess)
            entries.push_back(&entry);
    }
    StartWorkers(entries);
}

void CWorldPayProcessor::HandleBatchItem(std::list<CRequest>& snapshot)
{
    TransactionQueue& queue = *shared_->queue;
    if (!queue.IsSettlementPending())
        return;
    // The hold and the entries read in one step: the hold may have ended and
    // a new batch close been queued since the look above.
    const std::uint32_t hold = queue.SnapshotSettlement(snapshot);
    if (hold == 0 || snapshot.size() > 1)
        return;
    if (snapshot.empty() || snapshot.front().TranCode != TranCodes::BatchClose) {
        // The hold no longer belongs to a batch close in the queue. The
        // batch close is known by its TranCode: an error answer overwrites
        // its disposition. Closing the server here would take every lane
        // down; clearing the hold lets the lanes go on. Only this hold is
        // cleared: one set meanwhile by a new batch close stays, or that
        // batch close would never be started.
        const int tranCode = snapshot.empty() ? TranCodes::None : snapshot.front().TranCode;
        const std::string client = snapshot.empty() ? std::string() : snapshot.front().ClientDesc;
        if (queue.ClearSettlementPending(hold))
            WriteLog(shared_->link.Log(), proctext::kLogBadBatchItem, tranCode, client.c_str());
        return;
    }
    if (snapshot.front().QueueStatus == CRequest::StatusQueued)
        StartWorkers({&snapshot.front()});
}

std::size_t CWorldPayProcessor::WorkerRoom() const
{
    const std::size_t running = shared_->tickets.GetCount();
    return running < settings_.workerCeiling ? settings_.workerCeiling - running : 0;
}

void CWorldPayProcessor::StartWorkers(const std::vector<CRequest*>& entries)
{
    const std::size_t room = WorkerRoom();
    const std::size_t taken = std::min(room, entries.size());
    if (taken > 0)
        ceilingLogged_ = false;
    if (taken < entries.size() && !ceilingLogged_) {
        // At the ceiling: the rest waits for the next cycle.
        WriteLog(shared_->link.Log(), proctext::kLogWorkerCeiling, static_cast<unsigned>(settings_.workerCeiling));
        ceilingLogged_ = true;
    }
    if (taken == 0)
        return;

    // Numbered together, so that each sequence file is written once for the
    // whole cycle rather than once per request; none leaves before that.
    // The cycle runs on the process-wide sequence files, which the production
    // number source draws from; another source is not touched by it.
    SynchroStanFile& stans = GetSynchroStanFile();
    const unsigned cycle = stans.BeginCycle();
    for (std::size_t i = 0; i < taken; ++i) BuildHostRequest(*entries[i], *shared_->link.numbers, shared_->link.log);
    std::string notStored;
    const bool stored = stans.CommitCycle(cycle, notStored);
    for (std::size_t i = 0; i < taken; ++i) {
        CRequest& request = *entries[i];
        if (!stored && !request.HostRequest.empty()) {
            request.HostRequest.clear();
            request.SequenceNotStored = true;
            request.ErrorText = notStored;
        }
        StartWorker(request);
    }
}

void CWorldPayProcessor::StartWorker(CRequest& request)
{
    TransactionQueue& queue = *shared_->queue;
    const auto seq = static_cast<std::uint32_t>(request.QueueSeq);
    if (request.SequenceNotStored) {
        // A number the file does not hold would be handed out again after a
        // restart: the transaction is not sent, and the next one tries the
        // file again.
        request.QueueStatus = CRequest::StatusFailed;
        request.ReturnCode = ReturnCodes::LinkOrSettingError;
        WriteLog(shared_->link.Log(), proctext::kLogSequenceNotStored, request.TranCode, request.ErrorText.c_str(),
                 request.ClientDesc.c_str());
        request.ErrorText = proctext::kSequenceNotStored;
        queue.UpdateTransaction(seq, request);
        return;
    }
    if (request.TranCode != TranCodes::EMVParamDownload && request.HostRequest.size() < 2) {
        // Nothing to send: the host would only let the reply wait run out.
        if (request.TranCode == TranCodes::EMVTimeoutReversal) {
            // The lane reverses a timed-out chip transaction on the word of
            // the timeout answer's RevStatus line, so it gets that answer.
            request.QueueStatus = CRequest::StatusNoReply;
            request.ReturnCode = ReturnCodes::NoReply;
            WriteLog(shared_->link.Log(), proctext::kLogTimeoutReversalAnswered, request.ClientDesc.c_str());
        } else {
            request.QueueStatus = CRequest::StatusFailed;
            request.ReturnCode = ReturnCodes::LinkOrSettingError;
            request.ErrorText = FormatText(proctext::kNoHostMessage, request.TranCode);
            WriteLog(shared_->link.Log(), proctext::kLogNoHostMessage, request.TranCode, request.ClientDesc.c_str());
        }
        queue.UpdateTransaction(seq, request);
        return;
    }

    const std::uint32_t ticket = shared_->tickets.Acquire();
    if (ticket == 0) {
        request.QueueStatus = CRequest::StatusNotStarted;
        request.ReturnCode = ReturnCodes::ShuttingDown;
        queue.UpdateTransaction(seq, request);
        return;
    }
    request.QueueStatus = CRequest::StatusInProgress;
    request.StartTime = zx::GetClock().Now();
    queue.UpdateTransaction(seq, request);

    // Made in a list of its own and moved to the workers once it runs: a
    // thread that could not be made leaves nothing behind.
    std::list<zx::CSuspendedThread> started(1);
    if (!started.front().Create(
            [block = WorkerBlock{request, ticket, shared_}]() mutable { TransactionWorkerProc(std::move(block)); })) {
        shared_->tickets.Release(ticket);
        request.QueueStatus = CRequest::StatusNotStarted;
        request.ReturnCode = ReturnCodes::WorkerNotStarted;
        queue.UpdateTransaction(seq, request);
        return;
    }
    started.front().Resume();
    std::lock_guard<std::mutex> lock(workersLock_);
    workers_.splice(workers_.end(), started);
}
