// A whole run of the program as the service host starts it: the fake WorldPay
// host on the built-in host port, the server in service mode in a fresh
// working folder, one credit sale from the POS test client, then SIGTERM.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ServerProcess.h"
#include "TestSupport.h"
#include "foundation/Controls.h"
#include "platform/Files.h"

namespace apptest
{
namespace
{

const std::string kBin = ZX_BINARY_DIR;
const std::string kZentrax = kBin + "/app/zentrax";
const std::string kFakeHost = kBin + "/tools/fakehost/fakehost";
const std::string kPosClient = kBin + "/tools/posclient/posclient";

using zxproc::Listening;

bool WaitListening(int port, int timeoutMs)
{
    return zxtest::WaitUntil([&] { return Listening(port); }, timeoutMs);
}

class ServiceRunTest : public zxtest::TempDirTest
{
protected:
    // The working folder of a configured merchant: the test key file and the
    // demo parameter reply applied by the program itself.
    void PrepareMerchantFolder()
    {
        zxtest::InstallKeyFile(std::string(ZX_SOURCE_DIR) + "/tests/data/zentrax-keys.ini", PathOf("zentrax-keys.ini"));
        zxtest::WriteAll(PathOf("demo.txt"), zxproc::DemoParameterReply());
        ASSERT_EQ(WaitExit(Spawn({kZentrax, "--apply-parameters", "demo.txt"}, Dir(), PathOf("apply.out")), 10000), 0)
            << zxtest::ReadAll(PathOf("apply.out"));
    }
};

TEST_F(ServiceRunTest, SaleThroughTheFakeHostThenSigtermStopsInOrder)
{
    for (const std::string& p : {kZentrax, kFakeHost, kPosClient})
        if (access(p.c_str(), X_OK) != 0)
            GTEST_SKIP() << p << " is not built";
    ASSERT_FALSE(Listening(9000)) << "a server already listens on port 9000";
    ASSERT_FALSE(Listening(6661)) << "something already listens on port 6661";

    const std::string dir = Dir();
    PrepareMerchantFolder();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(mkdir(PathOf("pki").c_str(), 0700), 0);
    ASSERT_EQ(WaitExit(Spawn({kFakeHost, "--make-test-pki", PathOf("pki")}, dir, PathOf("pki.out")), 20000), 0);

    pid_t host = Spawn({kFakeHost, "--port", "6661", "--cert", PathOf("pki/host.pem"), "--key", PathOf("pki/host.key")},
                       dir, PathOf("host.out"));
    ASSERT_TRUE(WaitListening(6661, 10000));
    pid_t server =
        Spawn({kZentrax, "/started_as_service"}, dir, PathOf("server.out"), {"SSL_CERT_FILE=" + PathOf("pki/ca.pem")});
    bool up = WaitListening(9000, 20000);
    if (up) {
        int rc = WaitExit(
            Spawn({kPosClient, "--keys", PathOf("zentrax-keys.ini"), "TStream=Transaction", "MerchantID=494901",
                   "ClientID=0000001", "TranType=Credit", "TranCode=Sale", "InvoiceNo=1001", "RefNo=1001",
                   "AcctNo=4111111111111111", "ExpDate=1229", "Purchase=10.00"},
                  dir, PathOf("pos.out")),
            60000);
        EXPECT_EQ(rc, 0) << zxtest::ReadAll(PathOf("pos.out"));
    }
    kill(server, SIGTERM);
    int serverExit = WaitExit(server, 60000);
    kill(host, SIGTERM);
    WaitExit(host, 10000);
    if (serverExit < 0) {
        kill(server, SIGKILL);
        WaitExit(server, 5000);
    }
    ASSERT_TRUE(up) << zxtest::ReadAll(PathOf("server.out")) << DailyLogs(dir);
    EXPECT_EQ(serverExit, 0) << zxtest::ReadAll(PathOf("server.out"));

    std::string pos = zxtest::ReadAll(PathOf("pos.out"));
    EXPECT_NE(pos.find("<CmdStatus>Approved</CmdStatus>"), std::string::npos) << pos;

    std::string log = DailyLogs(dir);
    for (const char* line :
         {"Server Startup VQ 5.16 (", "Server Command Line Switches: Smart Update:Not Available, Service:Yes",
          "TCP/IP Server initialized successfully.", "Interfaces initialized successfully.", "Interfaces Stopped."})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // The card number never reaches the log in the clear.
    EXPECT_EQ(log.find("4111111111111111"), std::string::npos);
    const std::string last = "Server Shutdown . . .\n----------\n";
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
}

TEST_F(ServiceRunTest, ARefusedStartExitsNonZero)
{
    if (access(kZentrax.c_str(), X_OK) != 0)
        GTEST_SKIP() << kZentrax << " is not built";
    // No key file: the crypto provider cannot start.
    pid_t server = Spawn({kZentrax, "/started_as_service"}, Dir(), PathOf("server.out"));
    EXPECT_EQ(WaitExit(server, 30000), 1);
    std::string log = DailyLogs(Dir());
    EXPECT_NE(log.find("Could Not Start Crypto API \r\nEnsure that 128 bit encryption is installed.- FATAL Error!!"),
              std::string::npos)
        << log;
    EXPECT_EQ(WaitExit(Spawn({kZentrax, "--apply-parameters"}, Dir(), PathOf("usage.out")), 10000), 2);
}

// A service that cannot reach its host at start serves nothing: it says why
// and ends with a status its service manager restarts it on, through the
// ordered close, so the log still ends with the shut-down line.
struct HostDownCase {
    const char* name;
    bool hostRuns;  // a host whose certificate the server does not trust
    const char* why;
};

void PrintTo(const HostDownCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServiceHostDownTable : public ServiceRunTest, public ::testing::WithParamInterface<HostDownCase>
{
};

TEST_P(ServiceHostDownTable, ServiceEndsWithStatus3AndSaysWhy)
{
    const HostDownCase& c = GetParam();
    for (const std::string& p : {kZentrax, kFakeHost})
        if (access(p.c_str(), X_OK) != 0)
            GTEST_SKIP() << p << " is not built";
    ASSERT_FALSE(Listening(6661)) << "something already listens on port 6661";
    const std::string dir = Dir();
    PrepareMerchantFolder();
    if (HasFatalFailure())
        return;
    pid_t host = -1;
    if (c.hostRuns) {
        ASSERT_EQ(mkdir(PathOf("pki").c_str(), 0700), 0);
        ASSERT_EQ(WaitExit(Spawn({kFakeHost, "--make-test-pki", PathOf("pki")}, dir, PathOf("pki.out")), 20000), 0);
        host = Spawn({kFakeHost, "--port", "6661", "--cert", PathOf("pki/host.pem"), "--key", PathOf("pki/host.key")},
                     dir, PathOf("host.out"));
        ASSERT_TRUE(WaitListening(6661, 10000));
    }
    // No trust for the test authority: only the system store.
    pid_t server = Spawn({kZentrax, "/started_as_service"}, dir, PathOf("server.out"),
                         {"SSL_CERT_FILE=" + PathOf("no-such-ca.pem")});
    int serverExit = WaitExit(server, 60000);
    if (serverExit < 0) {
        kill(server, SIGKILL);
        WaitExit(server, 5000);
    }
    if (host > 0) {
        kill(host, SIGTERM);
        WaitExit(host, 10000);
    }
    std::string log = DailyLogs(dir);
    EXPECT_EQ(serverExit, 3) << zxtest::ReadAll(PathOf("server.out")) << log;
    EXPECT_FALSE(Listening(9000));
    const std::string line =
        "Service start failed at the WorldPay processing step, so the service ends with exit "
        "status 3 for its service manager to restart it: ";
    std::size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(c.why, at), std::string::npos) << c.why << "\n" << log;
    const std::string last = "Server Shutdown . . .\n----------\n";
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceHostDownTable,
                         ::testing::Values(HostDownCase{"NoHostListening", false, "Connect"},
                                           HostDownCase{"HostCertificateNotTrusted", true,
                                                        "VerifyCertificateChain Failed"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apptest
