#pragma once
// An in-process serial line with programmable modem lines: the port's end
// is an ISerialDevice, the modem's end is driven by the modem simulator or
// a test. Bytes written by the port drain at once unless the output is
// held (a modem that holds CTS off, or a stuck transmitter).

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "links/ISerialDevice.h"

class CFakeSerialLine
{
public:
    // The modem's end.
    // Bytes toward the port.
    void ModemWrite(const std::string& bytes);
    // Takes what the port has written; waits up to the time-out when
    // nothing is there yet.
    std::string ModemRead(std::uint32_t timeoutMs);
    // Waits up to the time-out for bytes from the port or a DTR change.
    void WaitForPortActivity(std::uint32_t timeoutMs);
    void SetDsr(bool on) { SetLine(serialline::kDsr, on); }
    void SetCts(bool on) { SetLine(serialline::kCts, on); }
    void SetCarrier(bool on) { SetLine(serialline::kCarrier, on); }
    void SetRing(bool on) { SetLine(serialline::kRing, on); }
    bool Dtr();
    // Counts DTR drops since the line was made.
    int DtrDrops();
    // While held, written bytes stay in the port's output queue.
    void HoldOutput(bool held);
    // Makes the next opens fail with the text.
    void FailOpen(const std::string& text);

    // What the port asked for, for tests.
    CSerialLineSettings Settings();
    std::string OpenedPath();
    bool IsOpen();
    int OpenCount();
    int CloseCount();

    // The port's end (CFakeSerialDevice).
    bool PortOpen(const std::string& path, std::string* err);
    void PortClose();
    void PortConfigure(const CSerialLineSettings& settings);
    int PortWrite(const char* data, std::size_t count);
    int PortRead(char* buffer, std::size_t count);
    int PortInputQueued();
    int PortOutputQueued();
    void PortPurgeInput();
    void PortPurgeOutput();
    unsigned PortLines();
    void PortSetDtr(bool on);
    unsigned PortWaitForEvent(std::uint32_t timeoutMs, unsigned& seenLines, std::uint64_t& seenRx);

private:
    void SetLine(unsigned bit, bool on);

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<char> toPort_;
    std::string fromPort_;
    std::string heldOutput_;
    bool outputHeld_ = false;
    unsigned lines_ = 0;
    bool dtr_ = false;
    int dtrDrops_ = 0;
    std::uint64_t rxCount_ = 0;  // bytes ever put toward the port
    bool open_ = false;
    int openCount_ = 0;
    int closeCount_ = 0;
    std::string failOpen_;
    std::string path_;
    CSerialLineSettings settings_;
};

class CFakeSerialDevice : public ISerialDevice
{
public:
    explicit CFakeSerialDevice(std::shared_ptr<CFakeSerialLine> line) : line_(std::move(line)) {}
    ~CFakeSerialDevice() override { Close(); }

    bool Open(const std::string& path, std::string* err) override;
    void Close() override;
    bool IsOpen() const override { return open_; }
    bool Configure(const CSerialLineSettings& settings, std::string* err) override;
    int Write(const char* data, std::size_t count) override;
    int Read(char* buffer, std::size_t count) override;
    int InputQueued() override;
    int OutputQueued() override;
    void PurgeInput() override;
    void PurgeOutput() override;
    bool GetModemLines(unsigned& lines) override;
    bool SetDtr(bool on) override;
    unsigned WaitForEvent(std::uint32_t timeoutMs) override;

private:
    std::shared_ptr<CFakeSerialLine> line_;
    bool open_ = false;
    unsigned seenLines_ = 0;
    std::uint64_t seenRx_ = 0;
};

// A factory that hands out devices on the one line.
SerialDeviceFactory FakeSerialDeviceFactory(std::shared_ptr<CFakeSerialLine> line);
