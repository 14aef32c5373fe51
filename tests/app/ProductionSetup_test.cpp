// The production set-up as the README writes it, done as a script would:
// the program installed where its user can run it, the working folder made
// by root with the merchant's key file and parameter reply, handed over to
// the server's user, the reply applied as that user; then the server run as
// that user in service mode (as its systemd unit runs it) serves a sale
// through the fake WorldPay host and stops in order on SIGTERM. `nobody`
// stands in for the README's own user, so the test changes no user database.
// Before that, the operator's mistakes the README warns of: the reply applied
// again as root, and the service started as root, in the folder of the
// server's user. Each is refused (status 1) before it makes or changes
// anything there, naming the folder's owner and the command to run as that
// user, so the service's own start that follows goes ahead unmended. What
// the journal gets (standard error) is the server's lines only, and nothing
// is made outside the working folder and the unit's cache folder.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FixedPortsTest.h"
#include "ServerProcess.h"
#include "TestSupport.h"

namespace apptest
{
namespace
{

const std::string kKeyFile = std::string(ZX_SOURCE_DIR) + "/tests/data/zentrax-keys.ini";
const std::string kSetpriv = "/usr/bin/setpriv";
const std::string kRunuser = "/usr/sbin/runuser";

// The README's set-up commands with the user, the group and the paths as
// variables: root installs the program, makes the working folder with the
// key file and the reply, hands it over with chown -R, closes it to others,
// and applies the reply as the server's user.
const char kSetUpScript[] = R"(set -eu
install -m 755 "$ZENTRAX" "$BIN/zentrax"
mkdir -p "$SRV"
install -m 600 "$KEYS" "$SRV/zentrax-keys.ini"
install -m 600 "$REPLY" "$SRV/merchant-reply.txt"
chown -R "$SERVER_USER:$SERVER_GROUP" "$SRV"
chmod 700 "$SRV"
cd "$SRV"
runuser -u "$SERVER_USER" -- "$BIN/zentrax" --apply-parameters merchant-reply.txt
)";

class ProductionSetupTest : public zxtest::FixedPortsTest
{
};

TEST_F(ProductionSetupTest, ReadmeStepsAsRootThenTheServiceAsItsOwnUserServesAndStopsInOrder)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the production set-up is done as root (as CI runs); this run is not root";
    for (const std::string& p : {kSetpriv, kRunuser})
        if (access(p.c_str(), X_OK) != 0)
            GTEST_SKIP() << p << " is missing (util-linux)";
    for (const std::string& p : {kZentrax, kFakeHost, kPosClient})
        if (access(p.c_str(), X_OK) != 0)
            GTEST_SKIP() << p << " is not built";
    const passwd* user = getpwnam("nobody");
    const group* grp = getgrnam("nogroup");
    ASSERT_NE(user, nullptr);
    ASSERT_NE(grp, nullptr);
    const uid_t uid = user->pw_uid;
    const gid_t gid = grp->gr_gid;
    const std::string home = user->pw_dir;

    // The temporary folder stands for the machine's / : root's, which the
    // server's user may pass through but not write. bin/ stands for
    // /usr/local/bin, srv for /srv/zentrax.
    ASSERT_EQ(chmod(Dir().c_str(), 0711), 0);
    const std::string bin = PathOf("bin"), srv = PathOf("srv");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    zxtest::WriteAll(PathOf("reply.txt"), zxproc::DemoParameterReply());
    const std::vector<std::string> env{
        "ZENTRAX=" + kZentrax,          "BIN=" + bin,         "SRV=" + srv,          "KEYS=" + kKeyFile,
        "REPLY=" + PathOf("reply.txt"), "SERVER_USER=nobody", "SERVER_GROUP=nogroup"};
    ASSERT_EQ(WaitExit(Spawn({"/bin/bash", "-c", kSetUpScript}, Dir(), PathOf("setup.out"), env), 30000), 0)
        << zxtest::ReadAll(PathOf("setup.out"));
    EXPECT_NE(zxtest::ReadAll(PathOf("setup.out")).find("zentrax-parms.dat"), std::string::npos)
        << zxtest::ReadAll(PathOf("setup.out"));

    // The unit's CacheDirectory= (systemd makes it the user's, 0755) and its
    // environment. TMPDIR only shows where the window toolkit would have made
    // a runtime folder of its own: nothing may land there.
    const std::string cache = PathOf("cache"), tmp = PathOf("tmp");
    ASSERT_EQ(mkdir(cache.c_str(), 0755), 0);
    ASSERT_EQ(chown(cache.c_str(), uid, gid), 0);
    ASSERT_EQ(mkdir(tmp.c_str(), 0777), 0);
    ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
    const std::vector<std::string> unitEnv{
        "HOME=" + home, "USER=nobody", "LOGNAME=nobody", "XDG_CACHE_HOME=" + cache, "TMPDIR=" + tmp, "XDG_RUNTIME_DIR"};
    const std::vector<std::string> asServerUser{kSetpriv,         "--reuid=nobody",      "--regid=nogroup",
                                                "--clear-groups", "--pdeathsig=SIGTERM", "--",
                                                bin + "/zentrax", "/started_as_service"};
    // Every line the journal would get is the server's.
    auto onlyServerLines = [](const std::string& err) {
        for (std::size_t at = 0; at < err.size(); at = err.find('\n', at) + 1) {
            if (err.compare(at, 9, "zentrax: ") != 0)
                return false;
            if (err.find('\n', at) == std::string::npos)
                break;
        }
        return true;
    };

