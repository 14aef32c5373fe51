/*
 * Drives a serial port through POSIX termios. Open takes the device exclusively and non-blocking.
 * Configure sets raw mode, the line format, flow control and the DTR/RTS outputs. Read and Write
 * return 0 instead of blocking when nothing can move. WaitForEvent turns the input queue size and
 * the modem status lines into event bits by comparing them with lastInput_ and lastLines_. Open
 * seeds both, so the events report changes since the previous call or since Open.
 */
#include "links/CTermiosSerialDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "foundation/TextHelpers.h"
#include "platform/IniFile.h"
#include "platform/Thread.h"

namespace
{

constexpr const char* kSerialSection = "Serial";

// Must run right after the failing call, before anything else can change errno.
std::string SystemText(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// Only these six rates are accepted; any other makes Configure fail with an "unsupported baud
// rate" text.
bool BaudConstant(int baud, speed_t& speed)
{
    switch (baud) {
        case 300:
            speed = B300;
            return true;
        case 1200:
            speed = B1200;
            return true;
        case 2400:
            speed = B2400;
            return true;
        case 9600:
            speed = B9600;
            return true;
        case 19200:
            speed = B19200;
            return true;
        case 115200:
            speed = B115200;
            return true;
        default:
            return false;
    }
}

// Maps the kernel's input status bits onto the serialline flags. The DTR and RTS outputs are not
// reported.
unsigned LinesFromTiocm(int bits)
{
    unsigned lines = 0;
    if (bits & TIOCM_DSR)
        lines |= serialline::kDsr;
    if (bits & TIOCM_CTS)
        lines |= serialline::kCts;
    if (bits & TIOCM_CAR)
        lines |= serialline::kCarrier;
    if (bits & TIOCM_RNG)
        lines |= serialline::kRing;
    return lines;
}

}  // namespace

std::string SerialDevicePath(int portNumber)
{
    // The key is "COM<n>" in the Serial section. The default path counts from 1, so COM1 maps to
    // /dev/ttyS0.
    return zx::GetSettings().GetString(kSerialSection, FormatText("COM%d", portNumber),
                                       FormatText("/dev/ttyS%d", portNumber - 1));
}

CTermiosSerialDevice::~CTermiosSerialDevice()
{
    Close();
}

bool CTermiosSerialDevice::Open(const std::string& path, std::string* err)
{
    Close();
    // O_NOCTTY keeps the port from becoming the process's controlling terminal, and O_NONBLOCK
    // lets the open return without waiting for carrier. On either failure path below, the UniqueFd
    // closes the descriptor.
    zx::UniqueFd device(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    const int fd = device.Get();
    if (fd < 0) {
        if (err)
            *err = SystemText(path);
        return false;
    }
    // No sharing: a second opener of the port is refused.
    if (::ioctl(fd, TIOCEXCL) != 0 || !::isatty(fd)) {
        if (err)
            *err = SystemText(path);
        return false;
    }
    // fd_ is taken over only after both checks pass, so it never holds a port that failed them.
    fd_ = std::move(device);
    lastInput_ = 0;
    // Seeds the line state so that the first WaitForEvent reports only changes made after the
    // open. If the read fails, lastLines_ keeps its earlier value.
    GetModemLines(lastLines_);
    return true;
}

void CTermiosSerialDevice::Close()
{
    if (fd_.IsValid()) {
        ::ioctl(fd_.Get(), TIOCNXCL);
        fd_.Reset();
    }
}

bool CTermiosSerialDevice::Configure(const CSerialLineSettings& s, std::string* err)
{
    termios tio{};
    if (::tcgetattr(fd_.Get(), &tio) != 0) {
        if (err)
            *err = SystemText("tcgetattr");
        return false;
    }
    speed_t speed;
    if (!BaudConstant(s.baudRate, speed)) {
        if (err)
            *err = FormatText("unsupported baud rate %d", s.baudRate);
        return false;
    }
    ::cfmakeraw(&tio);
    // The cleared bits are set again only as the settings ask, so nothing from an earlier
    // configuration carries over.
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CREAD | CLOCAL | HUPCL;
    // Any data-bit count other than 7 gives 8 bits.
    tio.c_cflag |= s.dataBits == 7 ? CS7 : CS8;
    // A parity other than 'E' or 'O' means none. 'O' sets both PARENB and PARODD.
    if (s.parity == 'E' || s.parity == 'O')
        tio.c_cflag |= PARENB;
    if (s.parity == 'O')
        tio.c_cflag |= PARODD;
    if (s.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    // termios ties CTS output flow to RTS input flow; RTS stays raised.
    if (s.ctsFlow)
        tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~(INPCK | ISTRIP | IXON | IXOFF | IXANY);  // no parity checking
    // Zero VMIN and VTIME make read return at once with whatever is queued, which matches the
    // non-blocking open.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd_.Get(), TCSANOW, &tio) != 0) {
        if (err)
            *err = SystemText("tcsetattr");
        return false;
    }
    int bits = TIOCM_DTR;
    ::ioctl(fd_.Get(), s.dtrOn ? TIOCMBIS : TIOCMBIC, &bits);
    bits = TIOCM_RTS;
    ::ioctl(fd_.Get(), s.rtsOn ? TIOCMBIS : TIOCMBIC, &bits);
    return true;
}

int CTermiosSerialDevice::Write(const char* data, std::size_t count)
{
    ssize_t n = ::write(fd_.Get(), data, count);
    // 0 means nothing could move right now. -1 is left only for other errors.
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    return static_cast<int>(n);
}

int CTermiosSerialDevice::Read(char* buffer, std::size_t count)
{
    ssize_t n = ::read(fd_.Get(), buffer, count);
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    return static_cast<int>(n);
}

int CTermiosSerialDevice::InputQueued()
{
    int n = 0;
    // -1 on failure. WaitForEvent stores that as 0.
    return ::ioctl(fd_.Get(), FIONREAD, &n) == 0 ? n : -1;
}

int CTermiosSerialDevice::OutputQueued()
{
    int n = 0;
    return ::ioctl(fd_.Get(), TIOCOUTQ, &n) == 0 ? n : -1;
}

void CTermiosSerialDevice::PurgeInput()
{
    ::tcflush(fd_.Get(), TCIFLUSH);
}

void CTermiosSerialDevice::PurgeOutput()
{
    ::tcflush(fd_.Get(), TCOFLUSH);
}

bool CTermiosSerialDevice::GetModemLines(unsigned& lines)
{
    int bits = 0;
    if (!fd_.IsValid() || ::ioctl(fd_.Get(), TIOCMGET, &bits) != 0)
        return false;
    lines = LinesFromTiocm(bits);
    return true;
}

bool CTermiosSerialDevice::SetDtr(bool on)
{
    int bits = TIOCM_DTR;
    return ::ioctl(fd_.Get(), on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

unsigned CTermiosSerialDevice::WaitForEvent(std::uint32_t timeoutMs)
{
    // TIOCMIWAIT has no time-out, so the lines are sampled instead; new
    // input wakes the poll at once.
    constexpr std::uint32_t kStepMs = 10;
    // waited grows by one step per pass, not by the time actually slept. With timeoutMs 25 the
    // lines are sampled at 0, 10, 20 and 30, and the fourth pass returns with no events. A
    // time-out of 0 samples once and returns.
    for (std::uint32_t waited = 0;; waited += kStepMs) {
        unsigned events = 0;
        int queued = InputQueued();
        // kRxChar fires only when the queue is longer than at the previous sample.
        if (queued > lastInput_)
            events |= serialevent::kRxChar;
        lastInput_ = queued < 0 ? 0 : queued;
        unsigned lines = 0;
        if (GetModemLines(lines)) {
            unsigned changed = lines ^ lastLines_;
            if (changed & serialline::kDsr)
                events |= serialevent::kDsrChange;
            if (changed & serialline::kCarrier)
                events |= serialevent::kCarrierChange;
            // Ring is reported only when the line rises, not when it falls.
            if ((changed & serialline::kRing) && (lines & serialline::kRing))
                events |= serialevent::kRing;
            lastLines_ = lines;
        }
        if (events != 0 || waited >= timeoutMs)
            return events;
        // With nothing queued, poll wakes at the first new byte. With bytes already queued, POLLIN
        // would be ready at once and the loop would spin, so it sleeps for the step instead.
        if (lastInput_ == 0) {
            pollfd p{fd_.Get(), POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(kStepMs));
        } else {
            zx::SleepMs(kStepMs);
        }
    }
}
