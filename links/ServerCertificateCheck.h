#pragma once
// The check of the host's certificate after the handshake and before any
// application data: a chain to a trusted root, valid today, for server use,
// issued for the name (or address) the connection was made to. Every
// problem of the chain is collected, so the reported error is the one the
// platform's policy would choose.

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

// What the check found: passed, or the error code and text of the failed
// step.
struct CertificateCheckResult {
    bool passed = false;
    std::int32_t code = 0;
    std::string text;
    // What the TLS library found, in its own words ("certificate has
    // expired", "hostname mismatch"): the problem behind the reported code,
    // for an operator; "" where it found nothing to say.
    std::string words;
};

// Checks the certificate the connection's peer presented against the trust
// store of `trust`.
CertificateCheckResult CheckServerCertificate(SSL* connection, SSL_CTX* trust, const std::string& hostName);

// True when the host is an IPv4 or IPv6 address rather than a name: it is
// then matched against the certificate's addresses, and never sent as
// server name indication.
bool IsIpLiteral(const std::string& host);
