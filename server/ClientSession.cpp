#include "server/ClientSession.h"

#include <array>
#include <cstring>
#include <string_view>

#include "config/CParmSettingsStore.h"
#include "config/ParmNumbers.h"
#include "crypto/CCryptoProvider.h"
#include "crypto/HexText.h"
#include "foundation/CLogFile.h"
#include "foundation/Controls.h"
#include "foundation/TextHelpers.h"
#include "platform/Thread.h"
#include "processing/TransactionQueue.h"
#include "server/ClientFrame.h"
#include "server/ClientSessionTexts.h"
#include "server/ServerReplies.h"
#include "transaction/CCmdResponse.h"
#include "transaction/Responses.h"
#include "transaction/ResponseTexts.h"
#include "transaction/ReturnCodes.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kServerVersionTranCode = 900;
constexpr int kParamsTranCode = 901;
constexpr int kOfflineDeclineTranCode = 64;
constexpr int kBatchCloseTranCode = 19;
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

// ---- masking of the logged request ---------------------------------------

constexpr char kMask = 'X';

void MaskAll(std::string& text, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i)
        text[i] = kMask;
}

// Track data: only the '=' separators and the four characters before the
// first one (the end of the card number) stay readable.
void MaskTrack(std::string& text, std::size_t from, std::size_t to)
{
    std::size_t q = text.find('=', from);
    if (q == std::string::npos || q > to)
        q = to;
    const std::size_t keepFrom = q - from > 4 ? q - 4 : from;
    for (std::size_t i = from; i < to; ++i) {
        if (text[i] != '=' && (i < keepFrom || i >= q))
            text[i] = kMask;
    }
}

void MaskAccount(std::string& text, std::size_t from, std::size_t to)
{
    const std::string masked = MaskAccountNumber(text.substr(from, to - from));
    text.replace(from, to - from, masked);
}

bool SameTagIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char x = (a[i] >= 'a' && a[i] <= 'z') ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
        if (x != b[i])
            return false;
    }
    return true;
}

// EMV tags that carry the card number or track data: the application PAN,
// track 1 and track 2 equivalents, contactless track 2, the tracks'
// discretionary data, and the expiry date.
// A key (or tag) and how its value is masked.
struct MaskRule {
    const char* name;
    void (*mask)(std::string&, std::size_t, std::size_t);
};
constexpr MaskRule kEmvCardTags[] = {
    {"5A", MaskAccount}, {"57", MaskAll},   {"56", MaskAll},   {"9F6B", MaskAll},
    {"9F1F", MaskAll},   {"9F20", MaskAll}, {"5F24", MaskAll},
};

// EMVData: tag:value items separated by '|'.
void MaskEmvData(std::string& text, std::size_t from, std::size_t to)
{
    std::size_t start = from;
    while (start < to) {
        std::size_t end = text.find('|', start);
        if (end == std::string::npos || end > to)
            end = to;
        const std::size_t colon = text.find(':', start);
        if (colon != std::string::npos && colon < end) {
            const std::string_view tag(text.data() + start, colon - start);
            for (const MaskRule& rule : kEmvCardTags) {
                if (SameTagIgnoringCase(tag, rule.name)) {
                    rule.mask(text, colon + 1, end);
                    break;
                }
            }
        }
        start = end + 1;
    }
}

constexpr MaskRule kCardKeys[] = {
    {"Track2=", MaskTrack},  {"AcctNo=", MaskAccount},   {"ExpDate=", MaskAll},       {"CVVData=", MaskAll},
    {"PINBlock=", MaskAll},  {"FleetPINBlock=", MaskAll}, {"EMVData=", MaskEmvData},
};

}  // namespace

// Masks every value of a sensitive key, however often it is repeated. A key
// is found as plain text wherever it stands, inside another item's name or
// value too ("XAcctNo=", "Memo=AcctNo="): a text that looks like a card item
// is masked rather than risk a card number in the log. The value runs to the
// next FS or the end of the text. AcctNo and ExpDate are masked even beside
// a Track2: clients send both.
std::string ClientSession::MaskRequestText(const std::string& text)
{
    std::string out = text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        for (const MaskRule& rule : kCardKeys) {
            const std::size_t keyLength = std::strlen(rule.name);
            if (out.compare(i, keyLength, rule.name) != 0)
                continue;
            const std::size_t from = i + keyLength;
            std::size_t to = out.find(kFS, from);
            if (to == std::string::npos)
                to = out.size();
            rule.mask(out, from, to);
            break;
        }
    }
    return out;
}

// ---- session ------------------------------------------------------------------

