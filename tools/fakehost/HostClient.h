#pragma once
// The client side of the host link, plain and blocking, for load runs and
// tests of the fake host: connect, TLS handshake (the peer checked against
// a given CA), one framed request, one framed reply, close. Optionally the
// next exchange resumes the TLS session of the last one.

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

#include "links/TlsPtr.h"

namespace fakehost
{

class HostClient
{
public:
    HostClient() = default;
    ~HostClient();
    HostClient(const HostClient&) = delete;
    HostClient& operator=(const HostClient&) = delete;

    // caPem: the certificate authority the host's certificate must chain to.
    bool Init(const std::string& caPem, bool resumeSessions, std::string* err);
    // One exchange with a host on 127.0.0.1; every wait bounded by timeoutMs.
    // `body` is sent with its length prefix; `reply` is the reply's text
    // without it.
    bool Exchange(int port, const std::string& body, std::string* reply, std::uint32_t timeoutMs, std::string* err);
    // Exchanges whose handshake resumed an earlier session.
    std::uint64_t Resumed() const { return resumed_; }

private:
    SslCtxPtr ctx_;
    SslSessionPtr session_;
    bool resume_ = false;
    std::uint64_t resumed_ = 0;
};

}  // namespace fakehost
