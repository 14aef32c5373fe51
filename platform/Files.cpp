#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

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

int ReadWholeFile(const std::string& path, std::string* bytes, bool regularOnly, FileReadStep* failedAt,
                  std::size_t maxBytes)
{
    // Room for what the file says it holds, up to this much; more grows as
    // it comes, so a size the file only claims takes no memory.
    constexpr std::size_t kMostReserved = std::size_t{1} << 20;
    FileReadStep ignored;
    FileReadStep& step = failedAt != nullptr ? *failedAt : ignored;
    step = FileReadStep::Open;
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK | O_NOFOLLOW : 0)));
    if (!file.IsValid())
        return errno;
    const int fd = file.Get();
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
        else if (static_cast<std::uintmax_t>(st.st_size) > maxBytes)
            error = EFBIG;
        else
            out.reserve(std::min(static_cast<std::size_t>(st.st_size), kMostReserved));
    }
    char buf[8192];
    while (error == 0) {
        // One byte past the limit at most: enough to tell that it is passed.
        const std::size_t room = maxBytes - std::min(out.size(), maxBytes);
        const std::size_t want = room < sizeof buf ? room + 1 : sizeof buf;
        const ssize_t r = ::read(fd, buf, want);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            error = errno;
        else if (r == 0)
            break;
        else if (static_cast<std::size_t>(r) > room)
            error = EFBIG;
        else
            out.append(buf, static_cast<std::size_t>(r));
    }
    file.Reset();
    ::explicit_bzero(buf, sizeof buf);
    if (error != 0) {
        ::explicit_bzero(out.data(), out.size());
        return error;
    }
    *bytes = std::move(out);
    return 0;
}

namespace
{
bool ReadBytesReporting(const std::string& path, std::string* bytes, bool regularOnly, std::string* err,
                        std::size_t maxBytes)
{
    const std::string native = NativePath(path);
    const int error = ReadWholeFile(native, bytes, regularOnly, nullptr, maxBytes);
    if (error != 0) {
        SetErr(err, native, error);
        if (err != nullptr && error == EFBIG)
            *err += " (more than " + std::to_string(maxBytes) + " bytes)";
        errno = error;
        return false;
    }
    return true;
}
}  // namespace

bool ReadFileBytes(const std::string& path, std::string* bytes, std::size_t maxBytes, std::string* err)
{
    return ReadBytesReporting(path, bytes, false, err, maxBytes);
}

bool ReadOwnFileBytes(const std::string& path, std::string* bytes, std::string* err, std::size_t maxBytes)
{
    return ReadBytesReporting(path, bytes, true, err, maxBytes);
}

bool ReadOwnTextFile(const std::string& path, std::string* text, std::string* err, std::size_t maxBytes)
{
    std::string bytes;
    if (!ReadOwnFileBytes(path, &bytes, err, maxBytes))
        return false;
    *text = FromTextMode(bytes);
    return true;
}

namespace
{
// A temporary file is named after its file, its writer's process and a count.
constexpr char kTemporaryMark[] = ".tmp.";
// Names that another process (or a planted link) already holds are skipped
// for the next count; this many in a row mean something is wrong.
constexpr int kTemporaryNameTries = 16;

// Whether `name` is a temporary of `file`: "<file>.tmp.<digits>.<digits>".
bool IsTemporaryOf(const std::string& name, const std::string& file)
{
    const std::string prefix = file + kTemporaryMark;
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    const std::string tail = name.substr(prefix.size());
    const std::size_t dot = tail.find('.');
    return dot != 0 && dot != std::string::npos && dot + 1 < tail.size() &&
           tail.find_first_not_of("0123456789.") == std::string::npos && tail.find('.', dot + 1) == std::string::npos;
}

// An exclusive lock on the open file without waiting; false when another
// open file holds one.
bool LockNow(int fd)
{
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

// A temporary file being written: its name, and the descriptor that holds
// its lock until the file has been renamed into place. The start-up clean-up
// takes that lock before it removes a temporary, so a file its writer still
// holds is never taken from under it, in whatever process namespace the
// writer runs.
struct Temporary {
    std::string name;
    UniqueFd fd;
};

void Release(Temporary& tmp)
{
    tmp.fd.Reset();  // also drops the lock
}

// A new temporary file beside `native`, created (never opened through a link
// or a file that is there already) and locked; fd -1 with the cause in `e`.
Temporary CreateTemporary(const std::string& native, int* e)
{
    static std::atomic<unsigned> counter{0};
    for (int tries = 0; tries < kTemporaryNameTries; ++tries) {
        Temporary tmp;
        tmp.name = native + kTemporaryMark + std::to_string(::getpid()) + "." + std::to_string(counter++);
        tmp.fd.Reset(
            ::open(tmp.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kOwnerOnlyFileMode));
        if (!tmp.fd.IsValid()) {
            *e = errno;
            if (*e == EEXIST)
                continue;
            return tmp;
        }
        // The clean-up may have taken the file between its creation and the
        // lock: the one it removed is left to it, and another name is tried.
        struct stat st {
        };
        const bool locked = LockNow(tmp.fd.Get());
        if (locked && ::fstat(tmp.fd.Get(), &st) == 0 && st.st_nlink > 0)
            return tmp;
        *e = locked ? ENOENT : EWOULDBLOCK;
        Release(tmp);
    }
    return Temporary{};
}

// The temporary file beside `native` with the bytes, fsynced and still
// locked; fd -1 on failure with the cause in `e` and nothing left behind.
Temporary WriteTemporary(const std::string& native, std::string_view bytes, mode_t mode, int* e)
{
    Temporary tmp = CreateTemporary(native, e);
    if (!tmp.fd.IsValid())
        return tmp;
    bool ok = WriteAll(tmp.fd.Get(), bytes.data(), bytes.size(), e);
    if (ok && ::fchmod(tmp.fd.Get(), mode) != 0) {
        *e = errno;
        ok = false;
    }
    if (ok && ::fsync(tmp.fd.Get()) != 0) {
        *e = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(tmp.name.c_str());
        Release(tmp);
    }
    return tmp;
}

int SyncFolder(const std::string& folder)
{
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.IsValid())
        return errno;
    return ::fsync(dir.Get()) == 0 ? 0 : errno;
}

std::atomic<FolderSync> g_folderSync{nullptr};
}  // namespace

