#pragma once
// The TLS client of the WorldPay host link. One object carries one exchange:
// connect by host name, handshake, optional certificate check, one framed
// request out, one framed reply back, close.
//
// OpenSSL runs on a pair of memory BIOs; every byte goes through CTcpClient,
// so the connect, handshake and reply waits are bounded the same way as any
// socket wait and end early when g_AppStopEvent is set, as far as the
// client's stop reach says.
//
// Host framing (HostFrame.h): every message is preceded by its length as two
// bytes, high byte first. A reply counts only when its length equals 2 +
// that prefix.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "links/CHostReply.h"
#include "links/CTcpClient.h"
#include "links/HostFrame.h"
#include "links/TlsPtr.h"

class CLogFile;
class SecurityInterface;

// The waits of one exchange, in milliseconds.
struct CSslTimeouts {
    std::uint32_t handshakeReadMs = 10000;  // each read of the handshake
    // The whole handshake: a host that trickles its bytes cannot hold a
    // connection (or a stop waiting for one) past this.
    std::uint32_t handshakeMs = 30000;
    std::uint32_t replyMs = 35000;  // the whole reply
    // With StopReach::WithinGrace: how long after the stop the waits may
    // still run (0: the stop ends them at once).
    std::uint32_t stopGraceMs = 0;
};

class CSslClient : public CTcpClient
{
public:
    // How far g_AppStopEvent reaches into the exchange. Once the host has
    // the request it acts on it whatever happens here, so cutting the
    // reply wait would leave the host and the lane disagreeing.
    enum class StopReach {
        Everything,  // connect, handshake, send and reply wait
        UntilSent,   // connect and handshake; the send and the reply wait run to their own limits
        // Every wait runs to its own limit, but none past the timeouts'
        // stopGraceMs after the client first saw the stop.
        WithinGrace,
        Nothing,  // every wait runs to its own limit
    };

    // Takes its own reference on the security interface's shared context.
    // Failing steps are logged into `log` (null: the process log).
    explicit CSslClient(const SecurityInterface& security, CLogFile* log = nullptr);
    ~CSslClient() override;

    // Connect, handshake, and, when "VERIFY SSL CERTIFICATE" is "Y", the
    // certificate check; each failing step is logged. The workers pass the
    // current host endpoint and IP CONNECT TIMEOUT x 1000.
    bool ConnectToServerByHostName(const std::string& hostName, int port, std::uint32_t connectTimeoutMs);
    // Frames the host request text: length high byte, low byte, text. A text
    // shorter than 2 characters or longer than 65535 gives false and leaves
    // nothing to send.
    bool FrameRequest(const std::string& hostRequest);
    // Sends the framed request and waits for the complete reply. True with
    // the reply in GetHostReply(); false otherwise, with TimedOut set when
    // the request went out but no complete reply came.
    bool SendAndReceive();
    // TLS shutdown when the connection is up, then the socket is closed.
    void Close();

    // Whether the last handshake resumed an earlier session of the same
    // host endpoint (the certificate is checked all the same).
    bool WasSessionResumed() const { return resumed_; }

    const CHostReply& GetHostReply() const { return reply_; }
    const std::string& GetFramedRequest() const { return framed_; }
    bool IsTlsUp() const { return tlsUp_; }

    // The text reported with a certificate policy error.
    static std::string CertErrorText(std::int32_t policyError);

    // Everything unless set; applies from the next connect or send on.
    void SetStopReach(StopReach reach);
    StopReach GetStopReach() const { return stopReach_; }

    void SetTimeouts(const CSslTimeouts& timeouts);
    const CSslTimeouts& GetTimeouts() const { return timeouts_; }
    // The waits every new client starts with (tests shorten them).
    static void SetDefaultTimeouts(const CSslTimeouts& timeouts);
    static CSslTimeouts GetDefaultTimeouts();

    // Largest framed request sent: one TLS record, the most the host takes
    // in one message.
    static constexpr std::size_t kMaxMessage = 16384;

private:
    // Sets the socket's stop watch and grace from the stop reach.
    void ApplyStopReach();
    bool PerformClientHandshake();
    bool VerifyServerCertificate();
    void DisconnectFromServer();
    bool ReceiveReply();
    // One pass: reads and decrypts until data came, the deadline passed or
    // the session ended. False when no more data can come.
    bool ReceiveAndDecrypt(std::uint64_t deadlineMs);
    // Sends every byte OpenSSL has queued for the network.
    bool FlushOutgoing();
    void FreeContext();
    // Hands a session the host gave this connection to the security
    // interface, once the connection is trusted.
    void KeepSessionIfTrusted();
    void DropPendingSession();

    std::string hostName_;
    std::string endpoint_;  // "host:port": what a kept session is filed under
    CHostReply reply_;
    bool tlsUp_ = false;
    bool contextHeld_ = false;
    bool resumed_ = false;
    // The set-up passed: the certificate check, when asked for, included.
    bool trusted_ = false;
    // Filled by the security interface's new-session callback.
    SslSessionPtr pendingSession_;
    // When the full handshake this connection's session descends from took
    // place: its own, or that of the session it resumed.
    std::time_t fullHandshakeAt_ = 0;
    SslCtxPtr credential_;
    SslPtr context_;
    BIO* fromNetwork_ = nullptr;  // owned by context_
    BIO* toNetwork_ = nullptr;    // owned by context_
    std::string framed_;
    // The decrypted bytes of the reply so far, length prefix included.
    hostframe::Decoder received_;
    std::vector<char> buffer_;
    CSslTimeouts timeouts_;
    CLogFile* log_;
    StopReach stopReach_ = StopReach::Everything;
};
