#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "SynchroTestSupport.h"
#include "config/CParmSettingsStore.h"
#include "hostmsg/SynchroBatch.h"
#include "hostmsg/SynchroStanFile.h"

namespace
{
const char* kBatch = "SynchroBatch.dat";
const char* kLast = "EDCLastDateTime.dat";

struct Answer {
    std::string number;
    bool changed;
};

class BatchTest : public synchrotest::SynchroFilesTest
{
protected:
    // The three ways the system asks for the number.
    Answer Transaction() { return Ask(batch_, false, false); }
    Answer Peek() { return Ask(batch_, true, false); }
    Answer Startup() { return Ask(batch_, false, true); }

    static Answer Ask(SynchroBatch& batch, bool peek, bool skip)
    {
        Answer a{"", true};
        a.number = batch.GetBatchNumber(a.changed, peek, skip);
        return a;
    }

    void At(int year, int month, int day, int hour, int minute)
    {
        synchrotest::TestClock().Set(year, month, day, hour, minute, 0);
    }

    // The batch file that could not be read is the one it was (`before`),
    // the file a link in its place names still holds `elsewhere`, and the
    // log says why nothing was numbered.
    void ExpectLeftAsItWas(const struct stat& before, const std::string& elsewhere)
    {
        struct stat after {
        };
        ASSERT_EQ(lstat(kBatch, &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(Bytes("elsewhere.dat"), elsewhere);
        EXPECT_TRUE(
            LogHolds("SynchroBatch.dat cannot be read: it is not replaced, and no request is numbered until "
                     "it can be read"));
    }

    SynchroBatch batch_{&log_};
};
}  // namespace

TEST_F(BatchTest, FirstTransactionCreatesTheFileAndOpensTodaysFirstBatch)
{
    Answer a = Transaction();
    EXPECT_EQ(a.number, "250314001");
    EXPECT_TRUE(a.changed);
    EXPECT_EQ(Bytes(kBatch), "250314001\r\nOPEN\r\n");
}

TEST_F(BatchTest, PeekWithoutAFileCreatesItAndReturnsTodaysZeroBatch)
{
    Answer a = Peek();
    EXPECT_EQ(a.number, "250314000");
    EXPECT_FALSE(a.changed);
    EXPECT_EQ(Bytes(kBatch), "250314000\r\nCLOSED\r\n");
}

TEST_F(BatchTest, NumberAndFileFollowWhatTheFileHolds)
{
    struct Case {
        const char* stored;
        bool peek;
        bool skip;
        const char* number;
        bool changed;
        const char* after;  // nullptr: unchanged
    } cases[] = {
        // A closed batch of today is followed by the next number of the day.
        {"250314007\r\nCLOSED\r\n", false, false, "250314008", true, "250314008\r\nOPEN\r\n"},
        {"250314999\r\nCLOSED\r\n", false, false, "250314001", true, "250314001\r\nOPEN\r\n"},
        // A closed batch of another day restarts at 001.
        {"250313005\r\nCLOSED\r\n", false, false, "250314001", true, "250314001\r\nOPEN\r\n"},
        // An open batch keeps its number, whatever day it was opened.
        {"250313005\r\nOPEN\r\n", false, false, "250313005", false, nullptr},
        {"250314003\r\nOPEN\r\n", false, false, "250314003", false, nullptr},
        // Status words are exact: "open" reads as closed.
        {"250314003\r\nopen\r\n", false, false, "250314004", true, "250314004\r\nOPEN\r\n"},
        // A number of the wrong length becomes today's zero batch.
        {"2503143\r\nCLOSED\r\n", false, false, "250314001", true, "250314001\r\nOPEN\r\n"},
        // A day counter that is no number counts from 0.
        {"2503140ab\r\nCLOSED\r\n", false, false, "250314001", true, "250314001\r\nOPEN\r\n"},
        {"250314-05\r\nCLOSED\r\n", false, false, "250314001", true, "250314001\r\nOPEN\r\n"},
        // Lines ended by LF alone read the same.
        {"250314002\nCLOSED\n", false, false, "250314003", true, "250314003\r\nOPEN\r\n"},
        // Peek: the number as stored, nothing changes.
        {"250314003\r\nCLOSED\r\n", true, false, "250314003", false, nullptr},
        {"250313009\r\nOPEN\r\n", true, false, "250313009", false, nullptr},
        // Start-up opens a batch as a transaction does.
        {"250314003\r\nCLOSED\r\n", false, true, "250314004", true, "250314004\r\nOPEN\r\n"},
        {"250314003\r\nOPEN\r\n", false, true, "250314003", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + (c.peek ? " peek" : "") + (c.skip ? " skip" : ""));
        Put(kBatch, c.stored);
        Answer a = Ask(batch_, c.peek, c.skip);
        EXPECT_EQ(a.number, c.number);
        EXPECT_EQ(a.changed, c.changed);
        EXPECT_EQ(Bytes(kBatch), c.after ? c.after : c.stored);
    }
}

TEST_F(BatchTest, MissingStatusLineIsReadAsClosed)
{
    Put(kBatch, "250314004\r\n");
    Answer a = Transaction();
    EXPECT_EQ(a.number, "250314005");
    EXPECT_TRUE(a.changed);
    EXPECT_TRUE(LogHolds("Could Not Read From Synchronized Stan File..."));
}

TEST_F(BatchTest, FileTextsAreLogged)
{
    Put(kBatch, "25031\r\nShut\r\n");
    EXPECT_EQ(Transaction().number, "250314001");
    EXPECT_TRUE(
        LogHolds("BatchNo Read From Synchronized Stan File but is of incorrect Length. using newly generated .."));
    EXPECT_TRUE(LogHolds("BatchStatus Read From Synchronized Stan File but is incorrect set using 'closed'.."));
}

TEST_F(BatchTest, ClosedBatchIsFollowedByTheNextNumberAndAnOldOpenOneKeepsItsNumberUntilClosed)
{
    Put(kBatch, "250310004\r\nOPEN\r\n");
    EXPECT_EQ(Transaction().number, "250310004");
    EXPECT_TRUE(batch_.CloseBatch());
    EXPECT_EQ(Bytes(kBatch), "250310004\r\nCLOSED\r\n");
    // Batch requests and completion advices read the closed number.
    EXPECT_EQ(Peek().number, "250310004");
    Answer a = Transaction();
    EXPECT_EQ(a.number, "250314001");
    EXPECT_TRUE(a.changed);
}

TEST_F(BatchTest, CloseOnAFreshObjectClosesTheBatchTheFileHolds)
{
    Put(kBatch, "250314006\r\nOPEN\r\n");
    SynchroBatch fresh;
    EXPECT_TRUE(fresh.CloseBatch());
    EXPECT_EQ(Bytes(kBatch), "250314006\r\nCLOSED\r\n");
}

TEST_F(BatchTest, TransactionsContinueTheSameBatchAndSequenceAcrossARestart)
{
    // What a request builder does with the two objects for each request.
    auto build = [](SynchroBatch& batch, SynchroStanFile& stan) {
        bool changed = false;
        std::string number = batch.GetBatchNumber(changed, false, false);
        if (changed)
            stan.ResetSecondaryStan();
        std::string err;
        int stanNo = stan.NextPrimaryStan(err, kMaximumStan);
        int seqNo = stan.NextSecondaryStan(err, kMaximumStan);
        return number + "/" + std::to_string(stanNo) + "/" + std::to_string(seqNo);
    };
    {
        SynchroBatch batch;
        SynchroStanFile stan;
        EXPECT_EQ(build(batch, stan), "250314001/1/1");
        EXPECT_EQ(build(batch, stan), "250314001/2/2");
    }
    {
        SynchroBatch batch;
        SynchroStanFile stan;
        EXPECT_EQ(build(batch, stan), "250314001/3/3");
        EXPECT_TRUE(batch.CloseBatch());
        EXPECT_EQ(build(batch, stan), "250314002/4/1");
        EXPECT_EQ(build(batch, stan), "250314002/5/2");
    }
    EXPECT_EQ(Bytes(kBatch), "250314002\r\nOPEN\r\n");
    EXPECT_EQ(Bytes("SynchroStan.dat"), "5\r\r\n");
    EXPECT_EQ(Bytes("SynchroStan2.dat"), "2\r\r\n");
}

TEST_F(BatchTest, UnreadableFileGivesTheLastGoodNumberToAPeek)
{
    Put(kBatch, "250312007\r\nOPEN\r\n");
    EXPECT_EQ(Peek().number, "250312007");
    ASSERT_EQ(std::remove(kBatch), 0);
    ASSERT_EQ(mkdir(kBatch, 0755), 0);
    EXPECT_EQ(Peek().number, "250312007");
    std::string expected = "Synchronized Batch No File Exception [5},[" + std::to_string(EISDIR) + "]...";
    EXPECT_TRUE(LogHolds(expected));
    // With nothing known yet, the number still has its nine characters.
    SynchroBatch fresh;
    EXPECT_EQ(Ask(fresh, true, false).number, "250314000");
}

TEST_F(BatchTest, UnopenableFileIsReportedAndTheNumberKeepsItsWidth)
{
    synchrotest::UnopenableFile socketFile(kBatch);
    ASSERT_TRUE(socketFile.Bound());
    EXPECT_EQ(Peek().number, "250314000");
    EXPECT_TRUE(LogHolds("Synchronized Stan File Exists but could not be opened for reading..."));
}

// A batch file that is there but cannot be read (a link in its place, one
// longer than any batch file) may hold an open batch: it is never replaced
// by a batch made up without it, and no request is numbered until it can be
// read again. Then its batch goes on.
TEST_F(BatchTest, BatchFileThatCannotBeReadIsNeverReplaced)
{
    const std::string open = "250314004\r\nOPEN\r\n";
    struct Case {
        const char* name;
        std::function<void()> spoil;
    } cases[] = {
        {"link", [&] { ASSERT_EQ(symlink(PathOf("elsewhere.dat").c_str(), kBatch), 0); }},
        {"too long", [&] { Put(kBatch, open + std::string(2048, ' ')); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put("elsewhere.dat", open);
        c.spoil();
        struct stat before {
        };
        ASSERT_EQ(lstat(kBatch, &before), 0);
        SynchroBatch batch(&log_);
        batch.SetCloseOptions("Y", "0300");
        bool changed = true;
        bool stored = true;
        batch.GetBatchNumber(changed, false, false, &stored);
        EXPECT_FALSE(stored);
        EXPECT_FALSE(changed);
        EXPECT_FALSE(batch.CloseBatch());
        batch.GetBatchNumber(changed, false, true, &stored);
        EXPECT_FALSE(stored);
        ExpectLeftAsItWas(before, open);

        // Readable again: the open batch it held goes on.
        ASSERT_EQ(std::remove(kBatch), 0);
        Put(kBatch, open);
        EXPECT_EQ(batch.GetBatchNumber(changed, false, false, &stored), "250314004");
        EXPECT_TRUE(stored);
        EXPECT_FALSE(changed);
        EXPECT_EQ(Bytes(kBatch), open);
        ASSERT_EQ(std::remove(kBatch), 0);
    }
}

// The server has read the batch file; then it cannot be read (its mode, its
// size, a link in its place), and an operator puts back a file holding
// another open batch. While it cannot be read no batch is opened and no
// sale numbered; once it can, the batch it holds is the one that goes on. A
// close that came while it could not be read (the host accepted a
// BatchClose, or its close time passed) holds only when the file comes back
// as it was: it was a close of that file's batch.
TEST_F(BatchTest, BatchFilePutBackWhileTheServerRunsIsTheBatchItGoesOn)
{
    enum class Spoil { Mode, TooLong, Link };
    enum class Meanwhile { Sale, HostClose, CloseTime };
    const struct {
        Spoil spoil;
        const char* name;
    } spoils[] = {{Spoil::Mode, "mode 000"}, {Spoil::TooLong, "over the size bound"}, {Spoil::Link, "link"}};
    const std::string closed001 = "250314001\r\nCLOSED\r\n";
    const std::string open001 = "250314001\r\nOPEN\r\n";
    const std::string open005 = "250314005\r\nOPEN\r\n";
    const struct {
        const char* name;
        std::string first;  // read by a peek when closed, by a sale when open
        Meanwhile meanwhile;
        std::string putBack;
        const char* number;
        bool changed;
        std::string after;
    } cases[] = {
        {"closed, another open batch put back", closed001, Meanwhile::Sale, open005, "250314005", false, open005},
        {"open, another open batch put back", open001, Meanwhile::Sale, open005, "250314005", false, open005},
        {"open, host close, another open batch put back", open001, Meanwhile::HostClose, open005, "250314005", false,
         open005},
        {"open, close time, another open batch put back", open001, Meanwhile::CloseTime, open005, "250314005", false,
         open005},
        // The file as it was: the host closed its batch, and the next sale
        // opens the next one.
        {"open, host close, the same file put back", open001, Meanwhile::HostClose, open001, "250314002", true,
         "250314002\r\nOPEN\r\n"},
        {"open, close time, the same file put back", open001, Meanwhile::CloseTime, open001, "250314002", true,
         "250314002\r\nOPEN\r\n"},
        {"closed, the same file put back", closed001, Meanwhile::Sale, closed001, "250314002", true,
         "250314002\r\nOPEN\r\n"},
    };
    for (const auto& spoil : spoils) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(spoil.name) + ": " + c.name);
            std::remove(kBatch);
            std::remove(kLast);
            At(2025, 3, 14, 10, 0);
            SynchroBatch batch(&log_);
            if (c.meanwhile == Meanwhile::CloseTime) {
                Put(kLast, "031425\r\n0950\r\n");
                batch.SetCloseOptions("Y", "1030");
            }
            bool changed = true;
            bool stored = false;
            Put(kBatch, c.first);
            const bool open = c.first == open001;
            EXPECT_EQ(batch.GetBatchNumber(changed, !open, false, &stored), "250314001");
            EXPECT_TRUE(stored);

            Put("elsewhere.dat", open005);
            switch (spoil.spoil) {
                case Spoil::Mode:
                    ASSERT_EQ(chmod(kBatch, 0), 0);
                    break;
                case Spoil::TooLong:
                    Put(kBatch, c.first + std::string(2048, ' '));
                    break;
                case Spoil::Link:
                    ASSERT_EQ(std::remove(kBatch), 0);
                    ASSERT_EQ(symlink(PathOf("elsewhere.dat").c_str(), kBatch), 0);
                    break;
            }
            struct stat before {
            };
            ASSERT_EQ(lstat(kBatch, &before), 0);
            {
                std::optional<synchrotest::ReadOnlyByMode> byMode;
                if (spoil.spoil == Spoil::Mode) {
                    byMode.emplace();
                    ASSERT_TRUE(byMode->Active());
                }
                if (c.meanwhile == Meanwhile::HostClose) {
                    EXPECT_FALSE(batch.CloseBatch());
                }
                if (c.meanwhile == Meanwhile::CloseTime)
                    At(2025, 3, 14, 10, 40);
                // Every sale is refused, and none opens a batch.
                for (int sale = 0; sale < 2; ++sale) {
                    batch.GetBatchNumber(changed, false, false, &stored);
                    EXPECT_FALSE(stored);
                    EXPECT_FALSE(changed);
                }
            }
            ExpectLeftAsItWas(before, open005);

            ASSERT_EQ(std::remove(kBatch), 0);
            Put(kBatch, c.putBack);
            At(2025, 3, 14, 10, 45);
            EXPECT_EQ(batch.GetBatchNumber(changed, false, false, &stored), c.number);
            EXPECT_TRUE(stored);
            EXPECT_EQ(changed, c.changed);
            EXPECT_EQ(Bytes(kBatch), c.after);
        }
    }
}

TEST_F(BatchTest, BatchThatCannotBeStoredLivesInMemoryUntilTheFileTakesIt)
{
    EXPECT_EQ(Transaction().number, "250314001");
    {
        synchrotest::NoFileWrites full;
        // The host accepted the close but the file keeps saying open.
        EXPECT_FALSE(batch_.CloseBatch());
        EXPECT_EQ(Bytes(kBatch), "250314001\r\nOPEN\r\n");
        EXPECT_EQ(Peek().number, "250314001");
        // The next transaction must not go into the closed batch.
        Answer a = Transaction();
        EXPECT_EQ(a.number, "250314002");
        EXPECT_TRUE(a.changed);
        Answer b = Transaction();
        EXPECT_EQ(b.number, "250314002");
        EXPECT_FALSE(b.changed);
        EXPECT_EQ(Bytes(kBatch), "250314001\r\nOPEN\r\n");
    }
    // Once the disk takes writes again the state held in memory is stored,
    // and the batch counts as opened now: the request builders numbered
    // nothing in it while it lived in memory only.
    Answer c = Transaction();
    EXPECT_EQ(c.number, "250314002");
    EXPECT_TRUE(c.changed);
    EXPECT_EQ(Bytes(kBatch), "250314002\r\nOPEN\r\n");
}

TEST_F(BatchTest, WriteFailureIsLogged)
{
    // A folder in the file's place can be neither read nor replaced.
    ASSERT_EQ(mkdir(kBatch, 0755), 0);
    EXPECT_EQ(Transaction().number, "250314001");
    EXPECT_TRUE(LogHolds("Synchronized Batch No File could not be opened for writing..."));
    EXPECT_TRUE(LogHolds("Batch 250314001 OPEN kept in memory until the batch file can be written"));
    EXPECT_EQ(Transaction().number, "250314001");
}

TEST_F(BatchTest, MissingFileThatCannotBeCreatedIsReported)
{
    synchrotest::NoFileWrites full;
    EXPECT_EQ(Peek().number, "250314000");
    EXPECT_FALSE(Exists(kBatch));
}

// Close-time check, close option "Y".
namespace
{
struct CloseCase {
    const char* name;
    const char* closeTime;
    const char* lastCheck;  // file bytes; nullptr: no file
    int year, month, day, hour, minute;
    bool closes;
};

// Run in a zone with daylight saving, so that a check done with real
// elapsed time instead of calendar arithmetic would show.
class HostCloseTimeTest : public BatchTest, public ::testing::WithParamInterface<CloseCase>
{
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        hadTz_ = tz != nullptr;
        if (hadTz_)
            oldTz_ = tz;
        setenv("TZ", "America/New_York", 1);
        tzset();
        BatchTest::SetUp();
    }
    void TearDown() override
    {
        BatchTest::TearDown();
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool hadTz_ = false;
    std::string oldTz_;
};
}  // namespace

TEST_P(HostCloseTimeTest, ClosesTheBatchWhenTheCloseTimePassedSinceTheLastCheck)
{
    const CloseCase& c = GetParam();
    At(c.year, c.month, c.day, c.hour, c.minute);
    const std::string today = std::to_string(c.year % 100) + (c.month < 10 ? "0" : "") + std::to_string(c.month) +
                              (c.day < 10 ? "0" : "") + std::to_string(c.day);
    // An open batch of today, number 004.
    Put(kBatch, today + "004\r\nOPEN\r\n");
    if (c.lastCheck)
        Put(kLast, c.lastCheck);
    batch_.SetCloseOptions("Y", c.closeTime);

    Answer a = Transaction();
    EXPECT_EQ(a.number, today + (c.closes ? "005" : "004"));
    EXPECT_EQ(a.changed, c.closes);
    EXPECT_EQ(Bytes(kBatch), a.number + "\r\nOPEN\r\n");

    // The check is recorded as MMDDYY and HHMM of the time now.
    char check[32];
    std::snprintf(check, sizeof check, "%02d%02d%02d\r\n%02d%02d\r\n", c.month, c.day, c.year % 100, c.hour, c.minute);
    EXPECT_EQ(Bytes(kLast), check);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, HostCloseTimeTest,
    ::testing::Values(
        CloseCase{"AfterCloseLastCheckBeforeSameDay", "0300", "031425\r\n0250\r\n", 2025, 3, 14, 3, 10, true},
        CloseCase{"BeforeCloseLastCheckEarlierSameDay", "0300", "031425\r\n0250\r\n", 2025, 3, 14, 2, 55, false},
        CloseCase{"BeforeCloseLastCheckBeforeYesterdaysClose", "0300", "031325\r\n0250\r\n", 2025, 3, 14, 2, 55, true},
        CloseCase{"BeforeCloseLastCheckAfterYesterdaysClose", "0300", "031325\r\n0310\r\n", 2025, 3, 14, 2, 55, false},
        CloseCase{"BeforeCloseLastCheckExactlyAtYesterdaysClose", "0300", "031325\r\n0300\r\n", 2025, 3, 14, 2, 55,
                  false},
        CloseCase{"AtTheCloseMinute", "0300", "031425\r\n0259\r\n", 2025, 3, 14, 3, 0, true},
        CloseCase{"AfterCloseLastCheckAlsoAfterClose", "0300", "031425\r\n0305\r\n", 2025, 3, 14, 4, 0, false},
        CloseCase{"AfterCloseLastCheckOnAnotherDay", "0300", "031325\r\n2200\r\n", 2025, 3, 14, 9, 0, true},
        CloseCase{"AcrossTheYearEnd", "0300", "123124\r\n0250\r\n", 2025, 1, 1, 2, 55, true},
        CloseCase{"AcrossTheYearEndAfterYesterdaysClose", "0300", "123124\r\n0310\r\n", 2025, 1, 1, 2, 55, false},
        CloseCase{"AcrossALeapDay", "0300", "022824\r\n0310\r\n", 2024, 3, 1, 2, 55, true},
        // Yesterday of 1 March 2024 is 29 February; of 1 March 2023 it is
        // 28 February, and 29 February 2023 is no day at all.
        CloseCase{"LastCheckOnTheLeapDayAfterItsClose", "0300", "022924\r\n0310\r\n", 2024, 3, 1, 2, 55, false},
        CloseCase{"LastCheckOnTheLeapDayBeforeItsClose", "0300", "022924\r\n0250\r\n", 2024, 3, 1, 2, 55, true},
        CloseCase{"CommonYearFebruaryEnd", "0300", "022823\r\n0310\r\n", 2023, 3, 1, 2, 55, false},
        CloseCase{"TwentyNinthFebruaryOfACommonYear", "0300", "022923\r\n0310\r\n", 2023, 3, 1, 2, 55, true},
        CloseCase{"EndOfAThirtyDayMonth", "0300", "043025\r\n0310\r\n", 2025, 5, 1, 2, 55, false},
        CloseCase{"ThirtyFirstOfAThirtyDayMonth", "0300", "043125\r\n0310\r\n", 2025, 5, 1, 2, 55, true},
        // Spring forward (the second Sunday of March): one real hour is
        // missing, yet a check at 02:30 the day before still lies before
        // yesterday's 03:00 on the calendar.
        CloseCase{"DaylightSavingDayUsesTheCalendar", "0300", "030825\r\n0230\r\n", 2025, 3, 9, 2, 45, true},
        CloseCase{"DaylightSavingDayAfterYesterdaysClose", "0300", "030825\r\n0305\r\n", 2025, 3, 9, 2, 45, false},
        // No check recorded yet: the batch may have been open over a close.
        CloseCase{"NewLastCheckFileBeforeClose", "0300", nullptr, 2025, 3, 14, 2, 0, true},
        CloseCase{"NewLastCheckFileAfterClose", "0300", nullptr, 2025, 3, 14, 9, 0, true},
        CloseCase{"ImpossibleLastCheckDate", "0300", "023125\r\n0100\r\n", 2025, 3, 14, 2, 0, true},
        // Line lengths other than 6 and 4 leave "000000" and "0000".
        CloseCase{"MalformedLastCheckLines", "0300", "31425\r\n250\r\n", 2025, 3, 14, 2, 0, true},
        // A close time that is no time of day stops the check, but the
        // check is still recorded.
        CloseCase{"CloseHourOutOfRange", "2500", "031325\r\n0250\r\n", 2025, 3, 14, 9, 0, false},
        CloseCase{"CloseMinuteOutOfRange", "0360", "031325\r\n0250\r\n", 2025, 3, 14, 9, 0, false},
        CloseCase{"MidnightClose", "0000", "031325\r\n2350\r\n", 2025, 3, 14, 0, 5, true}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST_F(BatchTest, CloseOptionOtherThanYRunsNoCheck)
{
    for (const char* option : {"N", "y", "", "YES"}) {
        SCOPED_TRACE(option);
        Put(kBatch, "250314004\r\nOPEN\r\n");
        batch_.SetCloseOptions(option, "0300");
        EXPECT_EQ(Transaction().number, "250314004");
        EXPECT_FALSE(Exists(kLast));
    }
}

TEST_F(BatchTest, PeekAndStartupRunNoCloseCheck)
{
    Put(kBatch, "250314004\r\nOPEN\r\n");
    Put(kLast, "031325\r\n0250\r\n");
    batch_.SetCloseOptions("Y", "0300");
    EXPECT_EQ(Peek().number, "250314004");
    EXPECT_EQ(Startup().number, "250314004");
    EXPECT_EQ(Bytes(kLast), "031325\r\n0250\r\n");
    EXPECT_EQ(Bytes(kBatch), "250314004\r\nOPEN\r\n");
}

TEST_F(BatchTest, OneCloseTimeClosesOnlyOneBatch)
{
    Put(kBatch, "250314004\r\nOPEN\r\n");
    Put(kLast, "031425\r\n0250\r\n");
    batch_.SetCloseOptions("Y", "0300");
    At(2025, 3, 14, 3, 10);
    EXPECT_EQ(Transaction().number, "250314005");
    EXPECT_TRUE(LogHolds("Batch 250314004 closed at host close time 0300"));
    At(2025, 3, 14, 3, 20);
    Answer a = Transaction();
    EXPECT_EQ(a.number, "250314005");
    EXPECT_FALSE(a.changed);
    // After a restart the recorded check still holds.
    SynchroBatch restarted;
    restarted.SetCloseOptions("Y", "0300");
    At(2025, 3, 14, 9, 0);
    EXPECT_EQ(Ask(restarted, false, false).number, "250314005");
}

TEST_F(BatchTest, CloseTimeCheckOnAFreshObjectClosesTheStoredBatch)
{
    // The first request after a restart without the start-up call: the check
    // must close the batch the file holds, not an empty one, or the day's
    // counter would start again.
    Put(kBatch, "250314006\r\nOPEN\r\n");
    Put(kLast, "031325\r\n2200\r\n");
    SynchroBatch fresh;
    fresh.SetCloseOptions("Y", "0300");
    EXPECT_EQ(Ask(fresh, false, false).number, "250314007");
}

TEST_F(BatchTest, CheckInTheSameMinuteLeavesTheLastCheckFileAsItIs)
{
    // Each transaction request records its check; one that the file already
    // holds byte for byte is not written again.
    struct Case {
        const char* before;
        bool replaced;
    } cases[] = {
        {"031425\r\n1000\r\n", false},  // this minute's check
        {"031425\r\n0959\r\n", true},   // the minute before
        {"031425\n1000\n", true},       // the same check in other bytes
    };
    batch_.SetCloseOptions("Y", "0300");
    At(2025, 3, 14, 10, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        Put(kBatch, "250314004\r\nOPEN\r\n");
        Put(kLast, c.before);
        struct stat before {
        };
        ASSERT_EQ(stat(kLast, &before), 0);
        EXPECT_EQ(Transaction().number, "250314004");
        struct stat after {
        };
        ASSERT_EQ(stat(kLast, &after), 0);
        EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
        EXPECT_EQ(Bytes(kLast), "031425\r\n1000\r\n");
    }
}

TEST_F(BatchTest, LastCheckThatCannotBeStoredDoesNotCloseEveryLaterBatch)
{
    ASSERT_EQ(mkdir(kLast, 0755), 0);
    Put(kBatch, "250314004\r\nOPEN\r\n");
    batch_.SetCloseOptions("Y", "0300");
    At(2025, 3, 14, 3, 10);
    EXPECT_EQ(Transaction().number, "250314005");
    EXPECT_TRUE(LogHolds("Last Date/Time File could not be opened for writing..."));
    At(2025, 3, 14, 3, 20);
    EXPECT_EQ(Transaction().number, "250314005");
    // The close itself reached the disk before the check was recorded.
    EXPECT_EQ(Bytes(kBatch), "250314005\r\nOPEN\r\n");
}

TEST_F(BatchTest, ConcurrentCallersSeeOneConsistentBatch)
{
    Put(kBatch, "250314001\r\nOPEN\r\n");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 25; ++i) {
                bool changed = false;
                std::string n = batch_.GetBatchNumber(changed, t == 0, false);
                EXPECT_EQ(n.size(), 9u);
                if (t == 3 && i % 5 == 0)
                    batch_.CloseBatch();
            }
        });
    }
    for (auto& th : threads) th.join();
    Answer a = Transaction();
    EXPECT_EQ(Bytes(kBatch), a.number + "\r\nOPEN\r\n");
    EXPECT_GE(a.number, "250314002");
}