void SetFolderSync(FolderSync sync)
{
    g_folderSync = sync;
}

bool WriteFilesAtomic(const std::vector<FileReplacement>& files, mode_t mode, std::size_t* failed, std::string* err)
{
    std::vector<std::string> natives;
    std::vector<Temporary> temporaries;
    std::size_t renamed = 0;
    auto fail = [&](std::size_t index, int e) {
        // Those already renamed are gone under their temporary name.
        for (std::size_t i = renamed; i < temporaries.size(); ++i) ::unlink(temporaries[i].name.c_str());
        for (Temporary& tmp : temporaries) Release(tmp);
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
        Temporary tmp = WriteTemporary(natives.back(), file.bytes, mode, &e);
        if (!tmp.fd.IsValid())
            return fail(natives.size() - 1, e);
        temporaries.push_back(std::move(tmp));
    }
    for (; renamed < files.size(); ++renamed) {
        if (::rename(temporaries[renamed].name.c_str(), natives[renamed].c_str()) != 0)
            return fail(renamed, errno);
    }
    for (Temporary& tmp : temporaries) Release(tmp);
    // One fsync per folder makes all the renames in it durable. Until it has
    // succeeded a crash may bring back the old contents, so a folder that
    // cannot be synced is a failed store: the caller must not act on it.
    std::vector<std::string> folders;
    const FolderSync sync = g_folderSync.load();
    for (std::size_t i = 0; i < natives.size(); ++i) {
        std::string folder = FolderOf(natives[i]);
        if (std::find(folders.begin(), folders.end(), folder) != folders.end())
            continue;
        const int e = sync != nullptr ? sync(folder) : SyncFolder(folder);
        if (e != 0)
            return fail(i, e);
        folders.push_back(std::move(folder));
    }
    return true;
}

bool CanReplaceFile(const std::string& path, std::string_view bytes, std::string* err)
{
    const std::string native = NativePath(path);
    int e = 0;
    Temporary tmp = WriteTemporary(native, bytes, kOwnerOnlyFileMode, &e);
    if (!tmp.fd.IsValid()) {
        SetErr(err, native, e);
        errno = e;
        return false;
    }
    ::unlink(tmp.name.c_str());
    Release(tmp);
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

int RemoveAbandonedTemporaries(const std::string& folder, const std::vector<std::string>& files)
{
    const std::string native = NativePath(folder);
    DIR* dir = ::opendir(native.c_str());
    if (!dir)
        return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (std::none_of(files.begin(), files.end(),
                         [&](const std::string& file) { return IsTemporaryOf(name, NativePath(file)); }))
            continue;
        // Only a regular file, and only once its writer's lock is ours: a
        // writer that still runs holds it until its file is renamed.
        const std::string path = native + "/" + name;
        const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file.IsValid())
            continue;
        const int fd = file.Get();
        struct stat held {
        };
        struct stat named {
        };
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && LockNow(fd) && ::lstat(path.c_str(), &named) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino && ::unlink(path.c_str()) == 0)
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
        // A folder of the server's user that others may open (made by hand,
        // or copied in with a loose mode) is closed to them: what the server
        // keeps there is for its own user only. The mode of a folder a link
        // points to is not the server's to change.
        if (::lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
            (st.st_mode & 077) != 0)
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
    // Never through a link: one planted in the file's place would have the
    // server append where it points. Never waiting either: a fifo in the
    // file's place would hold the writer in open() for good.
    UniqueFd file(::open(native.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                         kOwnerOnlyFileMode));
    const int fd = file.Get();
    if (fd < 0) {
        SetErr(err, native, errno);
        return false;
    }
    struct stat st {
    };
    // A fifo with a reader, a device: appending there could block or hand
    // the lines to someone else.
    const int e = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
    if (e != 0) {
        SetErr(err, native, e);
        return false;
    }
    // A file of the server's user that others may read (copied in with a
    // loose mode, say) is closed to them before anything more is added to it.
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
        ::fchmod(fd, kOwnerOnlyFileMode);
    if (exclusive) {
        if (!LockNow(fd)) {
            SetErr(err, native, errno);
            return false;
        }
    }
    fd_ = std::move(file);
    return true;
}

bool CTextFile::Write(std::string_view text, std::string* err)
{
    if (!fd_.IsValid()) {
        if (err)
            *err = "file not open";
        return false;
    }
    std::string bytes = ToTextMode(text);
    int e = 0;
    if (!WriteAll(fd_.Get(), bytes.data(), bytes.size(), &e)) {
        SetErr(err, "write", e);
        return false;
    }
    return true;
}

void CTextFile::Close()
{
    fd_.Reset();  // also releases the lock
}

bool FileSystemSpace(const std::string& path, std::uint64_t& freeBytes, std::uint64_t& totalBytes)
{
    struct statvfs fs {
    };
    if (::statvfs(path.c_str(), &fs) != 0)
        return false;
    freeBytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    totalBytes = static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize;
    return true;
}

}  // namespace zx
