#pragma once
// Fixture and fault helpers for the sequence and batch file tests.

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "crypto/CryptoTestSupport.h"
#include "foundation/CLogFile.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace synchrotest
{

// One clock for the whole test process: the log writer thread reads the
// process clock, so it must never point at a clock that is gone.
inline zx::CFixedClock& TestClock()
{
    static zx::CFixedClock clock(2025, 3, 14, 10, 0, 0);
    return clock;
}

class SynchroFilesTest : public zxtest::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        TestClock().Set(2025, 3, 14, 10, 0, 0);
        scopedClock_.emplace(TestClock());
        ASSERT_TRUE(zx::CreateFolder("CORVANA_LOGS"));
    }
    void TearDown() override
    {
        scopedClock_.reset();
        TempDirTest::TearDown();
    }

    std::optional<zx::CScopedClock> scopedClock_;

    std::string Bytes(const std::string& name) const { return zxtest::ReadAll(PathOf(name)); }
    void Put(const std::string& name, const std::string& bytes) const { zxtest::WriteAll(PathOf(name), bytes); }
    bool Exists(const std::string& name) const { return access(PathOf(name).c_str(), F_OK) == 0; }

    // Whether a line of the fixture's log holds the text.
    bool LogHolds(const std::string& text)
    {
        for (const std::string& line : log_.Lines()) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    // The log of the objects under test.
    cryptotest::CCaptureLog log_;
};

// While it lives no file of the process can grow past 0 bytes, so every
// replacement of a state file fails, as on a full or read-only disk (the
// tests run as root, for whom permissions refuse nothing).
class NoFileWrites
{
public:
    NoFileWrites()
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        limit.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~NoFileWrites() { setrlimit(RLIMIT_FSIZE, &old_); }
    NoFileWrites(const NoFileWrites&) = delete;
    NoFileWrites& operator=(const NoFileWrites&) = delete;

private:
    rlimit old_{};
};

// While it lives the calling thread opens a file only as its mode lets it,
// root included: the two capabilities that let root read past the mode
// leave the thread's effective set (they stay permitted, and come back).
// The state file calls run on the calling thread.
class ReadOnlyByMode
{
public:
    ReadOnlyByMode()
    {
        if (syscall(SYS_capget, Header(), old_) != 0)
            return;
        __user_cap_data_struct lowered[2] = {old_[0], old_[1]};
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            lowered[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
        active_ = syscall(SYS_capset, Header(), lowered) == 0;
    }
    ~ReadOnlyByMode()
    {
        if (active_)
            syscall(SYS_capset, Header(), old_);
    }
    ReadOnlyByMode(const ReadOnlyByMode&) = delete;
    ReadOnlyByMode& operator=(const ReadOnlyByMode&) = delete;
    bool Active() const { return active_; }

private:
    __user_cap_header_struct* Header()
    {
        header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
        return &header_;
    }

    __user_cap_header_struct header_{};
    __user_cap_data_struct old_[2]{};
    bool active_ = false;
};

// A name that exists but cannot be opened for reading, even by root: a
// Unix socket bound to it.
class UnopenableFile
{
public:
    explicit UnopenableFile(const std::string& name) : fd_(socket(AF_UNIX, SOCK_STREAM, 0))
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        name.copy(addr.sun_path, sizeof addr.sun_path - 1);
        bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~UnopenableFile() { close(fd_); }
    bool Bound() const { return bound_; }

private:
    int fd_;
    bool bound_ = false;
};

}  // namespace synchrotest
