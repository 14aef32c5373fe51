/*
 * Implements the shared test helpers: a per-test temporary working folder, polling waits, /proc
 * checks of whether a thread or process sleeps, whole-file reads and writes, a tmpfs in a private
 * mount namespace, and a disk filler. TearDown copes with a SetUp that stopped early, because it
 * acts only on the paths that were recorded.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace zxtest
{

pid_t ThreadId()
{
    // This is the kernel's thread id rather than a pthread handle, so it names the entry under
    // /proc/self/task that IsThreadBlocked reads.
    return static_cast<pid_t>(::gettid());
}

namespace
{

// "tid (name) S ...": the state follows the name's closing parenthesis.
bool SleepsByStat(const std::string& statFile)
{
    const std::string stat = ReadAll(statFile);
    // The name may itself hold ')' or blanks, so the last ')' is taken; e.g. "42 (a) b) S 1" gives
    // the 'S' two characters after it.
    const std::size_t close = stat.rfind(')');
    // Only 'S', an interruptible sleep, counts; a missing file reads as "" and gives false.
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

}  // namespace

bool IsThreadBlocked(pid_t tid)
{
    return SleepsByStat("/proc/self/task/" + std::to_string(tid) + "/stat");
}

bool IsProcessBlocked(pid_t pid)
{
    return SleepsByStat("/proc/" + std::to_string(pid) + "/stat");
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tried before the deadline check, so timeoutMs 0 still tries it once;
    // another try follows each 5 ms sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void TempDirTest::SetUp()
{
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/zxtest.XXXXXX";
    char* made = mkdtemp(tmpl);
    ASSERT_NE(made, nullptr);
    dir_ = made;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldCwd_ = cwd;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
}

void TempDirTest::TearDown()
{
    // Changing back comes before the removal, so the process never stands in a deleted folder.
    if (!oldCwd_.empty())
        (void)!chdir(oldCwd_.c_str());
    std::error_code ec;
    if (!dir_.empty())
        std::filesystem::remove_all(dir_, ec);
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

void InstallKeyFile(const std::string& from, const std::string& to)
{
    WriteAll(to, ReadAll(from));
    ::chmod(to.c_str(), 0600);
}

PrivateTmpfs::PrivateTmpfs(const std::string& dir, const char* size) : dir_(dir)
{
    if (unshare(CLONE_NEWNS) != 0) {
        reason_ = std::string("no private mount namespace (") + std::strerror(errno) + ")";
        return;
    }
    const std::string options = std::string("size=") + size + ",mode=0700";
    // Making every mount private first keeps the tmpfs from spreading to other namespaces; errno
    // names whichever mount failed.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        reason_ = std::string("a tmpfs cannot be mounted here (") + std::strerror(errno) + ")";
        return;
    }
    // Set only after both mounts succeed, so the destructor unmounts only what was mounted.
    mounted_ = true;
}

PrivateTmpfs::~PrivateTmpfs()
{
    if (mounted_)
        umount2(dir_.c_str(), MNT_DETACH);
}

bool FillDisk(const std::string& path, std::uint64_t leaveFree)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string chunk(64 * 1024, 'x');
    // Writes 64 KiB at a time until a write fails, then single bytes to use up the last partial
    // chunk; each pass stops after at most a million writes.
    for (std::size_t size : {chunk.size(), std::size_t{1}}) {
        for (int i = 0; i < 1000000; ++i)
            if (::write(fd, chunk.data(), size) <= 0)
                break;
    }
    // Only ENOSPC from the last failed write counts as a full disk.
    bool full = errno == ENOSPC;
    // Filled to the last byte, the file ends on a page's end: shortening it
    // by whole pages frees exactly those.
    struct stat st {
    };
    // E.g. leaveFree 8192 cuts 8192 bytes off the end, two 4096-byte pages; a file shorter than
    // leaveFree reports failure instead of going to a negative size.
    if (full && leaveFree > 0)
        full = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) >= leaveFree &&
               ::ftruncate(fd, st.st_size - static_cast<off_t>(leaveFree)) == 0;
    ::close(fd);
    return full;
}

}  // namespace zxtest
