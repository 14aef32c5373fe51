#pragma once
// A client of the status pipe as the managing application is one: it
// connects to the pipe's socket in the server's working folder, writes one
// request message and reads one reply message.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "app/controller/CPipeServer.h"

namespace apptest
{

class CPipeTestClient
{
public:
    // Connects to the pipe of that name of a server working in `folder`
    // (the current folder when empty), retrying while the pipe thread is
    // still opening it.
    explicit CPipeTestClient(const std::string& name, int timeoutMs = 3000, std::string folder = "")
    {
        if (folder.empty()) {
            char cwd[4096];
            if (::getcwd(cwd, sizeof cwd) == nullptr)
                return;
            folder = cwd;
        }
        sockaddr_un address;
        socklen_t length = 0;
        if (!MakePipeAddress(PipeSocketPath(folder, name), address, length))
            return;
        zxtest::WaitUntil(
            [&] {
                int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0) {
                    fd_ = fd;
                    return true;
                }
                ::close(fd);
                return false;
            },
            timeoutMs);
    }
    ~CPipeTestClient()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    CPipeTestClient(const CPipeTestClient&) = delete;
    CPipeTestClient& operator=(const CPipeTestClient&) = delete;

    bool Connected() const { return fd_ >= 0; }
    bool Send(const std::string& message)
    {
        return ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
    }
    // One message. False when none came in time; `closed` says whether the
    // server ended the connection.
    bool Receive(std::string& message, bool* closed = nullptr, int timeoutMs = 3000)
    {
        if (closed)
            *closed = false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buffer[16384];
        ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            if (closed)
                *closed = true;
            return false;
        }
        message.assign(buffer, static_cast<std::size_t>(n));
        return true;
    }
    // The reply to one request, or "<none>" when there was none.
    std::string Ask(const std::string& request)
    {
        std::string reply;
        if (!Send(request) || !Receive(reply))
            return "<none>";
        return reply;
    }
    // True when the server closed the connection within the time.
    bool SeesClose(int timeoutMs = 3000)
    {
        std::string ignored;
        bool closed = false;
        Receive(ignored, &closed, timeoutMs);
        return closed;
    }
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace apptest
