#include "server/ClientSession.h"

#include <poll.h>

#include <cstring>

#include "foundation/CLogFile.h"
#include "foundation/Controls.h"
#include "foundation/LogMasking.h"
#include "foundation/TextHelpers.h"
#include "hostmsg/HostMessages.h"
#include "platform/Thread.h"
#include "platform/Wipe.h"
#include "processing/TransactionQueue.h"
#include "server/ClientSessionTexts.h"
#include "server/ServerReplies.h"
#include "transaction/CCmdResponse.h"
#include "transaction/ClientFrame.h"
#include "transaction/ResponseTexts.h"
#include "transaction/Responses.h"
#include "transaction/ReturnCodes.h"
#include "transaction/TranCodes.h"

namespace
{

using Clock = std::chrono::steady_clock;

}  // namespace

long long ClientSession::MsUntil(SteadyTime when)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
}

// ---- session ------------------------------------------------------------------

ClientSession::ClientSession(ClientServer& server)
    : owner_(server), limits_(server.GetSetup().limits), answers_(std::make_shared<zx::CEvent>(zx::CEvent::AutoReset))
{
}

bool ClientSession::IsGoingOffline() const
{
    return owner_.GoingOffline.load();
}

void ClientSession::Begin()
{
    WorkList.clear();
    QueueSeqs.clear();
    message_.clear();
    continuesCut_ = false;
    // The connection number, not the socket: Linux gives a closed socket's
    // number to the next connection at once, and an abort cancels every
    // queued request that carries the same text.
    peerAddress_ = GetPeerAddressText();
    ClientDesc = FormatText("%s:%04llu", peerAddress_.c_str(), static_cast<unsigned long long>(GetConnectionNumber()));
    preLoginKind_ = nullptr;
    preLoginBytes_ = 0;
    // The answer of a transaction follows its "Queued" notice within
    // milliseconds; held back until the client acknowledged the notice (a
    // delayed acknowledgement takes up to 40 ms), it would wait longer than
    // the whole host exchange.
    SetNoDelay(true);
}

bool ClientSession::LineDue(const char* kind, const std::string& line)
{
    // The time stamp and the entry's end come on top of the text.
    constexpr std::size_t kEntryBytes = 24;
    if (kind == nullptr)
        return owner_.NoteLaneLine(ClientDesc, line.size() + kEntryBytes);
    if (!owner_.NoteOutsiderLine(peerAddress_, kind))
        return false;
    // Paid from its address's share of the log should it log in.
    preLoginBytes_ += line.size() + kEntryBytes;
    return true;
}

void ClientSession::Run()
{
    Begin();
    if (Login(false)) {
        RequestLoop();
        LeaveLane();
        owner_.NoteLaneEnded(ClientDesc);
    } else if (!IsGoingOffline())
        owner_.NoteFailedLogin(peerAddress_);
}

void ClientSession::RunRefused()
{
    Begin();
    Login(true);
    if (!IsGoingOffline())
        owner_.NoteFailedLogin(peerAddress_);
}

std::string ClientSession::SessionDocument(int code, const char* statusLetter, const std::string& text,
                                           const std::string& trace) const
{
    CCmdResponse response;
    return BuildClientFrame(response.BuildDocument(code, statusLetter, text, trace, ""), false);
}

int ClientSession::SendSessionAnswer(int code, const char* statusLetter, const std::string& text,
                                     const std::string& trace)
{
    return SendToClient(SessionDocument(code, statusLetter, text, trace), trace);
}

int ClientSession::SendGoingOffline()
{
    return SendSessionAnswer(SessionCode::kGoingOffline, kStatusLetterError, SessionText::kGoingOffline);
}

int ClientSession::SendDisconnecting()
{
    return SendSessionAnswer(SessionCode::kDisconnecting, kStatusLetterError, SessionText::kDisconnecting);
}

int ClientSession::SendSent(const std::string& framed, const std::string& logCopy)
{
    const int sent = Send(framed);
    // Cut before it is weighed against the lane's budget, as it will be
    // written.
    const std::string line = BoundLogText(FormatText(sent == -1 ? SessionText::kLogSendFailed : SessionText::kLogSent,
                                                     logCopy.c_str(), ClientDesc.c_str()));
    if (LineDue(preLoginKind_, line))
        WriteLog(owner_.Log(), "%s", line.c_str());
    return sent;
}

int ClientSession::SendToClient(const std::string& framed)
{
    return SendSent(framed, framed);
}

int ClientSession::SendToClient(const std::string& framed, const std::string& trace)
{
    return SendSent(framed, AnswerLogCopy(framed, trace));
}

std::string ClientSession::LogForm(const std::string& outside) const
{
    std::string logged = MaskForLog(outside);
    MaskEdgeDigits(logged, cut_.head, cut_.tail);
    return logged;
}

