#pragma once
// A COM port on a Linux tty: termios for the line, TIOCM* ioctls for the
// modem lines, non-blocking reads and writes.

#include "links/ISerialDevice.h"
#include "platform/UniqueFd.h"

class CTermiosSerialDevice : public ISerialDevice
{
public:
    CTermiosSerialDevice() = default;
    ~CTermiosSerialDevice() override;
    CTermiosSerialDevice(const CTermiosSerialDevice&) = delete;
    CTermiosSerialDevice& operator=(const CTermiosSerialDevice&) = delete;

    bool Open(const std::string& path, std::string* err) override;
    void Close() override;
    bool IsOpen() const override { return fd_.IsValid(); }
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
    zx::UniqueFd fd_;
    unsigned lastLines_ = 0;
    int lastInput_ = 0;
};
