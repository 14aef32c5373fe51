#include "links/CDialBackup.h"

#include <chrono>
#include <utility>

#include "config/CParmSettingsStore.h"
#include "foundation/CLogFile.h"
#include "foundation/Controls.h"
#include "foundation/ProcessObjects.h"
#include "foundation/TextHelpers.h"
#include "links/LinkTexts.h"

namespace
{

constexpr int kLineDsr = 1;
constexpr int kLineCts = 2;
constexpr int kMaxNaks = 3;

// The line the host's dial-up modem answers on: 19200 baud, even parity,
// seven data bits, one stop bit.
constexpr int kDialBaudRate = 19200;
constexpr char kDialParity = 'E';
constexpr char kDialDataBits = '7';
constexpr char kDialStopBits = '1';

std::uint64_t NowMs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool Contains(const std::string& text, const char* what)
{
    return text.find(what) != std::string::npos;
}

}  // namespace

CDialBackup::CDialBackup(IDialQueue& queue, SerialDeviceFactory device, const CDialTimes& times, CLogFile* log)
    : queue_(queue), port_(std::move(device), times.port, log), times_(times), log_(log)
{
}

CDialBackup::~CDialBackup()
{
    Stop();
    port_.Close();
}

std::string CDialBackup::GetLastErrorText() const
{
    std::lock_guard<std::mutex> lock(errorLock_);
    return lastError_;
}

std::string CDialBackup::GetLastErrorCause() const
{
    std::lock_guard<std::mutex> lock(errorLock_);
    return lastCause_;
}

void CDialBackup::SetLastError(const std::string& text, const std::string& cause)
{
    std::lock_guard<std::mutex> lock(errorLock_);
    lastError_ = text;
    lastCause_ = cause;
}

char CDialBackup::CheckByte(const std::string& bytes, std::size_t from)
{
    char lrc = 0;
    for (std::size_t i = from; i < bytes.size(); ++i) lrc = static_cast<char>(lrc ^ bytes[i]);
    return lrc;
}

std::string CDialBackup::BuildRequestFrame(const std::string& hostRequest)
{
    std::string frame;
    frame += kSTX;
    frame += hostRequest;
    frame += kETX;
    // The host tells a dialled request by a '1' where the IP road sends '4'.
    if (frame.size() > 6)
        frame[6] = '1';
    frame += CheckByte(frame, 1);
    return frame;
}

bool CDialBackup::Start(int comPort)
{
    if (thread_)
        Stop();
    portNumber_ = comPort;
    portName_ = FormatText(dialtext::kPortName, comPort);
    initFailed_.Reset();
    ready_.Reset();
    stop_.Reset();

    auto thread = std::make_unique<zx::CSuspendedThread>();
    if (!thread->Create([this] { Run(); })) {
        SetLastError(dialtext::kThreadNotStarted);
        return false;
    }
    thread_ = std::move(thread);
    thread_->Resume();
    zx::CEvent* handles[] = {&initFailed_, &ready_};
    if (WaitForHandlesPumping(handles, 2) == 1)
        return true;
    // Start-up failed, or the application is quitting while the worker
    // still starts: either way the worker ends (its waits watch stop).
    Stop();
    return false;
}

void CDialBackup::Stop()
{
    stop_.Set();
    if (thread_) {
        thread_->WaitForEnd();
        thread_.reset();
    }
    ready_.Reset();
}

bool CDialBackup::StartupFailed(const std::string& text, const std::string& cause)
{
    SetLastError(text, cause);
    port_.Close();
    initFailed_.Set();
    return false;
}

bool CDialBackup::RunStartup()
{
    g_ModemOnlineEvent.Reset();
    port_.SetStopEvent(&stop_);
    if (!port_.Open(portNumber_, kDialBaudRate, kDialParity, kDialDataBits, kDialStopBits)) {
        WriteLog(LogOrProcessLog(log_), dialtext::kOpenFailedDetail, portNumber_, SerialDevicePath(portNumber_).c_str(),
                 port_.GetOpenErrorText().c_str());
        return StartupFailed(FormatText(dialtext::kCouldNotOpen, portNumber_), port_.GetOpenErrorText());
    }
    if (!CheckLine(kLineDsr))
        return StartupFailed(FormatText(dialtext::kDsrInactive, portNumber_));
    if (!CheckLine(kLineCts))
        return StartupFailed(FormatText(dialtext::kCtsInactive, portNumber_));
    std::string modemText;
    if (port_.InitModem(modemText, times_.startInitMs) != CComPort::kDone)
        return StartupFailed(FormatText(dialtext::kInitFailed, portNumber_, modemText.c_str()));
    ready_.Set();
    return true;
}

