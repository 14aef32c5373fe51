#pragma once
// A dial-up modem and, behind it, the host's dial-up service: Hayes
// commands with verbose results, dialling with a scripted outcome, and once
// connected the host's side of the frame protocol (ENQ, STX text ETX check
// byte, ACK/NAK, EOT) with a scripted reply and scripted faults. It drives
// either the in-process fake serial line (tests) or a pseudo-terminal (a
// demo by hand; a pty has no modem lines, so those are ignored there).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The modem's end of a serial line.
class IModemEnd
{
public:
    virtual ~IModemEnd() = default;
    virtual void Write(const std::string& bytes) = 0;
    // What the port sent; waits up to the time-out when nothing is there.
    virtual std::string Read(std::uint32_t timeoutMs) = 0;
    virtual void SetCarrier(bool on) = 0;
    virtual void SetDsr(bool on) = 0;
    virtual void SetCts(bool on) = 0;
    virtual bool Dtr() = 0;
};

class CFakeSerialLine;
std::unique_ptr<IModemEnd> FakeLineModemEnd(std::shared_ptr<CFakeSerialLine> line);

namespace modemsim
{

enum class DialOutcome { Connect, Busy, NoCarrier, NoAnswer, NoDialtone, Silent };

struct Script {
    bool dsr = true;
    bool cts = true;
    bool answersCommands = true;  // false: a modem that never answers
    DialOutcome dial = DialOutcome::Connect;
    std::uint32_t connectDelayMs = 0;
    std::string connectText = "CONNECT 19200";
    bool sendEnq = true;
    std::uint32_t enqDelayMs = 30;  // after CONNECT, as a host answers once the modems trained
    int naksBeforeAccept = 0;       // the host NAKs this many requests first
    int badCheckReplies = 0;        // the host's first replies carry a wrong check byte
    bool sendEot = true;
    bool silentHost = false;            // the host takes the request and never answers
    bool dropCarrierOnRequest = false;  // the line drops as the request arrives
    // The reply's text for a request's text (the frame's content).
    std::function<std::string(const std::string&)> reply;
};

// What happened, for tests.
struct Record {
    std::vector<std::string> commands;  // AT command lines as received
    std::vector<std::string> dialled;   // numbers dialled
    std::vector<std::string> frames;    // every request frame as received, STX to check byte
    std::vector<std::string> requests;  // request texts accepted
    int acks = 0;                       // ACKs from the port
    int naks = 0;                       // NAKs from the port
    int hangUps = 0;
};

}  // namespace modemsim

class CModemSimulator
{
public:
    CModemSimulator(std::unique_ptr<IModemEnd> end, const modemsim::Script& script);
    ~CModemSimulator();
    CModemSimulator(const CModemSimulator&) = delete;
    CModemSimulator& operator=(const CModemSimulator&) = delete;

    void Start();
    void Stop();
    modemsim::Record GetRecord();
    // Changes the script; its NAK and bad-reply counts start again at once.
    void SetScript(const modemsim::Script& script);
    // Drops the line now, as a lost connection would.
    void DropLine();
    bool Online();

    // The frame the host sends: STX, text, ETX, check byte.
    static std::string Frame(const std::string& text);

private:
    enum class Mode { Command, Online };
    enum class HostState { WaitStx, InFrame, CheckByte, AwaitAck };

    void Run();
    void HandleBytes(const std::string& bytes);
    void CommandByte(char c);
    void ExecuteCommand(const std::string& line);
    void HostByte(char c);
    void Answer(const std::string& result);
    void GoOffline();
    void SendReply();

    std::unique_ptr<IModemEnd> end_;
    std::mutex lock_;
    modemsim::Script script_;
    modemsim::Record record_;
    std::atomic<bool> stop_{false};
    std::thread thread_;

    Mode mode_ = Mode::Command;
    bool echo_ = true;
    bool lastDtr_ = false;
    std::string commandLine_;
    std::string plusRun_;
    // A dial in progress: its outcome is given at this time (ms, steady).
    bool dialPending_ = false;
    std::uint64_t dialAt_ = 0;
    bool enqPending_ = false;
    std::uint64_t enqAt_ = 0;
    HostState host_ = HostState::WaitStx;
    std::string frame_;
    std::string replyText_;
    int naksLeft_ = 0;
    int badLeft_ = 0;
};
