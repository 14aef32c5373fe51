#pragma once
// Plain client sockets over loopback for the server tests.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "TestSupport.h"

namespace servertest
{

// Connects a socket made beforehand (for a test that must make it before
// something else happens) to a loopback port.
inline bool ConnectToLoopback(int s, int port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
}

inline int ConnectClient(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    if (!ConnectToLoopback(s, port)) {
        ::close(s);
        return -1;
    }
    return s;
}

// A client from another loopback address (the whole of 127.0.0.0/8 is
// loopback on Linux), so a test can play several peers.
inline int ConnectClientFrom(int port, const char* sourceAddress)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, sourceAddress, &from.sin_addr) != 1 ||
        ::bind(s, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 || !ConnectToLoopback(s, port)) {
        ::close(s);
        return -1;
    }
    return s;
}

// True when something (data or the end of the stream) can be read within the time.
inline bool ReadableWithin(int s, int timeoutMs)
{
    pollfd p{s, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

inline bool SendText(int s, const std::string& text)
{
    return ::send(s, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// Reads until `want` bytes came, the peer closed or the time ran out.
inline std::string ReceiveUpTo(int s, std::size_t want, int timeoutMs)
{
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got.size() < want) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) != 1)
            break;
        char buf[65536];
        const std::size_t room = want - got.size() < sizeof buf ? want - got.size() : sizeof buf;
        const ssize_t n = ::recv(s, buf, room, 0);
        if (n <= 0)
            break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// True when the peer ended the connection (end of stream or reset) within the time.
inline bool PeerClosedWithin(int s, int timeoutMs)
{
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1)
        return false;
    char c;
    const ssize_t n = ::recv(s, &c, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

// Closes with a reset instead of an orderly end.
inline void CloseWithReset(int s)
{
    linger l{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(s);
}

using zxtest::WaitUntil;

// Connections waiting in the accept queue of the IPv4 listener on the port,
// as the kernel reports them; -1 when no such listener is found.
inline int AcceptQueueLength(int port)
{
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const std::size_t colon = local.find(':');
        const std::size_t queueColon = queues.find(':');
        if (state != "0A" || colon == std::string::npos || queueColon == std::string::npos)
            continue;
        if (std::stoi(local.substr(colon + 1), nullptr, 16) == port)
            return std::stoi(queues.substr(queueColon + 1), nullptr, 16);
    }
    return -1;
}

// A connected loopback TCP pair: `accepted` is the server's end.
struct LoopbackPair {
    int accepted = -1;
    int client = -1;
    sockaddr_in peer{};

    LoopbackPair()
    {
        const int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 1) != 0 ||
            ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            if (l >= 0)
                ::close(l);
            return;
        }
        client = ConnectClient(ntohs(a.sin_port));
        len = sizeof peer;
        accepted = ::accept4(l, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        ::close(l);
    }
    ~LoopbackPair()
    {
        CloseClient();
        if (accepted >= 0)
            ::close(accepted);
    }
    void CloseClient()
    {
        if (client >= 0)
            ::close(client);
        client = -1;
    }
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;
};

}  // namespace servertest

namespace servertest
{

// Test runners may start us with SIGPIPE ignored, which would hide a send
// that raises it; this puts the default (process-ending) action back.
struct DefaultSigpipe {
    void (*old)(int) = std::signal(SIGPIPE, SIG_DFL);
    ~DefaultSigpipe() { std::signal(SIGPIPE, old); }
};

}  // namespace servertest
