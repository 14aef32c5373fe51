#include "foundation/CLogFile.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "foundation/Controls.h"
#include "foundation/LogMasking.h"
#include "foundation/TextHelpers.h"
#include "platform/Files.h"

namespace
{
constexpr const char* kEntryEnd = "\n----------\n";
constexpr const char* kSkipMarker = "TStream=Corvana";
constexpr const char* kAdminItem = "TranType=Administrative";
constexpr const char* kEncryptedMsg = " Encrypted Msg ] ";

// Bytes an entry takes in the file: the text mode writes each "\n" as CR LF.
std::uint64_t FileBytes(const std::string& entry)
{
    return entry.size() + static_cast<std::uint64_t>(std::count(entry.begin(), entry.end(), '\n'));
}

std::string Stamp(const std::tm& local)
{
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "[%H:%M:%S]", &local);
    return stamp;
}
}  // namespace

bool LogFolderSpace(std::uint64_t& freeBytes, std::uint64_t& totalBytes)
{
    return zx::FileSystemSpace(zx::NativePath(kLogFolder), freeBytes, totalBytes);
}

std::uint64_t LogReserveFor(std::uint64_t totalBytes)
{
    return std::min(std::max(kLogReserveFloor, totalBytes / 50), totalBytes / 2);
}

CLogQueue::~CLogQueue() = default;

void CLogQueue::AddLine(std::string line)
{
    std::lock_guard<std::mutex> lock(lock_);
    incoming_.push_back(std::move(line));
    ++added_;
}

std::uint64_t CLogQueue::TakeAll()
{
    std::lock_guard<std::mutex> lock(lock_);
    for (auto& line : incoming_) batch_.push_back(std::move(line));
    incoming_.clear();
    return added_;
}

CLogFile::CLogFile(const zx::CClock* clock, LogSpaceFunction space) : clock_(clock), space_(std::move(space))
{
    if (!writer_.Create([this] { WriterThread(); })) {
        stop_.Set();
        writerEnded_ = true;
    } else
        writer_.Resume();
}

CLogFile::~CLogFile()
{
    Stop(zx::kInfinite);
}

const zx::CClock& CLogFile::Clock() const
{
    return clock_ ? *clock_ : zx::GetClock();
}

bool CLogFile::Stop(std::uint32_t timeoutMs)
{
    stop_.Set();
    return writer_.WaitForEnd(timeoutMs);
}

bool CLogFile::Flush(std::uint32_t timeoutMs)
{
    std::uint64_t target = 0;
    {
        std::lock_guard<std::mutex> lock(lock_);
        target = added_;
    }
    std::unique_lock<std::mutex> lock(writtenMutex_);
    auto done = [&] { return written_ >= target || writerEnded_; };
    if (timeoutMs == zx::kInfinite)
        writtenChanged_.wait(lock, done);
    else
        writtenChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    return written_ >= target;
}

bool CLogFile::Queue(const std::string& text)
{
    if (stop_.IsSet())
        return false;
    AddLine(Stamp(Clock().LocalNow()) + text);
    dataReady_.Set();
    return true;
}

std::string CLogFile::DayFileName(const std::tm& local)
{
    char name[128];
    std::snprintf(name, sizeof name, "%s%s%s%02d%02d%04d.log", kLogFolder, "\\", kLogFilePrefix, local.tm_mon + 1,
                  local.tm_mday, local.tm_year + 1900);
    return name;
}

std::string CLogFile::AltFileName(const std::tm& local)
{
    char name[128];
    std::snprintf(name, sizeof name, "%s%s%s%02d%02d%04d_ALT.log", kLogFolder, "\\", kLogFilePrefix, local.tm_mon + 1,
                  local.tm_mday, local.tm_year + 1900);
    return name;
}

void CLogFile::WriterThread()
{
    for (;;) {
        zx::CEvent* events[] = {&dataReady_, &stop_};
        int which = zx::WaitForAny(events, 2);
        if (which != 0 && which != 1)
            continue;
        bool last = which == 1;
        const std::uint64_t taken = TakeAll();
        WriteBatch();
        {
            std::lock_guard<std::mutex> lock(writtenMutex_);
            written_ = taken;
            writerEnded_ = last;
        }
        writtenChanged_.notify_all();
        if (last)
            return;
    }
}

std::uint64_t CLogFile::RoomAboveReserve() const
{
    std::uint64_t freeBytes = 0;
    std::uint64_t totalBytes = 0;
    const bool known = space_ ? space_(freeBytes, totalBytes) : LogFolderSpace(freeBytes, totalBytes);
    if (!known)
        return std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t reserve = LogReserveFor(totalBytes);
    return freeBytes > reserve ? freeBytes - reserve : 0;
}