TEST_F(BatchTest, StartupOpensABatchAndTakesTheCloseOptionsFromTheMerchantParameters)
{
    CParmSettingsStore parms("parms.dat");
    CParmSettings set;
    set.SetDefaults();
    CParmMap map = set.GetParms();
    ASSERT_TRUE(map.SetValue(ParmNumbers::BatchCloseOption, "Y"));
    ASSERT_TRUE(map.SetValue(ParmNumbers::HostCloseTime, "0300"));
    set.SetParms(map);
    ASSERT_TRUE(parms.Replace(set));

    Put(kBatch, "250314004\r\nCLOSED\r\n");
    Put(kLast, "031325\r\n2200\r\n");
    Put("SynchroStan2.dat", "41\r\r\n");
    StartBatchBookkeeping(batch_, parms);
    EXPECT_EQ(Bytes(kBatch), "250314005\r\nOPEN\r\n");
    // The new batch counts its requests from 1.
    EXPECT_EQ(Bytes("SynchroStan2.dat"), "0\r\r\n");
    // No close-time check at start-up.
    EXPECT_EQ(Bytes(kLast), "031325\r\n2200\r\n");
    // The options are in force from the next transaction: the host closed
    // the batch at 03:00 since the last check the evening before.
    EXPECT_EQ(Transaction().number, "250314006");
}

