#include "platform/Files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>


namespace zx {

std::string NativePath(std::string_view path)
{
    std::string out(path);
    for (char& c : out) {
        if (c == '\\')
            c = '/';
    }
    return out;
}

std::string ToTextMode(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    for (char c : text) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

std::string FromTextMode(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            continue;
        out.push_back(bytes[i]);
    }
    return out;
}

namespace {
void SetErr(std::string* err, const std::string& what, int e)
{
    if (err)
        *err = what + ": " + std::strerror(e);
}

bool WriteAll(int fd, const char* p, std::size_t n, int* errOut)
{
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            *errOut = errno;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

std::string FolderOf(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}
}  // namespace

bool ReadFileBytes(const std::string& path, std::string* bytes, std::string* err)
{
    std::string native = NativePath(path);
    int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetErr(err, native, errno);
        return false;
    }
    std::string out;
    char buf[8192];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            int e = errno;
            ::close(fd);
            SetErr(err, native, e);
            return false;
        }
        if (r == 0)
            break;
        out.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fd);
    *bytes = std::move(out);
    return true;
}

bool ReadTextFile(const std::string& path, std::string* text, std::string* err)
{
    std::string bytes;
    if (!ReadFileBytes(path, &bytes, err))
        return false;
    *text = FromTextMode(bytes);
    return true;
}

bool WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode, std::string* err)
{
    static std::atomic<unsigned> counter{0};
    std::string native = NativePath(path);
    std::string tmp = native + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        const int e = errno;
        SetErr(err, native, e);
        errno = e;
        return false;
    }
    int e = 0;
    bool ok = WriteAll(fd, bytes.data(), bytes.size(), &e);
    if (ok && ::fchmod(fd, mode) != 0) {
        e = errno;
        ok = false;
    }
    if (ok && ::fsync(fd) != 0) {
        e = errno;
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        e = errno;
        ok = false;
    }
    if (ok && ::rename(tmp.c_str(), native.c_str()) != 0) {
        e = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        SetErr(err, native, e);
        errno = e;  // the cause, not whatever the clean-up left
        return false;
    }
    int dfd = ::open(FolderOf(native).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

bool WriteTextFileAtomic(const std::string& path, std::string_view text, mode_t mode, std::string* err)
{
    return WriteFileAtomic(path, ToTextMode(text), mode, err);
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(NativePath(path).c_str(), &st) == 0;
}

bool CreateFolder(const std::string& path, std::string* err)
{
    std::string native = NativePath(path);
    if (::mkdir(native.c_str(), kOwnerOnlyFolderMode) == 0)
        return true;
    int e = errno;
    struct stat st {};
    if (e == EEXIST && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // A folder an earlier version made open to every user is closed
        // again: what the server keeps there is for its own user only.
        if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
            ::chmod(native.c_str(), kOwnerOnlyFolderMode);
        return true;
    }
    SetErr(err, native, e);
    return false;
}

CTextFile::~CTextFile()
{
    Close();
}

bool CTextFile::OpenAppend(const std::string& path, bool exclusive, std::string* err)
{
    Close();
    std::string native = NativePath(path);
    int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kOwnerOnlyFileMode);
    if (fd < 0) {
        SetErr(err, native, errno);
        return false;
    }
    // A file an earlier version left readable to every user is closed to
    // them before anything more is added to it.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::fchmod(fd, kOwnerOnlyFileMode);
    if (exclusive) {
        int r;
        do {
            r = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (r != 0 && errno == EINTR);
        if (r != 0) {
            int e = errno;
            ::close(fd);
            SetErr(err, native, e);
            return false;
        }
    }
    fd_ = fd;
    return true;
}

bool CTextFile::Write(std::string_view text, std::string* err)
{
    if (fd_ < 0) {
        if (err)
            *err = "file not open";
        return false;
    }
    std::string bytes = ToTextMode(text);
    int e = 0;
    if (!WriteAll(fd_, bytes.data(), bytes.size(), &e)) {
        SetErr(err, "write", e);
        return false;
    }
    return true;
}

void CTextFile::Close()
{
    if (fd_ >= 0) {
        ::close(fd_);  // also releases the lock
        fd_ = -1;
    }
}

}  // namespace zx