void CDialBackup::Run()
{
    if (!RunStartup())
        return;
    expectEnq_ = false;
    std::list<CRequest> snapshot;
    for (;;) {
        queue_.SnapshotQueue(snapshot);
        for (CRequest& entry : snapshot) {
            if (stop_.IsSet())
                break;
            if (entry.QueueStatus != CRequest::StatusDialPending ||
                (entry.Disposition != CRequest::DispProcess && entry.Disposition != CRequest::DispBatchClose))
                continue;
            ProcessEntry(entry);
        }
        // The copies of the queue's requests go before the wait, and so does
        // what the exchanges left on this thread's stack.
        snapshot.clear();
        zx::ScrubUsedStack();
        if (stop_.Wait(times_.pollMs))
            break;
        if (!port_.IsCarrierOn() && g_ModemOnlineEvent.IsSet())
            g_ModemOnlineEvent.Reset();
    }
    // Closing the port drops DTR, and the modem hangs up with it: the line
    // is no longer up for the transaction workers.
    g_ModemOnlineEvent.Reset();
    port_.Close();
}

void CDialBackup::ProcessEntry(CRequest& entry)
{
    const auto seq = static_cast<std::uint32_t>(entry.QueueSeq);
    if (!port_.IsCarrierOn()) {
        expectEnq_ = false;
        if (!SendModemInit() || !Dial()) {
            entry.QueueStatus = CRequest::StatusDialFailed;
            entry.ErrorText = GetLastErrorText();
            queue_.UpdateTransaction(seq, entry);
            return;
        }
        expectEnq_ = true;
    }
    if (!port_.IsCarrierOn())
        return;  // tried again in the next poll
    g_ModemOnlineEvent.Set();
    const bool replied = SendReceive(entry);
    // The port's buffers keep the request frame, card and all, and the end
    // of the reply until the next exchange overwrites them.
    port_.WipeBuffers();
    if (replied) {
        entry.QueueStatus = CRequest::StatusDialDone;
    } else {
        entry.QueueStatus = CRequest::StatusDialFailed;
        entry.ErrorText = GetLastErrorText();
        HangUp();
    }
    queue_.UpdateTransaction(seq, entry);
}

bool CDialBackup::CheckLine(int which)
{
    if (!port_.IsOpen())
        return false;
    return which == kLineDsr ? port_.IsDsrOn() : which == kLineCts ? port_.IsCtsOn() : false;
}

// Sends a modem command and reads its answer line: kDone, or the failure
// with the last error text set. Any write code but kDone (a stop during the
// command's write or its gap included) is a transmit failure; a time-out or
// a stop while the answer is awaited is noAnswerText.
int CDialBackup::ModemCommand(const std::string& command, std::uint32_t timeoutMs, const char* noAnswerText,
                              std::string& line)
{
    int code = port_.SendCommand(command, true);
    if (code != CComPort::kDone) {
        SetLastError(dialtext::kTransmitFailed);
        return CComPort::kError;
    }
    code = port_.ReadLine(timeoutMs, line);
    if (code != CComPort::kDone)
        SetLastError(noAnswerText);
    return code;
}

bool CDialBackup::SendModemInit()
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        port_.PurgeRx();
        std::string line;
        int code = ModemCommand(dialtext::kModemInit, times_.initLineMs, dialtext::kNoInitResponse, line);
        if (code == CComPort::kError)
            return false;  // transmit failure: no second attempt
        if (code != CComPort::kDone)
            continue;  // no answer (or a stop): the second attempt ends at once on a stop
        SetLastError(line);
        if (Contains(line, "OK"))
            return true;
    }
    return false;
}

bool CDialBackup::Dial()
{
    CParmMap parms = GetParmSettingsStore().GetCopy().GetParms();
    const std::string number =
        parms.GetValue(ParmNumbers::DialPrefix) + parms.GetValue(ParmNumbers::AuthorizationPhoneNumber);
    if (number.empty() || number.find_first_not_of(dialtext::kDialStringCharacters) != std::string::npos) {
        SetLastError(dialtext::kBadDialString);
        return false;
    }
    std::string line;
    if (ModemCommand(std::string(dialtext::kDialCommand) + number, times_.dialLineMs, dialtext::kNoDialResponse,
                     line) != CComPort::kDone)
        return false;
    if (Contains(line, "CONNECT") && port_.WaitForCarrier(times_.connectCarrierMs))
        return true;
    for (const char* failure : dialtext::kDialFailureLines) {
        if (Contains(line, failure)) {
            SetLastError(line);
            return false;
        }
    }
    SetLastError(dialtext::kFailedToConnect);
    return false;
}

