#include "server/ClientSession.h"

#include <poll.h>

#include <array>
#include <cstring>

#include "config/CParmSettingsStore.h"
#include "config/ParmNumbers.h"
#include "crypto/CCryptoProvider.h"
#include "crypto/HexText.h"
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

// The key block a client may send at login: hex of at most 255 bytes.
constexpr std::size_t kMaxKeyBlockHex = 512;
constexpr std::size_t kKeyBlockBuffer = 256;
constexpr std::size_t kMaxChallengeHex = 256;
constexpr char kClientKindM[] = "M";
constexpr char kPasswordOn[] = "Y";

long long MsUntil(Clock::time_point when)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
}

}  // namespace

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
    // The answer of a transaction follows its "Queued" notice within
    // milliseconds; held back until the client acknowledged the notice (a
    // delayed acknowledgement takes up to 40 ms), it would wait longer than
    // the whole host exchange.
    SetNoDelay(true);
}

bool ClientSession::LineDue(const char* kind)
{
    return kind == nullptr || owner_.NoteOutsiderLine(peerAddress_, kind);
}

void ClientSession::Run()
{
    Begin();
    if (Login(false)) {
        RequestLoop();
        LeaveLane();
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
    if (LineDue(preLoginKind_))
        WriteLog(owner_.Log(), sent == -1 ? SessionText::kLogSendFailed : SessionText::kLogSent, logCopy.c_str(),
                 ClientDesc.c_str());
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
    // What poll calls readable: data, end of stream or an error to collect.
    if (!w.socketReady || (w.revents & (POLLIN | POLLPRI | POLLHUP | POLLERR)) == 0)
        return 0;
    return Receive(buffer, size, 0);
}

void ClientSession::DeliverAndCollect()
{
    answers_->Reset();
    DeliverResponses();
    CollectFinished();
}

void ClientSession::LeaveLane()
{
    if (!laneHeld_)
        return;
    laneHeld_ = false;
    owner_.ConnectionLeft(*this);
}

// ---- login --------------------------------------------------------------------

bool ClientSession::Login(bool refused)
{
    if (IsGoingOffline()) {
        SendGoingOffline();
        return false;
    }
    // Until the client has logged in, anyone can make these lines again and
    // again by connecting in a loop: they are summarised per peer address.
    if (LineDue(SessionText::kKindConnect))
        WriteLog(owner_.Log(), SessionText::kLogConnect, ClientDesc.c_str());
    preLoginKind_ = SessionText::kKindLoginAnswer;

    std::array<std::uint8_t, kChallengeSize> challenge{};
    if (!owner_.Crypto().GenerateRandom(kChallengeSize, challenge.data())) {
        // A challenge of zeros would let anyone who once saw a login answer
        // log in: the client is turned away instead.
        if (LineDue(SessionText::kKindLoginError))
            WriteLog(owner_.Log(), "%s", SessionText::kLogRandomFailed);
        SendSessionAnswer(SessionCode::kChallengeFailed, kStatusLetterError, SessionText::kChallengeFailed);
        return false;
    }

    std::string greeting = SessionText::kGreetingPrompt;
    if (refused)
        greeting += SessionText::kRefusedMark;
    greeting += owner_.Crypto().GetPublicKeyText();
    greeting += kRS;
    greeting += BytesToHex(challenge.data(), challenge.size());
    greeting += kUS;
    preLoginKind_ = SessionText::kKindGreeting;
    SendSessionAnswer(SessionCode::kGreeting, kStatusLetterSuccess, greeting);
    preLoginKind_ = SessionText::kKindLoginAnswer;

    std::string keyBlockText;
    const int result = VerifyLogin(challenge.data(), kChallengeSize, keyBlockText);
    switch (result) {
        case LoginOk:
            // Greeted without the mark, the client may still find the maximum
            // reached by lanes that logged in meanwhile: it is refused the same.
            if (refused || !owner_.ConnectionLoggedIn(*this)) {
                SendSessionAnswer(SessionCode::kMaxConnections, kStatusLetterError, SessionText::kMaxConnections);
                return false;
            }
            preLoginKind_ = nullptr;
            laneHeld_ = true;
            owner_.NoteLogin(peerAddress_);
            SendSessionAnswer(SessionCode::kLoginVerified, kStatusLetterSuccess,
                              std::string(SessionText::kLoginVerified) + kRS + keyBlockText + kUS);
            return true;
        case LoginNoMessage:
            SendLoginFailure(
                SessionDocument(SessionCode::kLoginFailed, kStatusLetterError, SessionText::kLoginFailed, ""));
            return false;
        case LoginBadPassword:
            SendSessionAnswer(SessionCode::kPasswordFailed, kStatusLetterError, SessionText::kPasswordFailed);
            return false;
        case LoginBadChallenge:
            SendSessionAnswer(SessionCode::kChallengeFailed, kStatusLetterError, SessionText::kChallengeFailed);
            return false;
        case LoginNoKeyBlock:
            SendSessionAnswer(SessionCode::kUpgradeRequired, kStatusLetterError, SessionText::kUpgradeRequired);
            return false;
        default:  // going off line: 2003 already sent
            return false;
    }
}

bool ClientSession::MatchesHex(const std::string& hex, const std::uint8_t* bytes, std::uint32_t count)
{
    if (hex.size() % 2 != 0 || hex.size() > kMaxChallengeHex || hex.size() / 2 != count)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (HexPairToByte(hex[2 * i], hex[2 * i + 1]) != bytes[i])
            return false;
    }
    return true;
}

