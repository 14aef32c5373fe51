/*
 * Implements the outbound IPv4 socket. ConnectHost resolves the name through the process-wide
 * cache and hands the address to Connect, which starts a non-blocking connect and polls until it
 * ends. Receive and Send loop over bounded waits that also sleep on the event that Stop() returns.
 * StopRequested, Stop and WithinStopGrace share stopSeen_ and stopDeadline_ through NoteStop: the
 * first look at a set stop starts the grace, and later waits are cut to what is left of it.
 * Connect and Send failures go to lastErrorCode_ and lastErrorText_ through SetError, while
 * Receive reports only through lastReceiveEnd_ and lastSocketErrno_.
 */
#include "links/CTcpClient.h"

#include <arpa/inet.h>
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
#include "platform/Socket.h"

namespace
{

using SteadyClock = std::chrono::steady_clock;

// Milliseconds since start, floored at 0. The clock is steady, so changes to the wall clock
// neither shorten nor stretch a wait.
std::uint32_t ElapsedMs(SteadyClock::time_point start)
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
    return ms < 0 ? 0 : static_cast<std::uint32_t>(ms);
}

// poll takes an int, so a longer wait is capped at 0x7FFFFFFF ms instead of wrapping negative. For
// example, 0xFFFFFFFF becomes 2147483647.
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
    if (socket_.IsValid()) {
        SetBlocking();
        ::shutdown(socket_.Get(), SHUT_RDWR);
        socket_.Reset();
    }
}

bool CTcpClient::SetBlocking()
{
    return zx::SetSocketNonBlocking(socket_.Get(), false);
}

bool CTcpClient::SetNonBlocking()
{
    return zx::SetSocketNonBlocking(socket_.Get(), true);
}

bool CTcpClient::ConnectHost(const std::string& hostName, int port, std::uint32_t timeoutMs)
{
    HostNameCache& names = GetHostNameCache();
    in_addr address{};
    // A nonzero resolver code becomes the error code and is also printed into the error text. The
    // cause then names the host and port, because no address was reached.
    int code = names.Resolve(hostName, address);
    if (code != 0) {
        SetError(code, linktext::kDnsLookupFailed, hostName.c_str(), code);
        connectCause_ = FormatText(linktext::kConnectCauseName, hostName.c_str(), port, GetLastErrorText().c_str());
        return false;
    }
    if (Connect(address, port, timeoutMs))
        return true;
    // Connect leaves the cause empty when it failed before reaching the network (socket creation,
    // non-blocking mode), so only a socket-level cause gets the host name put in front of it.
    if (!connectCause_.empty())
        connectCause_ = FormatText(linktext::kConnectCauseHost, hostName.c_str(), connectCause_.c_str());
    // The kept address may be stale: the next connection looks the name up
    // again.
    names.ForgetAddress(hostName, address);
    return false;
}

std::string CTcpClient::PeerCause(const std::string& text) const
{
    // "?" stays in the text if inet_ntop cannot format the address. The port is turned back from
    // network byte order.
    char address[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &peer_.sin_addr, address, sizeof address);
    return FormatText(linktext::kConnectCause, address, ntohs(peer_.sin_port), text.c_str());
}

void CTcpClient::NoteConnectCause(int error)
{
    connectCause_ = PeerCause(std::strerror(error));
}

void CTcpClient::NoteConnectedCause(const std::string& hostName, const std::string& text)
{
    connectCause_ = FormatText(linktext::kConnectCauseHost, hostName.c_str(), PeerCause(text).c_str());
}

