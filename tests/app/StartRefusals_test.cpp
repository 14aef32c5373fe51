// The real program as a process: each start it refuses and each wrong
// command line ends with its exit status and says why on standard error,
// where a service manager keeps it even when no log can be written. A
// windowed start whose message or question waits for a click ends in order
// on SIGTERM.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLibraryInfo>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FixedPortsTest.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#ifdef ZX_HAVE_XCB
#include "XDesktop.h"
#endif
#include "app/controller/CInstanceLock.h"

namespace apptest
{
namespace
{

const std::string kSetpriv = "/usr/bin/setpriv";
// Runs what follows as nobody:nogroup, without root's groups; the parent's
// death signal is set again after the change of user, which clears it.
const std::vector<std::string> kAsNobody{kSetpriv,         "--reuid=nobody",      "--regid=nogroup",
                                         "--clear-groups", "--pdeathsig=SIGTERM", "--"};

const char kUsage[] =
    "usage: zentrax [/started_as_service] [/managed]\n"
    "       zentrax --apply-parameters FILE\n"
    "       zentrax --help\n"
    "The working folder is the current folder.\n"
    "  /started_as_service       run as a service: off screen, no dialog, messages only logged\n"
    "  /managed                  run under the managing application (status pipe)\n"
    "  --apply-parameters FILE   apply the merchant parameter reply in FILE, then exit\n"
    "  --help                    print this text, then exit\n";
// After a wrong command line, on standard error: each line the server's.
const char kUsageOnStandardError[] =
    "zentrax: usage: zentrax [/started_as_service] [/managed]\n"
    "zentrax:        zentrax --apply-parameters FILE\n"
    "zentrax:        zentrax --help\n"
    "zentrax: The working folder is the current folder.\n"
    "zentrax:   /started_as_service       run as a service: off screen, no dialog, messages only logged\n"
    "zentrax:   /managed                  run under the managing application (status pipe)\n"
    "zentrax:   --apply-parameters FILE   apply the merchant parameter reply in FILE, then exit\n"
    "zentrax:   --help                    print this text, then exit\n";
const char kNoKeyFile[] = "Could Not Start Crypto API \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!";
// The cause first, then the refusal; every line the server's.
const char kNoKeyFileOnStandardError[] =
    "zentrax: Crypto key file zentrax-keys.ini unusable: zentrax-keys.ini: No such file or directory\n"
    "zentrax: Could Not Start Crypto API \n"
    "zentrax: Ensure that 128 bit encryption is installed.- FATAL Error!!\n";
const char kServiceLockHeld[] =
    "Start refused: another server of this working folder holds the single-instance lock "
    "Global_KpxWorldPayTCPIP_SERVICE.lock.";
const char kWindowedLockHeld[] =
    "Start refused: another server of this working folder holds the single-instance lock "
    "Global_KpxWorldPayTCPIP.lock.";
const char kNoDisplay[] =
    "Start refused: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set). Start the "
    "server on a display, or as a service: zentrax /started_as_service";

// Debian's Qt without its Wayland plugin (qt6-wayland), no X display named.
const char kWaylandFailed[] =
    "Start refused: the window cannot be shown, the display could not be opened (WAYLAND_DISPLAY=wayland-77, "
    "DISPLAY unset: Could not find the Qt platform plugin \"wayland\" in \"\"; could not connect to display). Start "
    "the server on a display, or as a service: zentrax /started_as_service";
const char kDisplay77Failed[] =
    "Start refused: the window cannot be shown, the display could not be opened (could not connect to display :77). "
    "Start the server on a display, or as a service: zentrax /started_as_service";
const char kFolderOthersMayWrite[] =
    "zentrax: Start refused: the working folder {dir} has mode 0770: group or others can write it (it must be "
    "0700).\n";
// A folder of root's, the server run as nobody.
const char kRootsFolderRefusesNobody[] =
    "zentrax: Start refused: the working folder {dir} belongs to root (uid 0), not to nobody (uid {nobody}), who runs "
    "this. Run it as the folder's owner: runuser -u root -- zentrax /started_as_service\n";
const char kApplyNotStoredOnStandardError[] =
    "zentrax: Unable to Store Param Settings!\n"
    "zentrax: Param Settings could not be stored: zentrax-parms.dat: Permission denied\n"
    "zentrax: The parameter store {dir}/zentrax-parms.dat is unchanged.\n";

enum class Held { Nothing, WindowedLock, ServiceLock };

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    Held held;
    // Run as nobody in a folder that stays root's (needs root and setpriv).
    bool asNobody;
    int status;
    std::string out;  // standard output, whole
    std::string err;  // in standard error
    bool errWhole;    // standard error is `err` and nothing else
    // In standard error (and, when the case gives one, in the standard
    // output), "{dir}" stands for the working folder, "{nobody}" for the
    // user id of nobody.
    std::string logged;     // in the daily log; "" when nothing may be logged
    mode_t folderMode = 0;  // the working folder's mode, when not the usual 0700
    // Puts the case's files into the working folder; false when this run
    // cannot (it needs root).
    bool (*prepare)(const std::string& dir) = nullptr;
    // A small file system of this size (a tmpfs) as the working folder,
    // filled after `prepare` until `diskFree` bytes are free; null the
    // usual folder. Nothing then reaches the log, whose folder is made.
    const char* disk = nullptr;
    std::uint64_t diskFree = 0;
};

const std::string kKeyFile = std::string(ZX_SOURCE_DIR) + "/tests/data/zentrax-keys.ini";

// A file that says it holds 64 GB and takes no room on the disk.
void MakeSparse(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(ftruncate(fd, off_t{64} << 30), 0);
    close(fd);
}

bool SparseKeyFile(const std::string& dir)
{
    MakeSparse(dir + "/zentrax-keys.ini");
    return true;
}

bool SparseKeyContainer(const std::string& dir)
{
    zxtest::InstallKeyFile(kKeyFile, dir + "/zentrax-keys.ini");
    EXPECT_EQ(mkdir((dir + "/keys").c_str(), 0700), 0);
    MakeSparse(dir + "/keys/ZentraxExchange.pem");
    return true;
}

bool SparseSettings(const std::string& dir)
{
    zxtest::InstallKeyFile(kKeyFile, dir + "/zentrax-keys.ini");
    MakeSparse(dir + "/zentrax.ini");
    return true;
}

bool SettingsOthersMayWrite(const std::string& dir)
{
    zxtest::InstallKeyFile(kKeyFile, dir + "/zentrax-keys.ini");
    zxtest::WriteAll(dir + "/zentrax.ini", "[Crypto]\r\nKeyFile=zentrax-keys.ini\r\n");
    return chmod((dir + "/zentrax.ini").c_str(), 0666) == 0;
}

bool SettingsThroughALink(const std::string& dir)
{
    zxtest::InstallKeyFile(kKeyFile, dir + "/zentrax-keys.ini");
    zxtest::WriteAll(dir + "/elsewhere.ini", "[Serial]\r\nCOM1=/dev/null\r\n");
    return symlink("elsewhere.ini", (dir + "/zentrax.ini").c_str()) == 0;
}

bool SettingsOfAnotherUser(const std::string& dir)
{
    if (geteuid() != 0)
        return false;
    zxtest::InstallKeyFile(kKeyFile, dir + "/zentrax-keys.ini");
    zxtest::WriteAll(dir + "/zentrax.ini", "[Serial]\r\nCOM1=/dev/null\r\n");
    return chmod((dir + "/zentrax.ini").c_str(), 0644) == 0 && chown((dir + "/zentrax.ini").c_str(), 4711, 4711) == 0;
}

bool ParameterStoreOthersMayRead(const std::string& dir)
{
    zxtest::InstallKeyFile(kKeyFile, dir + "/zentrax-keys.ini");
    zxtest::WriteAll(dir + "/zentrax-parms.dat", "stored");
    return chmod((dir + "/zentrax-parms.dat").c_str(), 0644) == 0;
}

// The working folder handed to nobody, for a case run as nobody; null when
// this run cannot (it needs root).
const passwd* FolderOfNobody(const std::string& dir)
{
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid) != 0 || chmod(dir.c_str(), 0700) != 0)
        return nullptr;
    return nobody;
}