int ClientSession::VerifyLogin(const std::uint8_t* challenge, std::uint32_t count, std::string& keyBlockText)
{
    // The login message ends with the lane password in clear.
    std::string received;
    const zx::CWipeOnExit wipeReceived(received);
    const int waited = ReceiveLoginMessage(received);
    if (waited != LoginOk)
        return waited;
    const bool kindM = IsClientKindM(received);
    if (!AnswersChallenge(received, kindM, challenge, count))
        return LoginBadChallenge;
    const bool keyBlockPresent = TakeKeyBlock(received, kindM, keyBlockText);
    if (!PasswordMatches(received))
        return LoginBadPassword;
    return keyBlockPresent ? LoginOk : LoginNoKeyBlock;
}

int ClientSession::ReceiveLoginMessage(std::string& received)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits_.loginTimeoutMs);
    if (!IsConnected())
        return LoginNoMessage;

    std::size_t etx = std::string::npos;
    for (;;) {
        if (MsUntil(deadline) <= 0)
            return LoginNoMessage;
        char buffer[kReadSize + 1];
        const int n = ReceiveWithWait(buffer, kReadSize);
        if (n > 0) {
            // Taken as text: a NUL byte ends what this read adds.
            zx::AppendWiping(received, buffer, strnlen(buffer, static_cast<std::size_t>(n)));
            zx::WipeBytes(buffer, static_cast<std::size_t>(n));
            etx = received.find(kETX);
            if (etx != std::string::npos && etx <= limits_.maxLoginText)
                break;
            // A login message is a few hundred bytes; a client that sends
            // more is not one, and holding its bytes would cost memory.
            if (received.size() > limits_.maxLoginText)
                return LoginNoMessage;
        } else if (n < 0) {
            zx::SleepMs(1);
        }
        if (IsGoingOffline()) {
            SendGoingOffline();
            return LoginGoingOffline;
        }
        if (!IsConnected())
            return LoginNoMessage;
    }
    // Bytes after the first ETX are not part of the login.
    received.resize(etx);
    return LoginOk;
}

bool ClientSession::IsClientKindM(const std::string& received)
{
    const std::size_t rs = received.find(kRS);
    const std::size_t fs = received.find(kFS);
    return rs != std::string::npos && fs != std::string::npos && fs < rs &&
           received.substr(fs + 1, rs - fs - 1) == kClientKindM;
}

bool ClientSession::EncryptLoginBlock(bool kindM, std::uint8_t* buffer, std::uint32_t* length, std::uint32_t size)
{
    CCryptoProvider& crypto = owner_.Crypto();
    return kindM ? crypto.EncryptLoginBlock2(buffer, length, size) : crypto.EncryptLoginBlock1(buffer, length, size);
}

