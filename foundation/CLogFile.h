#pragma once
// The daily log. Callers format, WriteLog time-stamps and queues in memory,
// and one writer thread appends the queued entries to the file of the day,
// after taking key texts, challenge texts and encrypted message bodies out
// and masking every card-number run (foundation/LogMasking.h). Callers pass
// outside text through MaskForLog before they log it.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"

// Which lines may still be written once the disk is down to the log's
// reserve of free space (see LogAdmittedDepth). Every other line stops there.
enum class LogAdmit {
    Ordinary,
    // An approval the host gave that its lane never received: the line
    // saying so and the line with the references needed to void it.
    UndeliveredApproval,
    // The server's start and stop lines (the one that says the last run did
    // not end in order among them) and the count of entries the reserve
    // left out.
    StartStop,
};

// Lines queued by any thread and taken in batches by the writer.
class CLogQueue
{
public:
    CLogQueue() = default;
    virtual ~CLogQueue();
    CLogQueue(const CLogQueue&) = delete;
    CLogQueue& operator=(const CLogQueue&) = delete;

    // Appends one line under the lock, of the kind CLogFile::Queue was given
    // on this thread (an ordinary line when called from elsewhere).
    virtual void AddLine(std::string line);
    // Moves every incoming line, in order, to the end of the write batch;
    // the count of lines added so far, all of them now taken.
    std::uint64_t TakeAll();

protected:
    struct Line {
        std::string text;
        LogAdmit admit;
    };
    std::mutex lock_;
    std::vector<Line> incoming_;
    std::uint64_t added_ = 0;  // lines ever added, under lock_
    std::vector<Line> batch_;  // writer thread only
};

// The free space of the log folder's file system, and its size, in bytes;
// false when they cannot be read (the log then writes as if there were room).
using LogSpaceFunction = std::function<bool(std::uint64_t& freeBytes, std::uint64_t& totalBytes)>;

// The figures of the file system holding the log folder, from statvfs: the
// space an ordinary user may still fill.
bool LogFolderSpace(std::uint64_t& freeBytes, std::uint64_t& totalBytes);

// Free space the log leaves on its file system for everything else (the
// numbered state files above all): the larger of 64 MiB and 2% of the file
// system, but never more than half of it, so a small disk still gets a log.
std::uint64_t LogReserveFor(std::uint64_t totalBytes);
inline constexpr std::uint64_t kLogReserveFloor = 64ull * 1024 * 1024;

// How far into the reserve a line of the kind may go: 0 for ordinary lines.
// Undelivered approvals may take up to 1 MiB of it (an eighth of a small
// disk's reserve), some 2,500 of them with their references: each is an
// approval the host gave, so a lane that makes them again and again spends
// real sales on it. The start and stop lines and the dropped count have a
// further 256 KiB (a thirty-second of a small reserve) below that, which no
// approval can reach: hundreds of restarts.
std::uint64_t LogAdmittedDepth(LogAdmit admit, std::uint64_t reserve);
inline constexpr std::uint64_t kLogApprovalDepth = 1024ull * 1024;
inline constexpr std::uint64_t kLogStartStopDepth = 256ull * 1024;

// What the log tells when it leaves entries out for the reserve: the log
// itself cannot say it until there is room again, so the operator learns
// it elsewhere (the server's standard error). Told when the first entry is
// left out, then at most once an hour while entries are still or again left
// out.
struct LogShortfall {
    bool first;               // the first telling of this log
    std::uint64_t leftOut;    // entries left out since the log began
    std::uint64_t freeBytes;  // what the file system had free then
    std::uint64_t reserve;
};
using LogShortfallNotice = std::function<void(const LogShortfall&)>;
inline constexpr std::time_t kLogShortfallRepeatSeconds = 3600;

// Decides whether a line that a lane caused is written now: the server
// keeps each lane to its share of the log (see CLogLaneScope).
class CLogLaneGate
{
public:
    // True: write the line, `bytes` long in the file, now. False: it was
    // counted against the lane instead.
    virtual bool LaneLineDue(const std::string& lane, std::size_t bytes) = 0;

protected:
    ~CLogLaneGate() = default;
};

// While it lives, every ordinary line this thread writes is charged to the
// lane through the log's gate: a transaction worker writes the lines of the
// lane whose request it carries. Lines the gate itself writes are not.
class CLogLaneScope
{
public:
    explicit CLogLaneScope(std::string lane);
    ~CLogLaneScope();
    CLogLaneScope(const CLogLaneScope&) = delete;
    CLogLaneScope& operator=(const CLogLaneScope&) = delete;

    // The lane the calling thread's lines are charged to, or null.
    static const std::string* Current();

private:
    std::string lane_;
    const std::string* outer_;
};

class CLogFile : public CLogQueue
{
public:
    // The clock defaults to the process clock, the free-space figures to
    // those of the log folder's file system. The writer thread starts at
    // once; when it cannot be created, the log is stopped from the start.
    explicit CLogFile(const zx::CClock* clock = nullptr, LogSpaceFunction space = {});
    // Stops the writer and waits for it, so no thread writes into a freed log.
    ~CLogFile() override;

    // Sets the stop event and waits up to timeoutMs for the writer to write
    // what was queued and end. False when it is still running.
    bool Stop(std::uint32_t timeoutMs = 10000);
    bool IsStopped() { return stop_.IsSet(); }
    // Waits up to timeoutMs until every entry queued before the call has
    // been written (or left out as the writer leaves such entries out).
    // False when the time ran out or the writer ended first.
    bool Flush(std::uint32_t timeoutMs = 10000);

