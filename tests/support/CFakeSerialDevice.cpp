/*
 * CFakeSerialLine keeps both ends of a simulated serial link under one mutex and one condition
 * variable, and CFakeSerialDevice forwards each ISerialDevice call to the line's Port methods
 * while a test or modem simulator drives the other end through the Modem and Set methods. Bytes
 * from the modem queue in toPort_ and advance rxCount_; bytes from the port land in fromPort_, or
 * in heldOutput_ while output is held or CTS flow control sees CTS off. Writes, line changes, DTR
 * changes, output release and closes notify the condition variable, so the three waiting calls
 * wake as soon as their condition holds. Every device from the factory shares one line, which also
 * counts opens, closes and DTR drops for tests.
 */
#include "tests/support/CFakeSerialDevice.h"

#include <algorithm>
#include <chrono>

namespace
{

std::chrono::milliseconds Ms(std::uint32_t ms)
{
    return std::chrono::milliseconds(ms);
}

}  // namespace

void CFakeSerialLine::ModemWrite(const std::string& bytes)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Dropped bytes also leave rxCount_ alone, so no receive event is raised for them.
        if (!open_)
            return;  // nobody listens on a closed port
        toPort_.insert(toPort_.end(), bytes.begin(), bytes.end());
        // rxCount_ only grows, so PortWaitForEvent sees new bytes even after PortRead has already
        // drained toPort_.
        rxCount_ += bytes.size();
    }
    changed_.notify_all();
}

std::string CFakeSerialLine::ModemRead(std::uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // After a time-out with nothing written this returns an empty string; the swap empties
    // fromPort_ so each byte is handed over once.
    changed_.wait_for(lock, Ms(timeoutMs), [this] { return !fromPort_.empty(); });
    std::string bytes;
    bytes.swap(fromPort_);
    return bytes;
}

void CFakeSerialLine::WaitForPortActivity(std::uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The snapshot lets any change of DTR away from its value at entry end the wait.
    const bool dtr = dtr_;
    changed_.wait_for(lock, Ms(timeoutMs), [&] { return !fromPort_.empty() || dtr_ != dtr; });
}

bool CFakeSerialLine::Dtr()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dtr_;
}

int CFakeSerialLine::DtrDrops()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dtrDrops_;
}

void CFakeSerialLine::HoldOutput(bool held)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        outputHeld_ = held;
        // Releasing appends the held bytes after those already delivered, keeping write order.
        if (!held) {
            fromPort_ += heldOutput_;
            heldOutput_.clear();
        }
    }
    changed_.notify_all();
}

void CFakeSerialLine::FailOpen(const std::string& text)
{
    std::lock_guard<std::mutex> lock(mutex_);
    failOpen_ = text;
}

CSerialLineSettings CFakeSerialLine::Settings()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

std::string CFakeSerialLine::OpenedPath()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return path_;
}

bool CFakeSerialLine::IsOpen()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

int CFakeSerialLine::OpenCount()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return openCount_;
}

int CFakeSerialLine::CloseCount()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return closeCount_;
}

void CFakeSerialLine::SetLine(unsigned bit, bool on)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_ = on ? (lines_ | bit) : (lines_ & ~bit);
    }
    changed_.notify_all();
}

bool CFakeSerialLine::PortOpen(const std::string& path, std::string* err)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // An open port reports busy even when a failure text is set; the failure text stays until
    // FailOpen is given an empty string.
    if (!failOpen_.empty() || open_) {
        if (err)
            *err = open_ ? path + ": Device or resource busy" : failOpen_;
        return false;
    }
    open_ = true;
    ++openCount_;
    path_ = path;
    // Only the byte queues are reset; modem lines, DTR, settings and counters carry over between
    // opens.
    toPort_.clear();
    fromPort_.clear();
    heldOutput_.clear();
    return true;
}

void CFakeSerialLine::PortClose()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_)
            return;
        open_ = false;
        ++closeCount_;
        // Closing a tty drops DTR (HUPCL), which hangs the modem up.
        if (dtr_)
            ++dtrDrops_;
        dtr_ = false;
    }
    changed_.notify_all();
}

void CFakeSerialLine::PortConfigure(const CSerialLineSettings& settings)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        settings_ = settings;
        if (dtr_ && !settings.dtrOn)
            ++dtrDrops_;
        dtr_ = settings.dtrOn;
    }
    changed_.notify_all();
}

int CFakeSerialLine::PortWrite(const char* data, std::size_t count)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // CTS flow control holds the output while the modem keeps CTS off.
        if (outputHeld_ || (settings_.ctsFlow && !(lines_ & serialline::kCts)))
            heldOutput_.append(data, count);
        else
            fromPort_.append(data, count);
    }
    changed_.notify_all();
    // Every byte counts as accepted, including bytes that went to the held queue.
    return static_cast<int>(count);
}

