#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace zx
{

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

namespace
{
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

int ReadWholeFile(const std::string& path, std::string* bytes, bool regularOnly, FileReadStep* failedAt)
{
    FileReadStep ignored;
    FileReadStep& step = failedAt != nullptr ? *failedAt : ignored;
    step = FileReadStep::Open;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0));
    if (fd < 0)
        return errno;
    step = FileReadStep::Read;
    std::string out;
    int error = 0;
    struct stat st {
    };
    if (regularOnly) {
        if (::fstat(fd, &st) != 0)
            error = errno;
        else if (S_ISDIR(st.st_mode))
            error = EISDIR;
        else if (!S_ISREG(st.st_mode))
            error = EINVAL;
        else
            out.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buf[8192];
    while (error == 0) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            error = errno;
        else if (r == 0)
            break;
        else
            out.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fd);
    ::explicit_bzero(buf, sizeof buf);
    if (error != 0) {
        ::explicit_bzero(out.data(), out.size());
        return error;
    }
    *bytes = std::move(out);
    return 0;
}

bool ReadFileBytes(const std::string& path, std::string* bytes, std::string* err)
{
    const std::string native = NativePath(path);
    const int error = ReadWholeFile(native, bytes, false);
    if (error != 0) {
        SetErr(err, native, error);
        return false;
    }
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

namespace
{
// A temporary file is named after its file, its writer's process and a count.
constexpr char kTemporaryMark[] = ".tmp.";

// The writer's process of a temporary file's name, or 0 when the name is
// not one.
pid_t TemporaryWriter(const std::string& name)
{
    const std::size_t mark = name.rfind(kTemporaryMark);
    if (mark == std::string::npos || mark == 0)
        return 0;
    const std::string tail = name.substr(mark + std::strlen(kTemporaryMark));
    const std::size_t dot = tail.find('.');
    if (dot == 0 || dot == std::string::npos || dot + 1 == tail.size() ||
        tail.find_first_not_of("0123456789.") != std::string::npos || tail.find('.', dot + 1) != std::string::npos ||
        dot > 9)
        return 0;
    return static_cast<pid_t>(std::stol(tail.substr(0, dot)));
}

// The temporary file beside `native` with the bytes, fsynced; "" on failure
// with the cause in `e`.
std::string WriteTemporary(const std::string& native, std::string_view bytes, mode_t mode, int* e)
{
    static std::atomic<unsigned> counter{0};
    std::string tmp = native + kTemporaryMark + std::to_string(::getpid()) + "." + std::to_string(counter++);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        *e = errno;
        return "";
    }
    bool ok = WriteAll(fd, bytes.data(), bytes.size(), e);
    if (ok && ::fchmod(fd, mode) != 0) {
        *e = errno;
        ok = false;
    }
    if (ok && ::fsync(fd) != 0) {
        *e = errno;
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        *e = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return "";
    }
    return tmp;
}
}  // namespace

bool WriteFilesAtomic(const std::vector<FileReplacement>& files, mode_t mode, std::size_t* failed, std::string* err)
{
    std::vector<std::string> natives;
    std::vector<std::string> temporaries;
    auto fail = [&](std::size_t index, int e) {
        // Those already renamed are gone under their temporary name.
        for (const std::string& tmp : temporaries) ::unlink(tmp.c_str());
        if (failed)
            *failed = index;
        SetErr(err, natives[index], e);
        errno = e;  // the cause, not whatever the clean-up left
        return false;
    };
    // Every new content is on disk before any file is replaced.
    for (const FileReplacement& file : files) {
        natives.push_back(NativePath(file.path));
        int e = 0;
        std::string tmp = WriteTemporary(natives.back(), file.bytes, mode, &e);
        if (tmp.empty())
            return fail(natives.size() - 1, e);
        temporaries.push_back(std::move(tmp));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (::rename(temporaries[i].c_str(), natives[i].c_str()) != 0)
            return fail(i, errno);
    }
    // One fsync per folder makes all the renames in it durable.
    std::vector<std::string> folders;
    for (const std::string& native : natives) {
        std::string folder = FolderOf(native);
        if (std::find(folders.begin(), folders.end(), folder) != folders.end())
            continue;
        int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            ::fsync(dfd);
            ::close(dfd);
        }
        folders.push_back(std::move(folder));
    }
    return true;
}

bool WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode, std::string* err)
{
    return WriteFilesAtomic({FileReplacement{path, std::string(bytes)}}, mode, nullptr, err);
}

bool WriteTextFileAtomic(const std::string& path, std::string_view text, mode_t mode, std::string* err)
{
    return WriteFileAtomic(path, ToTextMode(text), mode, err);
}

int RemoveAbandonedTemporaries(const std::string& folder)
{
    const std::string native = NativePath(folder);
    DIR* dir = ::opendir(native.c_str());
    if (!dir)
        return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t writer = TemporaryWriter(entry->d_name);
        // A writer that still runs may rename its file any moment now.
        if (writer <= 0 || writer == ::getpid() || ::kill(writer, 0) == 0 || errno != ESRCH)
            continue;
        const std::string path = native + "/" + entry->d_name;
        struct stat st {
        };
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

bool FileExists(const std::string& path)
{
    struct stat st {
    };
    return ::stat(NativePath(path).c_str(), &st) == 0;
}

bool CreateFolder(const std::string& path, std::string* err)
{
    std::string native = NativePath(path);
    if (::mkdir(native.c_str(), kOwnerOnlyFolderMode) == 0)
        return true;
    int e = errno;
    struct stat st {
    };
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
    struct stat st {
    };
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
