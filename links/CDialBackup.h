#pragma once
// The dial-backup link: one worker thread that owns the COM port, finds
// StatusDialPending transactions in the queue, brings the modem line up
// when it is down (initialise, dial, wait for ENQ), sends each host request
// in an STX/ETX frame with a check byte, takes the host's framed reply with
// ACK/NAK, and writes StatusDialDone or StatusDialFailed back. The line
// stays up between transactions; g_ModemOnlineEvent says it is up.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "links/CComPort.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "transaction/CRequest.h"

class CLogFile;

// The transaction queue as the dial link uses it: copies out, whole-record
// updates in.
class IDialQueue
{
public:
    virtual ~IDialQueue() = default;
    virtual void SnapshotQueue(std::list<CRequest>& entries) = 0;
    virtual bool UpdateTransaction(std::uint32_t queueSeq, const CRequest& request) = 0;
};

// The link's waits, settable so tests run in milliseconds.
struct CDialTimes {
    std::uint32_t startInitMs = 2000;      // modem reset at start-up
    std::uint32_t initLineMs = 5000;       // answer to the init command
    std::uint32_t dialLineMs = 30000;      // answer to the dial command
    std::uint32_t connectCarrierMs = 100;  // carrier after CONNECT
    std::uint32_t enqMs = 3000;            // the host's ENQ after connecting
    std::uint32_t replyMs = 35000;         // the host's reply
    std::uint32_t writeMs = 5000;          // each frame or control byte
    std::uint32_t nakDelayMs = 50;         // before a NAK
    std::uint32_t pollMs = 50;             // queue poll
    CComPortTimes port;
};

class CDialBackup
{
public:
    // The link and its port log into `log` (null: the process log).
    explicit CDialBackup(IDialQueue& queue, SerialDeviceFactory device = {}, const CDialTimes& times = {},
                         CLogFile* log = nullptr);
    virtual ~CDialBackup();
    CDialBackup(const CDialBackup&) = delete;
    CDialBackup& operator=(const CDialBackup&) = delete;

    // Starts the worker on COM<comPort> and waits (handling window
    // messages) until the modem is ready or start-up failed; false with
    // GetLastErrorText. May be called again after Stop.
    bool Start(int comPort);
    // Ends the worker (every wait of it watches the stop event) and closes
    // the port.
    void Stop();
    std::string GetLastErrorText() const;
    // What lies under a start-up that could not open the port, for an
    // operator: the device's path and the system's error text
    // ("/dev/ttyUSB0: No such file or directory"); "" after any other
    // failure.
    std::string GetLastErrorCause() const;
    std::string GetPortName() const { return portName_; }

    // The request frame: STX, the host request with '1' at its position 5,
    // ETX, and the check byte.
    static std::string BuildRequestFrame(const std::string& hostRequest);
    // XOR of the bytes from `from` to the end.
    static char CheckByte(const std::string& bytes, std::size_t from);

private:
    void Run();
    bool RunStartup();
    void ProcessEntry(CRequest& entry);
    bool CheckLine(int which);
    int ModemCommand(const std::string& command, std::uint32_t timeoutMs, const char* noAnswerText, std::string& line);
    bool SendModemInit();
    bool Dial();
    bool WaitForEnq();
    bool SendReceive(CRequest& request);
    // The steps of SendReceive: what one byte of the host's answer leads to.
    struct ReplyExchange;
    enum class ReplyStep {
        Next,      // on to the next byte
        DropRead,  // the input was purged: the rest of this read is dropped
        Replied,   // the host ended the exchange with EOT after a sound reply
        Failed,    // the exchange ended without a reply; the last error says why
    };
    ReplyStep TakeReplyByte(char c, ReplyExchange& exchange);
    // The host refused the frame: sent again, up to the NAK limit.
    ReplyStep ResendAfterNak(ReplyExchange& exchange);
    // The check byte after the reply's ETX: ACK when it matches, else NAK.
    ReplyStep CheckReply(char checkByte, ReplyExchange& exchange);
    void HangUp();
    void SetLastError(const std::string& text, const std::string& cause = "");
    bool StartupFailed(const std::string& text, const std::string& cause = "");

    IDialQueue& queue_;
    CComPort port_;
    int portNumber_ = 0;
    std::string portName_;
    std::unique_ptr<zx::CSuspendedThread> thread_;
    zx::CEvent initFailed_{zx::CEvent::AutoReset};
    zx::CEvent ready_{zx::CEvent::ManualReset};
    zx::CEvent stop_{zx::CEvent::ManualReset};
    mutable std::mutex errorLock_;
    std::string lastError_;
    std::string lastCause_;
    bool expectEnq_ = false;
    CDialTimes times_;
    CLogFile* log_;
};