int CFakeSerialLine::PortRead(char* buffer, std::size_t count)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // With count 10 and 4 bytes queued, 4 are copied and returned; with none queued this returns 0
    // at once.
    std::size_t n = std::min(count, toPort_.size());
    std::copy_n(toPort_.begin(), n, buffer);
    toPort_.erase(toPort_.begin(), toPort_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int>(n);
}

int CFakeSerialLine::PortInputQueued()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(toPort_.size());
}

int CFakeSerialLine::PortOutputQueued()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Delivered bytes leave no trace, so only held bytes count as still queued.
    return static_cast<int>(heldOutput_.size());
}

void CFakeSerialLine::PortPurgeInput()
{
    std::lock_guard<std::mutex> lock(mutex_);
    toPort_.clear();
}

void CFakeSerialLine::PortPurgeOutput()
{
    std::lock_guard<std::mutex> lock(mutex_);
    heldOutput_.clear();
}

unsigned CFakeSerialLine::PortLines()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void CFakeSerialLine::PortSetDtr(bool on)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (dtr_ && !on)
            ++dtrDrops_;
        dtr_ = on;
        settings_.dtrOn = on;
    }
    changed_.notify_all();
}

unsigned CFakeSerialLine::PortWaitForEvent(std::uint32_t timeoutMs, unsigned& seenLines, std::uint64_t& seenRx)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Any change to a line bit ends the wait, so a CTS-only change wakes the caller and returns 0.
    auto pending = [&] { return rxCount_ != seenRx || lines_ != seenLines; };
    changed_.wait_for(lock, Ms(timeoutMs), pending);
    unsigned events = 0;
    if (rxCount_ != seenRx)
        events |= serialevent::kRxChar;
    unsigned changed = lines_ ^ seenLines;
    if (changed & serialline::kDsr)
        events |= serialevent::kDsrChange;
    if (changed & serialline::kCarrier)
        events |= serialevent::kCarrierChange;
    // Ring is reported only on its rising edge: seen without Ring and now with it gives kRing, the
    // reverse gives nothing.
    if ((changed & serialline::kRing) && (lines_ & serialline::kRing))
        events |= serialevent::kRing;
    // Writing back the current state means the next call reports only what changes after this one.
    seenRx = rxCount_;
    seenLines = lines_;
    return events;
}

bool CFakeSerialDevice::Open(const std::string& path, std::string* err)
{
    if (open_)
        Close();
    // A failed open leaves the device closed, and err is filled only by the line.
    open_ = line_->PortOpen(path, err);
    // Seeding the seen lines keeps lines already up at open from being reported as changes by the
    // first WaitForEvent.
    seenLines_ = line_->PortLines();
    return open_;
}

void CFakeSerialDevice::Close()
{
    if (open_) {
        line_->PortClose();
        open_ = false;
    }
}

bool CFakeSerialDevice::Configure(const CSerialLineSettings& settings, std::string*)
{
    line_->PortConfigure(settings);
    return true;
}

int CFakeSerialDevice::Write(const char* data, std::size_t count)
{
    return line_->PortWrite(data, count);
}

int CFakeSerialDevice::Read(char* buffer, std::size_t count)
{
    return line_->PortRead(buffer, count);
}

int CFakeSerialDevice::InputQueued()
{
    return line_->PortInputQueued();
}

int CFakeSerialDevice::OutputQueued()
{
    return line_->PortOutputQueued();
}

void CFakeSerialDevice::PurgeInput()
{
    line_->PortPurgeInput();
}

void CFakeSerialDevice::PurgeOutput()
{
    line_->PortPurgeOutput();
}

bool CFakeSerialDevice::GetModemLines(unsigned& lines)
{
    // A closed device fails and leaves the caller's lines untouched.
    if (!open_)
        return false;
    lines = line_->PortLines();
    return true;
}

bool CFakeSerialDevice::SetDtr(bool on)
{
    line_->PortSetDtr(on);
    return true;
}

unsigned CFakeSerialDevice::WaitForEvent(std::uint32_t timeoutMs)
{
    return line_->PortWaitForEvent(timeoutMs, seenLines_, seenRx_);
}

SerialDeviceFactory FakeSerialDeviceFactory(std::shared_ptr<CFakeSerialLine> line)
{
    // Each call makes a fresh device; the captured pointer keeps the shared line alive as long as
    // the factory or any device lives.
    return [line]() -> std::unique_ptr<ISerialDevice> { return std::make_unique<CFakeSerialDevice>(line); };
}
