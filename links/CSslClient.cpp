#include "links/CSslClient.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "foundation/CLogFile.h"
#include "links/CertificateErrors.h"
#include "links/HostLinkParameters.h"
#include "links/LinkTexts.h"
#include "links/SecurityInterface.h"
#include "platform/Clock.h"
#include "platform/Wipe.h"

namespace
{

constexpr std::size_t kInputBufferSize = 64 * 1024;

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
// its SSL_get_error value when the error queue is empty.
int TlsStatus(SSL* ssl, int rc)
{
    unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    if (e != 0)
        return static_cast<int>(e);
    return ssl ? SSL_get_error(ssl, rc) : rc;
}

bool IsIpLiteral(const std::string& host)
{
    in_addr a4;
    in6_addr a6;
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// Keeps every problem of the chain instead of stopping at the first one, so
// the reported error can be chosen the way the platform's policy chooses it.
int CollectVerifyErrors(int ok, X509_STORE_CTX* store)
{
    if (!ok) {
        auto* errors = static_cast<std::vector<int>*>(X509_STORE_CTX_get_app_data(store));
        if (errors)
            errors->push_back(X509_STORE_CTX_get_error(store));
    }
    return 1;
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
    zx::WipeText(received_);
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
    if (!SetContextSizes()) {
        DisconnectFromServer();
        Close();
        WriteLog(LogOrProcessLog(log_), linktext::kLogSizesFailed, GetLastErrorCode(), GetLastErrorText().c_str());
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
            int status = TlsStatus(context_.get(), rc);
            FlushOutgoing();  // the alert that tells the host why
            SetError(linkcode::kHandshakeFailed, linktext::kHandshakeLoopFailed, status);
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
            return false;
        }
        if (BIO_write(fromNetwork_, buffer_.data(), got) != got) {
            SetError(linkcode::kNoMemory, "%s", linktext::kHandshakeNoMemory);
            return false;
        }
    }
}

bool CSslClient::SetContextSizes()
{
    if (!context_) {
        SetError(linkcode::kSizes, linktext::kSizesUnavailable, 0);
        return false;
    }
    maxMessage_ = kMaxMessage;
    return true;
}

bool CSslClient::VerifyServerCertificate()
{
    if (hostName_.empty()) {
        SetError(linkcode::kCertificate, "%s", linktext::kCertNoHostName);
        return false;
    }
    X509* leaf = context_ ? SSL_get0_peer_certificate(context_.get()) : nullptr;
    if (!leaf) {
        SetError(linkcode::kCertificate, linktext::kCertNoRemoteCert,
                 context_ ? static_cast<int>(SSL_get_verify_result(context_.get())) : 0);
        return false;
    }
    X509StoreCtxPtr chain(X509_STORE_CTX_new());
    if (!chain || X509_STORE_CTX_init(chain.get(), SSL_CTX_get_cert_store(credential_.get()), leaf,
                                      SSL_get_peer_cert_chain(context_.get())) != 1) {
        SetError(linkcode::kCertificate, linktext::kCertChainFailed, TlsStatus(nullptr, 0));
        return false;
    }
    // A server certificate: the "server authentication" usage (or one of the
    // old server-gated-crypto usages), issued for the name we connected to.
    X509_STORE_CTX_set_default(chain.get(), "ssl_server");
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(chain.get());
    int named = IsIpLiteral(hostName_) ? X509_VERIFY_PARAM_set1_ip_asc(param, hostName_.c_str())
                                       : X509_VERIFY_PARAM_set1_host(param, hostName_.c_str(), 0);
    if (named != 1) {
        SetError(linkcode::kCertificate, "%s", linktext::kCertBadHostName);
        return false;
    }
    std::vector<int> problems;
    X509_STORE_CTX_set_app_data(chain.get(), &problems);
    X509_STORE_CTX_set_verify_cb(chain.get(), CollectVerifyErrors);
    int rc = X509_verify_cert(chain.get());
    int chainError = X509_STORE_CTX_get_error(chain.get());
    chain.reset();
    ERR_clear_error();
    if (rc < 0 || (rc == 0 && problems.empty())) {
        SetError(linkcode::kCertificate, linktext::kCertPolicyNotRun, chainError);
        return false;
    }
    std::int32_t policyError = certerr::PolicyErrorFor(problems);
    if (policyError != 0) {
        SetError(policyError, linktext::kCertPolicyError, policyError);
        SetErrorText(policyError, GetLastErrorText() + CertErrorText(policyError));
        return false;
    }
    return true;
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
    if (hostRequest.size() < 2 || hostRequest.size() > 0xFFFF) {
        framed_.clear();
        return false;
    }
    framed_.clear();
    framed_.push_back(static_cast<char>(hostRequest.size() / 256));
    framed_.push_back(static_cast<char>(hostRequest.size() % 256));
    framed_ += hostRequest;
    return true;
}

bool CSslClient::SendAndReceive()
{
    reply_ = CHostReply{};
    if (!context_ || !tlsUp_) {
        SetError(linkcode::kSendFailed, linktext::kSendToHostFailed, ENOTCONN);
        return false;
    }
    if (framed_.size() > maxMessage_) {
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
    reply_.ReplyText = received_.substr(2);
    return true;
}

bool CSslClient::ReplyComplete() const
{
    if (received_.size() < 2)
        return false;
    std::size_t declared = static_cast<unsigned char>(received_[0]) * 256u + static_cast<unsigned char>(received_[1]);
    return received_.size() == 2 + declared;
}

bool CSslClient::ReplyOverlong() const
{
    if (received_.size() < 2)
        return false;
    std::size_t declared = static_cast<unsigned char>(received_[0]) * 256u + static_cast<unsigned char>(received_[1]);
    return received_.size() > 2 + declared;
}

bool CSslClient::ReceiveReply()
{
    received_.clear();
    std::uint64_t deadline = NowMs() + timeouts_.replyMs;
    for (;;) {
        bool more = ReceiveAndDecrypt(deadline);
        if (ReplyComplete())
            return true;
        if (ReplyOverlong()) {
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
            zx::AppendWiping(received_, buffer_.data(), static_cast<std::size_t>(n));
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
