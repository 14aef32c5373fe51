/*
 * Simulates a dial-up modem and the host behind it on a fake serial line, driven by a script that
 * picks the dial outcome, status lines and host misbehaviour. Start sets the status lines and
 * launches a thread running Run. Run feeds each read either to the AT command parser or, once a
 * dial connects, to the host's frame state machine (STX, text, ETX, XOR check byte, answered by
 * ACK/NAK). All state, including the record that callers read with GetRecord, is shared under
 * lock_. Stop joins the thread, and the destructor calls it.
 */
#include "modemsim/ModemSimulator.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "tests/support/CFakeSerialDevice.h"

namespace
{

// The host exchange's control bytes: a frame is STX, text, ETX and a check byte, and ENQ, ACK, NAK
// and EOT travel alone.
constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char EOT = 0x04;
constexpr char ENQ = 0x05;
constexpr char ACK = 0x06;
constexpr char NAK = 0x15;

std::uint64_t NowMs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// XOR of bytes[from, to). For the text "AB", XORing 'A', 'B' and ETX over 0x41 ^ 0x42 ^ 0x03 gives
// 0x00.
char Xor(const std::string& bytes, std::size_t from, std::size_t to)
{
    char lrc = 0;
    for (std::size_t i = from; i < to; ++i) lrc = static_cast<char>(lrc ^ bytes[i]);
    return lrc;
}

// Passes each IModemEnd call to the modem side of the shared fake line; the shared pointer keeps
// the line alive as long as this adapter.
class CFakeLineModemEnd : public IModemEnd
{
public:
    explicit CFakeLineModemEnd(std::shared_ptr<CFakeSerialLine> line) : line_(std::move(line)) {}
    void Write(const std::string& bytes) override { line_->ModemWrite(bytes); }
    std::string Read(std::uint32_t timeoutMs) override { return line_->ModemRead(timeoutMs); }
    void SetCarrier(bool on) override { line_->SetCarrier(on); }
    void SetDsr(bool on) override { line_->SetDsr(on); }
    void SetCts(bool on) override { line_->SetCts(on); }
    bool Dtr() override { return line_->Dtr(); }

private:
    std::shared_ptr<CFakeSerialLine> line_;
};

}  // namespace

std::unique_ptr<IModemEnd> FakeLineModemEnd(std::shared_ptr<CFakeSerialLine> line)
{
    return std::make_unique<CFakeLineModemEnd>(std::move(line));
}

CModemSimulator::CModemSimulator(std::unique_ptr<IModemEnd> end, const modemsim::Script& script)
    : end_(std::move(end)), script_(script)
{
}

CModemSimulator::~CModemSimulator()
{
    Stop();
}

// The check byte covers the text and ETX but not STX, so "AB" frames as STX 'A' 'B' ETX 0x00.
std::string CModemSimulator::Frame(const std::string& text)
{
    std::string frame(1, STX);
    frame += text;
    frame += ETX;
    frame += Xor(frame, 1, frame.size());
    return frame;
}

// The status lines are set before the thread exists, with carrier off until a dial connects.
// Resetting stop_ lets a stopped simulator start again; assigning to a thread that is still
// joinable would call std::terminate.
void CModemSimulator::Start()
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        end_->SetDsr(script_.dsr);
        end_->SetCts(script_.cts);
        end_->SetCarrier(false);
    }
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
}

// The thread sees stop_ only after its current Read returns. Calling this twice, or without Start,
// just skips the join.
void CModemSimulator::Stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

// Returns a copy taken under the lock, so the caller can inspect it while the thread keeps
// running.
modemsim::Record CModemSimulator::GetRecord()
{
    std::lock_guard<std::mutex> lock(lock_);
    return record_;
}

// Resets the per-call NAK and bad-check counters from the new script. Carrier and mode are left as
// they are.
void CModemSimulator::SetScript(const modemsim::Script& script)
{
    std::lock_guard<std::mutex> lock(lock_);
    script_ = script;
    naksLeft_ = script_.naksBeforeAccept;
    badLeft_ = script_.badCheckReplies;
    end_->SetDsr(script_.dsr);
    end_->SetCts(script_.cts);
}