bool CDialBackup::WaitForEnq()
{
    const std::uint64_t start = NowMs();
    while (NowMs() - start < times_.enqMs) {
        if (stop_.Wait(1) || !port_.IsCarrierOn())
            return false;
        int n = port_.Read(-1);
        for (int i = 0; i < n; ++i) {
            if (port_.ReadData()[i] == kENQ)
                return true;
        }
    }
    return false;
}

// One request's exchange with the host: the frame (sent again on a NAK) and
// how far the host's reply has come.
struct CDialBackup::ReplyExchange {
    enum class State { Waiting, InMessage, Check, GotReply };

    ReplyExchange(std::string requestFrame, CRequest& entry) : frame(std::move(requestFrame)), request(entry) {}

    const std::string frame;
    CRequest& request;
    State state = State::Waiting;
    std::string collected;
    int naks = 0;
};

bool CDialBackup::SendReceive(CRequest& request)
{
    ReplyExchange exchange(BuildRequestFrame(request.HostRequest), request);
    if (expectEnq_) {
        expectEnq_ = false;
        if (!WaitForEnq()) {
            SetLastError(dialtext::kNoEnq);
            return false;
        }
    }
    port_.WriteText(exchange.frame, times_.writeMs);
    SetLastError(dialtext::kReplyTimeout);

    const std::uint64_t start = NowMs();
    while (NowMs() - start < times_.replyMs) {
        if (stop_.Wait(1)) {
            SetLastError(dialtext::kShuttingDown);
            return false;
        }
        if (!port_.IsCarrierOn()) {
            SetLastError(dialtext::kLostCarrier);
            return false;
        }
        const int n = port_.Read(-1);
        const std::string chunk(port_.ReadData(), static_cast<std::size_t>(n));
        for (char c : chunk) {
            const ReplyStep step = TakeReplyByte(c, exchange);
            if (step == ReplyStep::Replied)
                return true;
            if (step == ReplyStep::Failed)
                return false;
            if (step == ReplyStep::DropRead)
                break;  // the rest of this read was purged with the input
        }
    }
    // A reply that came without its EOT still counts.
    return exchange.state == ReplyExchange::State::GotReply;
}

CDialBackup::ReplyStep CDialBackup::TakeReplyByte(char c, ReplyExchange& exchange)
{
    using State = ReplyExchange::State;
    switch (exchange.state) {
        case State::Waiting:
            if (c == kSTX) {
                exchange.collected.assign(1, kSTX);
                exchange.state = State::InMessage;
            } else if (c == kNAK) {
                return ResendAfterNak(exchange);
            }
            return ReplyStep::Next;
        case State::InMessage:
            exchange.collected += c;
            if (c == kETX)
                exchange.state = State::Check;
            return ReplyStep::Next;
        case State::Check:
            return CheckReply(c, exchange);
        case State::GotReply:
            if (c == kEOT)
                return ReplyStep::Replied;
            if (c == kSTX) {
                exchange.collected.assign(1, kSTX);
                exchange.state = State::InMessage;
            }
            return ReplyStep::Next;
    }
    return ReplyStep::Next;
}

CDialBackup::ReplyStep CDialBackup::ResendAfterNak(ReplyExchange& exchange)
{
    if (++exchange.naks >= kMaxNaks) {
        SetLastError(dialtext::kRetriesExceeded);
        return ReplyStep::Failed;
    }
    port_.PurgeRx();
    port_.WriteText(exchange.frame, times_.writeMs);
    return ReplyStep::DropRead;
}

CDialBackup::ReplyStep CDialBackup::CheckReply(char checkByte, ReplyExchange& exchange)
{
    if (checkByte == CheckByte(exchange.collected, 1)) {
        port_.WriteBytes(&kACK, 1, times_.writeMs);
        exchange.request.HostReply = exchange.collected.substr(1);  // the text and its ETX
        exchange.state = ReplyExchange::State::GotReply;
        return ReplyStep::Next;
    }
    exchange.collected.clear();
    if (port_.WaitStop(times_.nakDelayMs) == CComPort::kStopped) {
        SetLastError(dialtext::kShuttingDown);
        return ReplyStep::Failed;
    }
    port_.PurgeRx();
    port_.WriteBytes(&kNAK, 1, times_.writeMs);
    SetLastError(dialtext::kBadLrc);
    exchange.state = ReplyExchange::State::Waiting;
    return ReplyStep::DropRead;
}

void CDialBackup::HangUp()
{
    if (g_ModemOnlineEvent.IsSet())
        g_ModemOnlineEvent.Reset();
    port_.HangUp();
}