// What `--apply-parameters` run as root leaves in the server's folder: a
// parameter store of root's, owner-only. The server's user cannot read it.
bool ParameterStoreOfRoot(const std::string& dir)
{
    const passwd* nobody = FolderOfNobody(dir);
    if (nobody == nullptr)
        return false;
    zxtest::InstallKeyFile(kKeyFile, dir + "/zentrax-keys.ini");
    zxtest::WriteAll(dir + "/zentrax-parms.dat", "stored");
    return chown((dir + "/zentrax-keys.ini").c_str(), nobody->pw_uid, nobody->pw_gid) == 0 &&
           chmod((dir + "/zentrax-parms.dat").c_str(), 0600) == 0;
}

bool InstallTheKeyFile(const std::string& dir)
{
    zxtest::InstallKeyFile(kKeyFile, dir + "/zentrax-keys.ini");
    return true;
}

bool AReplyAnyoneMayRead(const std::string& dir)
{
    zxtest::WriteAll(dir + "/reply.txt", zxproc::DemoParameterReply());
    return chmod((dir + "/reply.txt").c_str(), 0644) == 0;
}

// nobody's own folder, which nobody may not write, with a reply anyone
// may read.
bool AReplyInAFolderOfNobodyShutToWriting(const std::string& dir)
{
    const passwd* nobody = FolderOfNobody(dir);
    return nobody != nullptr && AReplyAnyoneMayRead(dir) && chmod(dir.c_str(), 0500) == 0;
}

bool AReplyThatIsNone(const std::string& dir)
{
    zxtest::WriteAll(dir + "/garbage.txt", "no parameter reply here\n");
    return true;
}

// nobody's folder with its key file, and a lock file root left there.
bool LockFileOfRoot(const std::string& dir, const char* lockFile)
{
    const passwd* nobody = FolderOfNobody(dir);
    if (nobody == nullptr)
        return false;
    zxtest::InstallKeyFile(kKeyFile, dir + "/zentrax-keys.ini");
    zxtest::WriteAll(dir + "/" + lockFile, "");
    return chown((dir + "/zentrax-keys.ini").c_str(), nobody->pw_uid, nobody->pw_gid) == 0 &&
           chmod((dir + "/" + lockFile).c_str(), 0600) == 0;
}

bool ServiceLockFileOfRoot(const std::string& dir)
{
    return LockFileOfRoot(dir, "Global_KpxWorldPayTCPIP_SERVICE.lock");
}

bool WindowedLockFileOfRoot(const std::string& dir)
{
    return LockFileOfRoot(dir, "Global_KpxWorldPayTCPIP.lock");
}

// Where Qt has its Wayland platform plugin, Wayland is tried for real; the
// case is for a Qt without it, as Debian's qt6-base alone is.
bool NoWaylandPlugin(const std::string&)
{
    std::error_code ec;
    const std::string platforms = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms";
    for (const auto& e : std::filesystem::directory_iterator(platforms, ec))
        if (e.path().filename().string().rfind("libqwayland", 0) == 0)
            return false;
    return true;
}

// The folder beside the working folder that a case may use (its name is
// the working folder's and this).
const char kOutside[] = ".outside";

// Files the server reads and writes besides its key files: each bounded, a
// regular file of the server's user (a state file also one it can open for
// reading and writing), in folders no one else can write.
const std::string kDemoSettings = "[Serial]\r\nCOM1=/dev/null\r\n";

bool SparseParameterStore(const std::string& dir)
{
    MakeSparse(dir + "/zentrax-parms.dat");
    return true;
}

bool SparseLanesFile(const std::string& dir)
{
    MakeSparse(dir + "/LanesInfo.dat");
    return true;
}

bool SparseSequenceFile(const std::string& dir)
{
    MakeSparse(dir + "/SynchroStan.dat");
    return true;
}

bool SequenceFileIsALink(const std::string& dir)
{
    zxtest::WriteAll(dir + "/elsewhere.dat", "41\r\r\n");
    return symlink("elsewhere.dat", (dir + "/SynchroStan2.dat").c_str()) == 0;
}

bool SequenceFileOthersMayWrite(const std::string& dir)
{
    zxtest::WriteAll(dir + "/SynchroStan.dat", "41\r\r\n");
    return chmod((dir + "/SynchroStan.dat").c_str(), 0666) == 0;
}

// A state file root left behind (owner-only, as the server writes them),
// the server run as nobody.
bool StateFileOfRoot(const std::string& dir, const char* name, const char* bytes)
{
    if (FolderOfNobody(dir) == nullptr)
        return false;
    zxtest::WriteAll(dir + "/" + name, bytes);
    return chmod((dir + "/" + name).c_str(), 0600) == 0;
}

bool SequenceFileOfRoot(const std::string& dir)
{
    return StateFileOfRoot(dir, "SynchroStan.dat", "41\r\r\n");
}

bool BatchFileOfRoot(const std::string& dir)
{
    return StateFileOfRoot(dir, "SynchroBatch.dat", "250315004\r\nOPEN\r\n");
}

bool CloseTimeFileOfRoot(const std::string& dir)
{
    return StateFileOfRoot(dir, "EDCLastDateTime.dat", "031525\r\n0300\r\n");
}

// The server's own batch file, made read-only.
bool BatchFileTheServerCannotWrite(const std::string& dir)
{
    const passwd* nobody = FolderOfNobody(dir);
    if (nobody == nullptr)
        return false;
    const std::string batch = dir + "/SynchroBatch.dat";
    zxtest::WriteAll(batch, "250315004\r\nOPEN\r\n");
    return chown(batch.c_str(), nobody->pw_uid, nobody->pw_gid) == 0 && chmod(batch.c_str(), 0400) == 0;
}