std::string ClientSession::AnswerLogCopy(const std::string& framed, const std::string& trace) const
{
    // The answer holds the trace with its markup escaped; its log copy holds
    // it as the lane sent it, masked.
    const std::string logged = LogForm(trace);
    const std::string sent = EscapeXmlMarkup(trace);
    if (logged == sent)
        return framed;
    const std::string element = SessionText::kTraceOpen + sent + SessionText::kTraceClose;
    const std::size_t at = framed.find(element);
    if (at == std::string::npos)
        // Not where the answer keeps it (an encrypted answer): with card
        // data in the trace the whole copy is masked as outside text rather
        // than let the trace through.
        return logged == trace ? framed : LogForm(framed);
    std::string copy = framed;
    copy.replace(at + std::strlen(SessionText::kTraceOpen), sent.size(), logged);
    return copy;
}

int ClientSession::SendLoginFailure(const std::string& framed)
{
    std::string logCopy = framed;
    const std::string from = SessionText::kErrorWord;
    const std::string to = SessionText::kWarningWord;
    for (std::size_t p = logCopy.find(from); p != std::string::npos; p = logCopy.find(from, p + to.size()))
        logCopy.replace(p, from.size(), to);
    return SendSent(framed, logCopy);
}

int ClientSession::ReceiveWithWait(char* buffer, int size)
{
    const std::uint32_t ms = limits_.receiveWaitMs;
    if (!WaitReadable(static_cast<int>(ms / 1000), static_cast<int>(ms % 1000) * 1000))
        return 0;
    return Receive(buffer, size, 0);
}

