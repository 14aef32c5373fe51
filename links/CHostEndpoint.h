#pragma once
// One WorldPay host endpoint, and the copy of the current one that the
// endpoint pair hands out.

#include <string>

class CHostEndpoint
{
public:
    CHostEndpoint(std::string host, std::string port) : host_(std::move(host)), port_(std::move(port)) {}
    virtual ~CHostEndpoint() = default;
    CHostEndpoint(const CHostEndpoint&) = default;
    CHostEndpoint& operator=(const CHostEndpoint&) = default;

    // A host name or dotted IPv4 address.
    const std::string& GetHost() const { return host_; }
    // Decimal digits; the workers read it with atoi.
    const std::string& GetPort() const { return port_; }
    // Exact, case-sensitive comparison of both texts.
    bool SameAs(const CHostEndpoint& other) const { return host_ == other.host_ && port_ == other.port_; }

private:
    std::string host_;
    std::string port_;
};

// What the endpoint pair hands out: a copy owned by the caller.
class CCurrentHost
{
public:
    explicit CCurrentHost(CHostEndpoint endpoint) : endpoint_(std::move(endpoint)) {}
    virtual ~CCurrentHost() = default;
    CCurrentHost(const CCurrentHost&) = default;
    CCurrentHost& operator=(const CCurrentHost&) = default;

    const CHostEndpoint& GetEndpoint() const { return endpoint_; }
    const std::string& GetHost() const { return endpoint_.GetHost(); }
    const std::string& GetPort() const { return endpoint_.GetPort(); }

private:
    CHostEndpoint endpoint_;
};