// A hang-up is counted only if the modem was online, and NO CARRIER is written only when the
// script answers commands.
void CModemSimulator::DropLine()
{
    std::lock_guard<std::mutex> lock(lock_);
    GoOffline();
    Answer("NO CARRIER");
}

bool CModemSimulator::Online()
{
    std::lock_guard<std::mutex> lock(lock_);
    return mode_ == Mode::Online;
}

// Read waits outside the lock so callers are not blocked for the read's wait. The dial and ENQ
// timers are checked once per pass, so their timing is only as fine as the loop.
void CModemSimulator::Run()
{
    while (!stop_) {
        std::string bytes = end_->Read(2);
        std::lock_guard<std::mutex> lock(lock_);
        const bool dtr = end_->Dtr();
        // Only a falling edge of DTR counts, and it also cancels a dial still waiting for its
        // outcome.
        if (lastDtr_ && !dtr) {
            // &D2: dropping DTR hangs up and returns to command mode.
            dialPending_ = false;
            GoOffline();
            Answer("OK");
        }
        lastDtr_ = dtr;
        if (!bytes.empty())
            HandleBytes(bytes);
        const std::uint64_t now = NowMs();
        if (dialPending_ && now >= dialAt_) {
            dialPending_ = false;
            // Only Connect goes online; it resets the frame state and the per-call counters so
            // each call starts fresh. Silent leaves the dial unanswered.
            switch (script_.dial) {
                case modemsim::DialOutcome::Connect:
                    end_->SetCarrier(true);
                    Answer(script_.connectText);
                    mode_ = Mode::Online;
                    host_ = HostState::WaitStx;
                    naksLeft_ = script_.naksBeforeAccept;
                    badLeft_ = script_.badCheckReplies;
                    enqPending_ = script_.sendEnq;
                    enqAt_ = now + script_.enqDelayMs;
                    break;
                case modemsim::DialOutcome::Busy:
                    Answer("BUSY");
                    break;
                case modemsim::DialOutcome::NoCarrier:
                    Answer("NO CARRIER");
                    break;
                case modemsim::DialOutcome::NoAnswer:
                    Answer("NO ANSWER");
                    break;
                case modemsim::DialOutcome::NoDialtone:
                    Answer("NO DIALTONE");
                    break;
                case modemsim::DialOutcome::Silent:
                    break;
            }
        }
        if (enqPending_ && mode_ == Mode::Online && now >= enqAt_) {
            enqPending_ = false;
            end_->Write(std::string(1, ENQ));
        }
    }
}

// Each result line is wrapped in CR LF; a script that does not answer commands mutes every result,
// echo included.
void CModemSimulator::Answer(const std::string& result)
{
    if (script_.answersCommands)
        end_->Write("\r\n" + result + "\r\n");
}

// Clears a pending ENQ and any half-read frame, so a later call starts at WaitStx.
void CModemSimulator::GoOffline()
{
    if (mode_ == Mode::Online)
        ++record_.hangUps;
    end_->SetCarrier(false);
    mode_ = Mode::Command;
    enqPending_ = false;
    host_ = HostState::WaitStx;
}

void CModemSimulator::HandleBytes(const std::string& bytes)
{
    if (mode_ == Mode::Online) {
        // The escape: "+++" on its own between guard times.
        if (bytes == "+++") {
            mode_ = Mode::Command;
            Answer("OK");
            return;
        }
        for (char c : bytes) HostByte(c);
        return;
    }
    for (char c : bytes) CommandByte(c);
}

// Echo comes before handling; CR ends the line and LF is dropped.
void CModemSimulator::CommandByte(char c)
{
    if (echo_ && script_.answersCommands)
        end_->Write(std::string(1, c));
    if (c == '\r') {
        std::string line;
        line.swap(commandLine_);
        ExecuteCommand(line);
    } else if (c != '\n') {
        commandLine_ += c;
    }
}

