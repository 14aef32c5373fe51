#include "platform/UniqueFd.h"

#include <unistd.h>

#include <cerrno>

namespace zx
{

void UniqueFd::Reset(int fd) noexcept
{
    const int old = fd_;
    fd_ = fd < 0 ? -1 : fd;
    if (old < 0 || old == fd_)
        return;
    const int saved = errno;
    // Never retried: on Linux the descriptor is gone even when close reports
    // an interruption, and a retry could close a number reused meanwhile.
    ::close(old);
    errno = saved;
}

}  // namespace zx