bool CTcpClient::Connect(const in_addr& address, int port, std::uint32_t timeoutMs)
{
    // Closing first means a client reused for a second connect drops its earlier socket, and
    // clearing the cause keeps an earlier failure from being reported for this one.
    Close();
    connectCause_.clear();
    peer_ = sockaddr_in{};
    peer_.sin_family = AF_INET;
    peer_.sin_port = htons(static_cast<std::uint16_t>(port));
    peer_.sin_addr = address;

    socket_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket_.IsValid()) {
        SetError(linkcode::kSocketCreate, "%s", linktext::kSocketCreateFailed);
        return false;
    }
    if (!SetNonBlocking()) {
        int err = errno;
        SetError(err, linktext::kNoBlockFailed, err);
        Close();
        return false;
    }
    // An immediate success, which is common on loopback, skips the wait. The socket is made
    // blocking again here too.
    if (::connect(socket_.Get(), reinterpret_cast<const sockaddr*>(&peer_), sizeof peer_) == 0) {
        SetBlocking();
        return true;
    }
    int err = errno;
    // EINTR leaves the connect running in the background, like EINPROGRESS.
    if (err != EINPROGRESS && err != EINTR) {
        NoteConnectCause(err);
        // Refusals and unreachable hosts all get the same kConnectFailed code. Any other errno
        // keeps its own number as the code.
        if (IsConnectionFailure(err))
            SetError(linkcode::kConnectFailed, linktext::kConnectError, linkcode::kConnectFailed);
        else
            SetError(err, linktext::kConnectUnexpected, err, static_cast<unsigned>(err));
        Close();
        return false;
    }

    auto start = SteadyClock::now();
    for (;;) {
        // The check is strictly greater, so a time-out of 0 still polls once. With timeoutMs 0 and
        // elapsed 0, the wait below gets 1 ms instead of 0, so the pass really sleeps instead of
        // spinning. The next pass then sees elapsed > 0 and gives up.
        std::uint32_t elapsed = ElapsedMs(start);
        if (elapsed > timeoutMs || StopRequested()) {
            // The cause text tells a time-out apart from a stop.
            NoteConnectCause(elapsed > timeoutMs ? ETIMEDOUT : ECANCELED);
            SetError(linkcode::kConnectFailed, linktext::kConnectError, linkcode::kConnectFailed);
            Close();
            return false;
        }
        // One sleep until the connect ends, the time is up or the stop comes.
        const zx::SocketWaitResult w = zx::WaitSocketOrStop(
            socket_.Get(), POLLOUT, Stop(), elapsed == timeoutMs ? 1 : WaitMs(WithinStopGrace(timeoutMs - elapsed)));
        if (w.failed) {
            err = errno;
            NoteConnectCause(err);
            SetError(err, linktext::kConnectError, err);
            Close();
            return false;
        }
        // Woken without the socket being ready (the stop event, or the wait ran out): the loop
        // goes back to check the clock and the stop.
        if (!w.socketReady)
            continue;
        // The outcome of a non-blocking connect is in SO_ERROR, whatever
        // poll flagged.
        int soError = 0;
        socklen_t len = sizeof soError;
        // If getsockopt itself fails, its own errno is taken as the cause.
        if (::getsockopt(socket_.Get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
            soError = errno;
        if (soError == 0) {
            SetBlocking();
            return true;
        }
        NoteConnectCause(soError);
        SetError(linkcode::kConnectFailed, linktext::kConnectError, linkcode::kConnectFailed);
        Close();
        return false;
    }
}

void CTcpClient::NoteStop()
{
    // Without a grace there is no window to keep track of: StopRequested reads the event directly.
    if (!stopWatched_ || stopGraceMs_ == 0)
        return;
    if (!g_AppStopEvent.IsSet()) {
        stopSeen_ = false;  // a stop taken back: the next one has its own grace
        return;
    }
    // The deadline is fixed at the first sighting. Later looks do not push it back.
    if (!stopSeen_) {
        stopSeen_ = true;
        stopDeadline_ = SteadyClock::now() + std::chrono::milliseconds(stopGraceMs_);
    }
}

// With no grace, any set stop ends the wait. With a grace, it ends the wait only once the deadline
// has passed.
bool CTcpClient::StopRequested()
{
    NoteStop();
    if (!stopWatched_ || !g_AppStopEvent.IsSet())
        return false;
    // A stop set since NoteStop looked is noted at the next look.
    return stopGraceMs_ == 0 || (stopSeen_ && SteadyClock::now() >= stopDeadline_);
}

zx::CEvent* CTcpClient::Stop() const
{
    // A stop with a grace, once seen, only shortens the waits: its event
    // stays set and would end every sleep at once.
    if (!stopWatched_ || (stopGraceMs_ != 0 && stopSeen_))
        return nullptr;
    return &g_AppStopEvent;
}

std::uint32_t CTcpClient::WithinStopGrace(std::uint32_t ms)
{
    NoteStop();
    if (!stopWatched_ || stopGraceMs_ == 0 || !stopSeen_)
        return ms;
    // Rounding up keeps a leftover of, say, 0.3 ms as 1 ms instead of 0. For example: grace
    // deadline 200 ms away and a requested 1000 ms gives 200; deadline 5000 ms away gives 1000.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(stopDeadline_ - SteadyClock::now()).count();
    if (left <= 0)
        return 0;
    return static_cast<std::uint64_t>(left) < ms ? static_cast<std::uint32_t>(left) : ms;
}

bool CTcpClient::BytesPending()
{
    int count = 0;
    // False when the socket is closed, when the ioctl fails, or when nothing is queued.
    return socket_.IsValid() && ::ioctl(socket_.Get(), FIONREAD, &count) == 0 && count > 0;
}

bool CTcpClient::IsAlive()
{
    return zx::IsPeerAlive(socket_.Get());
}

int CTcpClient::RecvRaw(char* buffer, int size)
{
    const ssize_t got = zx::ReceiveRetrying(socket_.Get(), buffer, static_cast<std::size_t>(size), 0);
    // RecvRaw records only the errno; it leaves lastReceiveEnd_ unchanged.
    if (got < 0)
        lastSocketErrno_ = errno;
    return static_cast<int>(got);
}

int CTcpClient::Receive(char* buffer, int size, std::uint32_t timeoutMs)
{
    // A closed socket or a size of 0 or less is reported as PeerGone, with 0 bytes.
    if (!socket_.IsValid() || size <= 0) {
        lastReceiveEnd_ = ReceiveEnd::PeerGone;
        return 0;
    }
    auto start = SteadyClock::now();
    for (;;) {
        // Data that is already there wins over the stop event and the clock.
        ssize_t got = ::recv(socket_.Get(), buffer, static_cast<std::size_t>(size), MSG_DONTWAIT);
        if (got > 0) {
            lastReceiveEnd_ = ReceiveEnd::Data;
            return static_cast<int>(got);
        }
        if (got == 0) {
            lastReceiveEnd_ = ReceiveEnd::PeerGone;
            return 0;
        }
        int err = errno;
        // EINTR counts as "nothing yet", so the loop checks the clock and waits again.
        if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
            lastSocketErrno_ = err;
            // Errors that the platform classes as the peer going away return 0, like an orderly
            // close, instead of -1.
            if (zx::IsPeerGoneError(err)) {
                lastReceiveEnd_ = ReceiveEnd::PeerGone;
                return 0;
            }
            lastReceiveEnd_ = ReceiveEnd::Error;
            return -1;
        }
        std::uint32_t elapsed = ElapsedMs(start);
        // The clock is looked at only after a recv found nothing, so a time-out of 0 still returns
        // bytes that are already queued.
        if (elapsed >= timeoutMs) {
            lastReceiveEnd_ = ReceiveEnd::TimedOut;
            return 0;
        }
        if (StopRequested()) {
            lastReceiveEnd_ = ReceiveEnd::Stopped;
            return 0;
        }
        if (zx::WaitSocketOrStop(socket_.Get(), POLLIN, Stop(), WaitMs(WithinStopGrace(timeoutMs - elapsed))).failed) {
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
    if (!socket_.IsValid()) {
        lastSocketErrno_ = ENOTCONN;
        SetError(linkcode::kSendFailed, linktext::kSendError, linkcode::kSendFailed);
        return -1;
    }
    // The peer may stop taking bytes: the wait for room is bounded, and a
    // stop ends it, or with a grace shortens it.
    const auto start = SteadyClock::now();
    std::size_t sent = 0;
    for (;;) {
        const std::uint32_t elapsed = ElapsedMs(start);
        zx::SendWaitLimits limits;
        // What is left of the send limit, floored at 0, then cut by the grace. For example: limit
        // 35000, elapsed 5000, 2000 ms of grace left gives a 2000 ms wait.
        limits.timeoutMs = WaitMs(WithinStopGrace(elapsed < sendTimeoutMs_ ? sendTimeoutMs_ - elapsed : 0));
        limits.stop = Stop();
        const zx::SendAllResult result =
            zx::SendAll(socket_.Get(), data + sent, static_cast<std::size_t>(length) - sent, MSG_DONTWAIT, limits);
        // The count adds up across passes, so a retry goes on after the bytes already handed over.
        sent += result.sent;
        if (result.error == 0)
            return length;
        // The stop came during the wait, and its grace lets the rest go on.
        if (result.error == ECANCELED && stopGraceMs_ != 0)
            continue;
        lastSocketErrno_ = result.error;
        SetError(linkcode::kSendFailed, linktext::kSendError, linkcode::kSendFailed);
        return -1;
    }
}
