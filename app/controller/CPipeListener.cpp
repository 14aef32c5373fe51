#include "app/controller/CPipeListener.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "app/controller/PipePaths.h"
#include "app/controller/ShellTexts.h"
#include "foundation/CLogFile.h"

namespace
{

// A socket file left by a server that died is taken over (removed); one
// that still answers (or whose queue is full) belongs to a live server and
// keeps its name: EADDRINUSE. The probe never waits. 0 when the name is
// free, else the error number.
int TakeOverStaleSocket(int folderFd, const std::string& file, const sockaddr_un& address, socklen_t length)
{
    struct stat st {
    };
    if (::fstatat(folderFd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode))
        return 0;
    const zx::UniqueFd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!probe.IsValid())
        return errno;
    const int rc = ::connect(probe.Get(), reinterpret_cast<const sockaddr*>(&address), length);
    const int error = errno;
    if (rc == 0 || error == EAGAIN)
        return EADDRINUSE;
    if (error == ECONNREFUSED)
        ::unlinkat(folderFd, file.c_str(), 0);
    return 0;
}

}  // namespace

CPipeListener::~CPipeListener()
{
    Close();
}

void CPipeListener::Close()
{
    socket_.Reset();
    if (!folder_.IsValid())
        return;
    struct stat st {
    };
    // A server that ends leaves no socket behind, but never removes one
    // that another server has put in its place since.
    if (!socketFile_.empty() && ::fstatat(folder_.Get(), socketFile_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == socketDev_ && st.st_ino == socketIno_)
        ::unlinkat(folder_.Get(), socketFile_.c_str(), 0);
    folder_.Reset();
}

bool CPipeListener::Open(const std::string& name, CLogFile& log)
{
    const std::string full = FullPipeName(name);
    zx::UniqueFd folder = OpenPipeFolder(log);
    if (!folder.IsValid())
        return false;
    const std::string file = PipeFileName(name);
    auto fail = [&](int error) {
        WriteLog(log, ShellTexts::kLogPipeOpenFailed, full.c_str(), PipeErrorText(error).c_str());
        return false;
    };
    // Through the folder's descriptor, so the path is short whatever the
    // working folder's, and it is the folder checked; the plain path where
    // /proc is missing.
    std::string path = "/proc/self/fd/" + std::to_string(folder.Get()) + "/" + file;
    if (::access("/proc/self/fd", X_OK) != 0) {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            return fail(errno);
        path = PipeSocketPath(cwd, name);
    }
    sockaddr_un address;
    socklen_t length = 0;
    if (!MakePipeAddress(path, address, length))
        return fail(ENAMETOOLONG);
    if (const int error = TakeOverStaleSocket(folder.Get(), file, address, length); error != 0)
        return fail(error);

    zx::UniqueFd socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.IsValid())
        return fail(errno);
    if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), length) != 0)
        return fail(errno);
    struct stat st {
    };
    if (::listen(socket.Get(), SOMAXCONN) != 0 ||
        ::fstatat(folder.Get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        socket.Reset();
        ::unlinkat(folder.Get(), file.c_str(), 0);
        return fail(error);
    }
    socket_ = std::move(socket);
    folder_ = std::move(folder);
    socketFile_ = file;
    socketDev_ = st.st_dev;
    socketIno_ = st.st_ino;
    return true;
}
