// The program as the managing application runs it: service and managed mode
// in a fresh working folder. The status pipe answers under the name made
// from the server's process id, in the pipe folder of the working folder,
// and a stop signal still ends it in order. One server per working folder:
// a second one there is refused, while servers of two folders both run.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <string>
#include <thread>

#include "FixedPortsTest.h"
#include "PipeTestClient.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "app/controller/CInterfaceController.h"
#include "platform/Files.h"

extern char** environ;

namespace apptest
{
namespace
{

class ManagedRunTest : public zxtest::FixedPortsTest
{
};

TEST_F(ManagedRunTest, PipeAnswersUnderTheProcessNameAndStopEndsIt)
{
    const std::string zentrax = std::string(ZX_BINARY_DIR) + "/app/zentrax";
    if (access(zentrax.c_str(), X_OK) != 0)
        GTEST_SKIP() << zentrax << " is not built";
    zxtest::InstallKeyFile(std::string(ZX_SOURCE_DIR) + "/tests/data/zentrax-keys.ini", PathOf("zentrax-keys.ini"));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, PathOf("server.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    char* argv[] = {const_cast<char*>(zentrax.c_str()), const_cast<char*>("/started_as_service"),
                    const_cast<char*>("/managed"), nullptr};
    pid_t server = 0;
    ASSERT_EQ(posix_spawn(&server, zentrax.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Untouched parameters: the interfaces stay stopped, the pipe runs.
    std::string caption, location, name;
    {
        const std::string pipeName = EncodeProcessId(static_cast<unsigned long>(server)) + "_CorvanaAppDirectory";
        int status = 0;
        for (int waited = 0; waited < 20000; waited += 100) {
            CPipeTestClient probe(pipeName, 100);
            if (probe.Connected())
                break;
            if (waitpid(server, &status, WNOHANG) == server)
                FAIL() << "the server ended before its pipe opened: " << zxtest::ReadAll(PathOf("server.out"));
        }
        CPipeTestClient client(pipeName, 1000);
        if (client.Connected()) {
            name =
                client.Ask(std::string("COMMAND\x1E"
                                       "APP NAME\0",
                                       17));
            // The offline title comes with the first messages handled.
            zxtest::WaitUntil(
                [&] {
                    caption =
                        client.Ask(std::string("COMMAND\x1E"
                                               "APP CAPTION\0",
                                               20));
                    return caption.find("OFFLINE") != std::string::npos;
                },
                5000);
            location =
                client.Ask(std::string("COMMAND\x1E"
                                       "APP LOG LOCATION\0",
                                       25));
        }
    }
    kill(server, SIGTERM);
    int status = 0;
    int exitCode = -1;
    if (zxtest::WaitUntil([&] { return waitpid(server, &status, WNOHANG) == server; }, 30000))
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (exitCode < 0) {
        kill(server, SIGKILL);
        waitpid(server, &status, 0);
    }
    EXPECT_EQ(name, std::string("Zentrax 5.06 for WorldPay\0", 26)) << zxtest::ReadAll(PathOf("server.out"));
    EXPECT_NE(caption.find(" OFFLINE       OFFLINE"), std::string::npos) << caption;
    char real[PATH_MAX];
    ASSERT_NE(realpath(Dir().c_str(), real), nullptr);
    EXPECT_EQ(location, std::string(real) + "/CORVANA_LOGS" + '\0');
    EXPECT_EQ(exitCode, 0);

    // The day's file is the only one in the log folder.
    std::string found;
    if (DIR* d = opendir(PathOf("CORVANA_LOGS").c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind("KPX", 0) == 0)
                found = PathOf("CORVANA_LOGS/") + e->d_name;
        closedir(d);
    }
    std::string log = zx::FromTextMode(zxtest::ReadAll(found));
    EXPECT_NE(log.find("Configuration not Set! - Use Setup | Merchant Parameters"), std::string::npos) << log;
    EXPECT_EQ(log.find("Pipe"), std::string::npos) << log;
    EXPECT_NE(log.find("Server Shutdown . . ."), std::string::npos) << log;
}

TEST_F(ManagedRunTest, OneServerPerWorkingFolderAndNoneBetweenFolders)
{
    const std::string zentrax = std::string(ZX_BINARY_DIR) + "/app/zentrax";
    if (access(zentrax.c_str(), X_OK) != 0)
        GTEST_SKIP() << zentrax << " is not built";
    const std::string a = Dir(), b = PathOf("b");
    ASSERT_EQ(mkdir(b.c_str(), 0700), 0);
    for (const std::string& dir : {a, b})
        zxtest::InstallKeyFile(std::string(ZX_SOURCE_DIR) + "/tests/data/zentrax-keys.ini", dir + "/zentrax-keys.ini");
    const std::vector<std::string> run{zentrax, "/started_as_service", "/managed"};
    auto pipeName = [](pid_t pid) { return EncodeProcessId(static_cast<unsigned long>(pid)) + "_CorvanaAppDirectory"; };
    const std::string appName("Zentrax 5.06 for WorldPay\0", 26);
    const std::string askName(
        "COMMAND\x1E"
        "APP NAME\0",
        17);

    pid_t first = Spawn(run, a, PathOf("first.out"));
    {
        CPipeTestClient client(pipeName(first), 20000, a);
        ASSERT_TRUE(client.Connected()) << zxtest::ReadAll(PathOf("first.out"));
        EXPECT_EQ(client.Ask(askName), appName);
    }
    // The second start in the same folder ends at once and says why.
    pid_t second = Spawn(run, a, PathOf("second.out"));
    int secondExit = WaitExit(second, 20000);
    // So do windowed and managed starts without a display: the lock comes
    // before the display in every mode.
    std::vector<std::pair<int, std::string>> noDisplay;
    for (const std::vector<std::string>& argv : {std::vector<std::string>{zentrax, "/managed"}, {zentrax}}) {
        const pid_t pid = Spawn(argv, a, PathOf("nodisplay.out"), {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
        const int exit = WaitExit(pid, 20000);
        if (exit < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        noDisplay.emplace_back(exit, zxtest::ReadAll(PathOf("nodisplay.out")));
    }
    // A server of another folder runs beside the first.
    pid_t other = Spawn(run, b, PathOf("other.out"));
    std::string otherAnswer;
    {
        CPipeTestClient client(pipeName(other), 20000, b);
        otherAnswer = client.Connected() ? client.Ask(askName) : "<not connected>";
    }
    struct stat lockStat {
    }, pipeStat{};
    const int lockFound = stat((a + "/Global_KpxWorldPayTCPIP_SERVICE.lock").c_str(), &lockStat);
    const int pipeFound = stat((a + "/pipe").c_str(), &pipeStat);
    kill(first, SIGTERM);
    kill(other, SIGTERM);
    const int firstExit = WaitExit(first, 30000), otherExit = WaitExit(other, 30000);
    // Only a process not yet reaped may be killed: a reaped id may be reused.
    for (auto [pid, exit] : {std::pair{first, firstExit}, std::pair{second, secondExit}, std::pair{other, otherExit}}) {
        if (exit < 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    EXPECT_EQ(secondExit, 1) << zxtest::ReadAll(PathOf("second.out"));
    // Said on standard error only: the running server's log is its own.
    const std::string refusal =
        "Start refused: another server of this working folder holds the single-instance lock "
        "Global_KpxWorldPayTCPIP_SERVICE.lock.";
    EXPECT_NE(zxtest::ReadAll(PathOf("second.out")).find("zentrax: " + refusal), std::string::npos)
        << zxtest::ReadAll(PathOf("second.out"));
    EXPECT_EQ(DailyLogs(a).find(refusal), std::string::npos) << DailyLogs(a);
    for (const auto& [exit, err] : noDisplay) {
        EXPECT_EQ(exit, 1) << err;
        EXPECT_EQ(err, "zentrax: " + refusal + "\n");
    }
    EXPECT_EQ(DailyLogs(a).find("Start refused"), std::string::npos) << DailyLogs(a);
    EXPECT_EQ(otherAnswer, appName) << zxtest::ReadAll(PathOf("other.out"));
    ASSERT_EQ(lockFound, 0);
    EXPECT_EQ(lockStat.st_mode & 07777, 0600u);
    ASSERT_EQ(pipeFound, 0);
    EXPECT_EQ(pipeStat.st_mode & 07777, 0700u);
    EXPECT_EQ(firstExit, 0);
    EXPECT_EQ(otherExit, 0);
    // Each server took its socket with it.
    EXPECT_NE(access((a + "/pipe/" + pipeName(first)).c_str(), F_OK), 0);
    EXPECT_NE(access((b + "/pipe/" + pipeName(other)).c_str(), F_OK), 0);
}

}  // namespace
}  // namespace apptest
