#pragma once
// The process-wide entry to TLS: one client context (the "credential") that
// every host connection shares. It is opened once at start-up, before any
// connection, and closed at exit after the workers have ended. Each
// connection takes its own reference on the context, so a connection that is
// still closing when the interface is closed keeps a valid context.

#include <ctime>
#include <mutex>
#include <string>

#include "links/TlsPtr.h"

class SecurityInterface
{
public:
    SecurityInterface();
    ~SecurityInterface();
    SecurityInterface(const SecurityInterface&) = delete;
    SecurityInterface& operator=(const SecurityInterface&) = delete;

    // Load, then AcquireClientCredentials; on a failure of the latter the
    // interface is closed again. The application refuses to start on false.
    bool Open();
    // Releases the credential and unloads.
    void Close();
    // Makes sure the TLS library is initialised.
    bool Load();
    void Unload();
    // Builds the shared client context: TLS 1.2 at least, trust from the
    // system store (OpenSSL's default paths, which honour SSL_CERT_FILE and
    // SSL_CERT_DIR). The host's certificate is checked by the TLS client
    // after the handshake, so the context itself does not refuse a peer.
    bool AcquireClientCredentials();

    bool IsOpen() const;
    // A new reference on the shared context, or nullptr when the interface
    // is not open.
    SslCtxPtr NewContextReference() const;

    // Session resumption. The request and its completion advice go to the
    // same host one after the other, so the context keeps the last session
    // of each host endpoint ("host:port") and the next connection to it
    // offers that session: an abbreviated handshake instead of a full one.
    // The sessions live with the context and go with it. A connection
    // decides what it keeps: only a session whose certificate check passed
    // (or was not asked for), and it still checks the certificate of a
    // resumed session.
    //
    // Each resumption hands out a new session, so resumptions could follow
    // one another for as long as the host runs without the host ever
    // showing its certificate afresh. The store keeps with each session when
    // the full handshake it descends from took place (process clock), and
    // offers it only while that is less than kFullHandshakeIntervalSeconds
    // ago; a clock set back before it also ends the offer.
    static constexpr std::time_t kFullHandshakeIntervalSeconds = 24 * 60 * 60;
    //
    // A copy of the endpoint's session for one connection, or nullptr; with
    // a session, `fullHandshakeAt` is when its line's full handshake was.
    static SslSessionPtr SessionFor(SSL_CTX* context, const std::string& endpoint, std::time_t& fullHandshakeAt);
    static void KeepSession(SSL_CTX* context, const std::string& endpoint, SslSessionPtr session,
                            std::time_t fullHandshakeAt);
    static void ForgetSession(SSL_CTX* context, const std::string& endpoint);
    // Where a connection collects the sessions the host hands it: an
    // SslSessionPtr slot given with SSL_set_ex_data under this index. The
    // context puts each new session there (the slot owns it) instead of in
    // any cache, so nothing is kept before the connection says so.
    static int PendingSessionIndex();

    // On by default; contexts made while it is off never resume (for
    // comparing the two).
    void SetSessionResumption(bool on);
    // Why the last Open failed.
    std::string GetErrorText() const;

private:
    mutable std::mutex lock_;
    bool loaded_ = false;
    bool credentialHeld_ = false;
    SslCtxPtr context_;
    std::string errorText_;
    bool resumption_ = true;
};

// The process-wide interface (first of the process-wide objects).
SecurityInterface& GetSecurityInterface();
