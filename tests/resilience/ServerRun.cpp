/*
 * Runs the zentrax program in service mode in its own working folder, with a fake host in this
 * process, and drives logged-in POS lanes against it. Prepare must run before Start: it writes the
 * key file, has a separate run of the program apply the demo parameters, makes a test CA and
 * starts the fake host. Start, WaitUp, Kill, Stop and WaitEnd share pid_, which is -1 whenever no
 * started process is left to wait for, so each of them returns -1 after the process has ended. A
 * Lane connects to the server port, logs in and sends each request as a list of items, then reads
 * the final answer; any failure abandons the connection, so the next IsOpen check reports it
 * closed.
 */
#include "resilience/ServerRun.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "TestPki.h"
#include "TestSupport.h"
#include "app/controller/ShellTexts.h"
#include "platform/Files.h"
#include "tools/serverprocess/ServerProcess.h"

namespace resilience
{

std::string ZentraxPath()
{
    return std::string(ZX_BINARY_DIR) + "/app/zentrax";
}

int CountOf(const std::string& text, const std::string& line)
{
    int n = 0;
    // Counts matches that do not overlap, because each search resumes past the end of the last
    // match: "aaa" holds "aa" once.
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
    return n;
}

ServerRun::~ServerRun()
{
    // Kills a server that is still running before the host stops, so no server process outlives
    // the run.
    if (pid_ > 0)
        Kill();
    host_.Stop();
}

bool ServerRun::Prepare(std::string* err)
{
    zxtest::InstallKeyFile(std::string(ZX_SOURCE_DIR) + "/tests/data/zentrax-keys.ini", dir_ + "/zentrax-keys.ini");
    zxtest::WriteAll(dir_ + "/demo.txt", zxproc::DemoParameterReply());
    // The program applies the parameters itself; a nonzero exit, or none within 20 s, fails
    // Prepare with that run's output.
    const int applied = zxproc::WaitExit(
        zxproc::Spawn({ZentraxPath(), "--apply-parameters", "demo.txt"}, dir_, dir_ + "/apply.out"), 20000);
    if (applied != 0) {
        *err = "the parameters were not applied: " + zxtest::ReadAll(dir_ + "/apply.out");
        return false;
    }
    zxtest::PemPair ca, cert;
    zxtest::CertOptions certOptions;
    certOptions.ipAddresses = {"127.0.0.1"};
    if (!zxtest::MakeTestCa("Zentrax Resilience CA", ca, err) || !zxtest::MakeServerCert(ca, certOptions, cert, err) ||
        !zxtest::WritePemFile(dir_ + "/ca.pem", ca.certPem))
        return false;
    fakehost::FakeHostOptions options;
    options.port = kHostPort;
    options.certChainPem = cert.certPem;
    options.keyPem = cert.keyPem;
    // A connection whose server was killed ends with the peer's close; this
    // only bounds a line left half open.
    options.readTimeoutMs = 5000;
    return host_.Start(options, err);
}

void ServerRun::Start()
{
    // The daily logs last across starts, so WaitUp waits for one more started line than this
    // count: after two starts that came up, the third start waits for a third line.
    upLinesBefore_ = CountOf(DailyLogs(dir_), ShellTexts::kLogInterfacesStarted);
    ++starts_;
    // Each start writes to its own output file: server-1.out, server-2.out and so on.
    pid_ = zxproc::Spawn({ZentraxPath(), ShellTexts::kServiceSwitch}, dir_,
                         dir_ + "/server-" + std::to_string(starts_) + ".out", {"SSL_CERT_FILE=" + dir_ + "/ca.pem"});
}

bool ServerRun::WaitUp(int timeoutMs)
{
    // The log says when the interfaces serve; knocking at the port would
    // only add a connection without a login to it.
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (CountOf(DailyLogs(dir_), ShellTexts::kLogInterfacesStarted) > upLinesBefore_)
            return true;
        // Signal 0 only checks that the process can still be signalled; when that fails, waiting
        // longer is pointless.
        if (pid_ <= 0 || kill(pid_, 0) != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int ServerRun::Kill()
{
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGKILL);
    const int status = zxproc::WaitExit(pid_, 20000);
    // Reset after the wait, so a later Kill, Stop or the destructor does not signal that pid
    // again.
    pid_ = -1;
    return status;
}

int ServerRun::Stop(int timeoutMs)
{
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGTERM);
    return WaitEnd(timeoutMs);
}

int ServerRun::WaitEnd(int timeoutMs)
{
    if (pid_ <= 0)
        return -1;
    const int status = zxproc::WaitExit(pid_, timeoutMs);
    // A negative status counts as a timeout. The process is then killed so it does not linger, and
    // the result is -1 whatever Kill returned.
    if (status < 0) {
        Kill();
        return -1;
    }
    pid_ = -1;
    return status;
}

bool ServerRun::WaitHostQuiet(int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 5) {
        if (host_.ConnectionsEnded() == host_.ConnectionsAccepted())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool Lane::Open(int timeoutMs, std::string* err)
{
    // Drops any earlier connection, so a reopen after a kill starts from a fresh one.
    client_.Close();
    posclient::CLoginOptions login;
    login.keyFile = keyFile_;
    posclient::CAnswer verdict;
    if (!client_.Connect("127.0.0.1", kServerPort, err) || !client_.Login(login, &verdict, err, timeoutMs)) {
        client_.Abandon();
        return false;
    }
    // Only code 2000 counts as a successful login; any other code goes into err with its text.
    if (verdict.Code() != 2000) {
        *err = "login refused: " + verdict.returnCode + " " + verdict.text;
        client_.Abandon();
        return false;
    }
    publicKey_ = client_.Greeting().publicKeyText;
    return true;
}

std::string Lane::Trace(long number) const
{
    // Lane 2 and request 15 give "L2-15", which the answer must carry back.
    return "L" + std::to_string(number_) + "-" + std::to_string(number);
}

bool Lane::Send(const std::vector<std::string>& items, const std::string& trace, int timeoutMs,
                posclient::CAnswer* answer, std::string* err)
{
    if (!client_.SendRequest(items, trace, err) || !client_.ReadFinalAnswer(answer, timeoutMs, err)) {
        client_.Abandon();
        return false;
    }
    client_.KeepNewestKeys(1);
    return true;
}

bool Lane::Sale(long number, const std::string& amount, int timeoutMs, posclient::CAnswer* answer, std::string* err)
{
    const std::string invoice = std::to_string(number);
    char clientId[16];
    // The lane number is padded to seven digits: lane 3 gives "0000003".
    std::snprintf(clientId, sizeof clientId, "%07d", number_);
    // The request number serves as both InvoiceNo and RefNo.
    return Send({"TStream=Transaction", "MerchantID=494901", std::string("ClientID=") + clientId, "TranType=Credit",
                 "TranCode=Sale", "InvoiceNo=" + invoice, "RefNo=" + invoice, "AcctNo=4111111111111111", "ExpDate=1229",
                 "Purchase=" + amount},
                Trace(number), timeoutMs, answer, err);
}

bool Lane::BatchClose(long number, int timeoutMs, posclient::CAnswer* answer, std::string* err)
{
    char clientId[16];
    std::snprintf(clientId, sizeof clientId, "%07d", number_);
    return Send({"TStream=Admin", "MerchantID=494901", std::string("ClientID=") + clientId, "TranCode=BatchClose"},
                Trace(number), timeoutMs, answer, err);
}

}  // namespace resilience
