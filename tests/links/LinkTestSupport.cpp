/*
 * Implements the link-test helpers: a loopback TCP listener on a port the kernel picks, a way to
 * fill its accept queue so that new connects hang, a log search that polls until a line appears,
 * and a steady-clock reading in milliseconds.
 */
#include "LinkTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "TestSupport.h"
#include "crypto/CryptoTestSupport.h"

namespace zxtest
{

LoopbackListener::LoopbackListener(int backlog)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Port 0 from the zeroed address lets the kernel choose, and getsockname reads back the chosen
    // port; if socket, bind or getsockname fails, port_ stays 0 and nothing listens.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
    port_ = ntohs(addr.sin_port);
    if (backlog >= 0)
        Listen(backlog);
}

LoopbackListener::~LoopbackListener()
{
    for (int& f : fillers_) {
        if (f >= 0)
            ::close(f);
    }
    if (fd_ >= 0)
        ::close(fd_);
}

bool LoopbackListener::Listen(int backlog)
{
    return ::listen(fd_, backlog) == 0;
}

int LoopbackListener::Accept(std::uint32_t timeoutMs)
{
    pollfd p{fd_, POLLIN, 0};
    // No connection within the time-out, or a poll error, gives -1 without calling accept4.
    if (::poll(&p, 1, static_cast<int>(timeoutMs)) <= 0)
        return -1;
    return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

bool LoopbackListener::FillBacklog()
{
    // With a backlog of 0 the kernel queues one connection; every later SYN
    // is dropped while the queue is full, so a connect waits without answer.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    // Nonblocking connects return at once; each of the eight filler sockets stays open until the
    // destructor closes it.
    for (int& f : fillers_) {
        f = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    // Full once a connection stands in the queue.
    pollfd p{fd_, POLLIN, 0};
    // True only when the listening socket turns readable within 5 s.
    return ::poll(&p, 1, 5000) == 1;
}

bool LogContains(cryptotest::CCaptureLog& log, const std::string& text, std::uint32_t timeoutMs)
{
    return WaitUntil(
        [&] {
            for (const std::string& line : log.Lines()) {
                if (line.find(text) != std::string::npos)
                    return true;
            }
            return false;
        },
        static_cast<int>(timeoutMs));
}

std::int64_t MonotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace zxtest
