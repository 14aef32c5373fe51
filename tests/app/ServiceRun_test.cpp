// A whole run of the program as the service host starts it: the fake WorldPay
// host on the built-in host port, the server in service mode in a fresh
// working folder, one credit sale from the POS test client, then SIGTERM.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FixedPortsTest.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "foundation/Controls.h"
#include "platform/Files.h"
#include "platform/UniqueFd.h"

namespace apptest
{
namespace
{

class ServiceRunTest : public zxtest::FixedPortsTest
{
protected:
    // The working folder of a configured merchant: the test key file and the
    // demo parameter reply (or `parameterReply`) applied by the program
    // itself. `folder`: the working folder when it is not the test's folder.
    void PrepareMerchantFolder(std::string folder = "",
                               const std::string& parameterReply = zxproc::DemoParameterReply())
    {
        if (folder.empty())
            folder = Dir();
        zxtest::InstallKeyFile(std::string(ZX_SOURCE_DIR) + "/tests/data/zentrax-keys.ini",
                               folder + "/zentrax-keys.ini");
        zxtest::WriteAll(folder + "/demo.txt", parameterReply);
        ASSERT_EQ(WaitExit(Spawn({kZentrax, "--apply-parameters", "demo.txt"}, folder, PathOf("apply.out")), 10000), 0)
            << zxtest::ReadAll(PathOf("apply.out"));
    }

    // One credit sale of lane 1 from the POS test client, with the key file
    // of the working folder `folder` (as above); whether the host approved it.
    bool Sale(const std::string& invoice, std::string folder = "")
    {
        if (folder.empty())
            folder = Dir();
        const int rc = WaitExit(
            Spawn({kPosClient, "--keys", folder + "/zentrax-keys.ini", "TStream=Transaction", "MerchantID=494901",
                   "ClientID=0000001", "TranType=Credit", "TranCode=Sale", "InvoiceNo=" + invoice, "RefNo=" + invoice,
                   "AcctNo=4111111111111111", "ExpDate=1229", "Purchase=10.00"},
                  Dir(), PathOf("pos.out")),
            60000);
        const std::string pos = zxtest::ReadAll(PathOf("pos.out"));
        EXPECT_EQ(rc, 0) << pos;
        return pos.find("<CmdStatus>Approved</CmdStatus>") != std::string::npos;
    }

    // The fake host on its port with a fresh test PKI in pki/ (the server
    // trusts its CA through SSL_CERT_FILE); its pid.
    // `cert` names the certificate it shows: "host" (issued for localhost by
    // the test CA), or "untrusted", "expired" or "wrongname".
    // `mode`, when given, is the fake host's --mode.
    pid_t StartFakeHost(const std::string& cert = "host", const std::string& mode = "")
    {
        EXPECT_EQ(mkdir(PathOf("pki").c_str(), 0700), 0);
        EXPECT_EQ(WaitExit(Spawn({kFakeHost, "--make-test-pki", PathOf("pki")}, Dir(), PathOf("pki.out")), 20000), 0);
        std::vector<std::string> argv{kFakeHost,
                                      "--port",
                                      "6661",
                                      "--cert",
                                      PathOf("pki/" + cert + ".pem"),
                                      "--key",
                                      PathOf("pki/" + cert + ".key")};
        if (!mode.empty())
            argv.insert(argv.end(), {"--mode", mode});
        const pid_t host = Spawn(argv, Dir(), PathOf("host.out"));
        EXPECT_TRUE(WaitListening(6661, 10000));
        return host;
    }

