#pragma once
// One wait for a socket and a second descriptor together (a stop event, the
// answers of a session), so that a thread sleeps in the kernel until either
// has something or the time-out passes, instead of waking in short slices to
// look at both. Used by the host links and by the client sessions.

#include <poll.h>

namespace zx
{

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

}  // namespace zx
