#include "app/controller/CInstanceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace
{

constexpr char kLockSuffix[] = ".lock";

// Opens the name's lock file (made owner-only when missing) and takes the
// flock. Returns the descriptor, or none with errno set: EWOULDBLOCK when
// another holder has it.
zx::UniqueFd LockName(const std::string& name)
{
    // Read-only is enough for flock. No symbolic link is followed, so the
    // lock can never make the server create a file outside the folder.
    zx::UniqueFd fd(
        ::open(CInstanceLock::LockFileName(name).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.IsValid())
        return fd;
    int rc;
    do {
        rc = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0)
        fd.Reset();  // errno stays the flock's
    return fd;
}

std::string ErrorText(const std::string& name, int e)
{
    return CInstanceLock::LockFileName(name) + ": " + std::strerror(e);
}

bool IsTaken(int e)
{
    return e == EWOULDBLOCK || e == EAGAIN;
}

}  // namespace

std::string CInstanceLock::LockFileName(const std::string& name)
{
    std::string file = name;
    for (char& c : file)
        if (c == '/' || c == '\\')
            c = '_';
    return file + kLockSuffix;
}

CInstanceLock::~CInstanceLock()
{
    Release();
}

bool CInstanceLock::Acquire(const std::string& name)
{
    Release();
    taken_ = false;
    errorText_.clear();
    fd_ = LockName(name);
    if (fd_.IsValid())
        return true;
    taken_ = IsTaken(errno);
    errorText_ = ErrorText(name, errno);
    return false;
}

bool CInstanceLock::Probe(const std::string& name, std::string* err, bool* taken)
{
    const zx::UniqueFd fd = LockName(name);
    if (taken)
        *taken = !fd.IsValid() && IsTaken(errno);
    if (!fd.IsValid()) {
        if (err)
            *err = ErrorText(name, errno);
        return false;
    }
    return true;
}

void CInstanceLock::Release()
{
    // Closing the only descriptor drops the flock; the file stays.
    fd_.Reset();
}
