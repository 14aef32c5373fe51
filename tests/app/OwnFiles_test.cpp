// The real program in a working folder that others could use to take the
// server over: a folder another user owns or can write, a link in a folder's
// place, key files others can read. The start is refused before anything is
// read from them, and links in the place of the log or of a state file's
// temporary are never written through.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "FixedPortsTest.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "foundation/CLogFile.h"
#include "platform/Files.h"

namespace apptest
{
namespace
{

const std::string kZentrax = std::string(ZX_BINARY_DIR) + "/app/zentrax";
const std::string kTestKeys = std::string(ZX_SOURCE_DIR) + "/tests/data/zentrax-keys.ini";
// The user the unsafe folders are given to.
constexpr uid_t kOtherUser = 65534;

class OwnFilesTest : public zxtest::FixedPortsTest
{
protected:
    // A configured merchant's working folder as the production steps make
    // it: owner-only, the key file 0600, the demo parameters applied.
    void PrepareWorkFolder()
    {
        work_ = PathOf("work");
        ASSERT_EQ(mkdir(work_.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(Work("CORVANA_LOGS").c_str(), 0700), 0);
        zxtest::InstallKeyFile(kTestKeys, Work("zentrax-keys.ini"));
        zxtest::WriteAll(Work("demo.txt"), zxproc::DemoParameterReply());
        ASSERT_EQ(zxproc::WaitExit(
                      zxproc::Spawn({kZentrax, "--apply-parameters", "demo.txt"}, work_, PathOf("apply.out")), 20000),
                  0)
            << zxtest::ReadAll(PathOf("apply.out"));
    }
    std::string Work(const std::string& name) const { return work_ + "/" + name; }

    // Runs the service in the working folder until it ends; its exit status.
    int RunService()
    {
        const pid_t server = zxproc::Spawn({kZentrax, "/started_as_service"}, work_, PathOf("server.out"),
                                           {"SSL_CERT_FILE=" + PathOf("no-such-ca.pem")});
        int status = zxproc::WaitExit(server, 60000);
        if (status < 0) {
            kill(server, SIGKILL);
            zxproc::WaitExit(server, 5000);
        }
        return status;
    }

    std::string work_;
};

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

struct UnsafeCase {
    const char* name;
    void (*makeUnsafe)(const std::string& work);
    const char* reason;  // after the working folder's path
    bool logged;         // the log folder is fit to take the reason
};

void PrintTo(const UnsafeCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnsafeFolderTable : public OwnFilesTest, public ::testing::WithParamInterface<UnsafeCase>
{
};

TEST_P(UnsafeFolderTable, StartIsRefusedWithStatus1AndTheReason)
{
    const UnsafeCase& c = GetParam();
    if (access(kZentrax.c_str(), X_OK) != 0)
        GTEST_SKIP() << kZentrax << " is not built";
    PrepareWorkFolder();
    if (HasFatalFailure())
        return;
    c.makeUnsafe(work_);
    std::string reason = c.reason;
    const std::size_t at = reason.find("%s");
    if (at != std::string::npos)
        reason.replace(at, 2, work_);

    EXPECT_EQ(RunService(), 1);
    EXPECT_TRUE(Has(zxtest::ReadAll(PathOf("server.out")), reason + "\n")) << reason << "\n"
                                                                           << zxtest::ReadAll(PathOf("server.out"));
    const std::string log = zxproc::DailyLogs(work_);
    EXPECT_EQ(Has(log, reason), c.logged) << log;
    // Refused before the crypto start: no exchange key was read or made,
    // nothing was served.
    EXPECT_FALSE(Has(log, "Trying ::CtAcCt('A')")) << log;
    EXPECT_FALSE(Has(log, "Server Startup")) << log;
    EXPECT_FALSE(zxproc::Listening(zxproc::kServerPort));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsafeFolderTable,
    ::testing::Values(
        UnsafeCase{"WorkingFolderOpenToAll", [](const std::string& w) { ASSERT_EQ(chmod(w.c_str(), 0777), 0); },
                   "Start refused: the working folder %s has mode 0777: group or others can write it (it must be "
                   "0700).",
                   false},
        UnsafeCase{"KeysFolderGroupWritable",
                   [](const std::string& w) {
                       ASSERT_EQ(mkdir((w + "/keys").c_str(), 0700), 0);
                       ASSERT_EQ(chmod((w + "/keys").c_str(), 0770), 0);
                   },
                   "Start refused: the folder keys has mode 0770: group or others can write it (it must be 0700).",
                   true},
        UnsafeCase{"LogFolderOfAnotherUser",
                   [](const std::string& w) { ASSERT_EQ(chown((w + "/CORVANA_LOGS").c_str(), kOtherUser, -1), 0); },
                   "Start refused: the folder CORVANA_LOGS is owned by user 65534, not by the server's user 0.", false},
        UnsafeCase{"ReportFolderIsALink",
                   [](const std::string& w) {
                       ASSERT_EQ(mkdir((w + "/../elsewhere").c_str(), 0700), 0);
                       ASSERT_EQ(symlink((w + "/../elsewhere").c_str(), (w + "/PARAM_LOADS").c_str()), 0);
                   },
                   "Start refused: the folder PARAM_LOADS is a symbolic link.", true},
        UnsafeCase{"KeyFileReadableByOthers",
                   [](const std::string& w) { ASSERT_EQ(chmod((w + "/zentrax-keys.ini").c_str(), 0644), 0); },
                   "Start refused: the key file zentrax-keys.ini has mode 0644: group or others can use it (it must be "
                   "0600).",
                   true},
        UnsafeCase{"KeyFileIsALink",
                   [](const std::string& w) {
                       ASSERT_EQ(rename((w + "/zentrax-keys.ini").c_str(), (w + "/../keys.ini").c_str()), 0);
                       ASSERT_EQ(symlink((w + "/../keys.ini").c_str(), (w + "/zentrax-keys.ini").c_str()), 0);
                   },
                   "Start refused: the key file zentrax-keys.ini is a symbolic link.", true},
        UnsafeCase{"KeyContainerReadableByOthers",
                   [](const std::string& w) {
                       ASSERT_EQ(mkdir((w + "/keys").c_str(), 0700), 0);
                       const std::string pem = w + "/keys/ZentraxExchange.pem";
                       zxtest::WriteAll(pem, "");
                       ASSERT_EQ(chmod(pem.c_str(), 0644), 0);
                   },
                   "Start refused: the key container keys/ZentraxExchange.pem has mode 0644: group or others can use "
                   "it (it must be 0600).",
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// The same folder, made as the production steps make it, passes: the server
// goes on to its crypto start (and, with no host to reach, ends with 3).
TEST_F(OwnFilesTest, FolderOfTheProductionStepsPasses)
{
    if (access(kZentrax.c_str(), X_OK) != 0)
        GTEST_SKIP() << kZentrax << " is not built";
    PrepareWorkFolder();
    if (HasFatalFailure())
        return;
    // A readable log folder and working folder are not a refusal: nobody else
    // can write them.
    ASSERT_EQ(chmod(work_.c_str(), 0755), 0);
    EXPECT_EQ(RunService(), 3) << zxtest::ReadAll(PathOf("server.out"));
    const std::string log = zxproc::DailyLogs(work_);
    EXPECT_TRUE(Has(log, "Success on Trying CtGtUKy('GA')") || Has(log, "Success on Trying CryptGenKey('GB')")) << log;
    EXPECT_FALSE(Has(log, "Start refused")) << log;
}

// At the start only the temporaries of the server's own state files that
// no writer holds any more go; an operator's files stay, whatever their
// names look like.
TEST_F(OwnFilesTest, StartRemovesOnlyAbandonedTemporariesOfTheServersOwnFiles)
{
    if (access(kZentrax.c_str(), X_OK) != 0)
        GTEST_SKIP() << kZentrax << " is not built";
    PrepareWorkFolder();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(mkdir(Work("keys").c_str(), 0700), 0);
    struct Case {
        const char* name;
        bool removed;
    } const cases[] = {
        {"SynchroStan.dat.tmp.99998.1", true},
        {"SynchroBatch.dat.tmp.1.0", true},
        {"zentrax-parms.dat.tmp.99998.4", true},
        {"keys/ZentraxExchange.pem.tmp.99998.0", true},
        {"notes.tmp.2024.12", false},
        {"zentrax-keys.ini.tmp.99998.1", false},
        {"keys/notes.pem.tmp.99998.0", false},
    };
    for (const Case& c : cases) zxtest::WriteAll(Work(c.name), "half written");
    EXPECT_EQ(RunService(), 3) << zxtest::ReadAll(PathOf("server.out"));
    for (const Case& c : cases) EXPECT_EQ(zx::FileExists(Work(c.name)), !c.removed) << c.name;
}

// The day's log in place as a link to a file elsewhere: the server never
// appends through it, and logs to the day's other file instead.
TEST_F(OwnFilesTest, DailyLogThatIsALinkIsNeverWrittenThrough)
{
    if (access(kZentrax.c_str(), X_OK) != 0)
        GTEST_SKIP() << kZentrax << " is not built";
    PrepareWorkFolder();
    if (HasFatalFailure())
        return;
    zxtest::WriteAll(PathOf("outside.log"), "not the server's");
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string day = zx::NativePath(CLogFile::DayFileName(local));
    const std::string alt = zx::NativePath(CLogFile::AltFileName(local));
    ::unlink(Work(day).c_str());
    ::unlink(Work(alt).c_str());
    ASSERT_EQ(symlink(PathOf("outside.log").c_str(), Work(day).c_str()), 0);

    EXPECT_EQ(RunService(), 3) << zxtest::ReadAll(PathOf("server.out"));
    EXPECT_EQ(zxtest::ReadAll(PathOf("outside.log")), "not the server's");
    struct stat st {
    };
    ASSERT_EQ(lstat(Work(day).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(Has(zx::FromTextMode(zxtest::ReadAll(Work(alt))), "Server Startup")) << zxtest::ReadAll(Work(alt));
}

// Links planted at the names the program's first temporaries get (its
// process id is known before it runs: the same as the child's that plants
// them) are passed over: the parameters are stored, the files the links
// point to keep their bytes.
TEST_F(OwnFilesTest, StateFileTemporaryThatIsALinkIsNeverWrittenThrough)
{
    if (access(kZentrax.c_str(), X_OK) != 0)
        GTEST_SKIP() << kZentrax << " is not built";
    work_ = PathOf("work");
    ASSERT_EQ(mkdir(work_.c_str(), 0700), 0);
    zxtest::WriteAll(PathOf("outside.dat"), "not the server's");
    zxtest::WriteAll(Work("demo.txt"), zxproc::DemoParameterReply());
    const std::string outside = PathOf("outside.dat");
    const std::string out = PathOf("apply.out");
    const pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (chdir(work_.c_str()) != 0)
            _exit(126);
        const std::string pid = std::to_string(getpid());
        for (const char* file : {"zentrax-parms.dat", "LanesInfo.dat", "SynchroStan.dat", "SynchroStan2.dat",
                                 "SynchroBatch.dat", "EDCLastDateTime.dat"})
            for (int count = 0; count < 4; ++count)
                if (symlink(outside.c_str(), (std::string(file) + ".tmp." + pid + "." + std::to_string(count)).c_str()))
                    _exit(125);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execl(kZentrax.c_str(), kZentrax.c_str(), "--apply-parameters", "demo.txt", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    EXPECT_EQ(zxproc::WaitExit(child, 20000), 0) << zxtest::ReadAll(out);
    EXPECT_EQ(zxtest::ReadAll(PathOf("outside.dat")), "not the server's");
    struct stat st {
    };
    ASSERT_EQ(lstat(Work("zentrax-parms.dat").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_TRUE(Has(zxtest::ReadAll(Work("zentrax-parms.dat")), "Demo Market"));
}

}  // namespace
}  // namespace apptest