// zentrax.ini as an installer run by root may leave it.
bool SettingsOfRoot(const std::string& dir, mode_t mode)
{
    if (FolderOfNobody(dir) == nullptr)
        return false;
    zxtest::WriteAll(dir + "/zentrax.ini", kDemoSettings);
    return chmod((dir + "/zentrax.ini").c_str(), mode) == 0;
}

bool SettingsOfRootOwnerOnly(const std::string& dir)
{
    return SettingsOfRoot(dir, 0600);
}

bool SettingsOfRootGroupMayWrite(const std::string& dir)
{
    return SettingsOfRoot(dir, 0664);
}

// zentrax.ini names a key file in a folder of its own.
void KeyFileIn(const std::string& dir, const std::string& keyFolder)
{
    zxtest::WriteAll(dir + "/zentrax.ini", "[Crypto]\r\nKeyFile=" + keyFolder + "/zentrax-keys.ini\r\n");
}

bool KeyFolderOthersMayWrite(const std::string& dir)
{
    KeyFileIn(dir, "keydir");
    EXPECT_EQ(mkdir((dir + "/keydir").c_str(), 0700), 0);
    zxtest::InstallKeyFile(kKeyFile, dir + "/keydir/zentrax-keys.ini");
    return chmod((dir + "/keydir").c_str(), 0777) == 0;
}

bool KeyFolderIsALink(const std::string& dir)
{
    KeyFileIn(dir, "keydir");
    EXPECT_EQ(mkdir((dir + "/realkeys").c_str(), 0700), 0);
    zxtest::InstallKeyFile(kKeyFile, dir + "/realkeys/zentrax-keys.ini");
    return symlink("realkeys", (dir + "/keydir").c_str()) == 0;
}

// A key file outside the working folder, in a folder of the server's user
// under /tmp: /tmp is open to everyone's writing (sticky or not).
bool KeyFolderUnderTmp(const std::string& dir)
{
    const std::string keys = dir + kOutside;
    KeyFileIn(dir, keys);
    EXPECT_EQ(mkdir(keys.c_str(), 0700), 0);
    zxtest::InstallKeyFile(kKeyFile, keys + "/zentrax-keys.ini");
    return true;
}

// An expected text with "{dir}" standing for the working folder and
// "{nobody}" for the user id of nobody.
std::string Filled(std::string text, const std::string& dir)
{
    const passwd* nobody = getpwnam("nobody");
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"{dir}", dir},
                                      {"{nobody}", nobody ? std::to_string(nobody->pw_uid) : std::string("?")}})
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    return text;
}

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.name;
}

class StartRefusalTable : public zxtest::TempDirTest, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(StartRefusalTable, EndsWithItsStatusAndSaysWhyOnStandardError)
{
    const RefusalCase& c = GetParam();
    if (access(kZentrax.c_str(), X_OK) != 0)
        GTEST_SKIP() << kZentrax << " is not built";
    std::vector<std::string> argv{kZentrax};
    if (c.asNobody) {
        if (geteuid() != 0)
            GTEST_SKIP() << "running the server as nobody needs root";
        if (access(kSetpriv.c_str(), X_OK) != 0)
            GTEST_SKIP() << kSetpriv << " is missing";
        // The folder as root made it: nobody may enter, not write. The
        // program is copied in, as the build folder may be closed to nobody.
        ASSERT_EQ(chmod(Dir().c_str(), 0755), 0);
        std::filesystem::copy_file(kZentrax, PathOf("zentrax"));
        ASSERT_EQ(chmod(PathOf("zentrax").c_str(), 0755), 0);
        argv = kAsNobody;
        argv.push_back(PathOf("zentrax"));
    }
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::unique_ptr<zxtest::PrivateTmpfs> disk;
    if (c.disk != nullptr) {
        disk = std::make_unique<zxtest::PrivateTmpfs>(Dir(), c.disk);
        if (!disk->Mounted())
            GTEST_SKIP() << disk->SkipReason() << ": this case needs a small tmpfs (root or CAP_SYS_ADMIN)";
    }
    if (c.folderMode != 0) {
        ASSERT_EQ(chmod(Dir().c_str(), c.folderMode), 0);
    }
    if (c.prepare != nullptr && !c.prepare(Dir()))
        GTEST_SKIP() << "this machine cannot prepare this case (it needs root, or a Qt without its Wayland plugin)";
    if (c.disk != nullptr) {
        ASSERT_TRUE(zxtest::FillDisk(PathOf("filler"), c.diskFree));
    }
    CInstanceLock lock;
    if (c.held != Held::Nothing) {
        ASSERT_TRUE(lock.Acquire(c.held == Held::ServiceLock ? "Global\\KpxWorldPayTCPIP_SERVICE"
                                                             : "Global\\KpxWorldPayTCPIP"));
    }

    // A folder beside the working folder that a case uses keeps what the
    // case put there: nothing is made outside the working folder.
    const std::string outside = Dir() + kOutside;
    const std::vector<std::string> outsideBefore = EntriesOf(outside);

