#include "hostmsg/SynchroBatch.h"

#include <chrono>
#include <ctime>

#include "config/CParmSettingsStore.h"
#include "foundation/CLogFile.h"
#include "foundation/TextHelpers.h"
#include "hostmsg/HostMsgTexts.h"
#include "hostmsg/SynchroFiles.h"
#include "hostmsg/SynchroStanFile.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace
{
constexpr std::size_t kBatchNoLength = 9;
// What a newly created last-check file holds: no check yet.
constexpr char kNoCheckDate[] = "000000";
constexpr char kNoCheckTime[] = "0000";
constexpr char kCloseOptionYes[] = "Y";
constexpr long long kMinutesPerDay = 24 * 60;

// "%y%m%d" of a local time.
std::string DayText(const std::tm& t)
{
    return FormatText("%02d%02d%02d", (t.tm_year + 1900) % 100, t.tm_mon + 1, t.tm_mday);
}

std::string Today()
{
    return DayText(zx::GetClock().LocalNow());
}

std::string BatchFileException(const synchro::FileFault& fault)
{
    return FormatText(kBatchFileException, fault.cause, fault.osError);
}

std::string LastFileException(const synchro::FileFault& fault)
{
    return FormatText(kLastFileException, fault.cause, fault.osError);
}

const synchro::StateFileTexts kBatchFileTexts = {kBatchCreateFailed, kBatchOpenReadFailed, BatchFileException};
const synchro::StateFileTexts kLastFileTexts = {kLastCreateFailed, kLastOpenReadFailed, LastFileException};

bool AllDigits(const std::string& text)
{
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return !text.empty();
}

// The calendar time of a last check (MMDDYY, HHMM) in minutes; false when
// the texts are not a real date and time, as for a last-check file that was
// just created.
bool LastCheckMinutes(const std::string& date, const std::string& time, long long* minutes)
{
    if (date.size() != 6 || time.size() != 4 || !AllDigits(date) || !AllDigits(time))
        return false;
    int month = synchro::LeadingInt(date.substr(0, 2));
    int day = synchro::LeadingInt(date.substr(2, 2));
    int year = 2000 + synchro::LeadingInt(date.substr(4, 2));
    int hour = synchro::LeadingInt(time.substr(0, 2));
    int minute = synchro::LeadingInt(time.substr(2, 2));
    return synchro::CalendarMinutes(year, month, day, hour, minute, minutes);
}
}  // namespace

std::string SynchroBatch::GetBatchNumber(bool& changed, bool peek, bool skipCloseCheck, bool* stored)
{
    std::lock_guard<std::mutex> hold(lock_);
    changed = false;
    if (stored)
        *stored = false;
    if (!peek && !skipCloseCheck)
        CheckHostCloseTime();
    LoadBatch();
    const BatchState before{BatchNo, Status};
    if (peek && !skipCloseCheck) {
        if (stored)
            *stored = !unsaved_ && !unreadable_;
        return BatchNo;
    }
    if (unreadable_) {
        // The file may hold another batch than the one last known (an
        // operator puts a file back): a batch opened now would be written
        // over it once it can be read, and an open batch would be lost.
        WriteLog(LogOrProcessLog(log_), kBatchFileNotReplaced, kBatchFileName);
        return BatchNo;
    }
    OpenNewBatch();
    if (BatchNo != before.batchNo || Status != before.status) {
        changed = true;
        StoreBatch();
    } else if (unsaved_) {
        StoreBatch();
    }
    if (unsaved_) {
        openedUnsaved_ = openedUnsaved_ || changed;
    } else if (openedUnsaved_) {
        changed = true;
        openedUnsaved_ = false;
    }
    if (stored)
        *stored = !unsaved_ && !unreadable_;
    return BatchNo;
}

bool SynchroBatch::CloseBatch()
{
    std::lock_guard<std::mutex> hold(lock_);
    // The batch that is closed is the one the file holds, also when this
    // object has not read the file yet.
    LoadBatch();
    if (unreadable_ && !haveKnown_) {
        WriteLog(LogOrProcessLog(log_), kBatchFileNotReplaced, kBatchFileName);
        return false;
    }
    Status = kBatchStatusClosed;
    return StoreBatch();
}

void SynchroBatch::SetCloseOptions(const std::string& closeOption, const std::string& closeTime)
{
    std::lock_guard<std::mutex> hold(lock_);
    CloseOption = closeOption;
    CloseTime = closeTime;
}