TEST_F(BatchTest, DefaultMerchantParametersLeaveClosingToTheMerchant)
{
    CParmSettingsStore parms("parms.dat");
    ASSERT_TRUE(parms.ResetToDefaults());
    Put(kBatch, "250314004\r\nOPEN\r\n");
    Put("SynchroStan2.dat", "41\r\r\n");
    StartBatchBookkeeping(batch_, parms);
    // The open batch goes on counting.
    EXPECT_EQ(Bytes("SynchroStan2.dat"), "41\r\r\n");
    EXPECT_EQ(Transaction().number, "250314004");
    EXPECT_FALSE(Exists(kLast));
}

TEST_F(BatchTest, ProcessWideObjectIsOne)
{
    EXPECT_EQ(&GetSynchroBatch(), &GetSynchroBatch());
    bool changed = false;
    EXPECT_EQ(GetSynchroBatch().GetBatchNumber(changed, false, false), "250314001");
}

TEST_F(BatchTest, LastCheckFileFailuresAreReportedAndCountAsNoCheck)
{
    // An empty last-check file holds no check: the batch open over the
    // close time is closed, and the check is recorded.
    Put(kBatch, "250314004\r\nOPEN\r\n");
    Put(kLast, "");
    batch_.SetCloseOptions("Y", "0300");
    At(2025, 3, 14, 9, 0);
    EXPECT_EQ(Transaction().number, "250314005");
    EXPECT_TRUE(LogHolds("Could Not Read From Last Date/Time File..."));
    EXPECT_EQ(Bytes(kLast), "031425\r\n0900\r\n");

    std::remove(kLast);
    {
        synchrotest::UnopenableFile socketFile(kLast);
        ASSERT_TRUE(socketFile.Bound());
        At(2025, 3, 14, 9, 5);
        EXPECT_EQ(Transaction().number, "250314006");
        EXPECT_TRUE(LogHolds("Last Date/Time File Exists but could not be opened for reading..."));
    }
}

