#include "server/TcpConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace
{

// poll with the time-out kept across interruptions. The poll result: 1 when
// the socket reported an event, 0 on time-out, -1 on failure.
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

// A peek error that means the peer is gone. The Windows table names the
// same conditions; ENOTCONN and EPIPE are how Linux reports a connection
// whose reset was already collected.
bool PeekErrorMeansGone(int error)
{
    switch (error) {
        case EFAULT:
        case EINVAL:
        case EBADF:
        case ENOTSOCK:
        case EMSGSIZE:
        case EOPNOTSUPP:
        case ENETDOWN:
        case ENETRESET:
        case ECONNABORTED:
        case ECONNRESET:
        case EISCONN:
        case ESHUTDOWN:
        case ETIMEDOUT:
        case ENOTCONN:
        case EPIPE:
            return true;
        default:
            return false;
    }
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
    const char* bytes = static_cast<const char*>(data);
    const std::size_t total = length < 0 ? std::strlen(bytes) : static_cast<std::size_t>(length);
    std::size_t sent = 0;
    while (sent < total) {
        const ssize_t n = ::send(socket_, bytes + sent, total - sent, flags | MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // In blocking mode EAGAIN means the send time-out ran out; in
        // non-blocking mode wait for room, within the same time-out.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && nonBlocking_ &&
            WaitWritable(sendTimeoutMs_ > 0 ? sendTimeoutMs_ : -1))
            continue;
        return -1;
    }
    return static_cast<int>(sent);
}

int TcpConnection::Send(const std::string& bytes)
{
    return Send(bytes.data(), static_cast<int>(bytes.size()), 0);
}

bool TcpConnection::WaitWritable(int timeoutMs)
{
    short revents = 0;
    return PollOne(socket_, POLLOUT, timeoutMs, &revents) == 1 && (revents & POLLOUT) != 0;
}

int TcpConnection::Receive(char* buffer, int size, int seconds)
{
    if (seconds > 0 && !WaitReadable(seconds, 0))
        return 0;
    if (size < 0)
        size = 0;
    for (;;) {
        const ssize_t n = ::recv(socket_, buffer, static_cast<std::size_t>(size), 0);
        if (n < 0 && errno == EINTR)
            continue;
        return static_cast<int>(n);
    }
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
    return zx::WaitSocketOr(socket_, POLLIN, other, timeoutMs);
}

bool TcpConnection::IsConnected()
{
    short revents = 0;
    int ready = PollOne(socket_, POLLIN, 0, &revents);
    if (ready == 1 && (revents & POLLNVAL))
        return false;  // not a socket (any more)
    if (ready == 1 && !(revents & (POLLIN | POLLPRI | POLLHUP | POLLERR)))
        ready = 0;

    // MSG_DONTWAIT peeks without switching the socket's mode, so the mode
    // the session chose survives the test.
    char byte = 0;
    ssize_t n;
    do {
        n = ::recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int error = errno;
        if (PeekErrorMeansGone(error))
            return false;
        if (error != EAGAIN && error != EWOULDBLOCK)
            return true;
        n = 0;  // nothing to read yet: judged like an empty peek
    }
    return !(n == 0 && ready == 1);
}

bool TcpConnection::SetNonBlocking(bool on)
{
    const int flags = ::fcntl(socket_, F_GETFL, 0);
    if (flags < 0)
        return false;
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(socket_, F_SETFL, wanted) != 0)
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
