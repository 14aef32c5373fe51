#pragma once
// The merchant's current batch number (YYMMDDnnn: the day the batch was
// opened and its number within that day, 001 to 999) and whether the batch
// is open, kept in a two-line text file in the working folder, and the host
// close-time check for merchants whose batches the host closes by time.
//
// A batch ends when the host accepts a BatchClose (CloseBatch) or when the
// host's close time has passed since the last look; the next transaction
// request then opens a new batch with the next number of the day.
//
// The file is the state: every call reads it. Only when the file cannot be
// written does this object hold a newer state in memory, and it keeps
// trying to store it on the next calls. A file that is there but cannot be
// read is never written over: what it holds is unknown, so while it cannot
// be read no batch is opened and no request numbered, and once it can be
// read again its batch is the one that goes on (a state held in memory
// stays newer only when the file came back as it was).

#include <ctime>
#include <mutex>
#include <string>

class CLogFile;
class CParmSettingsStore;

inline constexpr char kBatchFileName[] = "SynchroBatch.dat";
inline constexpr char kLastDateTimeFileName[] = "EDCLastDateTime.dat";
inline constexpr char kBatchStatusOpen[] = "OPEN";
inline constexpr char kBatchStatusClosed[] = "CLOSED";

class SynchroBatch
{
public:
    // Faults and closes are logged into `log` (null: the process log).
    explicit SynchroBatch(CLogFile* log = nullptr) : log_(log) {}
    SynchroBatch(const SynchroBatch&) = delete;
    SynchroBatch& operator=(const SynchroBatch&) = delete;

    // The current batch number, always 9 characters.
    //  - transaction requests: peek false, skipCloseCheck false: close-time
    //    check, then a new batch is opened when none is open;
    //  - batch requests and completion advices: peek true: the number as
    //    stored, nothing changes;
    //  - start-up: peek false, skipCloseCheck true: a new batch is opened when
    //    none is open, no close-time check.
    // `changed` is true when a new batch was opened (the file was rewritten),
    // which is when the request builders restart the secondary sequence. A
    // batch opened while the file could not take it counts as opened at the
    // call that finally stores it. `stored` (when given) is false while the
    // state exists only in memory: a request numbered in such a batch could
    // be numbered again after a restart, so the builders send none.
    std::string GetBatchNumber(bool& changed, bool peek, bool skipCloseCheck, bool* stored = nullptr);

    // Marks the batch closed (the host accepted a BatchClose). False when the
    // file could not be written; the closed state then holds in memory, so
    // the next transaction request still opens a new batch.
    bool CloseBatch();

    // Batch Close Option ("Y": the host closes batches at the close time) and
    // Host Close Time (HHMM), set once at start-up.
    void SetCloseOptions(const std::string& closeOption, const std::string& closeTime);

private:
    struct BatchState {
        std::string batchNo;
        std::string status;
    };
    struct LastCheck {
        std::string date;
        std::string time;
    };

    // `fileText` (when given) receives the file's text as read.
    bool ReadBatchFile(std::string& errorText, std::string* fileText = nullptr);
    void OpenNewBatch();
    bool WriteBatchFile(std::string& errorText);
    // `fileText` (when given) receives the file's text as read, "" when it
    // could not be read.
    bool ReadLastDateTime(std::string& date, std::string& time, std::string& errorText,
                          std::string* fileText = nullptr);
    bool WriteLastDateTime(const std::string& date, const std::string& time, std::string& errorText);
    void CheckHostCloseTime();

    // Fills BatchNo and Status with the batch as it stands: the file's, or
    // the state held in memory when the file could not be read or written.
    void LoadBatch();
    // After the file could not be read, a good read of `text` (its batch in
    // BatchNo and Status) while a state is held in memory: the state stays
    // only when the file came back as it was last read.
    void TakeBackFile(const std::string& text);
    // Writes BatchNo and Status; on failure they stay in memory as the state.
    bool StoreBatch();
    // Whether the host's close time has passed since the last check.
    bool HostClosedSince(const std::string& lastDate, const std::string& lastTime, const std::tm& now,
                         const std::string& today) const;

    // Taken once by each public call; the private steps run under it and
    // never take it themselves.
    std::mutex lock_;
    CLogFile* log_;
    std::string BatchNo;
    std::string Status;
    std::string CloseOption;
    std::string CloseTime;

    // The last state read from the file or set here; `unsaved_` while it is
    // not on disk.
    BatchState known_;
    bool haveKnown_ = false;
    bool unsaved_ = false;
    // A batch was opened but could not be stored yet.
    bool openedUnsaved_ = false;
    // The last read found a batch file that may hold a batch but could not
    // read it (a file of another user, a link, one too long): it is never
    // replaced by a batch made up without it, which would lose an open one.
    bool unreadable_ = false;
    // A read found it so since the last good read, whose text was
    // `readText_`: a file put back in between may hold another batch, and a
    // state held in memory was made for the file as it was.
    bool unreadableSinceRead_ = false;
    std::string readText_;
    // The last close-time check, held here while the file cannot take it,
    // so that a refused write does not make every later check see the host
    // close again.
    LastCheck lastCheck_;
    bool lastCheckUnsaved_ = false;
};

// The process-wide object.
SynchroBatch& GetSynchroBatch();

namespace synchro
{
// Minutes since 1970-01-01 00:00 of a proleptic Gregorian date and time of
// day: calendar arithmetic, so neither the time zone nor daylight saving
// enters it. False, leaving `minutes` alone, when the date is no day of the
// calendar (31 April, 29 February of a common year) or the time no minute
// of a day.
bool CalendarMinutes(int year, int month, int day, int hour, int minute, long long* minutes);
}  // namespace synchro

// Start-up of the batch bookkeeping: opens a batch when none is open
// (without the close-time check), then takes the close option and time from
// the merchant parameters "Batch Close Option" and "Host Close Time".
// Opening a batch here restarts the secondary sequence number, as the
// request builders do when they open one: they will find this batch open.
void StartBatchBookkeeping(SynchroBatch& batch, const CParmSettingsStore& parms);
// The same on the process-wide objects.
void StartBatchBookkeeping();