    // Time-stamps and queues one entry; false (nothing queued) once stopped.
    bool Queue(const std::string& text, LogAdmit admit = LogAdmit::Ordinary);

    // The gate that keeps lanes to their shares; none writes every line.
    // Clearing waits for a call of the gate in progress, so its owner may go
    // once ClearLaneGate returns. Only the gate set is cleared.
    void SetLaneGate(CLogLaneGate* gate);
    void ClearLaneGate(const CLogLaneGate* gate);
    // The gate's verdict on a line of `bytes` charged to `lane`.
    bool LaneLineDue(const std::string& lane, std::size_t bytes);

    // Who is told, from the writer thread, when entries begin to be left
    // out for the reserve; none tells nobody. `toldAlready`: the start has
    // said so already, which counts as the first telling. Clearing waits
    // for a telling in progress, as ClearLaneGate does.
    void SetShortfallNotice(LogShortfallNotice notice, bool toldAlready);

    static std::string DayFileName(const std::tm& local);
    static std::string AltFileName(const std::tm& local);

private:
    void WriterThread();
    // `last`: the writer ends after it, so the count of entries left out is
    // written now, whatever waits.
    void WriteBatch(bool last);
    const zx::CClock& Clock() const;
    // The free space of the log's file system and its reserve; false when
    // the figures cannot be read (the writer then writes as if there were
    // room).
    bool ReadSpace(std::uint64_t& freeBytes, std::uint64_t& reserve) const;
    // After a batch that left `count` entries out with `freeBytes` free.
    void TellShortfall(std::uint64_t count, std::uint64_t freeBytes, std::uint64_t reserve);

    zx::CSuspendedThread writer_;
    zx::CEvent dataReady_{zx::CEvent::AutoReset};
    zx::CEvent stop_{zx::CEvent::ManualReset};
    const zx::CClock* clock_;
    const LogSpaceFunction space_;
    // Entries left out for the reserve since the last one written (writer
    // thread only): one line reports them before the next entry written.
    std::uint64_t dropped_ = 0;
    // Lines taken and handed to the file; the writer tells waiting Flush
    // calls after each batch.
    std::mutex writtenMutex_;
    std::condition_variable writtenChanged_;
    std::uint64_t written_ = 0;
    bool writerEnded_ = false;
    std::mutex gateMutex_;
    CLogLaneGate* gate_ = nullptr;
    // The shortfall telling: whom, whether and when it was last told, and
    // the entries left out in all (under noticeMutex_).
    std::mutex noticeMutex_;
    LogShortfallNotice notice_;
    bool told_ = false;
    std::time_t toldAt_ = 0;
    std::uint64_t leftOut_ = 0;
};

// The process-wide log, built on the first call; it stops itself at process
// exit, before the process-wide objects are destroyed. It is never freed, so
// a late WriteLog from any thread is a safe no-op returning false.
CLogFile& GetLogFile();

// The log an object was given, or the process log when it was given none:
// objects take a CLogFile* that production leaves null.
inline CLogFile& LogOrProcessLog(CLogFile* log)
{
    return log != nullptr ? *log : GetLogFile();
}

// printf-style. Outside text (request fields, host replies, parameter values)
// must only ever travel as an argument of "%s", never as the format.
bool WriteLog(CLogFile& log, const char* format, ...) __attribute__((format(printf, 2, 3)));

// printf-style, for a line that holds outside text of any length (a request,
// an answer with its trace, a host reply): queued as BoundLogText leaves it.
bool WriteLogBounded(CLogFile& log, const char* format, ...) __attribute__((format(printf, 2, 3)));

// printf-style, for a line the operator needs even once the disk is down to
// the log's reserve (LogAdmit); it is never charged to a lane either.
bool WriteLogAdmitted(CLogFile& log, LogAdmit admit, const char* format, ...) __attribute__((format(printf, 3, 4)));

// A line longer than kMaxLoggedText is masked now as the writer masks every
// line, then cut: its first bytes and its last kLoggedTailBytes (where the
// line names its lane) are kept, around the count of bytes left out
// (kLogCutFormat). Masking runs first, so no cut shows part of a card number
// and no cut parts a key text from the marks the writer removes it by. A
// shorter line, and a line the writer leaves out whole, come back unchanged.
std::string BoundLogText(std::string text);
inline constexpr std::size_t kMaxLoggedText = 4096;
inline constexpr std::size_t kLoggedTailBytes = 256;

// The texts the log writes of its own accord.
// In place of the bytes a cut left out.
inline constexpr const char* kLogCutFormat = " [...%zu bytes not logged...] ";
// Before the first ordinary entry written after entries were left out for
// the reserve, and at a stop while entries are left out.
inline constexpr const char* kLogDroppedFormat =
    "%llu log entries were not written: the disk is keeping its reserve of free space";

// The rewrites applied to each line before it reaches the file (with
// MaskCardNumbers after them).
void MaskLogLine(std::string& line);
void StripAdminTranType(std::string& line);

// Folder of the daily files, relative to the working folder.
inline constexpr const char* kLogFolder = "CORVANA_LOGS";
// Prefix of the daily file names.
inline constexpr const char* kLogFilePrefix = "KPX";
