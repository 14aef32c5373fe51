#pragma once
// The daily log. Callers format, WriteLog time-stamps and queues in memory,
// and one writer thread appends the queued entries to the file of the day,
// after taking key texts, challenge texts and encrypted message bodies out
// and masking every card-number run (foundation/LogMasking.h). Callers pass
// outside text through MaskForLog before they log it.

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"

// Lines queued by any thread and taken in batches by the writer.
class CLogQueue
{
public:
    CLogQueue() = default;
    virtual ~CLogQueue();
    CLogQueue(const CLogQueue&) = delete;
    CLogQueue& operator=(const CLogQueue&) = delete;

    // Appends one line under the lock.
    virtual void AddLine(std::string line);
    // Moves every incoming line, in order, to the end of the write batch;
    // the count of lines added so far, all of them now taken.
    std::uint64_t TakeAll();

protected:
    std::mutex lock_;
    std::vector<std::string> incoming_;
    std::uint64_t added_ = 0;         // lines ever added, under lock_
    std::vector<std::string> batch_;  // writer thread only
};

class CLogFile : public CLogQueue
{
public:
    // The clock defaults to the process clock. The writer thread starts at
    // once; when it cannot be created, the log is stopped from the start.
    explicit CLogFile(const zx::CClock* clock = nullptr);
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
    bool Queue(const std::string& text);

    static std::string DayFileName(const std::tm& local);
    static std::string AltFileName(const std::tm& local);

private:
    void WriterThread();
    void WriteBatch();
    const zx::CClock& Clock() const;

    zx::CSuspendedThread writer_;
    zx::CEvent dataReady_{zx::CEvent::AutoReset};
    zx::CEvent stop_{zx::CEvent::ManualReset};
    const zx::CClock* clock_;
    // Lines taken and handed to the file; the writer tells waiting Flush
    // calls after each batch.
    std::mutex writtenMutex_;
    std::condition_variable writtenChanged_;
    std::uint64_t written_ = 0;
    bool writerEnded_ = false;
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

// The rewrites applied to each line before it reaches the file (with
// MaskCardNumbers after them).
void MaskLogLine(std::string& line);
void StripAdminTranType(std::string& line);

// Folder of the daily files, relative to the working folder.
inline constexpr const char* kLogFolder = "CORVANA_LOGS";
// Prefix of the daily file names.
inline constexpr const char* kLogFilePrefix = "KPX";
