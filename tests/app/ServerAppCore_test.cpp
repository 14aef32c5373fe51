/*
 * Tests the server's start and stop sequence in CServerAppCore by swapping each start step for a
 * lambda that writes its name into a journal, so the order of calls can be compared with a table.
 * Table-driven tests run normal, service, managed and failing starts, and second starts refused by
 * the single-instance lock. Each case checks the journal, what the operator was shown, standard
 * error and the end of the log. Other tests cover shutdown order, mode switches, the log folder,
 * the real crypto provider and stop requests made while a start message is showing. CInstanceLock
 * is then tested on its own: release when the holder dies, lock files already present, symbolic
 * links, other users, and how names map to lock files in the current folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "AppFixture.h"
#include "app/controller/CServerAppCore.h"
#include "crypto/CCryptoProvider.h"
#include "platform/IniFile.h"

namespace apptest
{
namespace
{

// Lock names of this test process only, so a server running on the machine
// and the tests never meet.
std::string TestLockPrefix()
{
    // The pid keeps separate test processes apart. Every CServerAppCore in one process gets the
    // same prefix, so a second app in the same test does collide with the first, which is what the
    // single-instance cases rely on.
    return "zxtest-" + std::to_string(getpid()) + "-";
}

// Gets log_, operator_, parms_ and LogEntries from AppFixture; adds the journal and the captured
// standard error that the step lambdas fill.
class ServerAppCoreTest : public AppFixture
{
protected:
    // Parts that write into the journal; `failing` names the step that fails.
    CServerAppCore::Parts JournalParts(const std::string& failing = "")
    {
        CServerAppCore::Parts p;
        // Only the parameter load does real work; the other steps just record their name and
        // report success.
        p.loadParameters = [this] {
            journal_.push_back("parms.Load");
            return parms_->LoadAtStartup();
        };
        p.startCrypto = [this, failing] {
            journal_.push_back("crypto.Start");
            // Only "crypto" makes this fail. Any other value, including "window" or an empty
            // string, lets it succeed.
            return failing != "crypto";
        };
        // The stop and close steps only record their name, so the journal shows which openings the
        // start undid and in what order.
        p.stopCrypto = [this] { journal_.push_back("crypto.Stop"); };
        p.openSecurity = [this, failing] {
            journal_.push_back("security.Open");
            return failing != "security";
        };
        p.closeSecurity = [this] { journal_.push_back("security.Close"); };
        p.printError = [this](const std::string& text) { standardError_.push_back(text); };
        return p;
    }
    // The window step goes to InitInstance separately from Parts; works=false makes it report
    // failure.
    std::function<bool()> Window(bool works = true)
    {
        return [this, works] {
            journal_.push_back("window");
            return works;
        };
    }
    std::vector<std::string> journal_;
    // What the start wrote to standard error, one entry per line.
    std::vector<std::string> standardError_;
};

// One row of the start table: the expected InitInstance result, the expected journal, what the
// operator was shown (each entry prefixed "show:"), and prefixes to match against the last log
// entries.
struct StartupCase {
    const char* name;
    std::vector<std::string> args;
    std::string failing;
    bool result;
    std::vector<std::string> journal;
    std::vector<std::string> seen;
    std::vector<std::string> logTail;  // the entries after the parameter dump
    // A refused start says on standard error what it logs.
    std::vector<std::string> standardError = {};
};

// Lets gtest print a failing case by its name instead of dumping its bytes.
void PrintTo(const StartupCase& c, std::ostream* os)
{
    *os << c.name;
}

// Each fatal text is expected word for word in three places: shown to the operator, logged, and
// written to standard error.
const char kCrypto[] = "Could Not Start Crypto API \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!";
const char kSspi[] = "Could Not Start SSPI \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!";

std::vector<StartupCase> StartupCases()
{
    // The four steps of a full start, in the order they must run.
    const std::vector<std::string> all{"parms.Load", "crypto.Start", "security.Open", "window"};
    // The service switch is found even inside a longer argument. In service mode a failure is
    // logged and written to standard error but not shown. A window failure adds no log line and no
    // standard-error line, and its journal stops at "window" with no closing steps.
    return {
        {"NormalRunStartsInOrder",
         {},
         "",
         true,
         all,
         {},
         {"Server Startup VQ 5.16 (", "Server Command Line Switches: Smart Update:Not Available, Service:No"}},
        {"ServiceSwitchInsideALongerArgument",
         {"x/started_as_servicex"},
         "",
         true,
         all,
         {},
         {"Server Startup VQ 5.16 (", "Server Command Line Switches: Smart Update:Not Available, Service:Yes"}},
        {"ManagedRun",
         {"/managed"},
         "",
         true,
         all,
         {},
         {"Server Startup VQ 5.16 (", "Server Command Line Switches: Smart Update:Not Available, Service:No"}},
        {"CryptoFailureStopsCryptoShowsAndEnds",
         {},
         "crypto",
         false,
         {"parms.Load", "crypto.Start", "crypto.Stop"},
         {std::string("show:") + kCrypto},
         {kCrypto},
         {kCrypto}},
        {"CryptoFailureInServiceModeIsLoggedNotShown",
         {"/started_as_service"},
         "crypto",
         false,
         {"parms.Load", "crypto.Start", "crypto.Stop"},
         {},
         {kCrypto},
         {kCrypto}},
        {"SecurityFailureClosesItShowsAndEnds",
         {},
         "security",
         false,
         {"parms.Load", "crypto.Start", "security.Open", "security.Close"},
         {std::string("show:") + kSspi},
         {kSspi},
         {kSspi}},
        {"SecurityFailureInServiceModeIsLoggedNotShown",
         {"/started_as_service"},
         "security",
         false,
         {"parms.Load", "crypto.Start", "security.Open", "security.Close"},
         {},
         {kSspi},
         {kSspi}},
        {"WindowFailureEnds", {}, "window", false, all, {}, {}},
    };
}

class StartupTable : public ServerAppCoreTest, public ::testing::WithParamInterface<StartupCase>
{
};

TEST_P(StartupTable, RunsItsStepsInOrder)
{
    const StartupCase& c = GetParam();
    // Each case builds its own app, so no lock or state carries over from earlier cases.
    CServerAppCore app(*log_, JournalParts(c.failing), TestLockPrefix());
    EXPECT_EQ(app.InitInstance(c.args, Window(c.failing != "window")), c.result);
    EXPECT_EQ(journal_, c.journal);
    EXPECT_EQ(operator_.seen, c.seen);
    EXPECT_EQ(standardError_, c.standardError);
    // Exit status 1 is only checked for refused starts. A start ended by a stop request has status
    // 0, as a later test shows.
    if (!c.result) {
        EXPECT_EQ(app.StartExitStatus(), 1);
    }
    std::vector<std::string> log = LogEntries();
    // The parameter dump comes first; then the lines of this table.
    ASSERT_GE(log.size(), c.logTail.size());
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0].rfind("Param Settings:", 0), 0u) << log[0];
    // Takes the last logTail.size() entries. rfind(prefix, 0) == 0 is a prefix test, so only the
    // start of the variable startup line is compared.
    std::vector<std::string> tail(log.end() - static_cast<long>(c.logTail.size()), log.end());
    for (std::size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(tail[i].rfind(c.logTail[i], 0), 0u) << tail[i];
    // Fixes the count at the dump plus the tail, so no extra entry can slip in. For example,
    // NormalRunStartsInOrder has two tail lines, so the log must hold exactly three entries.
    EXPECT_EQ(log.size(), 1 + c.logTail.size());
}

// Names each instance after its row so failures say which case broke.
INSTANTIATE_TEST_SUITE_P(Cases, StartupTable, ::testing::ValuesIn(StartupCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerAppCoreTest, ShutdownReleasesInReverseOrderAndLogsLast)
{
    CServerAppCore app(*log_, JournalParts(), TestLockPrefix());
    ASSERT_TRUE(app.InitInstance({}, Window()));
    EXPECT_TRUE(app.HoldsInstanceLock());
    // The journal and log are cleared after the start so only what ExitInstance does is compared.
    journal_.clear();
    log_->Clear();
    EXPECT_EQ(app.ExitInstance(0), 0);
    // The reverse of the start order: security is closed before crypto is stopped.
    EXPECT_EQ(journal_, (std::vector<std::string>{"security.Close", "crypto.Stop"}));
    EXPECT_FALSE(app.HoldsInstanceLock());
    EXPECT_EQ(LogEntries(), std::vector<std::string>{"Server Shutdown . . ."});
    // The name is free again.
    CServerAppCore next(*log_, JournalParts(), TestLockPrefix());
    EXPECT_TRUE(next.InitInstance({}, Window()));
}

TEST_F(ServerAppCoreTest, ModesComeFromTheSwitchesOrTheSettings)
{
    {
        CServerAppCore app(*log_, JournalParts(), TestLockPrefix());
        ASSERT_TRUE(app.InitInstance({"/started_as_service", "/managed"}, Window()));
        EXPECT_TRUE(app.IsServiceMode());
        EXPECT_TRUE(app.IsManagedMode());
    }
    {
        // Case matters: the service host passes the switch exactly.
        CServerAppCore app(*log_, JournalParts(), TestLockPrefix());
        // The upper-case switch is not recognised, so this start runs as a plain windowed one.
        ASSERT_TRUE(app.InitInstance({"/STARTED_AS_SERVICE"}, Window()));
        EXPECT_FALSE(app.IsServiceMode());
        EXPECT_FALSE(app.IsManagedMode());
    }
    // Managed mode can also come from the settings file in the working folder.
    zxtest::WriteAll(PathOf("zentrax.ini"), "[Application]\nManaged=Y\n");
    {
        CServerAppCore app(*log_, JournalParts(), TestLockPrefix());
        ASSERT_TRUE(app.InitInstance({}, Window()));
        EXPECT_TRUE(app.IsManagedMode());
    }
    // Removes the file and reloads the settings so later tests do not start in managed mode.
    std::remove("zentrax.ini");
    zx::ReloadSettings();
}

TEST_F(ServerAppCoreTest, LogFolderThatCannotBeMadeIsShownNotLoggedAndStartGoesOn)
{
    // The fixture has already made CORVANA_LOGS; a file put in its place means the folder cannot
    // be made.
    ASSERT_EQ(rmdir("CORVANA_LOGS"), 0);
    zxtest::WriteAll(PathOf("CORVANA_LOGS"), "a file in the way");
    CServerAppCore app(*log_, JournalParts(), TestLockPrefix());
    // The start still succeeds. The problem is shown once and never logged, since logging is the
    // thing that failed.
    EXPECT_TRUE(app.InitInstance({}, Window()));
    EXPECT_EQ(operator_.seen, std::vector<std::string>{"show:Unable to create Log Directory - logging disabled!"});
    for (const std::string& e : LogEntries()) EXPECT_EQ(e.find("Log Directory"), std::string::npos);
}

TEST_F(ServerAppCoreTest, ExistingLogFolderShowsNothing)
{
    CServerAppCore app(*log_, JournalParts(), TestLockPrefix());
    EXPECT_TRUE(app.InitInstance({"/managed"}, Window()));
    EXPECT_TRUE(operator_.seen.empty());
}

TEST_F(ServerAppCoreTest, RealCryptoProviderWithAndWithoutTheKeyFile)
{
    CCryptoSetup setup;
    setup.keyFile = "zentrax-keys.ini";
    setup.log = log_.get();
    auto parts = [&](CCryptoProvider& provider) {
        CServerAppCore::Parts p = JournalParts();
        // Only the crypto pair is replaced. The lambdas hold the provider by reference, and each
        // block declares its provider before the app, so the provider outlives the app that uses
        // it.
        p.startCrypto = [&provider] { return provider.Start(); };
        p.stopCrypto = [&provider] { provider.Stop(); };
        return p;
    };
    {
        // No key file: the provider refuses to start.
        CCryptoProvider provider(setup);
        CServerAppCore app(*log_, parts(provider), TestLockPrefix());
        EXPECT_FALSE(app.InitInstance({}, Window()));
        EXPECT_EQ(operator_.seen, std::vector<std::string>{std::string("show:") + kCrypto});
    }
    // Clears the first block's refusal so the second block is checked only against its own
    // messages.
    operator_.seen.clear();
    // With the key file in place the real provider starts, holds a public key, and the app shuts
    // down with status 0.
    zxtest::InstallKeyFile(std::string(ZX_SOURCE_DIR) + "/tests/data/zentrax-keys.ini", PathOf("zentrax-keys.ini"));
    {
        CCryptoProvider provider(setup);
        CServerAppCore app(*log_, parts(provider), TestLockPrefix());
        EXPECT_TRUE(app.InitInstance({}, Window()));
        EXPECT_NE(provider.GetPublicKeyText(), "");
        EXPECT_EQ(app.ExitInstance(), 0);
    }
    EXPECT_TRUE(operator_.seen.empty());
}

// Single instance: a second start while one runs, in each pair of modes;
// and a windowed start where the service's lock file cannot be opened.
enum class First { Windowed, Service, UnopenableServiceLock };

// One second-start case: how the first instance holds its lock, whether the second asks for
// service mode, what the operator should see, and the reason template for standard error.
struct InstanceCase {
    const char* name;
    First first;
    bool secondService;
    std::vector<std::string> seen;
    // The refusal's reason after "Start refused: ", the lock file's name
    // (after the test's prefix) at %s.
    const char* reason;
};

void PrintTo(const InstanceCase& c, std::ostream* os)
{
    *os << c.name;
}

class SingleInstanceTable : public ServerAppCoreTest, public ::testing::WithParamInterface<InstanceCase>
{
};

TEST_P(SingleInstanceTable, SecondStartIsRefused)
{
    const InstanceCase& c = GetParam();
    auto args = [](bool service) {
        return service ? std::vector<std::string>{"/started_as_service"} : std::vector<std::string>{};
    };
    // An unopenable service lock counts as a service first instance when the expected lock file
    // name is worked out.
    const bool firstService = c.first != First::Windowed;
    CServerAppCore first(*log_, JournalParts(), TestLockPrefix());
    if (c.first == First::UnopenableServiceLock)
        // A folder in the lock file's place: it cannot be opened as a file.
        ASSERT_EQ(mkdir(CInstanceLock::LockFileName(first.InstanceName(true)).c_str(), 0700), 0);
    else
        ASSERT_TRUE(first.InitInstance(args(firstService), Window()));
    log_->Clear();
    // Cleared so the checks that follow see only what the second start did.
    journal_.clear();

    CServerAppCore second(*log_, JournalParts(), TestLockPrefix());
    EXPECT_FALSE(second.InitInstance(args(c.secondService), Window()));
    EXPECT_EQ(second.StartExitStatus(), 1);
    EXPECT_FALSE(second.HoldsInstanceLock());
    // The refusal comes before any step runs, so not even the parameter load appears.
    EXPECT_TRUE(journal_.empty());  // nothing else of the start ran
    EXPECT_EQ(operator_.seen, c.seen);
    // The refused start says why on standard error only: the folder's log
    // is the running server's.
    std::string reason = c.reason;
    // Fills %s with the lock file of the first instance's mode. In the unopenable case that is the
    // service lock file.
    reason.replace(reason.find("%s"), 2, CInstanceLock::LockFileName(first.InstanceName(firstService)));
    EXPECT_TRUE(LogEntries().empty());
    EXPECT_EQ(standardError_, std::vector<std::string>{reason});
    if (c.first == First::UnopenableServiceLock)
        return;
    // The refused start took nothing away from the running one.
    EXPECT_TRUE(first.HoldsInstanceLock());
    // Probe is false for the held name and true for the other mode's name, so each mode holds a
    // lock of its own.
    EXPECT_FALSE(CInstanceLock::Probe(first.InstanceName(firstService)));
    EXPECT_TRUE(CInstanceLock::Probe(first.InstanceName(!firstService)));
}

// The standard-error reason when the lock is simply held by another server.
const char kHeld[] = "Start refused: another server of this working folder holds the single-instance lock %s.";
const char kOnlyOne[] = "show:Only one instance of KPX WorldPay TCPIP may be run at a time!";
// A second service start is shown nothing, only a line on standard error.
const char kOnlyOneService[] =
    "show:Only one instance of KPX WorldPay TCPIP may be run at a time! The other instance is running as a Service.";

INSTANTIATE_TEST_SUITE_P(
    Cases, SingleInstanceTable,
    ::testing::Values(InstanceCase{"WindowedWhileWindowedRuns", First::Windowed, false, {kOnlyOne}, kHeld},
                      InstanceCase{"WindowedWhileServiceRuns", First::Service, false, {kOnlyOneService}, kHeld},
                      InstanceCase{"ServiceWhileWindowedRunsEndsSilently", First::Windowed, true, {}, kHeld},
                      InstanceCase{"ServiceWhileServiceRunsEndsSilently", First::Service, true, {}, kHeld},
                      // The service's lock is what refuses the start, so the windowed
                      // operator is told the other instance is the service.
                      InstanceCase{"WindowedWhileTheServiceLockCannotBeOpened",
                                   First::UnopenableServiceLock,
                                   false,
                                   {kOnlyOneService},
                                   "Start refused: the single-instance lock could not be taken: %s: Is a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop signal while a message of the start is on the screen: a start that
// would go on ends in order instead (what it opened closed again, the lock
// free, the shut-down line); a refused one stays refused.
TEST_F(ServerAppCoreTest, StopAskedDuringAStartMessageEndsTheStartInOrder)
{
    ASSERT_EQ(rmdir("CORVANA_LOGS"), 0);
    zxtest::WriteAll(PathOf("CORVANA_LOGS"), "a file in the way");
    CServerAppCore app(*log_, JournalParts(), TestLockPrefix());
    // The stop is asked from inside the message display, while the start is still waiting on it.
    operator_.onShow = [&app] { app.RequestStop(); };
    EXPECT_FALSE(app.InitInstance({}, Window()));
    // Returns false but with status 0: the stop cut the start short, so this is not a refusal.
    EXPECT_EQ(app.StartExitStatus(), 0);
    EXPECT_EQ(operator_.seen, std::vector<std::string>{"show:Unable to create Log Directory - logging disabled!"});
    // What the start had opened is undone in reverse order before it returns.
    EXPECT_EQ(journal_, (std::vector<std::string>{"parms.Load", "crypto.Start", "security.Open", "security.Close",
                                                  "crypto.Stop"}));
    EXPECT_FALSE(app.HoldsInstanceLock());
    ASSERT_FALSE(LogEntries().empty());
    EXPECT_EQ(LogEntries().back(), "Server Shutdown . . .");
    EXPECT_TRUE(standardError_.empty());
}

TEST_F(ServerAppCoreTest, StopAskedDuringARefusalMessageKeepsTheRefusal)
{
    CServerAppCore app(*log_, JournalParts("crypto"), TestLockPrefix());
    operator_.onShow = [&app] { app.RequestStop(); };
    EXPECT_FALSE(app.InitInstance({}, Window()));
    // A stop asked during a refusal message does not turn the refusal into a clean stop; the
    // status stays 1.
    EXPECT_EQ(app.StartExitStatus(), 1);
    EXPECT_EQ(operator_.seen, std::vector<std::string>{std::string("show:") + kCrypto});
    EXPECT_EQ(standardError_, std::vector<std::string>{kCrypto});
}

TEST_F(ServerAppCoreTest, LockFileThatCannotBeOpenedRefusesTheStartOnStandardErrorOnly)
{
    // A folder in the lock file's place: it cannot be opened as a file.
    const std::string file = TestLockPrefix() + "Global_KpxWorldPayTCPIP.lock";
    // The windowed lock name with '\\' mapped to '_'. A service start is refused when this file
    // cannot be opened.
    ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
    CServerAppCore app(*log_, JournalParts(), TestLockPrefix());
    EXPECT_FALSE(app.InitInstance({"/started_as_service"}, Window()));
    EXPECT_FALSE(app.HoldsInstanceLock());
    EXPECT_TRUE(journal_.empty());
    EXPECT_TRUE(LogEntries().empty());
    EXPECT_EQ(standardError_, std::vector<std::string>{"Start refused: the single-instance lock could not be taken: " +
                                                       file + ": Is a directory"});
}

// The lock on its own, in a temporary working folder.
class InstanceLockTest : public zxtest::TempDirTest
{
};

TEST_F(InstanceLockTest, KernelReleasesTheNameWhenTheHolderDies)
{
    const std::string name = "Global\\crash";
    // The child writes 1 on this pipe once it holds the lock. The parent blocks on the read, so
    // every check below runs only while the child holds it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CInstanceLock lock;
        char c = lock.Acquire(name) ? 1 : 0;
        if (write(ready[1], &c, 1) != 1)
            _exit(2);
        // Keeps the child, and its lock, alive until the SIGKILL below.
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 1);
    // The lock file of the working folder, owner-only.
    struct stat st {
    };
    ASSERT_EQ(stat(PathOf("Global_crash.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    CInstanceLock mine;
    EXPECT_FALSE(mine.Acquire(name));
    // WasTaken tells a lock held by someone else apart from a lock that could not be taken because
    // of an error.
    EXPECT_TRUE(mine.WasTaken());
    EXPECT_FALSE(CInstanceLock::Probe(name));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // The child never released the lock; it became free only because the holding process ended.
    EXPECT_TRUE(mine.Acquire(name)) << mine.GetErrorText();
    // Released, the file stays: a holder of a new file of the same name
    // could otherwise run beside one that still holds the old.
    mine.Release();
    EXPECT_EQ(access(PathOf("Global_crash.lock").c_str(), F_OK), 0);
    close(ready[0]);
    close(ready[1]);
}

TEST_F(InstanceLockTest, ALockFileAlreadyThereDoesNotBlock)
{
    // Left by a crash, or put there by someone else beforehand: only the
    // flock counts, and the file's content is never touched.
    zxtest::WriteAll(PathOf("Global_KpxWorldPayTCPIP.lock"), "left behind");
    // Read-only and, under root, owned by another user; the lock is still taken and the content
    // left alone, so the file is neither written nor truncated.
    ASSERT_EQ(chmod(PathOf("Global_KpxWorldPayTCPIP.lock").c_str(), 0444), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(PathOf("Global_KpxWorldPayTCPIP.lock").c_str(), 65534, 65534), 0);
    }
    CInstanceLock lock;
    EXPECT_TRUE(lock.Acquire("Global\\KpxWorldPayTCPIP")) << lock.GetErrorText();
    EXPECT_EQ(zxtest::ReadAll(PathOf("Global_KpxWorldPayTCPIP.lock")), "left behind");

    // A link in the file's place is not followed: nothing is made elsewhere.
    ASSERT_EQ(symlink(PathOf("elsewhere").c_str(), PathOf("Global_linked.lock").c_str()), 0);
    CInstanceLock linked;
    // An error, not a holder: WasTaken stays false, and the error text names the lock file.
    EXPECT_FALSE(linked.Acquire("Global\\linked"));
    EXPECT_FALSE(linked.WasTaken());
    EXPECT_NE(linked.GetErrorText().find("Global_linked.lock: "), std::string::npos) << linked.GetErrorText();
    EXPECT_NE(access(PathOf("elsewhere").c_str(), F_OK), 0);
}

TEST_F(InstanceLockTest, AnotherUserCannotMakeTheLockFileInAnOwnerOnlyFolder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can act as another user here";
    // Root's folder, closed to others, so another user cannot create a file inside it.
    ASSERT_EQ(chmod(Dir().c_str(), 0700), 0);
    const std::string file = PathOf("Global_KpxWorldPayTCPIP.lock");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit 3 means dropping to user 65534 failed; exit 4 means the create did something other
        // than fail with EACCES.
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(3);
        int fd = open(file.c_str(), O_RDONLY | O_CREAT, 0644);
        _exit(fd < 0 && errno == EACCES ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    CInstanceLock lock;
    // Root, as the folder's owner, can still take the lock there.
    EXPECT_TRUE(lock.Acquire("Global\\KpxWorldPayTCPIP")) << lock.GetErrorText();
}

TEST_F(InstanceLockTest, WorkingFoldersDoNotMeetAndNamesStayInTheirFolder)
{
    CInstanceLock first, second;
    ASSERT_TRUE(first.Acquire("Global\\KpxWorldPayTCPIP"));
    ASSERT_EQ(mkdir(PathOf("other").c_str(), 0700), 0);
    ASSERT_EQ(chdir(PathOf("other").c_str()), 0);
    // The same name in another current folder makes a separate file, so servers in different
    // folders do not block each other.
    EXPECT_TRUE(second.Acquire("Global\\KpxWorldPayTCPIP")) << second.GetErrorText();
    EXPECT_EQ(access(PathOf("other/Global_KpxWorldPayTCPIP.lock").c_str(), F_OK), 0);
    // Goes back to the test folder so later paths and cleanup point at it.
    ASSERT_EQ(chdir(Dir().c_str()), 0);

    struct {
        const char* name;
        const char* file;
    } cases[] = {
        {"Global\\KpxWorldPayTCPIP_SERVICE", "Global_KpxWorldPayTCPIP_SERVICE.lock"},
        {"../../etc/x", ".._.._etc_x.lock"},
        {"a\\..\\b", "a_.._b.lock"},
        {"", ".lock"},
    };
    // Each '\\' and '/' becomes '_' while ".." stays, so the name remains a single file in the
    // current folder. An empty name gives ".lock".
    for (const auto& c : cases) EXPECT_EQ(CInstanceLock::LockFileName(c.name), c.file) << c.name;
    CInstanceLock escaping;
    // The escaping name is taken as a file in this folder, and nothing is created above it.
    ASSERT_TRUE(escaping.Acquire("../../x"));
    EXPECT_EQ(access(PathOf(".._.._x.lock").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace apptest
