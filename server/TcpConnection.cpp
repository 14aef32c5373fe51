#include "server/TcpConnection.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstring>

namespace
{

// The poll result: 1 when the socket reported an event, 0 on time-out, -1 on
// failure.
int PollOne(int socket, short events, int timeoutMs, short* revents)
{
    const zx::SocketWaitResult w = zx::WaitSocketOr(socket, events, -1, timeoutMs);
    *revents = w.revents;
    return w.failed ? -1 : (w.socketReady ? 1 : 0);
}

bool SetTimeoutOption(int socket, int option, int ms)
{
    timeval tv{};
    if (ms > 0) {
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
    }
    return ::setsockopt(socket, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

}  // namespace

void TcpConnection::Attach(int socket, int listeningSocket, const sockaddr_in& peer, TcpServer* server,
                           std::uint64_t connectionNumber)
{
    socket_ = socket;
    listeningSocket_ = listeningSocket;
    peerAddress_ = peer;
    server_ = server;
    connectionNumber_ = connectionNumber;
}

int TcpConnection::Send(const void* data, int length, int flags)
{
    if (data == nullptr)
        return -1;
    const std::size_t total =
        length < 0 ? std::strlen(static_cast<const char*>(data)) : static_cast<std::size_t>(length);
    // In blocking mode the socket's own send time-out bounds each call; in
    // non-blocking mode the same time-out bounds each wait for room.
    zx::SendWaitLimits limits;
    limits.timeoutMs = sendTimeoutMs_ > 0 ? sendTimeoutMs_ : -1;
    limits.restartOnProgress = true;
    const zx::SendAllResult result = zx::SendAll(socket_, data, total, flags, limits);
    return result.error == 0 ? static_cast<int>(result.sent) : -1;
}

int TcpConnection::Send(const std::string& bytes)
{
    return Send(bytes.data(), static_cast<int>(bytes.size()), 0);
}

int TcpConnection::Receive(char* buffer, int size, int seconds)
{
    if (seconds > 0 && !WaitReadable(seconds, 0))
        return 0;
    if (size < 0)
        size = 0;
    return static_cast<int>(zx::ReceiveRetrying(socket_, buffer, static_cast<std::size_t>(size), 0));
}

bool TcpConnection::WaitReadable(int seconds, int microseconds)
{
    const long long ms = static_cast<long long>(seconds) * 1000 + (microseconds + 999) / 1000;
    const int timeoutMs = ms < 0 ? 0 : (ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms));
    short revents = 0;
    if (PollOne(socket_, POLLIN, timeoutMs, &revents) != 1)
        return false;
    // What select would call readable: data, end of stream or a pending error.
    return (revents & (POLLIN | POLLPRI | POLLHUP | POLLERR)) != 0;
}

zx::SocketWaitResult TcpConnection::WaitReadableOr(int other, int timeoutMs)
{
    // POLLRDHUP: the client's end of stream is seen as soon as it arrives,
    // while what it sent before is still to be read.
    return zx::WaitSocketOr(socket_, POLLIN | POLLRDHUP, other, timeoutMs);
}

bool TcpConnection::IsConnected()
{
    return zx::IsPeerAlive(socket_);
}

bool TcpConnection::SetNonBlocking(bool on)
{
    if (!zx::SetSocketNonBlocking(socket_, on))
        return false;
    nonBlocking_ = on;
    return true;
}

bool TcpConnection::SetReceiveTimeout(int ms)
{
    return SetTimeoutOption(socket_, SO_RCVTIMEO, ms);
}

bool TcpConnection::SetSendTimeout(int ms)
{
    if (!SetTimeoutOption(socket_, SO_SNDTIMEO, ms))
        return false;
    sendTimeoutMs_ = ms > 0 ? ms : 0;
    return true;
}

bool TcpConnection::SetNoDelay(bool on)
{
    const int value = on ? 1 : 0;
    return ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0;
}

std::string TcpConnection::GetPeerAddressText() const
{
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &peerAddress_.sin_addr, text, sizeof text) == nullptr)
        return std::string();
    return text;
}