ClientSession::ClientSession(ClientServer& server) : owner_(server), limits_(server.GetSetup().limits) {}

bool ClientSession::IsGoingOffline() const
{
    return owner_.GoingOffline.load();
}

void ClientSession::Begin()
{
    WorkList.clear();
    QueueSeqs.clear();
    message_.clear();
    // The connection number, not the socket: Linux gives a closed socket's
    // number to the next connection at once, and an abort cancels every
    // queued request that carries the same text.
    peerAddress_ = GetPeerAddressText();
    ClientDesc = FormatText("%s:%04llu", peerAddress_.c_str(), static_cast<unsigned long long>(GetConnectionNumber()));
    preLoginKind_ = nullptr;
}

bool ClientSession::LineDue(const char* kind)
{
    return kind == nullptr || owner_.NoteOutsiderLine(peerAddress_, kind);
}

void ClientSession::Run()
{
    Begin();
    if (Login(false))
        RequestLoop();
    else if (!IsGoingOffline())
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
    return SendToClient(SessionDocument(code, statusLetter, text, trace));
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
        SendSessionAnswer(SessionCode::kLoginVerified, kStatusLetterSuccess,
                          std::string(SessionText::kLoginVerified) + kRS + keyBlockText + kUS);
        return true;
    case LoginNoMessage:
        SendLoginFailure(SessionDocument(SessionCode::kLoginFailed, kStatusLetterError, SessionText::kLoginFailed, ""));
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
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits_.loginTimeoutMs);
    std::string received;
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
            received.append(buffer, strnlen(buffer, static_cast<std::size_t>(n)));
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

    const std::size_t rs = received.find(kRS);
    if (rs == std::string::npos)
        return LoginBadChallenge;
    const std::size_t us = received.find(kUS, rs);
    if (us == std::string::npos)
        return LoginBadChallenge;
    const std::string answer = received.substr(rs + 1, us - rs - 1);

    const std::size_t fs = received.find(kFS);
    const bool kindM = fs != std::string::npos && fs < rs && received.substr(fs + 1, rs - fs - 1) == kClientKindM;
    CCryptoProvider& crypto = owner_.Crypto();
    const auto encrypt = [&](std::uint8_t* buffer, std::uint32_t* length, std::uint32_t size) {
        return kindM ? crypto.EncryptLoginBlock2(buffer, length, size) : crypto.EncryptLoginBlock1(buffer, length, size);
    };

    std::array<std::uint8_t, kChallengeSize> expected{};
    std::uint32_t length = count < kChallengeSize ? count : kChallengeSize;
    std::memcpy(expected.data(), challenge, length);
    if (!encrypt(expected.data(), &length, length)) {
        if (LineDue(SessionText::kKindLoginError))
            WriteLog(owner_.Log(), "%s", SessionText::kLogEncryptFailed);
        return LoginBadChallenge;
    }
    if (!MatchesHex(answer, expected.data(), count))
        return LoginBadChallenge;

    const std::size_t dc1 = received.find(kDC1);
    const std::size_t dc2 = dc1 == std::string::npos ? std::string::npos : received.find(kDC2, dc1);
    const bool keyBlockPresent = dc2 != std::string::npos;
    if (keyBlockPresent) {
        const std::string hex = received.substr(dc1 + 1, dc2 - dc1 - 1);
        if (hex.size() < kMaxKeyBlockHex && hex.size() % 2 == 0) {
            std::array<std::uint8_t, kKeyBlockBuffer> block{};
            std::uint32_t blockLength = static_cast<std::uint32_t>(hex.size() / 2);
            for (std::uint32_t i = 0; i < blockLength; ++i)
                block[i] = HexPairToByte(hex[2 * i], hex[2 * i + 1]);
            if (encrypt(block.data(), &blockLength, kKeyBlockBuffer))
                keyBlockText = BytesToHex(block.data(), blockLength);
            else if (LineDue(SessionText::kKindLoginError))
                // The client's own bytes back unencrypted would look like an
                // answer; nothing between RS and US tells it the truth.
                WriteLog(owner_.Log(), "%s", SessionText::kLogEncryptFailed);
        }
    }

    const CParmMap parms = GetParmSettingsStore().GetCopy().GetParms();
    if (parms.GetValue(ParmNumbers::UseClientServerPassword) == kPasswordOn) {
        const std::string password = parms.GetValue(ParmNumbers::ClientServerPassword);
        const std::size_t n = password.size();
        if (etx < n + 1 || received.compare(etx - n, n, password) != 0)
            return LoginBadPassword;
    }
    return keyBlockPresent ? LoginOk : LoginNoKeyBlock;
}

