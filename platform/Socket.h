#pragma once
// The one socket layer of the process, shared by the host links and the
// client connections: a wait for a socket and a second descriptor together,
// the send loop that delivers every byte, and the judgement whether a peer is
// still there.
//
// The waits put a thread to sleep in the kernel until the socket or the
// other descriptor (a stop event, the answers of a session) has something or
// the time-out passes, instead of waking in short slices to look at both.

#include <poll.h>
#include <sys/types.h>

#include <cstddef>

namespace zx
{

class CEvent;

// What one wait found; none of the three: the time-out passed.
struct SocketWaitResult {
    bool socketReady = false;  // the socket reported something (see revents)
    short revents = 0;         // the socket's poll events
    bool otherReady = false;   // the second descriptor became readable
    bool failed = false;       // poll failed (errno tells why)
};

// Waits until the socket reports one of `events` (or an error or hang-up),
// or `other` becomes readable, or timeoutMs passes (below 0: no limit). An
// `other` below 0 is not watched. Interruptions by signals are retried with
// the time left.
SocketWaitResult WaitSocketOr(int socket, short events, int other, int timeoutMs);

// While a stop event has no descriptor (the system gave none), a wait that
// must also end on the stop looks at the event this often.
inline constexpr int kStopLookMs = 1;

// The same wait with a stop event (nullptr: none) in place of the second
// descriptor: otherReady means the stop's descriptor became readable. It may
// return early without either being ready when the stop has no descriptor,
// so callers look at the event and wait again.
SocketWaitResult WaitSocketOrStop(int socket, short events, CEvent* stop, int timeoutMs);

// How SendAll may wait while the peer takes no bytes.
struct SendWaitLimits {
    int timeoutMs = -1;  // below 0: no limit
    // The limit starts again whenever bytes go out, as a socket's own send
    // time-out does, rather than bounding the whole send.
    bool restartOnProgress = false;
    CEvent* stop = nullptr;  // while set, the send ends instead of waiting
};

struct SendAllResult {
    std::size_t sent = 0;
    // 0 when every byte went; else the errno of the failed call, ETIMEDOUT
    // when the limit ran out, ECANCELED when the stop ended the send.
    int error = 0;
};

// Sends every byte, with MSG_NOSIGNAL added to the flags so that a departed
// peer is an error and never a SIGPIPE. A send that would block waits for
// room (together with the stop) when it was non-blocking (MSG_DONTWAIT or a
// non-blocking socket); on a blocking socket it means the socket's own send
// time-out ran out, and the send ends with that error. A partly sent buffer
// counts as failed.
SendAllResult SendAll(int socket, const void* data, std::size_t size, int flags, const SendWaitLimits& limits);

// One recv call, retried while a signal interrupts it.
ssize_t ReceiveRetrying(int socket, void* buffer, std::size_t size, int flags);

// errno values of a recv or send after which the connection is over: the
// peer reset it or left, or the network under it went away.
bool IsPeerGoneError(int error);

// False once the peer is gone: it closed in order and no data is left to
// read, the connection was reset or broken, or the descriptor is no longer a
// usable socket. Takes no data and leaves the socket's blocking mode as it
// was.
bool IsPeerAlive(int socket);

bool SetSocketNonBlocking(int socket, bool on);

}  // namespace zx
