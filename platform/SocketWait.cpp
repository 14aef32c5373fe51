/*
 * Runs one poll over the socket and, when `other` is 0 or above, that second descriptor for input.
 * A signal interruption polls again with the time left to the deadline; any other poll failure
 * sets `failed` and leaves errno for the caller.
 */
#include "platform/SocketWait.h"

#include <cerrno>
#include <chrono>

namespace zx
{

SocketWaitResult WaitSocketOr(int socket, short events, int other, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    // A negative time-out gives a deadline of now, but the deadline is only used when timeoutMs is
    // above 0, so -1 stays unlimited across retries.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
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
        // Example: a 100 ms wait interrupted after 30 ms polls again with 70; once nothing is left
        // it polls with 0 and returns.
        if (timeoutMs > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeoutMs = left > 0 ? static_cast<int>(left) : 0;
        }
    }
}

}  // namespace zx
