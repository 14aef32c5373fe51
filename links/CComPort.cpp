/*
 * Drives one serial device, built by the factory as an ISerialDevice, for the modem link. Open
 * checks the settings, configures the line, then starts a monitor thread and waits until it
 * signals running or failed; the monitor turns each device event into one of four auto-reset
 * events until the quit or stop event is set. Writes copy into writeBuffer_, and WriteBuffer polls
 * until the output queue is empty, the stop event comes or the time runs out; reads copy into
 * readBuffer_. The Hayes steps are built from these, each polling with 1 ms stop waits against
 * steady-clock deadlines.
 */
#include "links/CComPort.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "foundation/CLogFile.h"
#include "foundation/ProcessObjects.h"
#include "foundation/TextHelpers.h"
#include "links/CTermiosSerialDevice.h"
#include "links/LinkTexts.h"
#include "platform/Wipe.h"

namespace
{

// Uses the steady clock, so deadlines do not move when the wall clock is set.
std::uint64_t NowMs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// With start 1000 and ms 300, this turns true once NowMs reaches 1300; with ms 0 it is true at
// once.
bool Elapsed(std::uint64_t start, std::uint32_t ms)
{
    return NowMs() - start >= ms;
}

}  // namespace

// The factory runs at each Open, so every opening gets a new device object.
CComPort::CComPort(SerialDeviceFactory factory, const CComPortTimes& times, CLogFile* log)
    : factory_(std::move(factory)), times_(times), log_(log)
{
    if (!factory_)
        factory_ = [] { return std::unique_ptr<ISerialDevice>(new CTermiosSerialDevice); };
}

CComPort::~CComPort()
{
    Close();
}

bool CComPort::IsOpen() const
{
    return device_ && device_->IsOpen();
}

// Null brings back noStop_, which this class never sets, so waits then run their full time.
void CComPort::SetStopEvent(zx::CEvent* stopEvent)
{
    stop_ = stopEvent ? stopEvent : &noStop_;
}

// The text is kept before Close, which leaves openError_ alone, so GetOpenErrorText still has it.
bool CComPort::FailOpen(const std::string& text)
{
    openError_ = text;
    Close();
    return false;
}

bool CComPort::Open(int port, int baudRate, char parity, char dataBits, char stopBits)
{
    // Close first, so a reopen ends the old monitor and device; the manual-reset events are
    // cleared so that signals from the last monitor cannot answer this Open's wait.
    Close();
    monitorFailed_.Reset();
    monitorRunning_.Reset();
    monitorQuit_.Reset();
    openError_.clear();

    // Checked before the factory runs, so no device exists yet and nothing needs closing.
    if (port < 1 || port > 255) {
        openError_ = FormatText(comtext::kBadPortNumber, port);
        return false;
    }
    device_ = factory_();
    std::string err;
    if (!device_ || !device_->Open(SerialDevicePath(port), &err))
        return FailOpen(err);

    // The device is already open here, so an unlisted rate goes through FailOpen, which closes it
    // again.
    CSerialLineSettings line;
    switch (baudRate) {
        case 300:
        case 1200:
        case 2400:
        case 9600:
        case 19200:
        case 115200:
            line.baudRate = baudRate;
            break;
        default:
            return FailOpen(FormatText(comtext::kBadBaudRate, baudRate));
    }
    switch (parity) {
        case 'E':
        case 'e':
            line.parity = 'E';
            break;
        case 'N':
        case 'n':
            line.parity = 'N';
            break;
        case 'O':
        case 'o':
            line.parity = 'O';
            break;
        default:
            return FailOpen(FormatText(comtext::kBadParity, parity));
    }
    if (dataBits != '7' && dataBits != '8')
        return FailOpen(FormatText(comtext::kBadDataBits, dataBits));
    // The character is turned into its number: '7' gives 7.
    line.dataBits = dataBits - '0';
    if (stopBits != '1' && stopBits != '2')
        return FailOpen(FormatText(comtext::kBadStopBits, stopBits));
    line.stopBits = stopBits - '0';
    line.ctsFlow = true;
    line.dtrOn = true;
    line.rtsOn = true;
    if (!device_->Configure(line, &err))
        return FailOpen(err);
    // line_ takes the settings only once the device has accepted them.
    line_ = line;

    monitor_ = std::make_unique<zx::CSuspendedThread>();
    if (!monitor_->Create([this] { MonitorProc(); }, &err)) {
        monitor_.reset();
        return FailOpen(err.empty() ? comtext::kMonitorFailed : err);
    }
    monitor_->Resume();
    zx::CEvent* handles[] = {&monitorFailed_, &monitorRunning_};
    // Open succeeds only when the wait returns 1, the place of monitorRunning_ in handles; the
    // monitor sets monitorFailed_ instead when it finds no open device.
    if (WaitForHandlesPumping(handles, 2) != 1)
        return FailOpen(comtext::kMonitorFailed);
    // Set only on success, so after a failed Open this still holds the last port that opened.
    portNumber_ = port;
    return true;
}