    // Outside the folder, which then holds only what the program made.
    const std::string out = Dir() + ".out", err = Dir() + ".err";
    // Nothing a start makes may land outside its working folder: where the
    // environment names no runtime folder, the window toolkit would make
    // one in the temporary folder.
    TempProbe probe(Dir() + ".tmp");
    std::vector<std::string> env{probe.Env(), "XDG_RUNTIME_DIR"};
    env.insert(env.end(), c.env.begin(), c.env.end());
    pid_t pid = Spawn(argv, Dir(), out, env, err);
    const int status = WaitExit(pid, 30000);
    if (status < 0) {
        kill(pid, SIGKILL);
        WaitExit(pid, 5000);
    }
    const std::string stdOut = zxtest::ReadAll(out), stdErr = zxtest::ReadAll(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    EXPECT_EQ(status, c.status) << stdErr;
    auto filled = [&](const std::string& text) { return Filled(text, Dir()); };
    EXPECT_EQ(stdOut, filled(c.out));
    if (c.errWhole) {
        EXPECT_EQ(stdErr, filled(c.err));
    } else {
        EXPECT_NE(stdErr.find(filled(c.err)), std::string::npos) << stdErr;
    }
    EXPECT_EQ(StandardErrorFault(stdErr), "") << stdErr;
    EXPECT_EQ(probe.Made(), std::vector<std::string>{}) << stdErr;
    if (c.logged.empty() && c.disk != nullptr) {
        EXPECT_EQ(DailyLogs(Dir()), "");
    } else if (c.logged.empty()) {
        EXPECT_NE(access(PathOf("CORVANA_LOGS").c_str(), F_OK), 0) << DailyLogs(Dir());
    } else {
        EXPECT_NE(DailyLogs(Dir()).find(c.logged), std::string::npos) << DailyLogs(Dir());
    }
    EXPECT_EQ(EntriesOf(outside), outsideBefore);
    // A refused start never ran: it leaves no run marker for the next start
    // to take for an unclean end.
    EXPECT_NE(access(PathOf("zentrax.running").c_str(), F_OK), 0);
    std::error_code ignored;
    std::filesystem::remove_all(outside, ignored);
}

const std::vector<std::string> kNoDisplayEnv{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
const std::vector<std::string> kOffscreen{"QT_QPA_PLATFORM=offscreen"};
const std::vector<std::string> kService{"/started_as_service"};

INSTANTIATE_TEST_SUITE_P(
    Cases, StartRefusalTable,
    ::testing::Values(
        RefusalCase{"ServiceLockHeld",
                    kService,
                    {},
                    Held::ServiceLock,
                    false,
                    1,
                    "",
                    std::string("zentrax: ") + kServiceLockHeld + "\n",
                    true,
                    ""},
        RefusalCase{"TheOtherModesLockHeld",
                    kService,
                    {},
                    Held::WindowedLock,
                    false,
                    1,
                    "",
                    std::string("zentrax: ") + kWindowedLockHeld + "\n",
                    true,
                    ""},
        RefusalCase{
            "NoKeyFile", kService, {}, Held::Nothing, false, 1, "", kNoKeyFileOnStandardError, false, kNoKeyFile},
        // A folder root made, the server run as its own user: the folder's
        // owner is named, and how to run the server as that user; nothing
        // is made, so only standard error says why.
        RefusalCase{"AFolderTheServersUserCannotWrite",
                    kService,
                    {},
                    Held::Nothing,
                    true,
                    1,
                    "",
                    kRootsFolderRefusesNobody,
                    true,
                    ""},
        RefusalCase{"MisspeltServiceSwitch",
                    {"/started_as_servce"},
                    kNoDisplayEnv,
                    Held::Nothing,
                    false,
                    2,
                    "",
                    std::string("zentrax: unknown argument \"/started_as_servce\"\n") + kUsageOnStandardError,
                    true,
                    ""},
        RefusalCase{
            "ApplyWithoutItsFile",
            {"--apply-parameters"},
            {},
            Held::Nothing,
            false,
            2,
            "",
            std::string("zentrax: --apply-parameters needs the FILE of a parameter reply\n") + kUsageOnStandardError,
            true,
            ""},
        // The operator's apply command says what is wrong as the server's
        // line too.
        RefusalCase{"ApplyAMissingFile",
                    {"--apply-parameters", "missing.txt"},
                    {},
                    Held::Nothing,
                    false,
                    1,
                    "",
                    "zentrax: Cannot read the parameter reply file: {dir}/missing.txt: No such file or directory\n",
                    true,
                    ""},
        RefusalCase{"HelpWithoutADisplay", {"--help"}, kNoDisplayEnv, Held::Nothing, false, 0, kUsage, "", true, ""},
        // A wrong argument wins over --help, wherever it stands.
        RefusalCase{"HelpWithAMisspeltSwitch",
                    {"--help", "/started_as_servce"},
                    kNoDisplayEnv,
                    Held::Nothing,
                    false,
                    2,
                    "",
                    std::string("zentrax: unknown argument \"/started_as_servce\"\n") + kUsageOnStandardError,
                    true,
                    ""},
        RefusalCase{"WindowedWithoutADisplay",
                    {},
                    kNoDisplayEnv,
                    Held::Nothing,
                    false,
                    1,
                    "",
                    std::string("zentrax: ") + kNoDisplay + "\n",
                    true,
                    kNoDisplay},
        // Whatever refuses the start, a folder that others may write gets no
        // log folder and no log line: standard error alone says why.
        RefusalCase{"WindowedWithoutADisplayInAFolderOthersMayWrite",
                    {},
                    kNoDisplayEnv,
                    Held::Nothing,
                    false,
                    1,
                    "",
                    std::string("zentrax: ") + kNoDisplay + "\n",
                    true,
                    "",
                    0777},
        RefusalCase{"WindowedWithADisplayThatCannotBeOpened",
                    {},
                    {"DISPLAY=:4711", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
                    Held::Nothing,
                    false,
                    1,
                    "",
                    "zentrax: Start refused: the window cannot be shown, the display could not be opened (",
                    false,
                    "Start refused: the window cannot be shown, the display could not be opened ("},
        // Key files and settings that claim 64 GB are refused unread, as
        // other unusable key files are.
        RefusalCase{"KeyFileOf64GB",
                    kService,
                    {},
                    Held::Nothing,
                    false,
                    1,
                    "",
                    "zentrax: Start refused: the key file zentrax-keys.ini is 68719476736 bytes long, more than the "
                    "65536 bytes it can hold.\n",
                    true,
                    "Start refused: the key file zentrax-keys.ini is 68719476736 bytes long",
                    0,
                    SparseKeyFile},
        RefusalCase{"KeyContainerOf64GB",
                    kService,
                    {},
                    Held::Nothing,
                    false,
                    1,
                    "",
                    "zentrax: Start refused: the key container keys/ZentraxExchange.pem is 68719476736 bytes long, "
                    "more than the 65536 bytes it can hold.\n",
                    true,
                    "Start refused: the key container keys/ZentraxExchange.pem is 68719476736 bytes long",
                    0,
                    SparseKeyContainer},
        RefusalCase{"SettingsFileOf64GB",
                    kService,
                    {},
                    Held::Nothing,
                    false,
                    1,
                    "",
                    "zentrax: Start refused: the settings file zentrax.ini is 68719476736 bytes long, more than the "
                    "65536 bytes it can hold.\n",
                    true,
                    "Start refused: the settings file zentrax.ini is 68719476736 bytes long",
                    0,
                    SparseSettings},
        // zentrax.ini names the key file and the serial devices: the rule of
        // the working folder holds for it.
        RefusalCase{"SettingsFileOthersMayWrite",
                    kService,
                    {},
                    Held::Nothing,
                    false,
                    1,
                    "",
                    "zentrax: Start refused: the settings file zentrax.ini has mode 0666: group or others can write "
                    "it (it must be 0600 or 0644).\n",
                    true,
                    "Start refused: the settings file zentrax.ini has mode 0666",
                    0,
                    SettingsOthersMayWrite},
        RefusalCase{"SettingsFileIsALink",
                    kService,
                    {},
                    Held::Nothing,
                    false,
                    1,
                    "",
                    "zentrax: Start refused: the settings file zentrax.ini is a symbolic link.\n",
                    true,
                    "Start refused: the settings file zentrax.ini is a symbolic link.",
                    0,
                    SettingsThroughALink},
        RefusalCase{"SettingsFileOfAnotherUser",
                    kService,
                    {},
                    Held::Nothing,
                    false,
                    1,
                    "",
                    "zentrax: Start refused: the settings file zentrax.ini is owned by user 4711, not by the server's "
                    "user 0 or root.\n",
                    true,
                    "Start refused: the settings file zentrax.ini is owned by user 4711",
                    0,
                    SettingsOfAnotherUser},
        // The parameter store as the key files: the server's user's alone.
        RefusalCase{"ParameterStoreOthersMayRead",
                    kService,
                    {},
                    Held::Nothing,
                    false,
                    1,
                    "",
                    "zentrax: Start refused: the parameter store zentrax-parms.dat has mode 0644: group or others can "
                    "use it (it must be 0600).\n",
                    true,
                    "Start refused: the parameter store zentrax-parms.dat has mode 0644",
                    0,
                    ParameterStoreOthersMayRead},
        RefusalCase{"ParameterStoreWrittenByRoot",
                    kService,
                    {},
                    Held::Nothing,
                    true,
                    1,
                    "",
                    "zentrax: Start refused: the parameter store zentrax-parms.dat is owned by user 0, not by the "
                    "server's user ",
                    false,
                    "Start refused: the parameter store zentrax-parms.dat is owned by user 0, not by the server's "
                    "user ",
                    0,
                    ParameterStoreOfRoot},
        // A folder refused before the window toolkit is set up, in either
        // mode: the refusal is the only line, and nothing is made elsewhere.
        RefusalCase{"ServiceInAWorkingFolderOthersMayWrite",
                    kService,
                    {},
                    Held::Nothing,
                    false,
                    1,
                    "",
                    kFolderOthersMayWrite,
                    true,
                    "",
                    0770,
                    InstallTheKeyFile},
        RefusalCase{"WindowedInAWorkingFolderOthersMayWrite",
                    {},
                    kOffscreen,
                    Held::Nothing,
                    false,
                    1,
                    "",
                    kFolderOthersMayWrite,
                    true,
                    "",
                    0770,
                    InstallTheKeyFile},
        // A folder others may read but not write passes; the toolkit's
        // runtime folder is then made inside it, not in the temporary folder.
        RefusalCase{"ServiceInAWorkingFolderOthersMayRead",
                    kService,
                    {},
                    Held::Nothing,
                    false,
                    1,
                    "",
                    kNoKeyFileOnStandardError,
                    true,
                    kNoKeyFile,
                    0755},
        RefusalCase{"ServiceInAWorkingFolderOfRoot",
                    kService,
                    {},
                    Held::Nothing,
                    true,
                    1,
                    "",
                    kRootsFolderRefusesNobody,
                    true,
                    "",
                    0777},
        // The lock comes first in every mode: a start without a display
        // while a service runs in the folder says so, and leaves the
        // service's log alone.
        RefusalCase{"ManagedWithoutADisplayWhileAServiceRuns",
                    {"/managed"},
                    kNoDisplayEnv,
                    Held::ServiceLock,
                    false,
                    1,
                    "",
                    std::string("zentrax: ") + kServiceLockHeld + "\n",
                    true,
                    ""},
        RefusalCase{"WindowedWithoutADisplayWhileAServiceRuns",
                    {},
                    kNoDisplayEnv,
                    Held::ServiceLock,
                    false,
                    1,
                    "",
                    std::string("zentrax: ") + kServiceLockHeld + "\n",
                    true,
                    ""},
        // The window toolkit's own lines are the server's, said once, in
        // the refusal.
        RefusalCase{"WindowedOnADisplayNobodyServes",
                    {},
                    {"DISPLAY=:77", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
                    Held::Nothing,
                    false,
                    1,
                    "",
                    std::string("zentrax: ") + kDisplay77Failed + "\n",
                    true,
                    kDisplay77Failed},
        // Run in a folder of its own that the user may not write, the
        // apply command says which store it could not write.
        RefusalCase{"ApplyInAFolderTheUserCannotWrite",
                    {"--apply-parameters", "reply.txt"},
                    {},
                    Held::Nothing,
                    true,
                    1,
                    "",
                    kApplyNotStoredOnStandardError,
                    true,
                    "",
                    0,
                    AReplyInAFolderOfNobodyShutToWriting},
        // A reply that is no reply: the cause, then the file by its full
        // path and the store left as it was.
        RefusalCase{"ApplyAReplyThatIsNone",
                    {"--apply-parameters", "garbage.txt"},
                    {},
                    Held::Nothing,
                    false,
                    1,
                    "",
                    "zentrax: Parameter Parsing Error: Expected 24 Parms Got 0\n"
                    "zentrax: The parameter reply {dir}/garbage.txt is refused; the parameter store "
                    "{dir}/zentrax-parms.dat is unchanged.\n",
                    true,
                    "",
                    0,
                    AReplyThatIsNone},
        // A lock file another user left (root's run of an older build) is
        // named with its owner, the server's own mode's and the other's.
        RefusalCase{"ServiceLockFileOfRoot",
                    kService,
                    {},
                    Held::Nothing,
                    true,
                    1,
                    "",
                    "zentrax: Start refused: the single-instance lock file Global_KpxWorldPayTCPIP_SERVICE.lock "
                    "belongs to root (uid 0), not to the server's user nobody (uid {nobody}). Once no server of that "
                    "user runs in this folder, remove it.\n",
                    true,
                    "",
                    0,
                    ServiceLockFileOfRoot},
        RefusalCase{"WindowedLockFileOfRoot",
                    kService,
                    {},
                    Held::Nothing,
                    true,
                    1,
                    "",
                    "zentrax: Start refused: the single-instance lock file Global_KpxWorldPayTCPIP.lock belongs to "
                    "root (uid 0), not to the server's user nobody (uid {nobody}). Once no server of that user runs "
                    "in this folder, remove it.\n",
                    true,
                    "",
                    0,
                    WindowedLockFileOfRoot},
        // Wayland asked for where the window library cannot open it: the
        // display variables are named, as the X library names its display.
        RefusalCase{"WindowedOnAWaylandDisplay",
                    {},
                    {"WAYLAND_DISPLAY=wayland-77", "DISPLAY", "QT_QPA_PLATFORM"},
                    Held::Nothing,
                    false,
                    1,
                    "",
                    std::string("zentrax: ") + kWaylandFailed + "\n",
                    true,
                    kWaylandFailed,
                    0,
                    NoWaylandPlugin}),
    [](const auto& info) { return std::string(info.param.name); });

class StartRefusalOnXTest : public zxtest::TempDirTest
{
};

// The start-up refusals of files the server reads besides its key files.
const char kParameterStoreOf64GB[] =
    "Start refused: the parameter store zentrax-parms.dat is 68719476736 bytes long, more than the 534 bytes it can "
    "hold.";
const char kLanesFileOf64GB[] =
    "Start refused: the lanes file LanesInfo.dat is 68719476736 bytes long, more than the 1012800 bytes it can hold.";
const char kSequenceFileOf64GB[] =
    "Start refused: the state file SynchroStan.dat is 68719476736 bytes long, more than the 1024 bytes it can hold.";
const char kSequenceFileIsALink[] = "Start refused: the state file SynchroStan2.dat is a symbolic link.";
const char kSequenceFileOthersMayWrite[] =
    "Start refused: the state file SynchroStan.dat has mode 0666: group or others can write it (it must be 0600 or "
    "0644).";
const char kSequenceFileOfRoot[] =
    "Start refused: the state file SynchroStan.dat is owned by user 0, not by the server's user 65534.";
const char kBatchFileOfRoot[] =
    "Start refused: the state file SynchroBatch.dat is owned by user 0, not by the server's user 65534.";
const char kCloseTimeFileOfRoot[] =
    "Start refused: the state file EDCLastDateTime.dat is owned by user 0, not by the server's user 65534.";
const char kBatchFileTheServerCannotWrite[] =
    "Start refused: the state file SynchroBatch.dat cannot be opened for reading and writing: Permission denied";
const char kSettingsFileOfRootOwnerOnly[] =
    "Start refused: the settings file zentrax.ini is root's with mode 0600: the server's user 65534 cannot read it (a "
    "settings file of root's must be 0644).";
const char kSettingsFileOfRootGroupMayWrite[] =
    "Start refused: the settings file zentrax.ini is root's with mode 0664: group or others can write it (a settings "
    "file of root's must be 0644).";
const char kKeyFileFolderOthersMayWrite[] =
    "Start refused: the key file's folder keydir has mode 0777: group or others can write it (none but its owner may).";
const char kKeyFileFolderIsALink[] = "Start refused: the key file's folder keydir is a symbolic link.";
const char kKeyFileUnderTmp[] =
    "Start refused: the key file's folder /tmp has mode 1777: group or others can write it (none but its owner may).";

// The working folder on a 4 MiB disk, whose log keeps 2 MiB in reserve.
const char kNoRoomLeft[] =
    "zentrax: The disk of the working folder {dir} has 0 KiB free, less than the log's reserve of 2048 KiB: log "
    "entries are not written until there is room again, and sales are refused once a state file cannot be stored.\n"
    "zentrax: Start refused: the state file SynchroStan.dat cannot be stored: No space left on device (no sale can be "
    "numbered until the disk has room).\n";
const char k200KiBLeft[] =
    "zentrax: The disk of the working folder {dir} has 200 KiB free, less than the log's reserve of 2048 KiB: log "
    "entries are not written until there is room again, and sales are refused once a state file cannot be stored.\n";

INSTANTIATE_TEST_SUITE_P(FullDisk, StartRefusalTable,
                         ::testing::Values(
                             // No sequence number could be stored: refused as an unusable state file is.
                             RefusalCase{"NoRoomForASequenceNumber",
                                         kService,
                                         {},
                                         Held::Nothing,
                                         false,
                                         1,
                                         "",
                                         kNoRoomLeft,
                                         true,
                                         "",
                                         0,
                                         InstallTheKeyFile,
                                         "4m",
                                         0},
                             // Below the log's reserve, where the log says nothing: standard error does,
                             // before whatever else refuses the start.
                             RefusalCase{"NoKeyFileBelowTheLogsReserve",
                                         kService,
                                         {},
                                         Held::Nothing,
                                         false,
                                         1,
                                         "",
                                         k200KiBLeft + std::string(kNoKeyFileOnStandardError),
                                         true,
                                         "",
                                         0,
                                         nullptr,
                                         "4m",
                                         200 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(OwnFiles, StartRefusalTable,
                         ::testing::Values(
                             // The parameter store, the lanes file and the state files claiming 64 GB
                             // are refused unread, as the key files are.
                             RefusalCase{"ParameterStoreOf64GB",
                                         kService,
                                         {},
                                         Held::Nothing,
                                         false,
                                         1,
                                         "",
                                         "zentrax: " + std::string(kParameterStoreOf64GB) + "\n",
                                         true,
                                         kParameterStoreOf64GB,
                                         0,
                                         SparseParameterStore},
                             RefusalCase{"LanesFileOf64GB",
                                         kService,
                                         {},
                                         Held::Nothing,
                                         false,
                                         1,
                                         "",
                                         "zentrax: " + std::string(kLanesFileOf64GB) + "\n",
                                         true,
                                         kLanesFileOf64GB,
                                         0,
                                         SparseLanesFile},
                             RefusalCase{"SequenceFileOf64GB",
                                         kService,
                                         {},
                                         Held::Nothing,
                                         false,
                                         1,
                                         "",
                                         "zentrax: " + std::string(kSequenceFileOf64GB) + "\n",
                                         true,
                                         kSequenceFileOf64GB,
                                         0,
                                         SparseSequenceFile},
                             // State files the server could not read or replace: every sale would be
                             // refused, or a batch replaced unread.
                             RefusalCase{"SequenceFileIsALink",
                                         kService,
                                         {},
                                         Held::Nothing,
                                         false,
                                         1,
                                         "",
                                         "zentrax: " + std::string(kSequenceFileIsALink) + "\n",
                                         true,
                                         kSequenceFileIsALink,
                                         0,
                                         SequenceFileIsALink},
                             RefusalCase{"SequenceFileOthersMayWrite",
                                         kService,
                                         {},
                                         Held::Nothing,
                                         false,
                                         1,
                                         "",
                                         "zentrax: " + std::string(kSequenceFileOthersMayWrite) + "\n",
                                         true,
                                         kSequenceFileOthersMayWrite,
                                         0,
                                         SequenceFileOthersMayWrite},
                             RefusalCase{"SequenceFileOfRoot",
                                         kService,
                                         {},
                                         Held::Nothing,
                                         true,
                                         1,
                                         "",
                                         "zentrax: " + std::string(kSequenceFileOfRoot) + "\n",
                                         true,
                                         kSequenceFileOfRoot,
                                         0,
                                         SequenceFileOfRoot},
                             RefusalCase{"BatchFileOfRoot",
                                         kService,
                                         {},
                                         Held::Nothing,
                                         true,
                                         1,
                                         "",
                                         "zentrax: " + std::string(kBatchFileOfRoot) + "\n",
                                         true,
                                         kBatchFileOfRoot,
                                         0,
                                         BatchFileOfRoot},
                             RefusalCase{"CloseTimeFileOfRoot",
                                         kService,
                                         {},
                                         Held::Nothing,
                                         true,
                                         1,
                                         "",
                                         "zentrax: " + std::string(kCloseTimeFileOfRoot) + "\n",
                                         true,
                                         kCloseTimeFileOfRoot,
                                         0,
                                         CloseTimeFileOfRoot},
                             RefusalCase{"BatchFileTheServerCannotWrite",
                                         kService,
                                         {},
                                         Held::Nothing,
                                         true,
                                         1,
                                         "",
                                         "zentrax: " + std::string(kBatchFileTheServerCannotWrite) + "\n",
                                         true,
                                         kBatchFileTheServerCannotWrite,
                                         0,
                                         BatchFileTheServerCannotWrite},
                             // The server's user reads a settings file of root's as one of the others.
                             RefusalCase{"SettingsFileOfRootOwnerOnly",
                                         kService,
                                         {},
                                         Held::Nothing,
                                         true,
                                         1,
                                         "",
                                         "zentrax: " + std::string(kSettingsFileOfRootOwnerOnly) + "\n",
                                         true,
                                         kSettingsFileOfRootOwnerOnly,
                                         0,
                                         SettingsOfRootOwnerOnly},
                             RefusalCase{"SettingsFileOfRootGroupMayWrite",
                                         kService,
                                         {},
                                         Held::Nothing,
                                         true,
                                         1,
                                         "",
                                         "zentrax: " + std::string(kSettingsFileOfRootGroupMayWrite) + "\n",
                                         true,
                                         kSettingsFileOfRootGroupMayWrite,
                                         0,
                                         SettingsOfRootGroupMayWrite},
                             // Every folder on the key file's way is the server's user's or root's and
                             // shut to others' writing.
                             RefusalCase{"KeyFileFolderOthersMayWrite",
                                         kService,
                                         {},
                                         Held::Nothing,
                                         false,
                                         1,
                                         "",
                                         "zentrax: " + std::string(kKeyFileFolderOthersMayWrite) + "\n",
                                         true,
                                         kKeyFileFolderOthersMayWrite,
                                         0,
                                         KeyFolderOthersMayWrite},
                             RefusalCase{"KeyFileFolderIsALink",
                                         kService,
                                         {},
                                         Held::Nothing,
                                         false,
                                         1,
                                         "",
                                         "zentrax: " + std::string(kKeyFileFolderIsALink) + "\n",
                                         true,
                                         kKeyFileFolderIsALink,
                                         0,
                                         KeyFolderIsALink},
                             RefusalCase{"KeyFileUnderTmp",
                                         kService,
                                         {},
                                         Held::Nothing,
                                         false,
                                         1,
                                         "",
                                         "zentrax: " + std::string(kKeyFileUnderTmp) + "\n",
                                         true,
                                         kKeyFileUnderTmp,
                                         0,
                                         KeyFolderUnderTmp}),
                         [](const auto& info) { return std::string(info.param.name); });

// Root's mistaken runs in the folder of the server's user (nobody stands in
// for it): each is refused before it makes anything there, lock files
// included, saying whose folder it is and how to run the same command as
// its owner; the owner's next runs then go ahead.
struct RootRunCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string err;  // standard error, whole; "{dir}" the folder, "{nobody}" nobody's user id
};

void PrintTo(const RootRunCase& c, std::ostream* os)
{
    *os << c.name;
}

class RootRunTable : public zxtest::TempDirTest, public ::testing::WithParamInterface<RootRunCase>
{
};

TEST_P(RootRunTable, RefusedBeforeItMakesAnythingAndTheOwnersNextRunsGoAhead)
{
    const RootRunCase& c = GetParam();
    if (access(kZentrax.c_str(), X_OK) != 0)
        GTEST_SKIP() << kZentrax << " is not built";
    if (geteuid() != 0)
        GTEST_SKIP() << "root's runs in another user's folder need root";
    if (access(kSetpriv.c_str(), X_OK) != 0)
        GTEST_SKIP() << kSetpriv << " is missing";
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);

    // The owner's folder as the set-up leaves it: the key file and the
    // merchant's reply, all the owner's, the folder 0700. The program and
    // the owner's cache lie beside it, where the owner may use them.
    const std::string bin = Dir() + ".bin", cache = Dir() + ".cache";
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    std::filesystem::copy_file(kZentrax, bin + "/zentrax");
    ASSERT_EQ(chmod((bin + "/zentrax").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
    zxtest::InstallKeyFile(kKeyFile, PathOf("zentrax-keys.ini"));
    zxtest::WriteAll(PathOf("merchant reply.txt"), zxproc::DemoParameterReply());
    ASSERT_EQ(chmod(PathOf("merchant reply.txt").c_str(), 0600), 0);
    for (const std::string& path : {PathOf("zentrax-keys.ini"), PathOf("merchant reply.txt"), Dir(), cache})
        ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;
    ASSERT_EQ(chmod(Dir().c_str(), 0700), 0);
    const std::string before = FolderImage(Dir());

    const std::string out = Dir() + ".out", err = Dir() + ".err";
    TempProbe probe(Dir() + ".tmp");
    std::vector<std::string> env{probe.Env(), "XDG_RUNTIME_DIR"};
    env.insert(env.end(), c.env.begin(), c.env.end());
    std::vector<std::string> argv{kZentrax};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const int status = WaitExit(Spawn(argv, Dir(), out, env, err), 30000);
    const std::string stdOut = zxtest::ReadAll(out), stdErr = zxtest::ReadAll(err);
    EXPECT_EQ(status, 1) << stdErr;
    EXPECT_EQ(stdErr, Filled(c.err, Dir()));
    EXPECT_EQ(stdOut, "");
    EXPECT_EQ(FolderImage(Dir()), before);
    EXPECT_EQ(probe.Made(), std::vector<std::string>{}) << stdErr;

    // The owner's service start takes its locks and passes its folder's
    // checks; with no merchant parameters yet it ends at the interfaces'
    // start, as a service whose merchant is not set up does.
    std::vector<std::string> asOwner = kAsNobody;
    asOwner.push_back(bin + "/zentrax");
    const std::vector<std::string> ownerEnv{"XDG_CACHE_HOME=" + cache, "XDG_RUNTIME_DIR", probe.Env()};
    std::vector<std::string> start = asOwner;
    start.push_back("/started_as_service");
    EXPECT_EQ(WaitExit(Spawn(start, Dir(), out, ownerEnv, err), 30000), 3) << zxtest::ReadAll(err);
    const std::string startErr = zxtest::ReadAll(err);
    EXPECT_NE(startErr.find("zentrax: The merchant parameters are not set; "), std::string::npos) << startErr;
    EXPECT_EQ(StandardErrorFault(startErr), "") << startErr;
    // The owner's apply stores the reply.
    std::vector<std::string> apply = asOwner;
    apply.insert(apply.end(), {"--apply-parameters", "merchant reply.txt"});
    EXPECT_EQ(WaitExit(Spawn(apply, Dir(), out, ownerEnv, err), 30000), 0) << zxtest::ReadAll(err);
    EXPECT_EQ(zxtest::ReadAll(out).rfind("Parameters from " + PathOf("merchant reply.txt") + " applied and stored in " +
                                             PathOf("zentrax-parms.dat") + ".",
                                         0),
              0u)
        << zxtest::ReadAll(out) << zxtest::ReadAll(err);
    EXPECT_EQ(zxtest::ReadAll(err), "");
    std::remove(out.c_str());
    std::remove(err.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(bin, ignored);
    std::filesystem::remove_all(cache, ignored);
}

// The owner named, and the command as it was given run as the owner.
const char kRootsRunRefused[] =
    "the working folder {dir} belongs to nobody (uid {nobody}), not to root (uid 0), who runs this. Run it as the "
    "folder's owner: runuser -u nobody -- zentrax";

INSTANTIATE_TEST_SUITE_P(
    Cases, RootRunTable,
    ::testing::Values(
        RootRunCase{"ServiceStart",
                    kService,
                    {},
                    std::string("zentrax: Start refused: ") + kRootsRunRefused + " /started_as_service\n"},
        RootRunCase{"WindowedStart", {}, kOffscreen, std::string("zentrax: Start refused: ") + kRootsRunRefused + "\n"},
        // A file name the shell would split is quoted.
        RootRunCase{"ApplyParameters",
                    {"--apply-parameters", "merchant reply.txt"},
                    {},
                    std::string("zentrax: Parameters not applied: ") + kRootsRunRefused +
                        " --apply-parameters 'merchant reply.txt'\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A windowed start waits in a message or a question for a click: before the
// main window exists (a refused start) or after (the interfaces' start).
// SIGTERM ends the wait and the process in order within a few seconds.
struct WaitingCase {
    const char* name;
    Held held;
    bool keyFile;
    bool configured;    // the demo merchant's parameters applied
    std::string shown;  // logged (or, when not logged, on standard error) just before the wait begins
    int status;
    bool shutdownLine;  // the log ends with the ordered stop's last line
};

void PrintTo(const WaitingCase& c, std::ostream* os)
{
    *os << c.name;
}

class SigtermWhileWaitingTable : public zxtest::FixedPortsTest, public ::testing::WithParamInterface<WaitingCase>
{
};

TEST_P(SigtermWhileWaitingTable, EndsTheWaitAndTheProcessInOrder)
{
    const WaitingCase& c = GetParam();
    if (access(kZentrax.c_str(), X_OK) != 0)
        GTEST_SKIP() << kZentrax << " is not built";
    if (c.keyFile)
        zxtest::InstallKeyFile(std::string(ZX_SOURCE_DIR) + "/tests/data/zentrax-keys.ini", PathOf("zentrax-keys.ini"));
    if (c.configured) {
        zxtest::WriteAll(PathOf("demo.txt"), zxproc::DemoParameterReply());
        ASSERT_EQ(WaitExit(Spawn({kZentrax, "--apply-parameters", "demo.txt"}, Dir(), Dir() + ".apply"), 10000), 0);
        std::remove((Dir() + ".apply").c_str());
    }
    CInstanceLock lock;
    if (c.held == Held::WindowedLock) {
        ASSERT_TRUE(lock.Acquire("Global\\KpxWorldPayTCPIP"));
    }
    const std::string err = Dir() + ".err";
    TempProbe probe(Dir() + ".tmp");
    pid_t pid = Spawn({kZentrax}, Dir(), err, {"QT_QPA_PLATFORM=offscreen", probe.Env(), "XDG_RUNTIME_DIR"});
    // The text is logged just before its wait begins; once the program's
    // main thread sleeps after that, it waits for the click.
    const bool waiting = zxtest::WaitUntil(
        [&] {
            return (DailyLogs(Dir()) + zxtest::ReadAll(err)).find(c.shown) != std::string::npos &&
                   zxtest::IsProcessBlocked(pid);
        },
        30000);
    kill(pid, SIGTERM);
    const int status = WaitExit(pid, 15000);
    if (status < 0) {
        kill(pid, SIGKILL);
        WaitExit(pid, 5000);
    }
    const std::string stdErr = zxtest::ReadAll(err);
    std::remove(err.c_str());
    const std::string log = DailyLogs(Dir());
    ASSERT_TRUE(waiting) << stdErr << log;
    EXPECT_EQ(status, c.status) << stdErr << log;
    const std::string last = "Server Shutdown . . .\n----------\n";
    const bool endsInShutdown = log.size() >= last.size() && log.substr(log.size() - last.size()) == last;
    EXPECT_EQ(endsInShutdown, c.shutdownLine) << log;
    // The window toolkit's lines too are the server's, its notes dropped,
    // and its runtime folder is not made elsewhere.
    EXPECT_EQ(StandardErrorFault(stdErr), "") << stdErr;
    EXPECT_EQ(probe.Made(), std::vector<std::string>{}) << stdErr;
}

INSTANTIATE_TEST_SUITE_P(Cases, SigtermWhileWaitingTable,
                         ::testing::Values(
                             // Before the main window: the start stays refused.
                             WaitingCase{"AnotherWindowedServerRuns", Held::WindowedLock, true, true, kWindowedLockHeld,
                                         1, false},
                             WaitingCase{"NoKeyFile", Held::Nothing, false, false, kNoKeyFile, 1, false},
                             // After it: the interfaces' start ends and the server stops in order.
                             WaitingCase{"NoMerchantConfiguration", Held::Nothing, true, false,
                                         "Configuration not Set! - Use Setup | Merchant Parameters", 0, true},
                             // The host's start asks "Retry?"; no retry follows the signal.
                             WaitingCase{"HostUnreachableAsksToRetry", Held::Nothing, true, true,
                                         "ConnectToServerByHostName - Faied", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef ZX_HAVE_XCB
// On a real X display: a refused windowed start shows why, and SIGTERM ends
// the wait. Standard error holds the server's lines and nothing of the
// window toolkit's; nothing is made outside the working folder.
TEST_F(StartRefusalOnXTest, ShowsTheRefusalAndSaysOnlyTheServersLines)
{
    if (access(kZentrax.c_str(), X_OK) != 0)
        GTEST_SKIP() << kZentrax << " is not built";
    if (!XDesktop::Available())
        GTEST_SKIP() << "Xvfb and openbox are not installed (scripts/install-deps.sh installs them)";
    XDesktop desktop;
    std::string why;
    ASSERT_TRUE(desktop.Start(Dir(), &why)) << why;
    // Qt's platform code on X keeps a D-Bus buffer for the life of the
    // process (see WindowManager_test); a sanitizer build says nothing of
    // it on standard error, which must hold the server's lines alone.
    zxtest::WriteAll(PathOf("lsan.supp"), "leak:libdbus-1.so\n");
    const std::string err = Dir() + ".err";
    TempProbe probe(Dir() + ".tmp");
    // No key file: the refusal waits in its message.
    const pid_t pid =
        Spawn({kZentrax}, Dir(), err,
              {"DISPLAY=" + desktop.Display(), "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", probe.Env(),
               "LSAN_OPTIONS=print_suppressions=0:suppressions=" + PathOf("lsan.supp")});
    const bool shown =
        zxtest::WaitUntil([&] { return !desktop.StackOf(pid).empty() && zxtest::IsProcessBlocked(pid); }, 30000);
    kill(pid, SIGTERM);
    const int status = WaitExit(pid, 15000);
    if (status < 0) {
        kill(pid, SIGKILL);
        WaitExit(pid, 5000);
    }
    const std::string stdErr = zxtest::ReadAll(err);
    std::remove(err.c_str());
    EXPECT_TRUE(shown) << stdErr;
    EXPECT_EQ(status, 1) << stdErr;
    EXPECT_EQ(stdErr, kNoKeyFileOnStandardError);
    EXPECT_EQ(probe.Made(), std::vector<std::string>{}) << stdErr;
}
#endif

}  // namespace
}  // namespace apptest
