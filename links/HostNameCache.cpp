/*
 * Caches IPv4 lookups per host name behind one mutex and runs the lookup itself unlocked. Refresh
 * and SetResolver bump a generation counter, so a lookup started before them is returned but not
 * stored.
 */
#include "links/HostNameCache.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace
{

std::uint64_t NowMs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

}  // namespace

int HostNameCache::SystemResolve(const std::string& hostName, in_addr& address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(hostName.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        // With EAI_SYSTEM the real cause is in errno; any other failure returns the getaddrinfo
        // code itself.
        int code = rc == EAI_SYSTEM ? errno : rc;
        if (found)
            ::freeaddrinfo(found);
        return code;
    }
    // AF_INET in the hints makes ai_addr a sockaddr_in; only the first result is used.
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return 0;
}

int HostNameCache::Resolve(const std::string& hostName, in_addr& address)
{
    Resolver resolver;
    std::uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(lock_);
        auto it = entries_.find(hostName);
        if (it != entries_.end()) {
            // Ages entries on the steady clock, so wall-clock changes do not affect them; with
            // maxAgeMs_ at 0 the test never holds and every call looks up again.
            if (NowMs() - it->second.lookedUpMs < maxAgeMs_) {
                address = it->second.address;
                return 0;
            }
            entries_.erase(it);
        }
        // Copied under the lock, so a concurrent SetResolver cannot change the function during
        // this call.
        resolver = resolver_;
        generation = generation_;
    }
    in_addr found{};
    int code = resolver ? resolver(hostName, found) : SystemResolve(hostName, found);
    if (code != 0)
        return code;
    address = found;
    std::lock_guard<std::mutex> lock(lock_);
    if (generation == generation_)
        entries_[hostName] = Entry{found, NowMs()};
    return 0;
}

void HostNameCache::ForgetAddress(const std::string& hostName, const in_addr& address)
{
    std::lock_guard<std::mutex> lock(lock_);
    auto it = entries_.find(hostName);
    if (it != entries_.end() && it->second.address.s_addr == address.s_addr)
        entries_.erase(it);
}

void HostNameCache::Refresh()
{
    std::lock_guard<std::mutex> lock(lock_);
    entries_.clear();
    ++generation_;
}

void HostNameCache::SetResolver(Resolver resolver)
{
    std::lock_guard<std::mutex> lock(lock_);
    resolver_ = std::move(resolver);
    entries_.clear();
    ++generation_;
}

void HostNameCache::SetMaxAgeMs(std::uint32_t ms)
{
    std::lock_guard<std::mutex> lock(lock_);
    maxAgeMs_ = ms;
}

HostNameCache& GetHostNameCache()
{
    static HostNameCache instance;
    return instance;
}