// Without a device there is nothing to end, so a second Close does nothing. The monitor is joined
// before the device closes because it keeps calling the device.
void CComPort::Close()
{
    if (!device_)
        return;
    monitorQuit_.Set();
    if (monitor_) {
        // The monitor's waits are short and watch the quit event.
        monitor_->WaitForEnd();
        monitor_.reset();
    }
    monitorRunning_.Reset();
    device_->Close();
    device_.reset();
}

void CComPort::MonitorProc()
{
    if (!device_ || !device_->IsOpen()) {
        monitorFailed_.Set();
        return;
    }
    monitorRunning_.Set();
    for (;;) {
        if (stop_->IsSet() || monitorQuit_.IsSet())
            return;
        // Each wait ends after monitorStepMs at most, so quit and stop are seen within one step
        // (50 ms by default).
        unsigned events = device_->WaitForEvent(times_.monitorStepMs);
        if (events & serialevent::kRing)
            ring_.Set();
        if (events & serialevent::kDsrChange)
            dsr_.Set();
        if (events & serialevent::kRxChar)
            received_.Set();
        if (events & serialevent::kCarrierChange)
            carrier_.Set();
    }
}

int CComPort::WriteBytes(const char* bytes, std::size_t count, std::uint32_t timeoutMs)
{
    // A longer message is cut to its first 4095 bytes.
    if (count > kWriteBufferSize)
        count = kWriteBufferSize - 1;
    std::memcpy(writeBuffer_, bytes, count);
    return WriteBuffer(count, timeoutMs);
}

int CComPort::WriteText(const std::string& text, std::uint32_t timeoutMs)
{
    return WriteBytes(text.data(), text.size(), timeoutMs);
}

// The count is cut to the room the output queue leaves: with 100 bytes queued, a count of 4090
// becomes 3996.
int CComPort::WriteBuffer(std::size_t count, std::uint32_t timeoutMs)
{
    if (count == 0)
        return kDone;
    if (!IsOpen())
        return kError;
    int queued = device_->OutputQueued();
    if (queued < 0)
        return kError;
    count =
        std::min(count, kWriteBufferSize - std::min<std::size_t>(static_cast<std::size_t>(queued), kWriteBufferSize));
    int written = device_->Write(writeBuffer_, count);
    if (written < 0) {
        device_->InputQueued();
        return kError;
    }
    std::size_t done = static_cast<std::size_t>(written);
    const std::uint64_t start = NowMs();
    // Each pass writes what is still left, checks the output queue, and then waits 1 ms on the
    // stop event, which also paces the loop.
    for (;;) {
        if (done < count) {
            int more = device_->Write(writeBuffer_ + done, count - done);
            if (more < 0)
                return kError;
            done += static_cast<std::size_t>(more);
        }
        int outQueue = device_->OutputQueued();
        if (outQueue < 0)
            return kError;
        if (done == count && outQueue == 0)
            return kDone;
        if (stop_->Wait(1)) {
            // On a stop, unsent output is purged so that nothing more goes out.
            device_->PurgeOutput();
            return kStopped;
        }
        // The time runs from the first write. The log gives both queue sizes and whether CTS is
        // holding the output back.
        if (NowMs() - start > timeoutMs) {
            const bool ctsHold = line_.ctsFlow && !IsCtsOn();
            std::string stat = ComStatText(device_->InputQueued(), outQueue, ctsHold, false);
            device_->PurgeOutput();
            WriteLog(LogOrProcessLog(log_), comtext::kLogTransmitTimeout, stat.c_str());
            return kTimeout;
        }
    }
}

std::string CComPort::ComStatText(int inQueue, int outQueue, bool ctsHold, bool dsrHold)
{
    return FormatText(comtext::kComStat, inQueue, outQueue, ctsHold ? 1 : 0, dsrHold ? 1 : 0);
}

int CComPort::BytesInQueue()
{
    if (!IsOpen())
        return 0;
    int n = device_->InputQueued();
    return n < 0 ? 0 : n;
}

int CComPort::Read(int maxCount)
{
    // The read buffer is cleared first, so ReadData gives an empty text whenever nothing is read.
    readBuffer_[0] = '\0';
    if (!IsOpen())
        return 0;
    int queued = device_->InputQueued();
    if (queued <= 0)
        return 0;
    std::size_t n = static_cast<std::size_t>(queued);
    if (maxCount >= 0)
        n = std::min(n, static_cast<std::size_t>(maxCount));
    // One byte is kept for the closing NUL: with 2000 bytes queued and maxCount -1, 1023 are read.
    n = std::min(n, kReadBufferSize - 1);
    int got = device_->Read(readBuffer_, n);
    if (got <= 0) {
        device_->InputQueued();
        return 0;
    }
    readBuffer_[got] = '\0';
    return got;
}

void CComPort::WipeBuffers()
{
    zx::WipeBytes(readBuffer_, sizeof readBuffer_);
    zx::WipeBytes(writeBuffer_, sizeof writeBuffer_);
}

void CComPort::PurgeRx()
{
    if (IsOpen())
        device_->PurgeInput();
}

bool CComPort::LineIsOn(unsigned bit)
{
    unsigned lines = 0;
    // A closed port or modem lines that cannot be read count the same as a line that is off.
    return IsOpen() && device_->GetModemLines(lines) && (lines & bit) != 0;
}

