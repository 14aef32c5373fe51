// The program makes whatever it creates owner-only from its first step, also
// when it is started with a umask that lets others read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "TestSupport.h"

namespace apptest
{
namespace
{

const std::string kZentrax = std::string(ZX_BINARY_DIR) + "/app/zentrax";

// The "Umask:" value of a running process, as /proc shows it.
std::string UmaskOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", 6));
    }
    return "";
}

// The "Max open files" soft and hard limits of a running process.
std::pair<std::string, std::string> OpenFileLimitsOf(pid_t pid)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        if (line.rfind("Max open files", 0) == 0) {
            std::istringstream fields(line.substr(14));
            std::string soft, hard;
            fields >> soft >> hard;
            return {soft, hard};
        }
    }
    return {};
}

class ProcessUmaskTest : public zxtest::TempDirTest
{
};

TEST_F(ProcessUmaskTest, ApplyParametersRunsWithUmask077AndEveryDescriptorTheHardLimitAllows)
{
    if (access(kZentrax.c_str(), X_OK) != 0)
        GTEST_SKIP() << kZentrax << " is not built";
    // The parameter file is a pipe: the program waits on it, past its start,
    // while its umask is read.
    ASSERT_EQ(mkfifo(PathOf("reply.fifo").c_str(), 0600), 0);
    const mode_t old = umask(022);
    // Started with a soft descriptor limit below the hard one.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const bool lowerable = limit.rlim_max > 256;
    const pid_t pid = fork();
    if (pid == 0) {
        if (lowerable) {
            rlimit low = limit;
            low.rlim_cur = 256;
            setrlimit(RLIMIT_NOFILE, &low);
        }
        int out = open(PathOf("apply.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(out, 2);
        execl(kZentrax.c_str(), kZentrax.c_str(), "--apply-parameters", "reply.fifo", static_cast<char*>(nullptr));
        _exit(127);
    }
    umask(old);
    ASSERT_GT(pid, 0);

    int writer = -1;
    zxtest::WaitUntil([&] { return (writer = open(PathOf("reply.fifo").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 10000);
    std::string mask = writer >= 0 ? UmaskOf(pid) : "";
    const auto files = writer >= 0 ? OpenFileLimitsOf(pid) : std::pair<std::string, std::string>{};
    if (writer >= 0)
        close(writer);  // an empty reply: the program refuses it and ends
    int status = 0;
    const bool ended = zxtest::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10000);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }

    ASSERT_GE(writer, 0) << "the program never opened its parameter file\n" << zxtest::ReadAll(PathOf("apply.out"));
    EXPECT_EQ(mask, "0077");
    EXPECT_FALSE(files.first.empty());
    EXPECT_EQ(files.first, files.second);
}

}  // namespace
}  // namespace apptest