    struct SaleRun {
        bool hostStarted = false;
        bool up = false;
        int serverExit = -1;
    };
    // The fake host and the server in service mode, one sale of `items` from
    // the POS test client (its output in pos.out), then SIGTERM to both.
    SaleRun RunOneSale(const std::vector<std::string>& items)
    {
        SaleRun run;
        const pid_t host = StartFakeHost();
        if (HasFailure())
            return run;
        run.hostStarted = true;
        const pid_t server = Spawn({kZentrax, "/started_as_service"}, Dir(), PathOf("server.out"),
                                   {"SSL_CERT_FILE=" + PathOf("pki/ca.pem")});
        run.up = WaitListening(9000, 20000);
        if (run.up) {
            std::vector<std::string> argv = {kPosClient, "--keys", PathOf("zentrax-keys.ini")};
            argv.insert(argv.end(), items.begin(), items.end());
            const int rc = WaitExit(Spawn(argv, Dir(), PathOf("pos.out")), 60000);
            EXPECT_EQ(rc, 0) << zxtest::ReadAll(PathOf("pos.out"));
        }
        kill(server, SIGTERM);
        run.serverExit = WaitExit(server, 60000);
        kill(host, SIGTERM);
        WaitExit(host, 10000);
        if (run.serverExit < 0) {
            kill(server, SIGKILL);
            WaitExit(server, 5000);
        }
        return run;
    }
};

TEST_F(ServiceRunTest, SaleThroughTheFakeHostThenSigtermStopsInOrder)
{
    for (const std::string& p : {kZentrax, kFakeHost, kPosClient})
        if (access(p.c_str(), X_OK) != 0)
            GTEST_SKIP() << p << " is not built";

    const std::string dir = Dir();
    PrepareMerchantFolder();
    if (HasFatalFailure())
        return;
    const SaleRun run =
        RunOneSale({"TStream=Transaction", "MerchantID=494901", "ClientID=0000001", "TranType=Credit", "TranCode=Sale",
                    "InvoiceNo=1001", "RefNo=1001", "AcctNo=4111111111111111", "ExpDate=1229", "Purchase=10.00"});
    if (!run.hostStarted)
        return;
    ASSERT_TRUE(run.up) << zxtest::ReadAll(PathOf("server.out")) << DailyLogs(dir);
    EXPECT_EQ(run.serverExit, 0) << zxtest::ReadAll(PathOf("server.out"));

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

// Every file under the log folder, whatever its name.
std::string EveryLogFile(const std::string& dir)
{
    std::string all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir + "/CORVANA_LOGS"))
        if (e.is_regular_file())
            all += zxtest::ReadAll(e.path().string());
    return all;
}

// A client that does not keep to EMVData's list form (';' between its items)
// leaves neither the card number nor the track behind it in the log.
TEST_F(ServiceRunTest, AnEmvSaleWithItsItemsSplitBySemicolonsLeavesNoCardDataInTheLogFolder)
{
    for (const std::string& p : {kZentrax, kFakeHost, kPosClient})
        if (access(p.c_str(), X_OK) != 0)
            GTEST_SKIP() << p << " is not built";

    const std::string card = "4024007126037570";
    const std::string afterSeparator = "29121017700112233";
    std::string parms = zxproc::DemoParameterReply();
    const std::string emvOff = "19=P|NS1|1|1|0";
    const std::size_t at = parms.find(emvOff);
    ASSERT_NE(at, std::string::npos);
    parms.replace(at, emvOff.size(), "19=P|NS1|1|1|1");
    const std::string dir = Dir();
    PrepareMerchantFolder("", parms);
    if (HasFatalFailure())
        return;
    const SaleRun run = RunOneSale({"TStream=Transaction", "MerchantID=494901", "ClientID=0000001",
                                    "TranType=EMVCredit", "TranCode=EMVSale", "EMVEntrySource=ChipRead",
                                    "InvoiceNo=1002", "RefNo=1002", "AcctNo=" + card, "ExpDate=2912", "Purchase=12.50",
                                    "EMVData=9F02:1250;5A:" + card + ";57:" + card + "D" + afterSeparator});
    if (!run.hostStarted)
        return;
    ASSERT_TRUE(run.up) << zxtest::ReadAll(PathOf("server.out")) << DailyLogs(dir);
    const std::string pos = zxtest::ReadAll(PathOf("pos.out"));
    EXPECT_NE(pos.find("<CmdStatus>Approved</CmdStatus>"), std::string::npos) << pos;

    const std::string log = EveryLogFile(dir);
    // The sale's request and its answer were logged.
    EXPECT_NE(log.find("TranCode=EMVSale"), std::string::npos) << log;
    EXPECT_NE(log.find("Response Built"), std::string::npos) << log;
    // At most the card number's last four digits; nothing of the track after
    // its separator.
    for (std::size_t i = 0; i + 5 <= card.size(); ++i)
        EXPECT_EQ(log.find(card.substr(i, 5)), std::string::npos) << card.substr(i, 5) << "\n" << log;
    for (std::size_t i = 0; i + 6 <= afterSeparator.size(); ++i)
        EXPECT_EQ(log.find(afterSeparator.substr(i, 6)), std::string::npos) << afterSeparator.substr(i, 6) << "\n"
                                                                            << log;
    EXPECT_EQ(log.find("D2912"), std::string::npos) << log;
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

// A service that cannot reach its host or take port 9000 at start serves
// nothing: it says why and ends with a status its service manager restarts
// it on, through the ordered close, so the log still ends with the shut-down
// line. Standard error also names what lies under it: the host, the port
// and the system's error text.
enum class Merchant { Configured, NotConfigured, WithDialBackup };
// In the fake host's place, a listener on the host port that takes each
// connection and then never says a word, or hangs up on it at once.
enum class Stub { None, Mute, HangsUp };

struct HostDownCase {
    const char* name;
    bool hostRuns;      // the fake host listens
    bool trustHost;     // ... with a certificate the server trusts
    bool holdPort;      // another program listens on port 9000
    const char* step;   // the step named in the line
    const char* why;    // after the line, in the log and on standard error
    const char* cause;  // a line of its own on standard error only ("" none)
    // Standard error, whole ("" not checked whole).
    std::string err = "";
    // The fake host's certificate, of those --make-test-pki writes.
    const char* cert = "host";
    Merchant merchant = Merchant::Configured;
    const char* hostMode = "";  // the fake host's --mode ("" its default)
    Stub stub = Stub::None;
};

// A socket listening on the loopback port of every address, as the
// program's own ports do.
zx::UniqueFd ListenOn(int port)
{
    zx::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    // Connections of earlier runs may linger in TIME_WAIT on the port.
    const int on = 1;
    if (!fd.IsValid() || setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd.Get(), 8) != 0)
        fd.Reset();
    return fd;
}

// The stub on the host port while it lives; the kernel takes the
// connections of a mute one, which never accepts them.
class HostStub
{
public:
    explicit HostStub(Stub stub) : fd_(stub == Stub::None ? zx::UniqueFd() : ListenOn(6661))
    {
        if (stub == Stub::HangsUp && fd_.IsValid())
            thread_ = std::thread([this] {
                while (!done_) {
                    pollfd p{fd_.Get(), POLLIN, 0};
                    if (poll(&p, 1, 50) > 0) {
                        // Closed as soon as taken.
                        const zx::UniqueFd taken(accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
                    }
                }
            });
    }
    ~HostStub()
    {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    HostStub(const HostStub&) = delete;
    HostStub& operator=(const HostStub&) = delete;
    bool Listening() const { return fd_.IsValid(); }

private:
    zx::UniqueFd fd_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The line of a service start that failed at `step` because of `why`.
std::string StartFailedLine(const std::string& step, const std::string& why)
{
    return "zentrax: Service start failed at the " + step +
           " step, so the service ends with exit status 3 for its service manager to restart it: " + why + "\n";
}

// The demo merchant with dial backup beside IP on COM1, and zentrax.ini
// naming a device that is not there.
const char kNoSuchDevice[] = "/dev/zentrax-no-such-modem";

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
    const std::string dir = Dir();
    if (c.merchant == Merchant::NotConfigured) {
        zxtest::InstallKeyFile(std::string(ZX_SOURCE_DIR) + "/tests/data/zentrax-keys.ini", PathOf("zentrax-keys.ini"));
    } else {
        PrepareMerchantFolder();
    }
    if (HasFatalFailure())
        return;
    if (c.merchant == Merchant::WithDialBackup) {
        std::string reply = zxproc::DemoParameterReply();
        reply.replace(reply.find("14=P|NS1|1|2|0"), 14, "14=P|NS1|1|2|1");
        zxtest::WriteAll(PathOf("dial.txt"), reply);
        ASSERT_EQ(WaitExit(Spawn({kZentrax, "--apply-parameters", "dial.txt"}, Dir(), PathOf("apply.out")), 10000), 0)
            << zxtest::ReadAll(PathOf("apply.out"));
        zxtest::WriteAll(PathOf("zentrax.ini"), std::string("[Serial]\r\nCOM1=") + kNoSuchDevice + "\r\n");
        ASSERT_EQ(chmod(PathOf("zentrax.ini").c_str(), 0600), 0);
    }
    // Taken first: a failed step returns before anything runs that would
    // need stopping.
    zx::UniqueFd holder;
    if (c.holdPort) {
        holder = ListenOn(9000);
        ASSERT_TRUE(holder.IsValid()) << std::strerror(errno);
    }
    const HostStub stub(c.stub);
    ASSERT_TRUE(c.stub == Stub::None || stub.Listening()) << std::strerror(errno);
    pid_t host = -1;
    if (c.hostRuns) {
        host = StartFakeHost(c.cert, c.hostMode);
        if (HasFailure())
            return;
    }
    TempProbe probe(dir + ".tmp");
    // Without trust for the test authority, only the system store.
    pid_t server = Spawn(
        {kZentrax, "/started_as_service"}, dir, PathOf("server.out"),
        {"SSL_CERT_FILE=" + PathOf(c.trustHost ? "pki/ca.pem" : "no-such-ca.pem"), probe.Env(), "XDG_RUNTIME_DIR"},
        PathOf("server.err"));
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
    EXPECT_EQ(serverExit, 3) << zxtest::ReadAll(PathOf("server.err")) << log;
    if (!c.holdPort) {
        EXPECT_FALSE(Listening(9000));
    }
    const std::string line = std::string("Service start failed at the ") + c.step +
                             " step, so the service ends with exit status 3 for its service manager to restart it: ";
    std::size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(c.why, at), std::string::npos) << c.why << "\n" << log;
    // The same line on standard error, for the service manager's journal.
    const std::string err = zxtest::ReadAll(PathOf("server.err"));
    at = err.find("zentrax: " + line);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_NE(err.find(c.why, at), std::string::npos) << c.why << "\n" << err;
    if (*c.cause != '\0') {
        EXPECT_NE(err.find(std::string("zentrax: ") + c.cause + "\n"), std::string::npos) << err;
        EXPECT_EQ(log.find(c.cause), std::string::npos) << log;
    }
    // Every line of standard error is the server's, each said once; the
    // cause names the host, address and port, or the device, and the
    // system's or the TLS library's own words.
    EXPECT_EQ(StandardErrorFault(err), "") << err;
    if (!c.err.empty()) {
        EXPECT_EQ(err, c.err);
    }
    EXPECT_EQ(probe.Made(), std::vector<std::string>{}) << err;
    const std::string last = "Server Shutdown . . .\n----------\n";
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceHostDownTable,
    ::testing::Values(
        // Both endpoints of the pair are the one test host.
        HostDownCase{"NoHostListening", false, false, false, "WorldPay processing",
                     "Socket Error Trying to Connect Error 3006",
                     "The WorldPay host cannot be reached: host localhost at 127.0.0.1 port "
                     "6661: Connection refused",
                     "zentrax: The WorldPay host cannot be reached: host localhost at 127.0.0.1 "
                     "port 6661: Connection refused\n" +
                         StartFailedLine("WorldPay processing", "Failed to Connect to WorldPay!") +
                         "zentrax: Socket Error Trying to Connect Error 3006\n"},
        HostDownCase{"HostCertificateNotTrusted", true, false, false, "WorldPay processing",
                     "VerifyCertificateChain Failed", ""},
        HostDownCase{"Port9000Taken", true, true, true, "client TCP/IP server",
                     "Failed to initialize TCP/IP Server interface return code: 3.",
                     "The client TCP/IP server cannot listen on port 9000: Address already in "
                     "use"},
        // A host whose certificate is refused: the host,
        // its address and port and the TLS library's
        // words, then the failed step once.
        HostDownCase{"HostCertificateOfAnotherAuthority", true, true, false, "WorldPay processing",
                     "VerifyCertificateChain Failed",
                     "The WorldPay host cannot be reached: host localhost at 127.0.0.1 port "
                     "6661: unable to get local issuer certificate",
                     "zentrax: The WorldPay host cannot be reached: host localhost at 127.0.0.1 "
                     "port 6661: unable to get local issuer certificate\n" +
                         StartFailedLine("WorldPay processing", "Failed to Connect to WorldPay!") +
                         "zentrax: VerifyCertificateChain Failed (F) - Error = -2146762486 more: "
                         "CERT_E_CHAINING\n",
                     "untrusted"},
        HostDownCase{"HostCertificateExpired", true, true, false, "WorldPay processing",
                     "VerifyCertificateChain Failed",
                     "The WorldPay host cannot be reached: host localhost at 127.0.0.1 port "
                     "6661: certificate has expired",
                     "zentrax: The WorldPay host cannot be reached: host localhost at 127.0.0.1 "
                     "port 6661: certificate has expired\n" +
                         StartFailedLine("WorldPay processing", "Failed to Connect to WorldPay!") +
                         "zentrax: VerifyCertificateChain Failed (F) - Error = -2146762495 more: "
                         "SSL Certificate is Expired.\n",
                     "expired"},
        HostDownCase{"HostCertificateForAnotherName", true, true, false, "WorldPay processing",
                     "VerifyCertificateChain Failed",
                     "The WorldPay host cannot be reached: host localhost at 127.0.0.1 port "
                     "6661: hostname mismatch",
                     "zentrax: The WorldPay host cannot be reached: host localhost at 127.0.0.1 "
                     "port 6661: hostname mismatch\n" +
                         StartFailedLine("WorldPay processing", "Failed to Connect to WorldPay!") +
                         "zentrax: VerifyCertificateChain Failed (F) - Error = -2146762481 more: "
                         "SSL Certificate Common Name Does Not Match.\n",
                     "wrongname"},
        // A host that speaks no TLS: the TLS library's words for the
        // failed handshake.
        HostDownCase{"HostSpeaksNoTls", true, true, false, "WorldPay processing",
                     "InitializeSecurityContext Failed(B) - Status = ",
                     "The WorldPay host cannot be reached: host localhost at 127.0.0.1 port 6661: TLS handshake "
                     "failed: wrong version number",
                     "", "host", Merchant::Configured, "plain"},
        // The dial backup's device: its path and the system's words.
        HostDownCase{"DialBackupDeviceMissing", true, true, false, "dial backup", "Could not Open Com Port 1.",
                     "The dial backup device cannot be opened: /dev/zentrax-no-such-modem: No "
                     "such file or directory",
                     "zentrax: The dial backup device cannot be opened: /dev/zentrax-no-such-modem: "
                     "No such file or directory\n" +
                         StartFailedLine("dial backup", "Could not Open Com Port 1."),
                     "host", Merchant::WithDialBackup},
        // No merchant parameters: how they are set.
        HostDownCase{
            "NoMerchantParameters", false, false, false, "merchant configuration",
            "Configuration not Set! - Use Setup | Merchant Parameters",
            "The merchant parameters are not set; apply the merchant's parameter reply: "
            "zentrax --apply-parameters FILE",
            "zentrax: The merchant parameters are not set; apply the merchant's "
            "parameter reply: zentrax --apply-parameters FILE\n" +
                StartFailedLine("merchant configuration", "Configuration not Set! - Use Setup | Merchant Parameters"),
            "host", Merchant::NotConfigured},
        // A host that takes the connection and never answers the
        // handshake: that no answer came within the wait, at each endpoint
        // of the pair (the one test host); the system's own error text
        // after the failed step.
        HostDownCase{"HostNeverAnswers", false, true, false, "WorldPay processing", "Server disconnected unexpectedly.",
                     "The WorldPay host cannot be reached: host localhost at 127.0.0.1 port 6661: no answer to the "
                     "TLS handshake within 10 s",
                     "zentrax: The WorldPay host cannot be reached: host localhost at 127.0.0.1 port 6661: no answer "
                     "to the TLS handshake within 10 s\n" +
                         StartFailedLine("WorldPay processing", "Failed to Connect to WorldPay!") +
                         "zentrax: Server disconnected unexpectedly.\n",
                     "host", Merchant::Configured, "", Stub::Mute},
        // One that hangs up keeps the words.
        HostDownCase{"HostHangsUp", false, true, false, "WorldPay processing", "Server disconnected unexpectedly.",
                     "The WorldPay host cannot be reached: host localhost at 127.0.0.1 port 6661: Server disconnected "
                     "unexpectedly.",
                     "zentrax: The WorldPay host cannot be reached: host localhost at 127.0.0.1 port 6661: Server "
                     "disconnected unexpectedly.\n" +
                         StartFailedLine("WorldPay processing", "Failed to Connect to WorldPay!") +
                         "zentrax: Server disconnected unexpectedly.\n",
                     "host", Merchant::Configured, "", Stub::HangsUp}),
    [](const auto& info) { return std::string(info.param.name); });

// A crash must not leave the server's memory behind: after sales it holds
// card numbers, CVV values, the login key texts and the RSA private key. The
// server turns core dumps off at start whatever core limit it was given;
// only the environment switch of a test machine keeps them.
struct CoreDumpCase {
    const char* name;
    bool allowSwitch;  // ZENTRAX_ALLOW_CORE_DUMPS=1 in the server's environment
    rlim_t coreLimit;  // the core limit the server is started with
    bool coreExpected;
};

void PrintTo(const CoreDumpCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServiceCoreDumpTable : public ServiceRunTest, public ::testing::WithParamInterface<CoreDumpCase>
{
protected:
    // The name a core file written to the working folder starts with: the
    // system's core pattern up to its first '%', when the pattern names a
    // file in the crashing process's working folder; "" when cores go to a
    // program or another folder.
    static std::string CoreFilePrefix()
    {
        std::string pattern = zxtest::ReadAll("/proc/sys/kernel/core_pattern");
        while (!pattern.empty() && (pattern.back() == '\n' || pattern.back() == ' ')) pattern.pop_back();
        if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos)
            return "";
        return pattern.substr(0, pattern.find('%'));
    }

    // The names in the working folder that start with `prefix`.
    std::vector<std::string> FilesStartingWith(const std::string& prefix)
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(Dir().c_str())) {
            while (dirent* e = readdir(d)) {
                if (std::string(e->d_name).rfind(prefix, 0) == 0)
                    names.push_back(e->d_name);
            }
            closedir(d);
        }
        return names;
    }
};

