#pragma once
// The zentrax program in service mode in a working folder of its own, with
// the fake host in this process on the built-in host port: the folder is made
// ready for the demo merchant, the server started, awaited, killed and
// started again, and logged-in lanes send sales to it.

#include <string>
#include <vector>

#include "TestSupport.h"
#include "fakehost/FakeHost.h"
#include "tools/posclient/PosClient.h"
#include "tools/serverprocess/ServerProcess.h"

namespace resilience
{

using zxproc::kHostPort;
using zxproc::kServerPort;

std::string ZentraxPath();
using zxproc::DailyLogs;
using zxproc::Listening;

// How often `line` stands in that text.
int CountOf(const std::string& text, const std::string& line);

class ServerRun
{
public:
    explicit ServerRun(std::string dir) : dir_(std::move(dir)) {}
    ~ServerRun();
    ServerRun(const ServerRun&) = delete;
    ServerRun& operator=(const ServerRun&) = delete;

    // The key file, the demo merchant's parameters (applied by the program),
    // a test CA the server trusts and the fake host on the host port.
    bool Prepare(std::string* err);
    fakehost::FakeHost& Host() { return host_; }
    const std::string& Dir() const { return dir_; }

    // Starts the program; its output goes to server-<n>.out.
    void Start();
    // Waits until this start has brought the interfaces up; false when the
    // program ended or the time ran out first.
    bool WaitUp(int timeoutMs);
    // SIGKILL, and the exit status.
    int Kill();
    // SIGTERM and the exit status (-1 when it had to be killed).
    int Stop(int timeoutMs);
    // Waits for the program to end by itself: its exit status (-1 when it
    // had to be killed).
    int WaitEnd(int timeoutMs);
    pid_t Pid() const { return pid_; }
    int Starts() const { return starts_; }
    // Waits until every connection the server made to the host has ended,
    // so the host has recorded all it will ever receive from a dead server.
    bool WaitHostQuiet(int timeoutMs);

private:
    std::string dir_;
    fakehost::FakeHost host_;
    pid_t pid_ = -1;
    int starts_ = 0;
    int upLinesBefore_ = 0;
};

// One logged-in POS lane.
class Lane
{
public:
    Lane(std::string keyFile, int laneNumber) : keyFile_(std::move(keyFile)), number_(laneNumber) {}
    // The loopback address the lane connects from ("" lets the system choose).
    void SetSourceAddress(const std::string& address) { client_.SetSourceAddress(address); }
    // Connects and logs in; false with the reason.
    bool Open(int timeoutMs, std::string* err);
    void Close() { client_.Abandon(); }
    bool IsOpen() const { return client_.IsOpen(); }
    // A credit sale; true when an answer came (whatever it says).
    bool Sale(long number, const std::string& amount, int timeoutMs, posclient::CAnswer* answer, std::string* err);
    // A merchant-initiated batch close; true when an answer came.
    bool BatchClose(long number, int timeoutMs, posclient::CAnswer* answer, std::string* err);
    std::string Trace(long number) const;
    const std::string& PublicKeyText() const { return publicKey_; }

private:
    bool Send(const std::vector<std::string>& items, const std::string& trace, int timeoutMs,
              posclient::CAnswer* answer, std::string* err);

    std::string keyFile_;
    int number_;
    posclient::CPosClient client_;
    std::string publicKey_;
};

using zxtest::PrivateTmpfs;

}  // namespace resilience