bool ClientSession::AnswersChallenge(const std::string& received, bool kindM, const std::uint8_t* challenge,
                                     std::uint32_t count)
{
    const std::size_t rs = received.find(kRS);
    if (rs == std::string::npos)
        return false;
    const std::size_t us = received.find(kUS, rs);
    if (us == std::string::npos)
        return false;
    const std::string answer = received.substr(rs + 1, us - rs - 1);

    std::array<std::uint8_t, kChallengeSize> expected{};
    std::uint32_t length = count < kChallengeSize ? count : kChallengeSize;
    std::memcpy(expected.data(), challenge, length);
    if (!EncryptLoginBlock(kindM, expected.data(), &length, length)) {
        if (LineDue(SessionText::kKindLoginError))
            WriteLog(owner_.Log(), "%s", SessionText::kLogEncryptFailed);
        return false;
    }
    return MatchesHex(answer, expected.data(), count);
}

bool ClientSession::TakeKeyBlock(const std::string& received, bool kindM, std::string& keyBlockText)
{
    const std::size_t dc1 = received.find(kDC1);
    const std::size_t dc2 = dc1 == std::string::npos ? std::string::npos : received.find(kDC2, dc1);
    if (dc2 == std::string::npos)
        return false;
    const std::string hex = received.substr(dc1 + 1, dc2 - dc1 - 1);
    if (hex.size() < kMaxKeyBlockHex && hex.size() % 2 == 0) {
        std::array<std::uint8_t, kKeyBlockBuffer> block{};
        std::uint32_t blockLength = static_cast<std::uint32_t>(hex.size() / 2);
        for (std::uint32_t i = 0; i < blockLength; ++i) block[i] = HexPairToByte(hex[2 * i], hex[2 * i + 1]);
        if (EncryptLoginBlock(kindM, block.data(), &blockLength, kKeyBlockBuffer))
            keyBlockText = BytesToHex(block.data(), blockLength);
        else if (LineDue(SessionText::kKindLoginError))
            // The client's own bytes back unencrypted would look like an
            // answer; nothing between RS and US tells it the truth.
            WriteLog(owner_.Log(), "%s", SessionText::kLogEncryptFailed);
    }
    return true;
}

bool ClientSession::PasswordMatches(const std::string& received)
{
    if (ReadMerchantParm(ParmNumbers::UseClientServerPassword) != kPasswordOn)
        return true;
    std::string password = ReadMerchantParm(ParmNumbers::ClientServerPassword);
    const zx::CWipeOnExit wipePassword(password);
    const std::size_t n = password.size();
    return received.size() >= n + 1 && received.compare(received.size() - n, n, password) == 0;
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
            // answered, as its host was told, even in a pass that read bytes.
            DeliverResponses();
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

    const std::string logged = LogForm(request.GetRequestText());
    WriteLog(owner_.Log(), SessionText::kLogRequest, request.LogPrefix.c_str(), logged.c_str(), ClientDesc.c_str());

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

    int result;
    switch (request.Disposition) {
        case CRequest::DispProcess:
            if (request.TranCode == TranCodes::None) {
                SendSessionAnswer(SessionCode::kInvalidRequest, kStatusLetterError, SessionText::kInvalidRequest,
                                  request.UserTraceData);
                return;
            }
            sendQueued();
            result = queue.Enqueue(request, answers_);
            if (result == TransactionQueue::kSettlementPending)
                sendRefused();
            break;
        case CRequest::DispAbort:
            // An abort is never answered: the requests it cancels are.
            result = queue.Enqueue(request, answers_);
            break;
        case CRequest::DispBatchClose:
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
        if (replied && sent == -1 && entry.Approved)
            WriteLog(owner_.Log(), SessionText::kLogApprovalUndelivered, entry.ClientDesc.c_str());
        // Delivered even when the send failed: the client is gone, and the
        // entry must not be answered twice.
        entry.QueueStatus = CRequest::StatusDelivered;
        queue.UpdateTransaction(static_cast<std::uint32_t>(entry.QueueSeq), entry);
    }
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
    // Time is up: what is still in processing is dropped unanswered.
    owner_.Queue().CollectForSession(QueueSeqs, WorkList);
    for (const CRequest& entry : WorkList) RemoveEntry(entry);
}
