#include "platform/Socket.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "platform/Event.h"

namespace zx
{

namespace
{

using SteadyClock = std::chrono::steady_clock;

int MsLeft(SteadyClock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A peek that fails with one of these says the descriptor is no longer a
// socket this process can use: to a liveness check that is as gone as a
// reset. The Windows table of the check names the same conditions.
bool IsUnusableSocketError(int error)
{
    switch (error) {
        case EFAULT:
        case EINVAL:
        case EBADF:
        case ENOTSOCK:
        case EMSGSIZE:
        case EOPNOTSUPP:
        case EISCONN:
            return true;
        default:
            return false;
    }
}

bool IsNonBlocking(int socket)
{
    const int flags = ::fcntl(socket, F_GETFL, 0);
    return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

}  // namespace

SocketWaitResult WaitSocketOr(int socket, short events, int other, int timeoutMs)
{
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    SocketWaitResult result;
    for (;;) {
        pollfd fds[2] = {{socket, events, 0}, {other, POLLIN, 0}};
        const int r = ::poll(fds, other >= 0 ? 2 : 1, timeoutMs);
        if (r > 0) {
            result.revents = fds[0].revents;
            result.socketReady = fds[0].revents != 0;
            result.otherReady = other >= 0 && fds[1].revents != 0;
            return result;
        }
        if (r == 0)
            return result;
        if (errno != EINTR) {
            result.failed = true;
            return result;
        }
        if (timeoutMs > 0)
            timeoutMs = MsLeft(deadline);
    }
}

SocketWaitResult WaitSocketOrStop(int socket, short events, CEvent* stop, int timeoutMs)
{
    const int other = stop != nullptr ? stop->Descriptor() : -1;
    if (stop != nullptr && other < 0 && (timeoutMs < 0 || timeoutMs > kStopLookMs))
        timeoutMs = kStopLookMs;
    return WaitSocketOr(socket, events, other, timeoutMs);
}

SendAllResult SendAll(int socket, const void* data, std::size_t size, int flags, const SendWaitLimits& limits)
{
    const char* bytes = static_cast<const char*>(data);
    SendAllResult result;
    // The limit counts from here, or from the last byte that went out.
    auto limitStart = SteadyClock::now();
    bool mayWait = (flags & MSG_DONTWAIT) != 0;
    bool modeKnown = mayWait;
    while (result.sent < size) {
        const ssize_t n = ::send(socket, bytes + result.sent, size - result.sent, flags | MSG_NOSIGNAL);
        if (n > 0) {
            result.sent += static_cast<std::size_t>(n);
            if (limits.restartOnProgress)
                limitStart = SteadyClock::now();
            continue;
        }
        const int error = n < 0 ? errno : EAGAIN;
        if (error == EINTR)
            continue;
        if (error != EAGAIN && error != EWOULDBLOCK) {
            result.error = error;
            return result;
        }
        if (!modeKnown) {
            mayWait = IsNonBlocking(socket);
            modeKnown = true;
        }
        if (!mayWait) {
            // A blocking send that gives up has used the socket's own time-out.
            result.error = error;
            return result;
        }
        // The peer is not taking bytes: wait for room, bounded, and let a
        // stop end the wait.
        int waitMs = -1;
        if (limits.timeoutMs >= 0) {
            waitMs = MsLeft(limitStart + std::chrono::milliseconds(limits.timeoutMs));
            if (waitMs == 0) {
                result.error = ETIMEDOUT;
                return result;
            }
        }
        if (limits.stop != nullptr && limits.stop->IsSet()) {
            result.error = ECANCELED;
            return result;
        }
        const SocketWaitResult w = WaitSocketOrStop(socket, POLLOUT, limits.stop, waitMs);
        if (w.failed) {
            result.error = errno;
            return result;
        }
    }
    return result;
}

ssize_t ReceiveRetrying(int socket, void* buffer, std::size_t size, int flags)
{
    ssize_t got;
    do {
        got = ::recv(socket, buffer, size, flags);
    } while (got < 0 && errno == EINTR);
    return got;
}

bool IsPeerGoneError(int error)
{
    switch (error) {
        case ECONNRESET:
        case ECONNABORTED:
        case ENETRESET:
        case ENETDOWN:
        case ETIMEDOUT:
        case ESHUTDOWN:
        case ENOTCONN:
        case EPIPE:
            return true;
        default:
            return false;
    }
}

bool IsPeerAlive(int socket)
{
    if (socket < 0)
        return false;
    // A failed poll says nothing about the peer: the peek below decides.
    const SocketWaitResult w = WaitSocketOr(socket, POLLIN, -1, 0);
    if (w.revents & POLLNVAL)
        return false;  // not a socket (any more)

    // MSG_DONTWAIT peeks without switching the socket's mode, so the mode
    // its owner chose survives the check.
    char byte = 0;
    const ssize_t n = ReceiveRetrying(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return true;
    if (n == 0)
        return false;  // end of stream and nothing left unread: the peer closed
    const int error = errno;
    if (error == EAGAIN || error == EWOULDBLOCK)
        return (w.revents & (POLLHUP | POLLERR)) == 0;
    return !IsPeerGoneError(error) && !IsUnusableSocketError(error);
}

bool SetSocketNonBlocking(int socket, bool on)
{
    const int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags < 0)
        return false;
    const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(socket, F_SETFL, wanted) == 0;
}

}  // namespace zx