bool SynchroBatch::ReadBatchFile(std::string& errorText, std::string* fileText)
{
    errorText.clear();
    const std::string defaultNo = Today() + "000";
    std::string text;
    unreadable_ = false;
    if (!synchro::LoadStateFile(kBatchFileName, defaultNo + "\n" + kBatchStatusClosed + "\n", kBatchFileTexts, &text,
                                errorText, log_)) {
        unreadable_ = synchro::HoldsUnreadState(kBatchFileName);
        return false;
    }
    if (fileText)
        *fileText = text;

    BatchNo.clear();
    Status.clear();
    std::size_t pos = 0;
    bool haveNo = synchro::ReadLine(text, pos, &BatchNo);
    bool haveStatus = synchro::ReadLine(text, pos, &Status);
    if (!haveNo || !haveStatus) {
        synchro::Report(errorText, kBatchReadFailed, kBatchFileName, log_);
        return false;
    }
    if (BatchNo.size() != kBatchNoLength) {
        synchro::Report(errorText, kBatchNoBadLength, BatchNo, log_);
        BatchNo = defaultNo;
    }
    if (Status != kBatchStatusClosed && Status != kBatchStatusOpen) {
        synchro::Report(errorText, kBatchStatusBad, Status, log_);
        Status = kBatchStatusClosed;
    }
    return true;
}

void SynchroBatch::OpenNewBatch()
{
    if (Status.find(kBatchStatusOpen) != std::string::npos)
        return;
    const std::string today = Today();
    long counter =
        BatchNo.size() >= 6 && BatchNo.compare(0, 6, today) == 0 ? synchro::LeadingInt(RightChars(BatchNo, 3)) : 0;
    ++counter;
    if (counter > 999 || counter < 1)
        counter = 1;
    BatchNo = FormatText("%s%03d", today.c_str(), static_cast<int>(counter));
    Status = kBatchStatusOpen;
}

bool SynchroBatch::WriteBatchFile(std::string& errorText)
{
    errorText.clear();
    return synchro::StoreStateFile(kBatchFileName, BatchNo + "\n" + Status + "\n", kBatchOpenWriteFailed, errorText,
                                   log_);
}

bool SynchroBatch::ReadLastDateTime(std::string& date, std::string& time, std::string& errorText, std::string* fileText)
{
    date = kNoCheckDate;
    time = kNoCheckTime;
    errorText.clear();
    if (fileText)
        fileText->clear();
    std::string text;
    if (!synchro::LoadStateFile(kLastDateTimeFileName, std::string(kNoCheckDate) + "\n" + kNoCheckTime + "\n",
                                kLastFileTexts, &text, errorText, log_))
        return false;
    if (fileText)
        *fileText = text;

    std::size_t pos = 0;
    std::string line;
    if (!synchro::ReadLine(text, pos, &line)) {
        synchro::Report(errorText, kLastReadFailed, kLastDateTimeFileName, log_);
        return false;
    }
    if (line.size() == 6)
        date = line;
    if (!synchro::ReadLine(text, pos, &line)) {
        synchro::Report(errorText, kLastReadFailed, kLastDateTimeFileName, log_);
        return false;
    }
    if (line.size() == 4)
        time = line;
    return true;
}

bool SynchroBatch::WriteLastDateTime(const std::string& date, const std::string& time, std::string& errorText)
{
    errorText.clear();
    return synchro::StoreStateFile(kLastDateTimeFileName, date + "\n" + time + "\n", kLastOpenWriteFailed, errorText,
                                   log_);
}

void SynchroBatch::CheckHostCloseTime()
{
    if (CloseOption != kCloseOptionYes)
        return;

    std::string lastDate;
    std::string lastTime;
    std::string errorText;
    std::string lastText;
    ReadLastDateTime(lastDate, lastTime, errorText, &lastText);
    if (lastCheckUnsaved_) {
        // The file could not take the last check; the one held here is newer.
        lastDate = lastCheck_.date;
        lastTime = lastCheck_.time;
    }

    const std::tm now = zx::GetClock().LocalNow();
    const std::string today = FormatText("%02d%02d%02d", now.tm_mon + 1, now.tm_mday, (now.tm_year + 1900) % 100);
    const std::string timeNow = FormatText("%02d%02d", now.tm_hour, now.tm_min);

    if (HostClosedSince(lastDate, lastTime, now, today)) {
        LoadBatch();
        if (Status.find(kBatchStatusOpen) != std::string::npos) {
            WriteLog(LogOrProcessLog(log_), kBatchClosedByHostTime, BatchNo.c_str(), CloseTime.c_str());
            Status = kBatchStatusClosed;
            StoreBatch();
        }
    }

    // Recorded only after the closed batch is on disk: a crash in between
    // makes the next check close the batch again instead of forgetting it.
    lastCheck_ = {today, timeNow};
    // Every transaction request of the same minute records the same check:
    // a file that already holds it, byte for byte, is left as it is rather
    // than replaced (two fsyncs) on the processing thread for every sale.
    const std::string checkText = today + "\n" + timeNow + "\n";
    std::string bytes;
    if (!lastCheckUnsaved_ && lastText == checkText &&
        zx::ReadOwnFileBytes(kLastDateTimeFileName, &bytes, nullptr, synchro::kMaxStateFileBytes) &&
        bytes == zx::ToTextMode(checkText))
        return;
    lastCheckUnsaved_ = !WriteLastDateTime(today, timeNow, errorText);
}

