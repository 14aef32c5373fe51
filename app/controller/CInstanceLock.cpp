#include "app/controller/CInstanceLock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

// Binds a fresh socket to the abstract name. Returns the descriptor, or -1
// with errno set.
int BindName(const std::string& name)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Abstract names start with a NUL byte and are not NUL-terminated; a
    // name too long for the address is cut, as the system would cut it.
    std::size_t len = name.size();
    if (len > sizeof(addr.sun_path) - 1)
        len = sizeof(addr.sun_path) - 1;
    std::memcpy(addr.sun_path + 1, name.data(), len);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    socklen_t addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + len);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), addrLen) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

std::string ErrorText(const std::string& name, int e)
{
    return name + ": " + std::strerror(e);
}

}  // namespace

CInstanceLock::~CInstanceLock()
{
    Release();
}

bool CInstanceLock::Acquire(const std::string& name)
{
    Release();
    taken_ = false;
    errorText_.clear();
    fd_ = BindName(name);
    if (fd_ >= 0)
        return true;
    taken_ = (errno == EADDRINUSE);
    errorText_ = ErrorText(name, errno);
    return false;
}

bool CInstanceLock::Probe(const std::string& name, std::string* err)
{
    int fd = BindName(name);
    if (fd < 0) {
        if (err)
            *err = ErrorText(name, errno);
        return false;
    }
    ::close(fd);
    return true;
}

void CInstanceLock::Release()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}