void CLogFile::WriteBatch()
{
    if (!batch_.empty()) {
        std::tm now = Clock().LocalNow();
        zx::CTextFile file;
        if (file.OpenAppend(zx::NativePath(DayFileName(now)), true) ||
            file.OpenAppend(zx::NativePath(AltFileName(now)), true)) {
            // The log never takes the last free space of its file system:
            // the numbered state files share it, and a sale without its
            // stored numbers is refused. Read once a batch; what the batch
            // writes is taken off as it goes.
            std::uint64_t room = RoomAboveReserve();
            for (std::string& line : batch_) {
                if (line.find(kSkipMarker) != std::string::npos)
                    continue;
                MaskLogLine(line);
                StripAdminTranType(line);
                // Whatever road a card number took into a line, it ends here.
                MaskCardNumbers(line);
                line += kEntryEnd;
                std::string report;
                if (dropped_ > 0)
                    report = Stamp(now) + FormatText(kLogDroppedFormat, static_cast<unsigned long long>(dropped_)) +
                             kEntryEnd;
                const std::uint64_t need = FileBytes(line) + FileBytes(report);
                if (need > room) {
                    ++dropped_;
                    continue;
                }
                room -= need;
                if (!report.empty()) {
                    if (!file.Write(report))
                        break;
                    dropped_ = 0;
                }
                if (!file.Write(line))
                    break;
            }
            file.Close();
        }
    }
    batch_.clear();
}

std::string BoundLogText(std::string text)
{
    if (text.size() <= kMaxLoggedText || text.find(kSkipMarker) != std::string::npos)
        return text;
    // The writer's own rewrites first, on the whole text: a key text between
    // its marks, an encrypted body or a card number is gone before any of
    // it could be parted by the cut. The writer applies them again to the
    // cut text, where they can only take out more.
    MaskLogLine(text);
    StripAdminTranType(text);
    MaskCardNumbers(text);
    if (text.size() <= kMaxLoggedText)
        return text;
    const std::size_t head = kMaxLoggedText - kLoggedTailBytes;
    const std::size_t leftOut = text.size() - kMaxLoggedText;
    return text.substr(0, head) + FormatText(kLogCutFormat, leftOut) + text.substr(text.size() - kLoggedTailBytes);
}

void MaskLogLine(std::string& line)
{
    std::size_t p = line.find(std::string{kFS, '1'});
    if (p == std::string::npos)
        p = line.find(std::string{kFS, '2'});
    if (p == std::string::npos) {
        std::size_t dc1 = line.find(kDC1);
        if (dc1 != std::string::npos) {
            std::size_t dc2 = line.find(kDC2, dc1 + 1);
            if (dc2 != std::string::npos)
                line.erase(dc1, dc2 - dc1 + 1);
        }
        std::size_t rs = line.find(kRS);
        if (rs != std::string::npos) {
            std::size_t us = line.find(kUS, rs + 1);
            if (us != std::string::npos)
                line.erase(rs, us - rs + 1);
        }
        return;
    }
    std::size_t q = line.find("sent to");
    if (q == std::string::npos)
        q = line.find("received from");
    if (q == std::string::npos)
        return;
    line = line.substr(0, p) + kEncryptedMsg + line.substr(q);
}

void StripAdminTranType(std::string& line)
{
    std::size_t p = line.find(kAdminItem);
    if (p == std::string::npos)
        return;
    std::size_t end = p + 24;
    line = line.substr(0, p) + (end < line.size() ? line.substr(end) : std::string());
}

namespace
{
CLogFile* g_log = nullptr;

void StopProcessLog()
{
    // Lines still queued when the writer does not end in time are lost. The
    // object is never freed, so a writer that is still busy and late callers
    // (which only get false back) never touch freed memory.
    g_log->Stop(10000);
}
}  // namespace

CLogFile& GetLogFile()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_log = new CLogFile();
        std::atexit(StopProcessLog);
    });
    return *g_log;
}

namespace
{
bool QueueFormatted(CLogFile& log, bool bounded, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

bool QueueFormatted(CLogFile& log, bool bounded, const char* format, va_list args)
{
    if (log.IsStopped())
        return false;
    std::string text = FormatTextV(format, args);
    return log.Queue(bounded ? BoundLogText(std::move(text)) : text);
}
}  // namespace

bool WriteLog(CLogFile& log, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool queued = QueueFormatted(log, false, format, args);
    va_end(args);
    return queued;
}

bool WriteLogBounded(CLogFile& log, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool queued = QueueFormatted(log, true, format, args);
    va_end(args);
    return queued;
}
