#pragma once
// The process-wide entry to TLS: one client context (the "credential") that
// every host connection shares. It is opened once at start-up, before any
// connection, and closed at exit after the workers have ended. Each
// connection takes its own reference on the context, so a connection that is
// still closing when the interface is closed keeps a valid context.

#include <openssl/types.h>

#include <mutex>
#include <string>

class SecurityInterface {
public:
    SecurityInterface();
    ~SecurityInterface();
    SecurityInterface(const SecurityInterface&) = delete;
    SecurityInterface& operator=(const SecurityInterface&) = delete;

    // Load, then AcquireClientCredentials; on a failure of the latter the
    // interface is closed again. The application refuses to start on false.
    bool Open();
    // Releases the credential and unloads. Always true.
    bool Close();
    // Makes sure the TLS library is initialised.
    bool Load();
    void Unload();
    // Builds the shared client context: TLS 1.2 at least, trust from the
    // system store (OpenSSL's default paths, which honour SSL_CERT_FILE and
    // SSL_CERT_DIR). The host's certificate is checked by the TLS client
    // after the handshake, so the context itself does not refuse a peer.
    bool AcquireClientCredentials();

    bool IsOpen() const;
    // A new reference on the shared context (free it with SSL_CTX_free), or
    // nullptr when the interface is not open.
    SSL_CTX* NewContextReference() const;
    // Why the last Open failed.
    std::string GetErrorText() const;

private:
    mutable std::mutex lock_;
    bool loaded_ = false;
    bool credentialHeld_ = false;
    SSL_CTX* context_ = nullptr;
    std::string errorText_;
};

// The process-wide interface (first of the process-wide objects).
SecurityInterface& GetSecurityInterface();