    // The mistakes: the reply applied again as root, the service started
    // as root. Each is refused and leaves the folder as it was.
    const std::string applied = FolderImage(srv);
    const std::string whose = "the working folder " + srv + " belongs to nobody (uid " + std::to_string(uid) +
                              "), not to root (uid 0), who runs this. Run it as the folder's owner: runuser -u "
                              "nobody -- zentrax ";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } mistakes[] = {
        {{"--apply-parameters", "merchant-reply.txt"},
         "zentrax: Parameters not applied: " + whose + "--apply-parameters merchant-reply.txt\n"},
        {{"/started_as_service"}, "zentrax: Start refused: " + whose + "/started_as_service\n"},
    };
    for (const auto& mistake : mistakes) {
        std::vector<std::string> argv{bin + "/zentrax"};
        argv.insert(argv.end(), mistake.args.begin(), mistake.args.end());
        EXPECT_EQ(WaitExit(Spawn(argv, srv, PathOf("root.out"), unitEnv, PathOf("root.err")), 30000), 1);
        EXPECT_EQ(zxtest::ReadAll(PathOf("root.err")), mistake.err);
        EXPECT_EQ(zxtest::ReadAll(PathOf("root.out")), "");
        EXPECT_EQ(FolderImage(srv), applied);
    }

    // The test CA, readable by the server's user; the host's key stays root's.
    const std::string pki = PathOf("pki");
    ASSERT_EQ(mkdir(pki.c_str(), 0755), 0);
    ASSERT_EQ(WaitExit(Spawn({kFakeHost, "--make-test-pki", pki}, Dir(), PathOf("pki.out")), 20000), 0);
    ASSERT_EQ(chmod((pki + "/ca.pem").c_str(), 0644), 0);
    pid_t host = Spawn({kFakeHost, "--port", "6661", "--cert", pki + "/host.pem", "--key", pki + "/host.key"}, Dir(),
                       PathOf("host.out"));
    ASSERT_TRUE(WaitListening(zxproc::kHostPort, 10000));

    // As the unit runs it: the server's user and group only, the working
    // folder as current folder, the user's home and name in the environment.
    std::vector<std::string> serverEnv = unitEnv;
    serverEnv.push_back("SSL_CERT_FILE=" + pki + "/ca.pem");
    pid_t server = Spawn(asServerUser, srv, PathOf("server.out"), serverEnv, PathOf("server.err"));
    const bool up = WaitListening(zxproc::kServerPort, 20000);
    if (up) {
        const int rc = WaitExit(Spawn({kPosClient, "--keys", kKeyFile, "TStream=Transaction", "MerchantID=494901",
                                       "ClientID=0000001", "TranType=Credit", "TranCode=Sale", "InvoiceNo=1001",
                                       "RefNo=1001", "AcctNo=4111111111111111", "ExpDate=1229", "Purchase=10.00"},
                                      Dir(), PathOf("pos.out")),
                                60000);
        EXPECT_EQ(rc, 0) << zxtest::ReadAll(PathOf("pos.out"));
    }
    kill(server, SIGTERM);
    const int serverExit = WaitExit(server, 60000);
    kill(host, SIGTERM);
    WaitExit(host, 10000);
    if (serverExit < 0) {
        kill(server, SIGKILL);
        WaitExit(server, 5000);
    }
    ASSERT_TRUE(up) << zxtest::ReadAll(PathOf("server.err")) << DailyLogs(srv);
    EXPECT_EQ(serverExit, 0) << zxtest::ReadAll(PathOf("server.err"));
    // A sale and an ordered stop leave nothing in the journal; whatever
    // there is must be the server's.
    EXPECT_TRUE(onlyServerLines(zxtest::ReadAll(PathOf("server.err")))) << zxtest::ReadAll(PathOf("server.err"));
    int madeInTmp = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp)) {
        ADD_FAILURE() << "made outside the working folder: " << e.path();
        ++madeInTmp;
    }
    EXPECT_EQ(madeInTmp, 0);
    const std::string pos = zxtest::ReadAll(PathOf("pos.out"));
    EXPECT_NE(pos.find("<CmdStatus>Approved</CmdStatus>"), std::string::npos) << pos;
    const std::string log = DailyLogs(srv);
    const std::string last = "Server Shutdown . . .\n----------\n";
    ASSERT_GE(log.size(), last.size()) << log;
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;

    // The working folder and everything in it belong to the server's user
    // and are closed to everyone else: what root installed, what the apply
    // stored and what the server made.
    struct stat st {
    };
    ASSERT_EQ(lstat(srv.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, uid);
    int entries = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(srv)) {
        ASSERT_EQ(lstat(e.path().c_str(), &st), 0) << e.path();
        EXPECT_EQ(st.st_uid, uid) << e.path();
        EXPECT_EQ(st.st_gid, gid) << e.path();
        EXPECT_EQ(st.st_mode & 077, 0u) << e.path();
        ++entries;
    }
    for (const char* made : {"zentrax-keys.ini", "zentrax-parms.dat", "CORVANA_LOGS", "keys",
                             "Global_KpxWorldPayTCPIP_SERVICE.lock", "SynchroStan.dat", "SynchroBatch.dat"})
        EXPECT_EQ(access((srv + "/" + made).c_str(), F_OK), 0) << made;
    EXPECT_GT(entries, 7);
}

}  // namespace
}  // namespace apptest
