#pragma once
// The serial device under the COM port. The port's logic (line settings,
// time-outs, the modem steps) stays the same whether the bytes go to a real
// tty or to the in-process fake that the modem simulator drives; a
// pseudo-terminal carries bytes but neither modem lines nor 7E1, so the
// tests use the fake.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// What the port asks of the line.
struct CSerialLineSettings {
    int baudRate = 19200;
    char parity = 'E';    // 'E' even, 'N' none, 'O' odd
    int dataBits = 7;     // 7 or 8
    int stopBits = 1;     // 1 or 2
    bool ctsFlow = true;  // output held while CTS is off
    bool dtrOn = true;
    bool rtsOn = true;
};

// Modem status lines, as bits.
namespace serialline
{
inline constexpr unsigned kDsr = 0x01;
inline constexpr unsigned kCts = 0x02;
inline constexpr unsigned kCarrier = 0x04;  // RLSD / DCD
inline constexpr unsigned kRing = 0x08;
}  // namespace serialline

// Events the comm monitor reports, as bits.
namespace serialevent
{
inline constexpr unsigned kRxChar = 0x01;
inline constexpr unsigned kDsrChange = 0x10;
inline constexpr unsigned kCarrierChange = 0x20;
inline constexpr unsigned kRing = 0x100;
}  // namespace serialevent

class ISerialDevice
{
public:
    virtual ~ISerialDevice() = default;
    // Opens the device for reading and writing, exclusively, without
    // blocking. False with the system's text.
    virtual bool Open(const std::string& path, std::string* err) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Applies the line settings; false with the system's text.
    virtual bool Configure(const CSerialLineSettings& settings, std::string* err) = 0;
    // Hands bytes to the output queue without waiting; the number taken, or
    // -1 on an error.
    virtual int Write(const char* data, std::size_t count) = 0;
    // Takes up to count bytes of what is queued, without waiting; the number
    // read, or -1 on an error.
    virtual int Read(char* buffer, std::size_t count) = 0;
    // Bytes waiting in the input and output queues; -1 on an error.
    virtual int InputQueued() = 0;
    virtual int OutputQueued() = 0;
    virtual void PurgeInput() = 0;
    virtual void PurgeOutput() = 0;
    // The status lines as serialline bits; false on an error.
    virtual bool GetModemLines(unsigned& lines) = 0;
    virtual bool SetDtr(bool on) = 0;
    // Waits up to the time-out for input or a change of the status lines;
    // the serialevent bits seen, 0 when nothing happened.
    virtual unsigned WaitForEvent(std::uint32_t timeoutMs) = 0;
};

// Makes the device a COM port opens. An empty factory means the real tty.
using SerialDeviceFactory = std::function<std::unique_ptr<ISerialDevice>()>;

// The device path of a COM port number: [Serial] COMn in zentrax.ini, by
// default /dev/ttyS{n-1}.
std::string SerialDevicePath(int portNumber);
