#include "hostmsg/SynchroFiles.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "foundation/CLogFile.h"
#include "platform/Files.h"

namespace synchro {

namespace {
// Cause codes of the class library's file exception, which the system's
// exception texts carry.
enum FileCause {
    kGenericException = 1,
    kFileNotFound = 2,
    kBadPath = 3,
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kInvalidFile = 6,
    kHardIO = 10,
    kDiskFull = 13,
};

int CauseOf(int e)
{
    switch (e) {
    case ENOENT:
        return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
        return kBadPath;
    case EMFILE:
    case ENFILE:
        return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return kAccessDenied;
    case EBADF:
        return kInvalidFile;
    case EIO:
        return kHardIO;
    case ENOSPC:
    case EDQUOT:
        return kDiskFull;
    default:
        return kGenericException;
    }
}

void SetFault(FileFault* fault, const std::string& native, int e)
{
    if (!fault)
        return;
    fault->cause = CauseOf(e);
    fault->osError = e;
    fault->detail = native + ": " + std::strerror(e);
}
}  // namespace

ReadResult ReadStateText(const std::string& name, std::string* text, FileFault* fault)
{
    // Opened and read here rather than in one call, because a file that
    // cannot be opened and a file that fails while being read are reported
    // differently.
    std::string native = zx::NativePath(name);
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetFault(fault, native, errno);
        return ReadResult::OpenFailed;
    }
    std::string bytes;
    char buf[4096];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            int e = errno;
            ::close(fd);
            SetFault(fault, native, e);
            return ReadResult::ReadFailed;
        }
        if (r == 0)
            break;
        bytes.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fd);
    *text = zx::FromTextMode(bytes);
    return ReadResult::Ok;
}

bool WriteStateText(const std::string& name, const std::string& text, std::string* detail)
{
    return zx::WriteTextFileAtomic(name, text, 0644, detail);
}

bool StateFileExists(const std::string& name)
{
    return zx::FileExists(name);
}

bool ReadLine(const std::string& text, std::size_t& pos, std::string* line)
{
    if (pos >= text.size())
        return false;
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
        *line = text.substr(pos);
        pos = text.size();
    } else {
        *line = text.substr(pos, end - pos);
        pos = end + 1;
    }
    return true;
}

int LeadingInt(const std::string& text)
{
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

std::string FormatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(args);
    return out;
}

void LogFileError(const std::string& text, const std::string& detail)
{
    if (detail.empty())
        WriteLog(GetLogFile(), "%s", text.c_str());
    else
        WriteLog(GetLogFile(), "%s (%s)", text.c_str(), detail.c_str());
}

}  // namespace synchro
