#include "links/CTcpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>

#include "foundation/ProcessObjects.h"
#include "foundation/TextHelpers.h"
#include "links/HostNameCache.h"
#include "links/LinkTexts.h"
#include "platform/SocketWait.h"

namespace
{

using SteadyClock = std::chrono::steady_clock;

std::uint32_t ElapsedMs(SteadyClock::time_point start)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
    return ms < 0 ? 0 : static_cast<std::uint32_t>(ms);
}

int WaitMs(std::uint32_t remainingMs)
{
    return remainingMs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(remainingMs);
}

// Errors of an immediate connect that mean "the host is not there" rather
// than a fault of this socket. On loopback the kernel often reports a refusal
// at once; the host link treats it like a refusal seen while waiting.
bool IsConnectionFailure(int err)
{
    switch (err) {
        case ECONNREFUSED:
        case ENETUNREACH:
        case EHOSTUNREACH:
        case ETIMEDOUT:
        case ECONNRESET:
            return true;
        default:
            return false;
    }
}

// recv errors after which the peer counts as gone.
bool IsPeerGoneError(int err)
{
    switch (err) {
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

}  // namespace

CTcpClient::CTcpClient() : lastErrorCode_(linkcode::kNoError) {}

CTcpClient::~CTcpClient()
{
    Close();
}

void CTcpClient::SetError(int code, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    lastErrorText_ = FormatTextV(format, args);
    va_end(args);
    lastErrorCode_ = code;
}

void CTcpClient::SetErrorText(int code, std::string text)
{
    lastErrorCode_ = code;
    lastErrorText_ = std::move(text);
}

void CTcpClient::SetErrorTextOnly(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    lastErrorText_ = FormatTextV(format, args);
    va_end(args);
}

void CTcpClient::Close()
{
    if (socket_ >= 0) {
        SetBlocking();
        ::shutdown(socket_, SHUT_RDWR);
        ::close(socket_);
        socket_ = -1;
    }
}

bool CTcpClient::SetBlocking()
{
    int flags = ::fcntl(socket_, F_GETFL, 0);
    return flags >= 0 && ::fcntl(socket_, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool CTcpClient::SetNonBlocking()
{
    int flags = ::fcntl(socket_, F_GETFL, 0);
    return flags >= 0 && ::fcntl(socket_, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool CTcpClient::ConnectHost(const std::string& hostName, int port, std::uint32_t timeoutMs)
{
    HostNameCache& names = GetHostNameCache();
    in_addr address{};
    int code = names.Resolve(hostName, address);
    if (code != 0) {
        SetError(code, linktext::kDnsLookupFailed, hostName.c_str(), code);
        return false;
    }
    if (Connect(address, port, timeoutMs))
        return true;
    // The kept address may be stale: the next connection looks the name up
    // again.
    names.ForgetAddress(hostName, address);
    return false;
}

bool CTcpClient::Connect(const in_addr& address, int port, std::uint32_t timeoutMs)
{
    Close();
    peer_ = sockaddr_in{};
    peer_.sin_family = AF_INET;
    peer_.sin_port = htons(static_cast<std::uint16_t>(port));
    peer_.sin_addr = address;

    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) {
        SetError(linkcode::kSocketCreate, "%s", linktext::kSocketCreateFailed);
        return false;
    }
    if (!SetNonBlocking()) {
        int err = errno;
        SetError(err, linktext::kNoBlockFailed, err);
        Close();
        return false;
    }
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_) == 0) {
        SetBlocking();
        return true;
    }
    int err = errno;
    // EINTR leaves the connect running in the background, like EINPROGRESS.
    if (err != EINPROGRESS && err != EINTR) {
        if (IsConnectionFailure(err))
            SetError(linkcode::kConnectFailed, linktext::kConnectError, linkcode::kConnectFailed);
        else
            SetError(err, linktext::kConnectUnexpected, err, static_cast<unsigned>(err));
        Close();
        return false;
    }

    auto start = SteadyClock::now();
    for (;;) {
        std::uint32_t elapsed = ElapsedMs(start);
        if (elapsed > timeoutMs || StopRequested()) {
            SetError(linkcode::kConnectFailed, linktext::kConnectError, linkcode::kConnectFailed);
            Close();
            return false;
        }
        // One sleep until the connect ends, the time is up or the stop comes.
        const zx::SocketWaitResult w = zx::WaitSocketOr(socket_, POLLOUT, StopDescriptor(),
                                                        elapsed == timeoutMs ? 1 : WaitSlice(timeoutMs - elapsed));
        if (w.failed) {
            err = errno;
            SetError(err, linktext::kConnectError, err);
            Close();
            return false;
        }
        if (!w.socketReady)
            continue;
        // The outcome of a non-blocking connect is in SO_ERROR, whatever
        // poll flagged.
        int soError = 0;
        socklen_t len = sizeof soError;
        if (::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
            soError = errno;
        if (soError == 0) {
            SetBlocking();
            return true;
        }
        SetError(linkcode::kConnectFailed, linktext::kConnectError, linkcode::kConnectFailed);
        Close();
        return false;
    }
}

bool CTcpClient::StopRequested() const
{
    return stopWatched_ && g_AppStopEvent.IsSet();
}

int CTcpClient::StopDescriptor() const
{
    return stopWatched_ ? g_AppStopEvent.Descriptor() : -1;
}

int CTcpClient::WaitSlice(std::uint32_t remainingMs) const
{
    // Without a descriptor for the stop event (the system gave none) the
    // event is looked at between short waits, as it always can be.
    if (stopWatched_ && StopDescriptor() < 0 && remainingMs > static_cast<std::uint32_t>(kStopLookMs))
        return kStopLookMs;
    return WaitMs(remainingMs);
}

bool CTcpClient::BytesPending()
{
    int count = 0;
    return socket_ >= 0 && ::ioctl(socket_, FIONREAD, &count) == 0 && count > 0;
}

bool CTcpClient::IsAlive()
{
    if (socket_ < 0)
        return false;
    pollfd p{socket_, POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return false;
    if (n == 0)
        return true;
    if (p.revents & POLLNVAL)
        return false;
    char c;
    ssize_t got;
    do {
        got = ::recv(socket_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got > 0)
        return true;
    if (got == 0)
        return false;  // readable and nothing to read: the peer closed
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return !(p.revents & (POLLHUP | POLLERR));
    return !IsPeerGoneError(errno) && errno != EBADF && errno != ENOTSOCK;
}

int CTcpClient::RecvRaw(char* buffer, int size)
{
    ssize_t got;
    do {
        got = ::recv(socket_, buffer, static_cast<std::size_t>(size), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        lastSocketErrno_ = errno;
    return static_cast<int>(got);
}

int CTcpClient::Receive(char* buffer, int size, std::uint32_t timeoutMs)
{
    if (socket_ < 0 || size <= 0) {
        lastReceiveEnd_ = ReceiveEnd::PeerGone;
        return 0;
    }
    auto start = SteadyClock::now();
    for (;;) {
        // Data that is already there wins over the stop event and the clock.
        ssize_t got = ::recv(socket_, buffer, static_cast<std::size_t>(size), MSG_DONTWAIT);
        if (got > 0) {
            lastReceiveEnd_ = ReceiveEnd::Data;
            return static_cast<int>(got);
        }
        if (got == 0) {
            lastReceiveEnd_ = ReceiveEnd::PeerGone;
            return 0;
        }
        int err = errno;
        if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
            lastSocketErrno_ = err;
            if (IsPeerGoneError(err)) {
                lastReceiveEnd_ = ReceiveEnd::PeerGone;
                return 0;
            }
            lastReceiveEnd_ = ReceiveEnd::Error;
            return -1;
        }
        std::uint32_t elapsed = ElapsedMs(start);
        if (elapsed >= timeoutMs) {
            lastReceiveEnd_ = ReceiveEnd::TimedOut;
            return 0;
        }
        if (StopRequested()) {
            lastReceiveEnd_ = ReceiveEnd::Stopped;
            return 0;
        }
        if (zx::WaitSocketOr(socket_, POLLIN, StopDescriptor(), WaitSlice(timeoutMs - elapsed)).failed) {
            lastSocketErrno_ = errno;
            lastReceiveEnd_ = ReceiveEnd::Error;
            return -1;
        }
    }
}

int CTcpClient::Send(const char* data, int length)
{
    if (length <= 0)
        return 0;
    if (socket_ < 0) {
        lastSocketErrno_ = ENOTCONN;
        SetError(linkcode::kSendFailed, linktext::kSendError, linkcode::kSendFailed);
        return -1;
    }
    auto start = SteadyClock::now();
    int sent = 0;
    while (sent < length) {
        ssize_t n = ::send(socket_, data + sent, static_cast<std::size_t>(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<int>(n);
            continue;
        }
        int err = n < 0 ? errno : EAGAIN;
        if (err == EINTR)
            continue;
        if (err != EAGAIN && err != EWOULDBLOCK) {
            lastSocketErrno_ = err;
            SetError(linkcode::kSendFailed, linktext::kSendError, linkcode::kSendFailed);
            return -1;
        }
        // The peer is not taking bytes: wait for room, bounded, and let a
        // stop end the wait.
        std::uint32_t elapsed = ElapsedMs(start);
        if (elapsed >= sendTimeoutMs_ || StopRequested()) {
            lastSocketErrno_ = elapsed >= sendTimeoutMs_ ? ETIMEDOUT : ECANCELED;
            SetError(linkcode::kSendFailed, linktext::kSendError, linkcode::kSendFailed);
            return -1;
        }
        if (zx::WaitSocketOr(socket_, POLLOUT, StopDescriptor(), WaitSlice(sendTimeoutMs_ - elapsed)).failed) {
            lastSocketErrno_ = errno;
            SetError(linkcode::kSendFailed, linktext::kSendError, linkcode::kSendFailed);
            return -1;
        }
    }
    return sent;
}
