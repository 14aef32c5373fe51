#include "TestSupport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace zxtest
{

pid_t ThreadId()
{
    return static_cast<pid_t>(::gettid());
}

namespace
{

// "tid (name) S ...": the state follows the name's closing parenthesis.
bool SleepsByStat(const std::string& statFile)
{
    const std::string stat = ReadAll(statFile);
    const std::size_t close = stat.rfind(')');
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
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void TempDirTest::SetUp()
{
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

}  // namespace zxtest