TEST_P(ServiceCoreDumpTable, SigabrtAfterSalesWritesACoreOnlyWithTheSwitch)
{
    const CoreDumpCase& c = GetParam();
    for (const std::string& p : {kZentrax, kFakeHost, kPosClient})
        if (access(p.c_str(), X_OK) != 0)
            GTEST_SKIP() << p << " is not built";
    const std::string prefix = CoreFilePrefix();
    if (c.coreExpected && prefix.empty())
        GTEST_SKIP() << "cores do not go to the crashing process's working folder on this system";
    // A limit this process may not give falls back to what the hard limit allows.
    rlimit own{};
    ASSERT_EQ(getrlimit(RLIMIT_CORE, &own), 0);
    const rlim_t coreLimit = geteuid() == 0 ? c.coreLimit : std::min(c.coreLimit, own.rlim_max);
    ASSERT_GT(coreLimit, 0u) << "this user may not allow cores at all";

    PrepareMerchantFolder();
    if (HasFatalFailure())
        return;
    const pid_t host = StartFakeHost();
    if (HasFailure())
        return;
    std::vector<std::string> env = {"SSL_CERT_FILE=" + PathOf("pki/ca.pem")};
    // A sanitizer build turns cores off by itself unless told not to; the
    // server must do it on its own in every case.
    for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
        const char* options = std::getenv(name);
        env.push_back(std::string(name) + "=" +
                      (options != nullptr && *options != '\0' ? options + std::string(":") : "") +
                      "disable_coredump=0");
    }
    if (c.allowSwitch)
        env.push_back("ZENTRAX_ALLOW_CORE_DUMPS=1");
    const pid_t server = Spawn({kZentrax, "/started_as_service"}, Dir(), PathOf("server.out"), env, "", coreLimit);
    const bool up = WaitListening(9000, 20000);
    if (up) {
        // Three keyed sales with their CVV values, each answered.
        std::vector<std::string> args = {kPosClient, "--keys", PathOf("zentrax-keys.ini")};
        const char* const kCards[][2] = {
            {"AcctNo=4111111111111111", "CVVData=123"},
            {"AcctNo=5555555555554444", "CVVData=456"},
            {"AcctNo=4012888888881881", "CVVData=789"},
        };
        for (int i = 0; i < 3; ++i) {
            if (i > 0)
                args.push_back("/");
            const std::string number = std::to_string(2001 + i);
            for (const std::string& item :
                 {std::string("TStream=Transaction"), std::string("MerchantID=494901"), std::string("ClientID=0000001"),
                  std::string("TranType=Credit"), std::string("TranCode=Sale"), "InvoiceNo=" + number,
                  "RefNo=" + number, std::string(kCards[i][0]), std::string("ExpDate=1229"), std::string(kCards[i][1]),
                  std::string("Purchase=10.00")})
                args.push_back(item);
        }
        EXPECT_EQ(WaitExit(Spawn(args, Dir(), PathOf("pos.out")), 60000), 0) << zxtest::ReadAll(PathOf("pos.out"));
        const std::string pos = zxtest::ReadAll(PathOf("pos.out"));
        std::size_t approved = 0;
        for (std::size_t at = pos.find("<CmdStatus>Approved</CmdStatus>"); at != std::string::npos;
             at = pos.find("<CmdStatus>Approved</CmdStatus>", at + 1))
            ++approved;
        EXPECT_EQ(approved, 3u) << pos;
    }
    kill(server, SIGABRT);
    const int status = zxproc::WaitStatus(server, 60000);
    kill(host, SIGTERM);
    WaitExit(host, 10000);
    if (status == -1) {
        kill(server, SIGKILL);
        WaitExit(server, 5000);
    }
    ASSERT_TRUE(up) << zxtest::ReadAll(PathOf("server.out")) << DailyLogs(Dir());
    ASSERT_NE(status, -1) << "the server did not end on SIGABRT";
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGABRT);

    // The switch, when honoured, is never silent: one line at start.
    const std::string allowedLine =
        "Core dumps allowed (ZENTRAX_ALLOW_CORE_DUMPS=1): a crash writes this process's memory, card data and keys "
        "included, to a core file.";
    EXPECT_EQ(DailyLogs(Dir()).find(allowedLine) != std::string::npos, c.allowSwitch) << DailyLogs(Dir());
    const std::vector<std::string> cores = prefix.empty() ? std::vector<std::string>{} : FilesStartingWith(prefix);
    // The core is not looked into: it goes at once, whatever the outcome.
    for (const std::string& name : cores) unlink(PathOf(name).c_str());
    if (c.coreExpected) {
        EXPECT_FALSE(cores.empty()) << "no core file in " << Dir();
    } else {
        // The kernel's own word, whatever the core pattern: nothing was dumped.
        EXPECT_FALSE(WCOREDUMP(status));
        EXPECT_TRUE(cores.empty()) << cores.front();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceCoreDumpTable,
                         ::testing::Values(CoreDumpCase{"UnlimitedCoreLimitNoCore", false, RLIM_INFINITY, false},
                                           // A small limit keeps the core that proves the switch short.
                                           CoreDumpCase{"SwitchSetCoreWritten", true, 1 << 20, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The working folder's disk and the end of the last run, said where the
// operator looks: a service's standard error is its manager's journal, and
// a log that keeps its reserve of free space writes nothing. A start with
// room, after an ordered stop, says nothing there.
enum class LastRun { None, Killed, Stopped };

struct RunCase {
    const char* name;
    // A tmpfs of this size as the working folder; null: a plain folder.
    const char* disk;
    // Filled until this many bytes are free before the start; -1 not.
    long long freeAtStart;
    // Filled until 200 KiB are free once the server serves.
    bool fillWhileRunning;
    // A run in the folder before this one, ended so.
    LastRun lastRun;
    // Standard error of this run, whole: "{dir}" the working folder, "{free}"
    // a count of KiB.
    std::string err;
};

void PrintTo(const RunCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServiceRunTable : public ServiceRunTest, public ::testing::WithParamInterface<RunCase>
{
};

const char kRunMarker[] = "zentrax.running";
const char kLastRunUnended[] =
    "The last run of the server did not end in order (killed, crashed or the power lost): a sale it had sent to "
    "WorldPay may lack its answer to the lane and its completion advice. Check that run's sales whose request has no "
    "\"Response Built\" line in the daily log, and ask WorldPay for its records of them.";

// Whether `text` is `pattern` with "{free}" standing for a number.
bool MatchesWithFree(const std::string& text, const std::string& pattern)
{
    const std::size_t at = pattern.find("{free}");
    if (at == std::string::npos)
        return text == pattern;
    const std::string tail = pattern.substr(at + 6);
    if (text.compare(0, at, pattern, 0, at) != 0 || text.size() < at + tail.size())
        return false;
    const std::string number = text.substr(at, text.size() - at - tail.size());
    return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_P(ServiceRunTable, SaysOnStandardErrorWhatTheOperatorMustKnow)
{
    const RunCase& c = GetParam();
    for (const std::string& p : {kZentrax, kFakeHost, kPosClient})
        if (access(p.c_str(), X_OK) != 0)
            GTEST_SKIP() << p << " is not built";
    const std::string work = PathOf("work");
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    std::unique_ptr<zxtest::PrivateTmpfs> disk;
    if (c.disk != nullptr) {
        disk = std::make_unique<zxtest::PrivateTmpfs>(work, c.disk);
        if (!disk->Mounted())
            GTEST_SKIP() << disk->SkipReason() << ": this case needs a small tmpfs (root or CAP_SYS_ADMIN)";
    }
    PrepareMerchantFolder(work);
    if (HasFatalFailure())
        return;
    const pid_t host = StartFakeHost();
    if (HasFailure())
        return;
    const std::vector<std::string> env{"SSL_CERT_FILE=" + PathOf("pki/ca.pem")};
    const std::string marker = work + "/" + kRunMarker;
    if (c.lastRun != LastRun::None) {
        const pid_t earlier =
            Spawn({kZentrax, "/started_as_service"}, work, PathOf("earlier.out"), env, PathOf("earlier.err"));
        const bool up = WaitListening(9000, 20000);
        // While it runs, the marker is there, owner-only like every file of
        // the server.
        struct stat st {
        };
        EXPECT_EQ(lstat(marker.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        kill(earlier, c.lastRun == LastRun::Killed ? SIGKILL : SIGTERM);
        const int status = zxproc::WaitStatus(earlier, 60000);
        ASSERT_TRUE(up) << zxtest::ReadAll(PathOf("earlier.err"));
        ASSERT_NE(status, -1);
        EXPECT_EQ(access(marker.c_str(), F_OK) == 0, c.lastRun == LastRun::Killed);
    }
    if (c.freeAtStart >= 0) {
        ASSERT_TRUE(zxtest::FillDisk(work + "/filler", static_cast<std::uint64_t>(c.freeAtStart)));
    }
    const std::string errFile = PathOf("server.err");
    const pid_t server = Spawn({kZentrax, "/started_as_service"}, work, PathOf("server.out"), env, errFile);
    const bool up = WaitListening(9000, 20000);
    bool approved = false;
    if (up) {
        if (c.fillWhileRunning) {
            EXPECT_TRUE(zxtest::FillDisk(work + "/filler", 200 * 1024));
        }
        approved = Sale("1001", work);
        // What the log left out is told from its writer, after the sale's
        // lines reached it.
        if (c.fillWhileRunning)
            zxtest::WaitUntil([&] { return !zxtest::ReadAll(errFile).empty(); }, 10000);
    }
    kill(server, SIGTERM);
    const int serverExit = WaitExit(server, 60000);
    if (serverExit < 0) {
        kill(server, SIGKILL);
        WaitExit(server, 5000);
    }
    kill(host, SIGTERM);
    WaitExit(host, 10000);
    const std::string err = zxtest::ReadAll(errFile);
    const std::string log = DailyLogs(work);
    ASSERT_TRUE(up) << err << log;
    EXPECT_EQ(serverExit, 0) << err;
    EXPECT_TRUE(approved) << zxtest::ReadAll(PathOf("pos.out"));
    std::string expected = c.err;
    for (std::size_t at = expected.find("{dir}"); at != std::string::npos; at = expected.find("{dir}", at))
        expected.replace(at, 5, work);
    EXPECT_TRUE(MatchesWithFree(err, expected)) << err << "\nexpected:\n" << expected;
    EXPECT_EQ(StandardErrorFault(err), "") << err;
    // The log says it too, once, after this run's start line.
    EXPECT_EQ(log.find(kLastRunUnended) != std::string::npos, c.lastRun == LastRun::Killed) << log;
    if (c.lastRun == LastRun::Killed) {
        const std::size_t started = log.rfind("Server Startup VQ 5.16 (");
        ASSERT_NE(started, std::string::npos) << log;
        EXPECT_GT(log.find(kLastRunUnended), started) << log;
        EXPECT_EQ(log.find(kLastRunUnended), log.rfind(kLastRunUnended)) << log;
    }
    // An ordered stop leaves no marker.
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

// The working folder on a 4 MiB disk, whose log keeps 2 MiB in reserve.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceRunTable,
    ::testing::Values(
        RunCase{"AmpleRoom", "4m", -1, false, LastRun::None, ""},
        // The service serves and approves, and its log writes nothing.
        RunCase{"Only200KiBFree", "4m", 200 * 1024, false, LastRun::None,
                "zentrax: The disk of the working folder {dir} has 200 KiB free, less than the log's reserve of 2048 "
                "KiB: log entries are not written until there is room again, and sales are refused once a state file "
                "cannot be stored.\n"},
        RunCase{"FilledWhileServing", "4m", -1, true, LastRun::None,
                "zentrax: Log entries are no longer written: the disk of the working folder {dir} has {free} KiB free, "
                "down to the log's reserve of 2048 KiB; sales are refused once a state file cannot be stored.\n"},
        RunCase{"AfterAKill", nullptr, -1, false, LastRun::Killed, "zentrax: " + std::string(kLastRunUnended) + "\n"},
        RunCase{"AfterAnOrderedStop", nullptr, -1, false, LastRun::Stopped, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apptest
