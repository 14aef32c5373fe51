#pragma once
// The addresses of the host names the host link connects to, looked up once
// and kept until the endpoint pair is refreshed. Every sale makes two
// connections to the same host; a name lookup for each would put the
// resolver (and, behind it, a DNS server) on the path of every exchange.
//
// What makes a name be looked up again:
//  - a refresh of the endpoint pair (its reset, and every connection failure
//    a worker reports to it), which forgets every name;
//  - a connect that failed on a kept address, which forgets that name;
//  - the age limit: a kept address is looked up again after it, so a host
//    that moves to a new address is followed even while the old one still
//    takes connections.
// A lookup that fails is never kept: the next connection asks again.
//
// Many workers call in at once: one lock guards the table, and the lookup
// itself runs outside it.

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

class HostNameCache
{
public:
    // Fills the IPv4 address of the name; 0, or the error number reported
    // with the lookup failure.
    using Resolver = std::function<int(const std::string& hostName, in_addr& address)>;

    static constexpr std::uint32_t kDefaultMaxAgeMs = 5 * 60 * 1000;

    HostNameCache() = default;
    HostNameCache(const HostNameCache&) = delete;
    HostNameCache& operator=(const HostNameCache&) = delete;

    // The address of the name: the kept one, else a fresh lookup (kept when
    // it succeeded and no refresh came meanwhile). 0 or the lookup's error.
    int Resolve(const std::string& hostName, in_addr& address);
    // A connect to this address of the name failed: forget it, unless a
    // newer lookup has already replaced it.
    void ForgetAddress(const std::string& hostName, const in_addr& address);
    // Forgets every name.
    void Refresh();

    // getaddrinfo, IPv4 only. Empty sets it back.
    void SetResolver(Resolver resolver);
    void SetMaxAgeMs(std::uint32_t ms);

    // The system's lookup: the first IPv4 address getaddrinfo gives.
    static int SystemResolve(const std::string& hostName, in_addr& address);

private:
    struct Entry {
        in_addr address;
        std::uint64_t lookedUpMs;
    };

    std::mutex lock_;
    std::map<std::string, Entry> entries_;
    std::uint64_t generation_ = 0;  // counts refreshes, so a lookup that raced one is not kept
    Resolver resolver_;
    std::uint32_t maxAgeMs_ = kDefaultMaxAgeMs;
};

// The process-wide table the host link uses.
HostNameCache& GetHostNameCache();
