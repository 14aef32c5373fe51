#pragma once
// Small helpers shared by the host-link tests.

#include <cstdint>
#include <string>

namespace cryptotest
{
class CCaptureLog;
}

namespace zxtest
{

// A plain TCP listener on an ephemeral port of 127.0.0.1.
class LoopbackListener
{
public:
    // backlog < 0: bound but not listening (connections are refused).
    explicit LoopbackListener(int backlog = 8);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int Port() const { return port_; }
    bool Listen(int backlog);
    // Accepts one connection within the time-out; -1 when none came.
    int Accept(std::uint32_t timeoutMs);
    // Fills the accept queue so that further connects get no answer.
    bool FillBacklog();

private:
    int fd_ = -1;
    int port_ = 0;
    int fillers_[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

// True when a line of the log holds the text; waits up to the time-out for
// a line a link thread logs.
bool LogContains(cryptotest::CCaptureLog& log, const std::string& text, std::uint32_t timeoutMs = 2000);

// Milliseconds since an arbitrary start, for timing checks.
std::int64_t MonotonicMs();

}  // namespace zxtest