bool CComPort::IsDsrOn()
{
    return LineIsOn(serialline::kDsr);
}

bool CComPort::IsCtsOn()
{
    return LineIsOn(serialline::kCts);
}

bool CComPort::IsCarrierOn()
{
    return LineIsOn(serialline::kCarrier);
}

bool CComPort::RaiseDTR()
{
    if (!IsOpen() || !device_->SetDtr(true))
        return false;
    // line_ records the DTR state only once the device has taken it.
    line_.dtrOn = true;
    return true;
}

bool CComPort::DropDTR()
{
    if (!IsOpen() || !device_->SetDtr(false))
        return false;
    line_.dtrOn = false;
    return true;
}

int CComPort::WaitStop(std::uint32_t ms)
{
    return stop_->Wait(ms) ? kStopped : kTimeout;
}

bool CComPort::WaitForCarrier(std::uint32_t ms)
{
    const std::uint64_t start = NowMs();
    for (;;) {
        // Carrier is checked roughly every 5 ms; a deadline and a stop both give false, so the
        // caller cannot tell them apart.
        if (Elapsed(start, ms) || stop_->Wait(5))
            return false;
        if (IsCarrierOn())
            return true;
    }
}

int CComPort::SendCommand(const std::string& text, bool withCarriageReturn)
{
    // Without CR, pending input is purged before the text goes out, as the "+++" escape in HangUp
    // needs.
    if (!withCarriageReturn) {
        PurgeRx();
        return WriteText(text, times_.commandWriteMs);
    }
    int code = WriteText(text, times_.commandWriteMs);
    if (code != kDone)
        return code;
    if (WaitStop(times_.commandGapMs) == kStopped)
        return kStopped;
    // Whatever the modem echoed of the command goes; its answer follows the CR.
    PurgeRx();
    return WriteBytes("\r", 1, times_.commandWriteMs);
}

int CComPort::ReadLine(std::uint32_t timeoutMs, std::string& text)
{
    text.clear();
    const std::uint64_t start = NowMs();
    while (!Elapsed(start, timeoutMs)) {
        if (stop_->Wait(1))
            return kStopped;
        int n = Read(-1);
        for (int i = 0; i < n; ++i) {
            char c = readBuffer_[i];
            if (c == '\n') {
                if (!text.empty())
                    return kDone;  // the rest of this read is dropped
            } else if (c != '\r') {
                text += c;
            }
        }
    }
    return kTimeout;
}

int CComPort::WaitForOK(std::uint32_t timeoutMs)
{
    std::string collected;
    const std::uint64_t start = NowMs();
    while (!Elapsed(start, timeoutMs)) {
        if (stop_->Wait(1))
            return kStopped;
        if (Read(-1) > 0) {
            collected += readBuffer_;  // up to the first NUL
            // The text builds up over reads, so a reply split across two reads still matches.
            if (collected.find("OK") != std::string::npos || collected.find("0\r") != std::string::npos)
                return kDone;
        }
    }
    return kTimeout;
}

int CComPort::InitModem(std::string& outText, std::uint32_t timeoutMs)
{
    // The time-out text is set before anything else and never changed, so it is there whatever the
    // result.
    outText = comtext::kTimeoutOnResponse;
    if (WaitStop(times_.initSettleMs) == kStopped)
        return kStopped;
    int code = SendCommand(comtext::kModemReset, true);
    if (code != kDone)
        return code;
    std::string collected;
    const std::uint64_t start = NowMs();
    while (!Elapsed(start, timeoutMs)) {
        if (stop_->Wait(1))
            return kStopped;
        int n = Read(-1);
        if (n > 0) {
            // Appends by count, so NUL bytes in the reply are kept here, unlike in WaitForOK.
            collected.append(readBuffer_, static_cast<std::size_t>(n));
            if (collected.find(comtext::kModemInitOk) != std::string::npos)
                return kDone;
        }
    }
    return kTimeout;
}

bool CComPort::HangUpDTR()
{
    DropDTR();
    bool result = false;
    const std::uint64_t start = NowMs();
    for (;;) {
        if (stop_->Wait(1))
            break;
        if (!IsCarrierOn()) {
            result = WaitForOK(times_.okWaitMs) == kDone;
            break;
        }
        if (Elapsed(start, times_.hangUpCarrierMs))
            break;
    }
    // DTR is raised again on every path, including a stop, so the line is left up for the next
    // call.
    RaiseDTR();
    return result;
}

bool CComPort::HangUp()
{
    // The escape sequence with its guard times is tried only when the DTR hang-up did not get an
    // OK.
    if (HangUpDTR())
        return true;
    if (WaitStop(times_.guardMs) == kStopped)
        return false;
    SendCommand(comtext::kEscape, false);
    if (WaitStop(times_.guardMs) == kStopped)
        return false;
    SendCommand(comtext::kHangUpCommand, true);
    // The result of writing the hang-up command is not checked; the outcome rests on this OK wait
    // alone.
    return WaitForOK(times_.okWaitMs) == kDone;
}
