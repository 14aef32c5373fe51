#include "links/CSslClient.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "foundation/CLogFile.h"
#include "foundation/TextHelpers.h"
#include "links/CertificateErrors.h"
#include "links/HostFrame.h"
#include "links/HostLinkParameters.h"
#include "links/LinkTexts.h"
#include "links/SecurityInterface.h"
#include "links/ServerCertificateCheck.h"
#include "platform/Clock.h"
#include "platform/Wipe.h"

namespace
{

constexpr std::size_t kInputBufferSize = 64 * 1024;

// A wait as the operator reads it: whole seconds, else milliseconds.
std::string WaitShown(std::uint32_t ms)
{
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

std::atomic<std::uint32_t> g_defaultHandshakeReadMs{CSslTimeouts{}.handshakeReadMs};
std::atomic<std::uint32_t> g_defaultHandshakeMs{CSslTimeouts{}.handshakeMs};
std::atomic<std::uint32_t> g_defaultReplyMs{CSslTimeouts{}.replyMs};
std::atomic<std::uint32_t> g_defaultStopGraceMs{CSslTimeouts{}.stopGraceMs};

std::uint64_t NowMs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::uint32_t RemainingMs(std::uint64_t deadlineMs)
{
    std::uint64_t now = NowMs();
    if (now >= deadlineMs)
        return 0;
    std::uint64_t left = deadlineMs - now;
    return left > 0xFFFFFFF0u ? 0xFFFFFFF0u : static_cast<std::uint32_t>(left);
}

// The status reported for a failed TLS step: OpenSSL's packed error code, or
// its SSL_get_error value when the error queue is empty. `words`, when
// given, gets OpenSSL's own text of the error ("" when it has none).
int TlsStatus(SSL* ssl, int rc, std::string* words = nullptr)
{
    unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    if (words) {
        const char* reason = e != 0 ? ERR_reason_error_string(e) : nullptr;
        *words = reason ? reason : "";
    }
    if (e != 0)
        return static_cast<int>(e);
    return ssl ? SSL_get_error(ssl, rc) : rc;
}

}  // namespace

CSslClient::CSslClient(const SecurityInterface& security, CLogFile* log)
    : credential_(security.NewContextReference()), buffer_(kInputBufferSize), timeouts_(GetDefaultTimeouts()), log_(log)
{
}

CSslClient::~CSslClient()
{
    Close();
    // The request went out with the card in it, and the reply may echo it.
    zx::WipeText(framed_);
    zx::WipeText(reply_.ReplyText);
    zx::WipeBytes(buffer_.data(), buffer_.size());
}

void CSslClient::SetDefaultTimeouts(const CSslTimeouts& timeouts)
{
    g_defaultHandshakeReadMs = timeouts.handshakeReadMs;
    g_defaultHandshakeMs = timeouts.handshakeMs;
    g_defaultReplyMs = timeouts.replyMs;
    g_defaultStopGraceMs = timeouts.stopGraceMs;
}

CSslTimeouts CSslClient::GetDefaultTimeouts()
{
    CSslTimeouts t;
    t.handshakeReadMs = g_defaultHandshakeReadMs;
    t.handshakeMs = g_defaultHandshakeMs;
    t.replyMs = g_defaultReplyMs;
    t.stopGraceMs = g_defaultStopGraceMs;
    return t;
}

void CSslClient::SetTimeouts(const CSslTimeouts& timeouts)
{
    timeouts_ = timeouts;
    ApplyStopReach();
}

void CSslClient::SetStopReach(StopReach reach)
{
    stopReach_ = reach;
    ApplyStopReach();
}

void CSslClient::ApplyStopReach()
{
    SetStopWatched(stopReach_ != StopReach::Nothing);
    SetStopGrace(stopReach_ == StopReach::WithinGrace ? timeouts_.stopGraceMs : 0);
}

std::string CSslClient::CertErrorText(std::int32_t policyError)
{
    return certerr::TextFor(policyError);
}

bool CSslClient::ConnectToServerByHostName(const std::string& hostName, int port, std::uint32_t connectTimeoutMs)
{
    Close();
    reply_ = CHostReply{};
    resumed_ = false;
    ApplyStopReach();
    if (!ConnectHost(hostName, port, connectTimeoutMs)) {
        WriteLog(LogOrProcessLog(log_), linktext::kLogConnectFailed, GetLastErrorCode(), GetLastErrorText().c_str());
        return false;
    }
    hostName_ = hostName;
    endpoint_ = hostName + ":" + std::to_string(port);
    if (!PerformClientHandshake()) {
        SecurityInterface::ForgetSession(credential_.get(), endpoint_);
        Close();
        WriteLog(LogOrProcessLog(log_), linktext::kLogHandshakeFailed, GetLastErrorCode(), GetLastErrorText().c_str());
        return false;
    }
    tlsUp_ = true;
    if (IsHostCertificateCheckOn()) {
        // Also for a resumed session: its certificate is the one kept with
        // it, checked against today's trust, clock and host name.
        if (!VerifyServerCertificate()) {
            // Neither the session this host just gave nor an older one of
            // the endpoint is offered again.
            DropPendingSession();
            SecurityInterface::ForgetSession(credential_.get(), endpoint_);
            Close();
            WriteLog(LogOrProcessLog(log_), linktext::kLogVerifyFailed, GetLastErrorCode(), GetLastErrorText().c_str());
            return false;
        }
    } else {
        WriteLog(LogOrProcessLog(log_), linktext::kLogNotVerified, hostName.c_str(), port);
    }
    trusted_ = true;
    KeepSessionIfTrusted();
    return true;
}

void CSslClient::KeepSessionIfTrusted()
{
    if (!trusted_ || !pendingSession_)
        return;
    SecurityInterface::KeepSession(credential_.get(), endpoint_, std::move(pendingSession_), fullHandshakeAt_);
}

void CSslClient::DropPendingSession()
{
    pendingSession_.reset();
}

bool CSslClient::FlushOutgoing()
{
    char chunk[16 * 1024];
    while (toNetwork_ && BIO_ctrl_pending(toNetwork_) > 0) {
        int n = BIO_read(toNetwork_, chunk, sizeof chunk);
        if (n <= 0)
            break;
        if (Send(chunk, n) != n)
            return false;
    }
    return true;
}

void CSslClient::FreeContext()
{
    context_.reset();  // frees both memory BIOs
    DropPendingSession();
    trusted_ = false;
    fromNetwork_ = nullptr;
    toNetwork_ = nullptr;
    contextHeld_ = false;
}

bool CSslClient::PerformClientHandshake()
{
    FreeContext();
    ERR_clear_error();
    std::time_t offeredFullHandshakeAt = 0;
    context_.reset(credential_ ? SSL_new(credential_.get()) : nullptr);
    if (context_) {
        BioPtr fromNetwork(BIO_new(BIO_s_mem()));
        BioPtr toNetwork(BIO_new(BIO_s_mem()));
        if (!fromNetwork || !toNetwork) {
            SetError(linkcode::kHandshakeFailed, linktext::kHandshakeFirstFailed, TlsStatus(nullptr, 0));
            return false;
        }
        // An empty input BIO means "wait for more", not end of stream.
        BIO_set_mem_eof_return(fromNetwork.get(), -1);
        // The context owns both from here on.
        fromNetwork_ = fromNetwork.release();
        toNetwork_ = toNetwork.release();
        SSL_set_bio(context_.get(), fromNetwork_, toNetwork_);
        SSL_set_connect_state(context_.get());
        SSL_set_ex_data(context_.get(), SecurityInterface::PendingSessionIndex(), &pendingSession_);
        // The connection takes its own reference on the session it offers.
        if (SslSessionPtr earlier = SecurityInterface::SessionFor(credential_.get(), endpoint_, offeredFullHandshakeAt))
            SSL_set_session(context_.get(), earlier.get());
        // Server name indication carries names only, never addresses.
        if (!IsIpLiteral(hostName_) && !hostName_.empty())
            SSL_set_tlsext_host_name(context_.get(), hostName_.c_str());
    }
    int rc = context_ ? SSL_do_handshake(context_.get()) : 0;
    if (!context_ || SSL_get_error(context_.get(), rc) != SSL_ERROR_WANT_READ) {
        SetError(linkcode::kHandshakeFailed, linktext::kHandshakeFirstFailed, TlsStatus(context_.get(), rc));
        return false;
    }
    if (!FlushOutgoing()) {
        SetError(linkcode::kHandshakeIo, linktext::kHandshakeSendFirst, LastSocketError());
        return false;
    }
    contextHeld_ = true;

    const std::uint64_t deadline = NowMs() + timeouts_.handshakeMs;
    for (;;) {
        rc = SSL_do_handshake(context_.get());
        int err = rc == 1 ? SSL_ERROR_NONE : SSL_get_error(context_.get(), rc);
        if (rc != 1 && err != SSL_ERROR_WANT_READ) {
            std::string words;
            int status = TlsStatus(context_.get(), rc, &words);
            FlushOutgoing();  // the alert that tells the host why
            SetError(linkcode::kHandshakeFailed, linktext::kHandshakeLoopFailed, status);
            NoteConnectedCause(
                hostName_, words.empty() ? GetLastErrorText() : FormatText(linktext::kHandshakeCause, words.c_str()));
            return false;
        }
        if (!FlushOutgoing()) {
            SetError(linkcode::kHandshakeIo, linktext::kHandshakeSendLoop, LastSocketError());
            return false;
        }
        if (rc == 1) {
            resumed_ = SSL_session_reused(context_.get()) == 1;
            fullHandshakeAt_ = resumed_ ? offeredFullHandshakeAt : zx::GetClock().Now();
            return true;
        }
        const std::uint32_t left = RemainingMs(deadline);
        int got = left == 0 ? 0
                            : Receive(buffer_.data(), static_cast<int>(buffer_.size()),
                                      std::min(timeouts_.handshakeReadMs, left));
        if (got < 0) {
            SetError(LastSocketError(), linktext::kHandshakeRecvError, LastSocketError());
            return false;
        }
        if (got == 0) {
            SetError(linkcode::kHandshakeIo, "%s", linktext::kServerDisconnected);
            // The error text is the same whether the host hung up or never
            // answered; the operator's cause tells them apart, and which
            // wait ran out: a read's, or the whole handshake's when the read
            // had only what was left of it.
            const bool readWait = left > timeouts_.handshakeReadMs;
            if (left == 0 || LastReceiveEnd() == ReceiveEnd::TimedOut)
                NoteConnectedCause(hostName_, readWait ? FormatText(linktext::kHandshakeNoAnswerCause,
                                                                    WaitShown(timeouts_.handshakeReadMs).c_str())
                                                       : FormatText(linktext::kHandshakeTooSlowCause,
                                                                    WaitShown(timeouts_.handshakeMs).c_str()));
            else
                NoteConnectedCause(hostName_, GetLastErrorText());
            return false;
        }
        if (BIO_write(fromNetwork_, buffer_.data(), got) != got) {
            SetError(linkcode::kNoMemory, "%s", linktext::kHandshakeNoMemory);
            return false;
        }
    }
}

bool CSslClient::VerifyServerCertificate()
{
    const CertificateCheckResult check = CheckServerCertificate(context_.get(), credential_.get(), hostName_);
    if (!check.passed) {
        SetErrorText(check.code, check.text);
        NoteConnectedCause(hostName_, check.words.empty() ? check.text : check.words);
    }
    return check.passed;
}

void CSslClient::DisconnectFromServer()
{
    if (!context_)
        return;
    int rc = SSL_shutdown(context_.get());
    if (rc < 0) {
        SetErrorCodeOnly(linkcode::kShutdownToken);
        ERR_clear_error();
    }
    FlushOutgoing();  // a lost close_notify is of no consequence
}

void CSslClient::Close()
{
    // A close_notify lost to a stop is of no consequence: the exchange is
    // over by now.
    SetStopWatched(true);
    SetStopGrace(0);
    if (tlsUp_) {
        DisconnectFromServer();
        tlsUp_ = false;
    }
    KeepSessionIfTrusted();
    FreeContext();
    CTcpClient::Close();
}

bool CSslClient::FrameRequest(const std::string& hostRequest)
{
    // A failed framing leaves nothing to send, so an earlier request can
    // never go out a second time in its place.
    zx::WipeText(framed_);
    if (hostRequest.size() < 2)
        return false;
    framed_ = hostframe::Encode(hostRequest);
    return !framed_.empty();
}

bool CSslClient::SendAndReceive()
{
    reply_ = CHostReply{};
    if (!context_ || !tlsUp_) {
        SetError(linkcode::kSendFailed, linktext::kSendToHostFailed, ENOTCONN);
        return false;
    }
    if (framed_.size() > kMaxMessage) {
        SetError(linkcode::kTooLarge, "%s", linktext::kMessageTooLarge);
        return false;
    }
    if (stopReach_ == StopReach::UntilSent)
        SetStopWatched(false);
    int rc = framed_.empty() ? 0 : SSL_write(context_.get(), framed_.data(), static_cast<int>(framed_.size()));
    if (rc <= 0) {
        SetError(linkcode::kEncryptFailed, linktext::kEncryptFailed,
                 framed_.empty() ? 0u : static_cast<unsigned>(TlsStatus(context_.get(), rc)));
        return false;
    }
    if (!FlushOutgoing()) {
        SetError(linkcode::kSendFailed, linktext::kSendToHostFailed, LastSocketError());
        return false;
    }
    bool replied = ReceiveReply();
    // With TLS 1.3 the host's session comes after the handshake, ahead of
    // the reply.
    KeepSessionIfTrusted();
    if (!replied) {
        reply_.TimedOut = true;
        return false;
    }
    received_.Take(reply_.ReplyText);
    return true;
}

bool CSslClient::ReceiveReply()
{
    received_.Clear();
    std::uint64_t deadline = NowMs() + timeouts_.replyMs;
    for (;;) {
        bool more = ReceiveAndDecrypt(deadline);
        // The reply is the whole of what the host sends: one frame.
        if (received_.HasFrame() && received_.Excess() == 0)
            return true;
        if (received_.Excess() > 0) {
            // Longer than its own prefix: no further byte can make it whole.
            SetError(linkcode::kReplyTimeout, "%s", linktext::kReplyTimeout);
            return false;
        }
        if (!more || RemainingMs(deadline) == 0)
            return false;
    }
}

bool CSslClient::ReceiveAndDecrypt(std::uint64_t deadlineMs)
{
    bool gotData = false;
    for (;;) {
        int n = SSL_read(context_.get(), buffer_.data(), static_cast<int>(buffer_.size()));
        if (n > 0) {
            received_.Append(buffer_.data(), static_cast<std::size_t>(n));
            gotData = true;
            continue;
        }
        int err = SSL_get_error(context_.get(), n);
        // Answers the host asked for (key updates, renegotiation) go out now.
        if (!FlushOutgoing()) {
            SetError(linkcode::kReceiveFailed, linktext::kReadFromHostFailed, LastSocketError());
            return false;
        }
        if (err == SSL_ERROR_ZERO_RETURN) {
            SetErrorTextOnly("%s", linktext::kEndOfSession);
            return false;
        }
        if (err != SSL_ERROR_WANT_READ) {
            SetErrorTextOnly(linktext::kDecryptFailed, static_cast<unsigned>(TlsStatus(context_.get(), n)));
            return false;
        }
        if (gotData)
            return true;
        int got = Receive(buffer_.data(), static_cast<int>(buffer_.size()), RemainingMs(deadlineMs));
        if (got < 0) {
            SetError(linkcode::kReceiveFailed, linktext::kReadFromHostFailed, LastSocketError());
            return false;
        }
        if (got == 0) {
            // Whatever ended the wait (time-out, stop, the host gone): with
            // part of a record held the host broke off inside it; with
            // nothing held no record came.
            if (BIO_ctrl_pending(fromNetwork_) > 0 || SSL_has_pending(context_.get()))
                SetError(linkcode::kReceiveFailed, "%s", linktext::kHostDisconnected);
            else
                SetError(linkcode::kReplyTimeout, "%s", linktext::kReplyTimeout);
            return false;
        }
        if (BIO_write(fromNetwork_, buffer_.data(), got) != got) {
            SetErrorTextOnly(linktext::kDecryptFailed, 0u);
            return false;
        }
    }
}