bool SynchroBatch::HostClosedSince(const std::string& lastDate, const std::string& lastTime, const std::tm& now,
                                   const std::string& today) const
{
    const int closeHour = synchro::LeadingInt(SafeMid(CloseTime, 0, 2));
    const int closeMinute = synchro::LeadingInt(RightChars(CloseTime, 2));
    const int closeNumber = synchro::LeadingInt(CloseTime);
    if (closeHour < 0 || closeHour > 23 || closeMinute < 0 || closeMinute > 59)
        return false;

    const int nowNumber = now.tm_hour * 100 + now.tm_min;
    if (nowNumber >= closeNumber)
        return lastDate != today || synchro::LeadingInt(lastTime) < closeNumber;
    if (lastDate == today)
        return false;

    // Before today's close time, after a check on another day: the host
    // closed the batch when the last check lies before yesterday's close.
    // A last check that is no real date and time (a newly created file)
    // tells nothing about the batch, and counts as long ago, as it does
    // after the close time.
    long long lastMinutes = 0;
    if (!LastCheckMinutes(lastDate, lastTime, &lastMinutes))
        return true;
    long long todaysClose = 0;
    if (!synchro::CalendarMinutes(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, closeHour, closeMinute,
                                  &todaysClose))
        return true;
    return lastMinutes < todaysClose - kMinutesPerDay;
}

void SynchroBatch::LoadBatch()
{
    std::string errorText;
    std::string text;
    bool read = ReadBatchFile(errorText, &text);
    if (unreadable_)
        unreadableSinceRead_ = true;
    if (read) {
        if (unreadableSinceRead_ && unsaved_)
            TakeBackFile(text);
        unreadableSinceRead_ = false;
        readText_ = text;
    }
    if (unsaved_ || (!read && haveKnown_)) {
        BatchNo = known_.batchNo;
        Status = known_.status;
    } else if (!read) {
        // Nothing known before: keep a whole number line the read got, so
        // the day's counter goes on, else today's zero batch; the number
        // keeps its nine characters and, the status being unknown, the next
        // transaction request opens a new batch.
        if (BatchNo.size() != kBatchNoLength)
            BatchNo = Today() + "000";
        Status = kBatchStatusClosed;
    } else {
        known_ = {BatchNo, Status};
        haveKnown_ = true;
    }
}

void SynchroBatch::TakeBackFile(const std::string& text)
{
    if (BatchNo == known_.batchNo && Status == known_.status) {
        // It holds the state kept here: that state is stored now.
        unsaved_ = false;
    } else if (text != readText_) {
        // Put back with another batch than the one the state kept here was
        // made from: the file's batch goes on, and a batch that lived only in
        // memory was never numbered in.
        unsaved_ = false;
        openedUnsaved_ = false;
    }
}

bool SynchroBatch::StoreBatch()
{
    std::string errorText;
    // A file that could not be read is left as it is: the state stays in
    // memory, as when the file cannot be written.
    if (unreadable_)
        WriteLog(LogOrProcessLog(log_), kBatchFileNotReplaced, kBatchFileName);
    bool written = !unreadable_ && WriteBatchFile(errorText);
    known_ = {BatchNo, Status};
    haveKnown_ = true;
    unsaved_ = !written;
    if (!written)
        WriteLog(LogOrProcessLog(log_), kBatchKeptInMemory, BatchNo.c_str(), Status.c_str());
    return written;
}

bool synchro::CalendarMinutes(int year, int month, int day, int hour, int minute, long long* minutes)
{
    if (month < 1 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return false;
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                                           std::chrono::day{static_cast<unsigned>(day)}};
    if (!date.ok())
        return false;
    const auto sinceEpoch =
        std::chrono::sys_days{date}.time_since_epoch() + std::chrono::hours{hour} + std::chrono::minutes{minute};
    *minutes = std::chrono::duration_cast<std::chrono::minutes>(sinceEpoch).count();
    return true;
}

SynchroBatch& GetSynchroBatch()
{
    static SynchroBatch batch;
    return batch;
}

void StartBatchBookkeeping(SynchroBatch& batch, const CParmSettingsStore& parms)
{
    bool changed = false;
    batch.GetBatchNumber(changed, false, true);
    // A batch opened here counts its requests from 1 like any other new
    // batch: the request builders will find it open and never restart the
    // count, so the new batch would go on with the closed one's numbers.
    if (changed)
        GetSynchroStanFile().ResetSecondaryStan();
    const CParmMap set = parms.GetCopy().GetParms();
    batch.SetCloseOptions(set.GetValue(ParmNumbers::BatchCloseOption), set.GetValue(ParmNumbers::HostCloseTime));
}

void StartBatchBookkeeping()
{
    StartBatchBookkeeping(GetSynchroBatch(), GetParmSettingsStore());
}
