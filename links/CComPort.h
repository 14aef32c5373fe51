#pragma once
// The serial port of the dial-backup modem: line settings, a comm-event
// monitor thread, writes that wait until the output has drained, reads of
// what is queued, the modem status lines, and the Hayes steps the dial link
// needs. Used by the dial-backup worker thread only (and its monitor).
// Every wait watches the stop event given with SetStopEvent.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "links/ISerialDevice.h"
#include "platform/Event.h"
#include "platform/Thread.h"

class CLogFile;

// The port's fixed waits, settable so tests run in milliseconds.
struct CComPortTimes {
    std::uint32_t commandWriteMs = 5000;  // each write of a modem command
    std::uint32_t commandGapMs = 40;      // between a command and its CR
    std::uint32_t initSettleMs = 200;     // before the modem reset
    std::uint32_t hangUpCarrierMs = 300;  // carrier must drop after DTR
    std::uint32_t okWaitMs = 2000;        // OK after a hang-up
    std::uint32_t guardMs = 1500;         // escape guard time around "+++"
    std::uint32_t monitorStepMs = 50;     // the monitor's longest wait
};

class CComPort
{
public:
    // Results of the modem-level operations.
    enum Result { kDone = 0, kError = 1, kTimeout = 5, kStopped = 6 };
    static constexpr std::size_t kReadBufferSize = 1024;
    static constexpr std::size_t kWriteBufferSize = 4096;

    // A transmit time-out is logged into `log` (null: the process log).
    explicit CComPort(SerialDeviceFactory factory = {}, const CComPortTimes& times = {}, CLogFile* log = nullptr);
    virtual ~CComPort();
    CComPort(const CComPort&) = delete;
    CComPort& operator=(const CComPort&) = delete;

    // Opens COM<port> (1 to 255) with baud rate 300, 1200, 2400, 9600,
    // 19200 or 115200, parity 'E'/'N'/'O', data bits '7'/'8', stop bits
    // '1'/'2', CTS output flow, DTR and RTS raised. False with
    // GetOpenErrorText.
    bool Open(int port, int baudRate, char parity, char dataBits, char stopBits);
    void Close();
    bool IsOpen() const;
    // Why the last Open failed (the device's own text where it gave one).
    std::string GetOpenErrorText() const { return openError_; }
    int GetPortNumber() const { return portNumber_; }
    CSerialLineSettings GetLineSettings() const { return line_; }

    // The event that ends every wait early (not owned).
    void SetStopEvent(zx::CEvent* stopEvent);

    int WriteBytes(const char* bytes, std::size_t count, std::uint32_t timeoutMs);
    int WriteText(const std::string& text, std::uint32_t timeoutMs);
    // Writes the first count bytes of the write buffer and waits until the
    // output queue has drained: kDone, kError, kTimeout or kStopped.
    int WriteBuffer(std::size_t count, std::uint32_t timeoutMs);
    int BytesInQueue();
    // Reads what is queued (at most maxCount, -1 for any, at most 1023) to
    // the start of the read buffer; the count read.
    int Read(int maxCount = -1);
    const char* ReadData() const { return readBuffer_; }
    void PurgeRx();
    // Zeroes the read and write buffers: after a host exchange they hold its
    // request frame and the last bytes of its reply.
    void WipeBuffers();

    bool IsDsrOn();
    bool IsCtsOn();
    bool IsCarrierOn();
    bool RaiseDTR();
    bool DropDTR();

    // kStopped when the stop event comes within the time, else kTimeout.
    int WaitStop(std::uint32_t ms);
    bool WaitForCarrier(std::uint32_t ms);
    int SendCommand(const std::string& text, bool withCarriageReturn);
    // One line without its CR and LF: kDone, kTimeout or kStopped.
    int ReadLine(std::uint32_t timeoutMs, std::string& text);
    int WaitForOK(std::uint32_t timeoutMs);
    // Resets and configures the modem; outText names a time-out.
    int InitModem(std::string& outText, std::uint32_t timeoutMs);
    bool HangUpDTR();
    bool HangUp();

    static std::string ComStatText(int inQueue, int outQueue, bool ctsHold, bool dsrHold);

    // Set by the monitor thread (auto reset).
    zx::CEvent& RingEvent() { return ring_; }
    zx::CEvent& DsrEvent() { return dsr_; }
    zx::CEvent& ReceivedEvent() { return received_; }
    zx::CEvent& CarrierEvent() { return carrier_; }

private:
    void MonitorProc();
    bool LineIsOn(unsigned bit);
    bool FailOpen(const std::string& text);

    int portNumber_ = 0;
    std::unique_ptr<ISerialDevice> device_;
    SerialDeviceFactory factory_;
    CSerialLineSettings line_;
    zx::CEvent noStop_{zx::CEvent::ManualReset};
    zx::CEvent* stop_ = &noStop_;
    std::unique_ptr<zx::CSuspendedThread> monitor_;
    zx::CEvent ring_{zx::CEvent::AutoReset};
    zx::CEvent dsr_{zx::CEvent::AutoReset};
    zx::CEvent received_{zx::CEvent::AutoReset};
    zx::CEvent carrier_{zx::CEvent::AutoReset};
    zx::CEvent monitorFailed_{zx::CEvent::ManualReset};
    zx::CEvent monitorRunning_{zx::CEvent::ManualReset};
    zx::CEvent monitorQuit_{zx::CEvent::ManualReset};
    char readBuffer_[kReadBufferSize] = {};
    char writeBuffer_[kWriteBufferSize] = {};
    CComPortTimes times_;
    CLogFile* log_;
    std::string openError_;
};