// Case is ignored and anything before "AT" is cut; a line without AT gets no reply at all.
// "atdt5551234" records the number 5551234, and its result comes later from Run. The flags are
// checked in order, so "AT&FE0" ends with echo off. I3 counts only at the end of the line and is
// answered before the OK.
void CModemSimulator::ExecuteCommand(const std::string& raw)
{
    std::string line = raw;
    std::transform(line.begin(), line.end(), line.begin(), [](unsigned char ch) { return std::toupper(ch); });
    const std::size_t at = line.find("AT");
    if (at == std::string::npos)
        return;
    line = line.substr(at);
    record_.commands.push_back(line);
    if (line.rfind("ATD", 0) == 0) {
        std::string number = line.substr(3);
        if (!number.empty() && (number[0] == 'T' || number[0] == 'P'))
            number.erase(0, 1);
        record_.dialled.push_back(number);
        dialPending_ = true;
        dialAt_ = NowMs() + script_.connectDelayMs;
        return;
    }
    if (line.rfind("ATH", 0) == 0) {
        GoOffline();
        Answer("OK");
        return;
    }
    if (line.find("&F") != std::string::npos)
        echo_ = true;
    if (line.find("E0") != std::string::npos)
        echo_ = false;
    if (line.find("E1") != std::string::npos)
        echo_ = true;
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "I3") == 0)
        Answer("V.92 SIMULATED MODEM");
    Answer("OK");
}

void CModemSimulator::HostByte(char c)
{
    switch (host_) {
        case HostState::WaitStx:
            if (c == STX) {
                frame_.assign(1, STX);
                host_ = HostState::InFrame;
            }
            break;
        case HostState::InFrame:
            frame_ += c;
            if (c == ETX)
                host_ = HostState::CheckByte;
            break;
        case HostState::CheckByte: {
            frame_ += c;
            record_.frames.push_back(frame_);
            host_ = HostState::WaitStx;
            // The frame is recorded even when rejected. A forced NAK is spent even on a good
            // check, and a bad check also uses one up. With naksBeforeAccept = 2, the third good
            // frame is accepted.
            if (c != Xor(frame_, 1, frame_.size() - 1) || naksLeft_ > 0) {
                if (naksLeft_ > 0)
                    --naksLeft_;
                end_->Write(std::string(1, NAK));
                break;
            }
            // The text between STX and ETX; the three removed bytes are STX, ETX and the check
            // byte.
            const std::string text = frame_.substr(1, frame_.size() - 3);
            record_.requests.push_back(text);
            // The request is recorded, then the call is dropped with no ACK.
            if (script_.dropCarrierOnRequest) {
                GoOffline();
                break;
            }
            if (script_.silentHost)
                break;
            end_->Write(std::string(1, ACK));
            replyText_ = script_.reply ? script_.reply(text) : text;
            SendReply();
            host_ = HostState::AwaitAck;
            break;
        }
        // A NAK resends the same reply, which stays corrupted while bad replies remain. An STX
        // starts a new frame without an ACK, and any other byte is ignored.
        case HostState::AwaitAck:
            if (c == ACK) {
                ++record_.acks;
                if (script_.sendEot)
                    end_->Write(std::string(1, EOT));
                host_ = HostState::WaitStx;
            } else if (c == NAK) {
                ++record_.naks;
                SendReply();
            } else if (c == STX) {
                frame_.assign(1, STX);
                host_ = HostState::InFrame;
            }
            break;
    }
}

void CModemSimulator::SendReply()
{
    std::string frame = Frame(replyText_);
    // Flipping the low bit spoils the check; with badCheckReplies = 2, the first two sends fail
    // and the third is good.
    if (badLeft_ > 0) {
        --badLeft_;
        frame.back() = static_cast<char>(frame.back() ^ 0x01);
    }
    end_->Write(frame);
}