// ---- request loop -------------------------------------------------------------

void ClientSession::RequestLoop()
{
    const auto idle = std::chrono::milliseconds(limits_.idleTimeoutMs);
    IdleDeadline = Clock::now() + idle;
    char buffer[kReadSize + 1];
    for (;;) {
        const int n = ReceiveWithWait(buffer, kReadSize);
        if (n > 0) {
            TakeBytes(buffer, n);
            if (!IsConnected()) {
                WaitForPending();
                break;
            }
        } else {
            if (n < 0)
                zx::SleepMs(1);
            DeliverResponses();
            CollectFinished();
            if (!IsConnected() || IdleDeadline < Clock::now()) {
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
            ProcessRequest(std::string(message_.c_str()));
            IdleDeadline = Clock::now() + std::chrono::milliseconds(limits_.idleTimeoutMs);
            message_.clear();
            continue;
        }
        message_ += c;
    }
}

void ClientSession::ProcessRequest(const std::string& message)
{
    CRequest request;
    request.SetRequest(message);
    request.ClientDesc = ClientDesc;

    const std::string masked = MaskRequestText(request.GetRequestText());
    WriteLog(owner_.Log(), SessionText::kLogRequest, request.LogPrefix.c_str(), masked.c_str(), ClientDesc.c_str());

    if (request.Disposition == CRequest::DispAnswered) {
        SendToClient(request.BuildErrorResponse());
        return;
    }
    if (request.Disposition == CRequest::DispAbort)
        request.QueueStatus = CRequest::StatusQueued;

    switch (request.TranCode) {
    case kServerVersionTranCode:
        SendToClient(BuildServerVersionReply(request));
        return;
    case kParamsTranCode:
        SendToClient(BuildParamsReply(request));
        return;
    case kOfflineDeclineTranCode:
        SendToClient(BuildOfflineDeclineReply(request));
        return;
    default:
        break;
    }

    TransactionQueue& queue = owner_.Queue();
    const auto sendQueued = [&] {
        request.QueueStatus = CRequest::StatusQueued;
        SendSessionAnswer(SessionCode::kQueued, kStatusLetterSuccess,
                          FormatText(SessionText::kQueuedFormat, SessionText::kQueuedNoticeNumber, queue.QueuedCount()),
                          request.UserTraceData);
    };
    const auto sendRefused = [&] {
        SendSessionAnswer(SessionCode::kBatchInProgress, kStatusLetterError,
                          ResolveReturnCode(SessionCode::kBatchInProgress, "").Text);
    };

    int result;
    switch (request.Disposition) {
    case CRequest::DispProcess:
        if (request.TranCode == 0) {
            SendSessionAnswer(SessionCode::kInvalidRequest, kStatusLetterError, SessionText::kInvalidRequest,
                              request.UserTraceData);
            return;
        }
        sendQueued();
        result = queue.Enqueue(request);
        if (result == TransactionQueue::kSettlementPending)
            sendRefused();
        break;
    case CRequest::DispAbort:
        // An abort is never answered: the requests it cancels are.
        result = queue.Enqueue(request);
        break;
    case CRequest::DispBatchClose:
        sendQueued();
        result = queue.EnqueueSettlement(request);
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
        entry.ReturnCode = SessionCode::kCancelled;
        return entry.BuildErrorResponse();
    case CRequest::StatusNoReply:
        entry.ReturnCode = SessionCode::kNoReply;
        entry.Disposition = CRequest::DispAnswered;
        return entry.BuildErrorResponse();
    case CRequest::StatusFailed:
        entry.ReturnCode = SessionCode::kLinkFailed;
        entry.Disposition = CRequest::DispAnswered;
        return entry.BuildErrorResponse();
    case CRequest::StatusNotStarted:
        return entry.BuildErrorResponse();
    case CRequest::StatusDialReplied:
        entry.ParseHostResponse();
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
        const int sent = SendToClient(answer);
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
    if (entry.TranCode == kBatchCloseTranCode)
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

bool ClientSession::WaitForPending()
{
    if (QueueSeqs.empty())
        return true;
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(limits_.pendingWaitMs);
    while (MsUntil(limit) > 0) {
        zx::SleepMs(limits_.pendingPollMs);
        DeliverResponses();
        CollectFinished();
        if (QueueSeqs.empty() || IsGoingOffline())
            return true;
    }
    // Time is up: what is still in processing is dropped unanswered.
    owner_.Queue().CollectForSession(QueueSeqs, WorkList);
    for (const CRequest& entry : WorkList)
        RemoveEntry(entry);
    return true;
}
