#pragma once
// Shared test fixtures: a fresh temporary working folder per test.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace zxtest
{

// Makes a temporary folder and changes into it for the test's duration;
// changes back and removes it afterwards.
class TempDirTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    const std::string& Dir() const { return dir_; }
    // Path of a file inside the folder.
    std::string PathOf(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
    std::string oldCwd_;
};

// Checks the condition every few milliseconds until it holds (true) or
// timeoutMs have passed (false). Tests wait with it for the event they need
// instead of sleeping a fixed time.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);

// The kernel's id of the calling thread, and whether a thread of this
// process sleeps in the kernel (blocked in a wait), as /proc tells. A test
// that must act while another thread waits waits until it is blocked.
pid_t ThreadId();
bool IsThreadBlocked(pid_t tid);
// The same for the main thread of another process.
bool IsProcessBlocked(pid_t pid);

// Reads a whole file's bytes ("" when missing).
std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& bytes);
// Copies a key file as an installation holds it: owner-only (0600), which the
// server demands of its key file before it starts.
void InstallKeyFile(const std::string& from, const std::string& to);

// A small tmpfs on `dir`, in a private mount namespace of this process,
// unmounted when the object goes (declare it before the server that uses
// it). Without the right to make one (root or CAP_SYS_ADMIN) Mounted() is
// false and SkipReason() says why.
class PrivateTmpfs
{
public:
    PrivateTmpfs(const std::string& dir, const char* size);
    ~PrivateTmpfs();
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& SkipReason() const { return reason_; }

private:
    std::string dir_;
    bool mounted_ = false;
    std::string reason_;
};

// Fills the file system of `path` with that file, to the last byte; then,
// when `leaveFree` (a multiple of the page size) is given, shortens it so
// that this much is free. False when the disk could not be filled.
bool FillDisk(const std::string& path, std::uint64_t leaveFree = 0);

}  // namespace zxtest