int ClientSession::ReceiveOrAnswers(char* buffer, int size, bool& answersDue)
{
    const std::uint32_t ms = limits_.receiveWaitMs;
    const zx::SocketWaitResult w =
        WaitReadableOr(answers_->Descriptor(), ms > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(ms));
    answersDue = w.otherReady;
    if ((w.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0 && laneHeld_ && !goneNoted_) {
        // What it still writes, while this session reads what the client
        // sent before it left, spends what its share had left: no refill.
        goneNoted_ = true;
        owner_.NoteLaneLeft(ClientDesc);
    }
    // What poll calls readable: data, end of stream or an error to collect.
    if (!w.socketReady || (w.revents & (POLLIN | POLLPRI | POLLHUP | POLLERR)) == 0)
        return 0;
    return Receive(buffer, size, 0);
}

void ClientSession::DeliverAndCollect()
{
    answers_->Reset();
    const bool hadEntries = !QueueSeqs.empty();
    DeliverResponses();
    CollectFinished();
    // A pass that had entries copied them, read a dial reply and encrypted
    // answers on this stack; a lane that stays connected would keep that
    // until its next message.
    if (hadEntries)
        zx::ScrubUsedStack();
}

void ClientSession::LeaveLane()
{
    if (!laneHeld_)
        return;
    laneHeld_ = false;
    owner_.ConnectionLeft(*this);
}

// ---- request loop -------------------------------------------------------------

void ClientSession::RequestLoop()
{
    const auto idle = std::chrono::milliseconds(limits_.idleTimeoutMs);
    IdleDeadline = Clock::now() + idle;
    char buffer[kReadSize + 1];
    for (;;) {
        // Answers leave as soon as their transactions finish, even to a
        // client that keeps sending; the wait only bounds the sleep.
        bool answersDue = false;
        const int n = ReceiveOrAnswers(buffer, kReadSize, answersDue);
        if (n > 0) {
            TakeBytes(buffer, n);
            // What the requests just handled left on this thread's stack.
            zx::ScrubUsedStack();
            if (answersDue)
                DeliverAndCollect();
            if (!IsConnected()) {
                LeaveLane();
                WaitForPending();
                break;
            }
        } else {
            if (n < 0)
                zx::SleepMs(1);
            DeliverAndCollect();
            const bool gone = !IsConnected();
            if (gone || IdleDeadline < Clock::now()) {
                if (gone)
                    LeaveLane();
                WaitForPending();
                break;
            }
        }
        if (IsGoingOffline()) {
            // The host side has stopped by now: what finished before is
            // answered, as its host was told, even in a pass that read bytes,
            // and the answered entries leave the queue with their card data.
            DeliverAndCollect();
            SendGoingOffline();
            break;
        }
    }
    zx::WipeBytes(buffer, sizeof buffer);
    if (IsConnected())
        SendDisconnecting();
}

void ClientSession::TakeBytes(const char* bytes, int count)
{
    for (int i = 0; i < count; ++i) {
        const char c = bytes[i];
        if (c == kETX || message_.size() >= kMaxMessage) {
            // Handed on as a text: a NUL byte ends it. The byte that ended
            // the message is not kept (an over-long message loses it).
            const bool cut = c != kETX;
            std::string message(message_.c_str());
            const zx::CWipeOnExit wipeMessage(message);
            ProcessRequest(message, CutEdges{continuesCut_, cut});
            continuesCut_ = cut;
            IdleDeadline = Clock::now() + std::chrono::milliseconds(limits_.idleTimeoutMs);
            zx::WipeText(message_);
            continue;
        }
        // A lane's message may be in clear (refused, but its bytes arrived).
        zx::AppendWiping(message_, &c, 1);
    }
}

void ClientSession::ProcessRequest(const std::string& message, CutEdges cut)
{
    // The cut holds for what this message logs, not for later deliveries.
    cut_ = cut;
    struct CutReset {
        CutEdges& held;
        ~CutReset() { held = CutEdges{}; }
    } reset{cut_};

    CRequest request;
    request.SetRequest(message);
    request.ClientDesc = ClientDesc;

    const std::string line = BoundLogText(FormatText(SessionText::kLogRequest, request.LogPrefix.c_str(),
                                                     LogForm(request.GetRequestText()).c_str(), ClientDesc.c_str()));
    if (LineDue(nullptr, line))
        WriteLog(owner_.Log(), "%s", line.c_str());

    const std::string& trace = request.UserTraceData;
    if (request.Disposition == CRequest::DispAnswered) {
        SendToClient(request.BuildErrorResponse(&owner_.Log()), trace);
        return;
    }
    if (request.Disposition == CRequest::DispAbort)
        request.QueueStatus = CRequest::StatusQueued;

    if (AnswerHere(request))
        return;
    QueueRequest(request);
}

bool ClientSession::AnswerHere(CRequest& request)
{
    const std::string& trace = request.UserTraceData;
    switch (request.TranCode) {
        case TranCodes::ServerVersion:
            SendToClient(BuildServerVersionReply(request), trace);
            return true;
        case TranCodes::GetZentraxParms:
            SendToClient(BuildParamsReply(request), trace);
            return true;
        case TranCodes::EMVOfflineDeclinedSale:
            SendToClient(BuildOfflineDeclineReply(request), trace);
            return true;
        default:
            return false;
    }
}

void ClientSession::QueueRequest(CRequest& request)
{
    TransactionQueue& queue = owner_.Queue();
    const auto sendQueued = [&] {
        request.QueueStatus = CRequest::StatusQueued;
        SendSessionAnswer(SessionCode::kQueued, kStatusLetterSuccess,
                          FormatText(SessionText::kQueuedFormat, SessionText::kQueuedNoticeNumber, queue.QueuedCount()),
                          request.UserTraceData);
    };
    const auto sendRefused = [&] {
        SendSessionAnswer(ReturnCodes::BatchInProgress, kStatusLetterError,
                          ResolveReturnCode(ReturnCodes::BatchInProgress, "").Text);
    };

    // Judged before any notice, so that a refused request gets one answer.
    // The lane's places, then the queue's bytes; an abort is small and must
    // find its place even in a full queue.
    const auto overBound = [&](std::size_t places) {
        const bool laneFull = QueueSeqs.size() >= places;
        if (!laneFull && (request.Disposition == CRequest::DispAbort || queue.HasRoomFor(request)))
            return false;
        if (request.Disposition != CRequest::DispAbort) {
            request.ReturnCode = ReturnCodes::WorkerNotStarted;
            // The answer as for a transaction not started; the log says why,
            // before it goes.
            const std::string line =
                laneFull ? FormatText(SessionText::kLogLaneFull, ClientDesc.c_str(), static_cast<int>(kMaxUnanswered))
                         : FormatText(SessionText::kLogQueueFull, ClientDesc.c_str(), queue.MaxHeldBytes() / 1024);
            if (LineDue(preLoginKind_, line))
                WriteLog(owner_.Log(), "%s", line.c_str());
            Send(request.BuildErrorResponse(&owner_.Log()));
        }
        return true;
    };

    int result;
    switch (request.Disposition) {
        case CRequest::DispProcess:
            if (request.TranCode == TranCodes::None) {
                SendSessionAnswer(SessionCode::kInvalidRequest, kStatusLetterError, SessionText::kInvalidRequest,
                                  request.UserTraceData);
                return;
            }
            if (overBound(kMaxUnanswered))
                return;
            sendQueued();
            result = queue.Enqueue(request, answers_);
            if (result == TransactionQueue::kSettlementPending)
                sendRefused();
            break;
        case CRequest::DispAbort:
            // An abort is never answered: the requests it cancels are. One
            // over the bound still goes, or a full lane could not cancel.
            if (overBound(kMaxUnanswered + 1))
                return;
            result = queue.Enqueue(request, answers_);
            break;
        case CRequest::DispBatchClose:
            if (overBound(kMaxUnanswered))
                return;
            sendQueued();
            result = queue.EnqueueSettlement(request, answers_);
            if (result == TransactionQueue::kSettlementPending)
                sendRefused();
            break;
        default:
            return;
    }
    if (result == TransactionQueue::kQueued)
        QueueSeqs.push_back(static_cast<std::uint32_t>(request.QueueSeq));
}

// ---- delivery -----------------------------------------------------------------

std::string ClientSession::AnswerFinished(CRequest& entry)
{
    switch (entry.QueueStatus) {
        case CRequest::StatusCancelled:
            entry.ReturnCode = ReturnCodes::Cancelled;
            return entry.BuildErrorResponse(&owner_.Log());
        case CRequest::StatusNoReply:
            entry.ReturnCode = ReturnCodes::NoReply;
            entry.Disposition = CRequest::DispAnswered;
            return entry.BuildErrorResponse(&owner_.Log());
        case CRequest::StatusFailed:
            entry.ReturnCode = ReturnCodes::LinkOrSettingError;
            entry.Disposition = CRequest::DispAnswered;
            return entry.BuildErrorResponse(&owner_.Log());
        case CRequest::StatusNotStarted:
            return entry.BuildErrorResponse(&owner_.Log());
        case CRequest::StatusDialReplied:
            ParseHostResponse(entry, GetHostNumbers(), &owner_.Log());
            return entry.GetWireResponse();
        case CRequest::StatusReplied:
            return entry.GetWireResponse();
        default:
            return std::string();
    }
}

void ClientSession::DropWorkList()
{
    // Each copy wipes its card and request texts as it goes, and the heap
    // gets its buffers back.
    WorkList.clear();
}

void ClientSession::DeliverResponses()
{
    if (QueueSeqs.empty())
        return;
    TransactionQueue& queue = owner_.Queue();
    queue.CollectForSession(QueueSeqs, WorkList);
    for (CRequest& entry : WorkList) {
        const bool replied =
            entry.QueueStatus == CRequest::StatusReplied || entry.QueueStatus == CRequest::StatusDialReplied;
        const std::string answer = AnswerFinished(entry);
        if (answer.empty())
            continue;
        const int sent = SendToClient(answer, entry.UserTraceData);
        if (replied && sent == -1 && entry.Approved) {
            WriteLogAdmitted(owner_.Log(), LogAdmit::UndeliveredApproval, SessionText::kLogApprovalUndelivered,
                             entry.ClientDesc.c_str());
            LogApprovalToVoid(entry, owner_.Log(), kUndeliverableNotSent);
        }
        // Delivered even when the send failed: the client is gone, and the
        // entry must not be answered twice.
        entry.QueueStatus = CRequest::StatusDelivered;
        queue.UpdateTransaction(static_cast<std::uint32_t>(entry.QueueSeq), entry);
    }
    // The copies are not needed beyond the pass: finished ones are answered
    // and the others are copied afresh by the next pass.
    DropWorkList();
}

void ClientSession::RemoveEntry(const CRequest& entry)
{
    const auto seq = static_cast<std::uint32_t>(entry.QueueSeq);
    if (entry.TranCode == TranCodes::BatchClose)
        owner_.Queue().RemoveSettlement(seq);
    else
        owner_.Queue().RemoveTransaction(seq);
}

void ClientSession::CollectFinished()
{
    if (QueueSeqs.empty())
        return;
    owner_.Queue().CollectForSession(QueueSeqs, WorkList);
    for (const CRequest& entry : WorkList) {
        if (entry.QueueStatus != CRequest::StatusDelivered)
            continue;
        RemoveEntry(entry);
        for (auto it = QueueSeqs.begin(); it != QueueSeqs.end(); ++it) {
            if (*it == static_cast<std::uint32_t>(entry.QueueSeq)) {
                QueueSeqs.erase(it);
                break;
            }
        }
    }
    DropWorkList();
}

void ClientSession::WaitForPending()
{
    if (QueueSeqs.empty())
        return;
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(limits_.pendingWaitMs);
    while (MsUntil(limit) > 0) {
        // Woken by a finished transaction; the poll period bounds the wait.
        answers_->Wait(limits_.pendingPollMs);
        DeliverAndCollect();
        if (QueueSeqs.empty() || IsGoingOffline())
            return;
    }
    // Time is up: what is still in processing is dropped unanswered. By its
    // number, as a waiting entry is not collected; removing a batch close's
    // entry ends its hold all the same.
    for (const std::uint32_t seq : QueueSeqs) owner_.Queue().RemoveTransaction(seq);
}