// Minutes since 1970-01-01 00:00 of calendar dates and times; the day
// counts are those of the calendar: 1 January 2000 is day 10957 (30 years
// of 365 days and the 7 leap days 1972 to 1996), 1 January 2024 day 19723
// (54 years and 13 leap days 1972 to 2020).
TEST(CalendarMinutesTest, CountsTheDaysAndMinutesOfTheCalendar)
{
    constexpr long long kDay = 24 * 60;
    const struct {
        int year, month, day, hour, minute;
        bool real;
        long long minutes;
    } cases[] = {
        {1970, 1, 1, 0, 0, true, 0},
        {1970, 1, 1, 23, 59, true, 23 * 60 + 59},
        {2000, 1, 1, 0, 0, true, 10957 * kDay},
        {2000, 2, 29, 0, 0, true, (10957 + 31 + 28) * kDay},  // 2000: divisible by 400, a leap year
        {2000, 3, 1, 0, 0, true, (10957 + 31 + 29) * kDay},
        {2023, 12, 31, 23, 59, true, 19723 * kDay - 1},
        {2024, 1, 1, 0, 0, true, 19723 * kDay},
        {2024, 1, 31, 12, 0, true, (19723 + 30) * kDay + 12 * 60},
        {2024, 2, 1, 12, 0, true, (19723 + 31) * kDay + 12 * 60},
        {2024, 2, 28, 3, 0, true, (19723 + 31 + 27) * kDay + 3 * 60},
        {2024, 2, 29, 3, 0, true, (19723 + 31 + 28) * kDay + 3 * 60},
        {2024, 3, 1, 3, 0, true, (19723 + 31 + 29) * kDay + 3 * 60},
        {2024, 12, 31, 0, 0, true, (19723 + 365) * kDay},
        {2025, 1, 1, 0, 0, true, (19723 + 366) * kDay},
        {2023, 2, 28, 0, 0, true, (19723 - 365 + 31 + 27) * kDay},
        {2023, 3, 1, 0, 0, true, (19723 - 365 + 31 + 28) * kDay},
        // 2100: divisible by 100 and not by 400, a common year. From
        // 1 January 2024 to 1 January 2100 are 76 years with the 19 leap
        // days 2024 to 2096.
        {2100, 2, 28, 0, 0, true, (19723 + 76 * 365 + 19 + 31 + 27) * kDay},
        {2100, 3, 1, 0, 0, true, (19723 + 76 * 365 + 19 + 31 + 28) * kDay},
        // No day or minute of the calendar.
        {2023, 2, 29, 0, 0, false, 0},
        {2100, 2, 29, 0, 0, false, 0},
        {2025, 4, 31, 0, 0, false, 0},
        {2025, 13, 1, 0, 0, false, 0},
        {2025, 0, 1, 0, 0, false, 0},
        {2025, 1, 0, 0, 0, false, 0},
        {2025, 1, 32, 0, 0, false, 0},
        {2025, 1, 300, 0, 0, false, 0},
        {2025, 1, 1, 24, 0, false, 0},
        {2025, 1, 1, 0, 60, false, 0},
        {2025, 1, 1, -1, 0, false, 0},
    };
    for (const auto& c : cases) {
        long long minutes = -7;
        const bool real = synchro::CalendarMinutes(c.year, c.month, c.day, c.hour, c.minute, &minutes);
        SCOPED_TRACE(::testing::Message()
                     << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute);
        EXPECT_EQ(real, c.real);
        EXPECT_EQ(minutes, c.real ? c.minutes : -7);
    }
}
