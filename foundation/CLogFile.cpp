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

std::uint64_t LogAdmittedDepth(LogAdmit admit, std::uint64_t reserve)
{
    const std::uint64_t approvals = std::min(kLogApprovalDepth, reserve / 8);
    switch (admit) {
        case LogAdmit::UndeliveredApproval:
            return approvals;
        case LogAdmit::StartStop:
            return approvals + std::min(kLogStartStopDepth, reserve / 32);
        default:
            return 0;
    }
}

namespace
{
thread_local const std::string* t_chargedLane = nullptr;
// The kind of the line CLogFile::Queue hands to AddLine: AddLine keeps the
// signature that logs which capture their lines override.
thread_local LogAdmit t_queuedAdmit = LogAdmit::Ordinary;
}  // namespace

CLogLaneScope::CLogLaneScope(std::string lane) : lane_(std::move(lane)), outer_(t_chargedLane)
{
    t_chargedLane = &lane_;
}

CLogLaneScope::~CLogLaneScope()
{
    t_chargedLane = outer_;
}

const std::string* CLogLaneScope::Current()
{
    return t_chargedLane;
}

CLogQueue::~CLogQueue() = default;

void CLogQueue::AddLine(std::string line)
{
    std::lock_guard<std::mutex> lock(lock_);
    incoming_.push_back(Line{std::move(line), t_queuedAdmit});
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

bool CLogFile::Queue(const std::string& text, LogAdmit admit)
{
    if (stop_.IsSet())
        return false;
    t_queuedAdmit = admit;
    AddLine(Stamp(Clock().LocalNow()) + text);
    t_queuedAdmit = LogAdmit::Ordinary;
    dataReady_.Set();
    return true;
}

void CLogFile::SetLaneGate(CLogLaneGate* gate)
{
    std::lock_guard<std::mutex> lock(gateMutex_);
    gate_ = gate;
}

void CLogFile::ClearLaneGate(const CLogLaneGate* gate)
{
    std::lock_guard<std::mutex> lock(gateMutex_);
    if (gate_ == gate)
        gate_ = nullptr;
}

bool CLogFile::LaneLineDue(const std::string& lane, std::size_t bytes)
{
    std::lock_guard<std::mutex> lock(gateMutex_);
    return gate_ == nullptr || gate_->LaneLineDue(lane, bytes);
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
        WriteBatch(last);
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

bool CLogFile::ReadSpace(std::uint64_t& freeBytes, std::uint64_t& reserve) const
{
    std::uint64_t totalBytes = 0;
    const bool known = space_ ? space_(freeBytes, totalBytes) : LogFolderSpace(freeBytes, totalBytes);
    reserve = known ? LogReserveFor(totalBytes) : 0;
    return known;
}

void CLogFile::WriteBatch(bool last)
{
    const bool countDue = last && dropped_ > 0;
    if (batch_.empty() && !countDue)
        return;
    std::tm now = Clock().LocalNow();
    zx::CTextFile file;
    if (file.OpenAppend(zx::NativePath(DayFileName(now)), true) ||
        file.OpenAppend(zx::NativePath(AltFileName(now)), true)) {
        // The log never takes the last free space of its file system: the
        // numbered state files share it, and a sale without its stored
        // numbers is refused. Read once a batch; what the batch writes is
        // counted as it goes. Only the few lines the operator cannot do
        // without go a bounded depth into the reserve.
        std::uint64_t freeBytes = 0;
        std::uint64_t reserve = 0;
        const bool known = ReadSpace(freeBytes, reserve);
        std::uint64_t used = 0;
        const auto fits = [&](std::uint64_t need, LogAdmit admit) {
            if (!known)
                return true;
            const std::uint64_t depth = LogAdmittedDepth(admit, reserve);
            const std::uint64_t floor = reserve > depth ? reserve - depth : 0;
            return used + need + floor <= freeBytes;
        };
        const auto droppedReport = [&] {
            return Stamp(now) + FormatText(kLogDroppedFormat, static_cast<unsigned long long>(dropped_)) + kEntryEnd;
        };
        bool failed = false;
        std::uint64_t leftOut = 0;
        for (Line& entry : batch_) {
            std::string& line = entry.text;
            if (line.find(kSkipMarker) != std::string::npos)
                continue;
            MaskLogLine(line);
            StripAdminTranType(line);
            // Whatever road a card number took into a line, it ends here.
            MaskCardNumbers(line);
            line += kEntryEnd;
            // An admitted line leaves the count waiting for an ordinary one
            // (or the stop): it may be written where the count would not fit.
            std::string report;
            if (dropped_ > 0 && entry.admit == LogAdmit::Ordinary)
                report = droppedReport();
            const std::uint64_t need = FileBytes(line) + FileBytes(report);
            if (!fits(need, entry.admit)) {
                ++dropped_;
                ++leftOut;
                continue;
            }
            used += need;
            if (!report.empty()) {
                if (!file.Write(report)) {
                    failed = true;
                    break;
                }
                dropped_ = 0;
            }
            if (!file.Write(line)) {
                failed = true;
                break;
            }
        }
        // A stop while entries are left out still says how many.
        if (last && !failed && dropped_ > 0) {
            const std::string report = droppedReport();
            if (fits(FileBytes(report), LogAdmit::StartStop) && file.Write(report))
                dropped_ = 0;
        }
        file.Close();
        if (leftOut > 0)
            TellShortfall(leftOut, freeBytes > used ? freeBytes - used : 0, reserve);
    }
    batch_.clear();
}

void CLogFile::SetShortfallNotice(LogShortfallNotice notice, bool toldAlready)
{
    std::lock_guard<std::mutex> lock(noticeMutex_);
    notice_ = std::move(notice);
    if (toldAlready) {
        told_ = true;
        toldAt_ = Clock().Now();
    }
}

void CLogFile::TellShortfall(std::uint64_t count, std::uint64_t freeBytes, std::uint64_t reserve)
{
    std::lock_guard<std::mutex> lock(noticeMutex_);
    leftOut_ += count;
    if (!notice_)
        return;
    // Once, then at most once an hour: a disk that hovers at the reserve
    // would otherwise have it told at every batch.
    const std::time_t now = Clock().Now();
    if (told_ && now - toldAt_ < kLogShortfallRepeatSeconds)
        return;
    const LogShortfall shortfall{!told_, leftOut_, freeBytes, reserve};
    told_ = true;
    toldAt_ = now;
    notice_(shortfall);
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
// The time stamp and the entry's end come on top of a line's text in the
// file, its line end written as CR LF.
constexpr std::size_t kEntryBytes = 24;

bool QueueFormatted(CLogFile& log, bool bounded, LogAdmit admit, const char* format, va_list args)
    __attribute__((format(printf, 4, 0)));

bool QueueFormatted(CLogFile& log, bool bounded, LogAdmit admit, const char* format, va_list args)
{
    if (log.IsStopped())
        return false;
    std::string text = FormatTextV(format, args);
    if (bounded)
        text = BoundLogText(std::move(text));
    const std::string* lane = CLogLaneScope::Current();
    if (lane != nullptr && admit == LogAdmit::Ordinary) {
        // What the gate writes (a lane's count of held lines) is its own.
        t_chargedLane = nullptr;
        const bool due = log.LaneLineDue(*lane, text.size() + kEntryBytes);
        t_chargedLane = lane;
        if (!due)
            return false;
    }
    return log.Queue(text, admit);
}
}  // namespace

bool WriteLog(CLogFile& log, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool queued = QueueFormatted(log, false, LogAdmit::Ordinary, format, args);
    va_end(args);
    return queued;
}

bool WriteLogBounded(CLogFile& log, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool queued = QueueFormatted(log, true, LogAdmit::Ordinary, format, args);
    va_end(args);
    return queued;
}

bool WriteLogAdmitted(CLogFile& log, LogAdmit admit, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool queued = QueueFormatted(log, false, admit, format, args);
    va_end(args);
    return queued;
}
