#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "foundation/CLogFile.h"
#include "foundation/Controls.h"
#include "platform/Files.h"

using zxtest::ReadAll;

namespace
{
const std::string kSep = "\r\n----------\r\n";
const char* kDayFile = "CORVANA_LOGS/KPX12312025.log";
const char* kAltFile = "CORVANA_LOGS/KPX12312025_ALT.log";

class LogTest : public zxtest::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_TRUE(zx::CreateFolder("CORVANA_LOGS"));
    }
    zx::CFixedClock clock_{2025, 12, 31, 14, 3, 59};
};

// Holds a file the way another program with share mode "none" would.
struct Holder {
    int fd;
    explicit Holder(const char* path) : fd(open(path, O_WRONLY | O_CREAT, 0644)) { flock(fd, LOCK_EX); }
    ~Holder() { close(fd); }
};
}  // namespace

TEST_F(LogTest, EntryBytesAndDailyFileName)
{
    std::tm day = clock_.LocalNow();
    EXPECT_EQ(CLogFile::DayFileName(day), "CORVANA_LOGS\\KPX12312025.log");
    EXPECT_EQ(CLogFile::AltFileName(day), "CORVANA_LOGS\\KPX12312025_ALT.log");
    {
        CLogFile log(&clock_);
        EXPECT_TRUE(WriteLog(log, "Server %s %d", "Startup", 7));
        EXPECT_TRUE(WriteLog(log, "[%s] sent", "x"));
        EXPECT_TRUE(log.Stop());
    }
    EXPECT_EQ(ReadAll(kDayFile), "[14:03:59]Server Startup 7" + kSep + "[14:03:59][x] sent" + kSep);
}

TEST_F(LogTest, AppendsToTheDaysFileAcrossLogObjects)
{
    {
        CLogFile log(&clock_);
        WriteLog(log, "one");
    }
    {
        CLogFile log(&clock_);
        WriteLog(log, "two");
    }
    EXPECT_EQ(ReadAll(kDayFile), "[14:03:59]one" + kSep + "[14:03:59]two" + kSep);
}

TEST_F(LogTest, FallsBackToAltFileWhenTheDaysFileIsHeld)
{
    Holder held(kDayFile);
    {
        CLogFile log(&clock_);
        WriteLog(log, "to alt");
    }
    EXPECT_EQ(ReadAll(kAltFile), "[14:03:59]to alt" + kSep);
    EXPECT_EQ(ReadAll(kDayFile), "");
}

TEST_F(LogTest, BatchIsLostWhenBothFilesAreHeldAndLaterBatchesAreWritten)
{
    {
        Holder day(kDayFile);
        Holder alt(kAltFile);
        CLogFile log(&clock_);
        WriteLog(log, "lost");
        log.Stop();
    }
    CLogFile log(&clock_);
    WriteLog(log, "kept");
    log.Stop();
    EXPECT_EQ(ReadAll(kDayFile), "[14:03:59]kept" + kSep);
    EXPECT_EQ(ReadAll(kAltFile), "");
}

TEST_F(LogTest, WriteLogAfterStopReturnsFalseAndQueuesNothing)
{
    CLogFile log(&clock_);
    WriteLog(log, "before");
    log.Stop();
    EXPECT_FALSE(WriteLog(log, "after"));
    EXPECT_EQ(ReadAll(kDayFile), "[14:03:59]before" + kSep);
}

TEST_F(LogTest, CorvanaEntriesAreSkippedAndLinesAreMaskedOnTheWay)
{
    {
        CLogFile log(&clock_);
        WriteLog(log, "a");
        WriteLog(log, "x%cTStream=Corvana%cy", kFS, kFS);
        WriteLog(log, "key %c0102AB%c end", kDC1, kDC2);
        WriteLog(log, "TStream=Admin%cTranType=Administrative%cTranCode=BatchSummary", kFS, kFS);
        WriteLog(log, "%%d stays %s", "%s");
    }
    std::string fs(1, kFS);
    EXPECT_EQ(ReadAll(kDayFile), "[14:03:59]a" + kSep + "[14:03:59]key  end" + kSep + "[14:03:59]TStream=Admin" + fs +
                                     "TranCode=BatchSummary" + kSep + "[14:03:59]%d stays %s" + kSep);
}

TEST_F(LogTest, ConcurrentWritersLoseDoubleAndInterleaveNothing)
{
    constexpr int kThreads = 8, kEach = 400;
    {
        CLogFile log(&clock_);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) WriteLog(log, "T%d-%04d payload payload payload", t, i);
            });
        }
        for (auto& th : threads) th.join();
    }
    std::string bytes = ReadAll(kDayFile);
    std::set<std::string> seen;
    std::vector<int> lastOfThread(kThreads, -1);
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t end = bytes.find(kSep, pos);
        ASSERT_NE(end, std::string::npos);
        std::string entry = bytes.substr(pos, end - pos);
        ASSERT_EQ(entry.substr(0, 10), "[14:03:59]");
        ASSERT_EQ(entry.size(), std::string("[14:03:59]T0-0000 payload payload payload").size()) << entry;
        int t = entry[11] - '0';
        int i = std::stoi(entry.substr(13, 4));
        EXPECT_GT(i, lastOfThread[t]) << "order within a thread";
        lastOfThread[t] = i;
        EXPECT_TRUE(seen.insert(entry).second) << "doubled: " << entry;
        pos = end + kSep.size();
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(LogMasking, MaskLogLine)
{
    const std::string FS(1, kFS), DC1(1, kDC1), DC2(1, kDC2), RS(1, kRS), US(1, kUS), STX(1, kSTX), ETX(1, kETX);
    struct Case {
        std::string in, out;
    } cases[] = {
        // An encrypted frame loses its body; the traffic words stay.
        {"[" + FS + "200" + STX + "BODY" + ETX + "] sent to 192.168.1.20:0148",
         "[ Encrypted Msg ] sent to 192.168.1.20:0148"},
        {"[" + FS + "1" + "xyz] received from 10.0.0.1:0007", "[ Encrypted Msg ] received from 10.0.0.1:0007"},
        // FS "1" wins over an earlier FS "2"; "sent to" anywhere counts.
        {"a" + FS + "2b" + FS + "1c sent to d", "a" + FS + "2b Encrypted Msg ] sent to d"},
        // FS "1" with "sent to" keeps everything from "sent to" on.
        {"pre" + FS + "1 body sent to x sent to y", "pre Encrypted Msg ] sent to x sent to y"},
        // FS "2" without either traffic word: unchanged, spans kept too.
        {"x" + FS + "2" + DC1 + "K" + DC2 + " tail", "x" + FS + "2" + DC1 + "K" + DC2 + " tail"},
        // A plain frame (FS "0") is not a marker: spans are removed.
        {"[" + FS + "000" + STX + "<x>" + DC1 + "KEY" + DC2 + ETX + "] sent to c",
         "[" + FS + "000" + STX + "<x>" + ETX + "] sent to c"},
        // Only the first DC1..DC2 span goes.
        {"a" + DC1 + "k1" + DC2 + "b" + DC1 + "k2" + DC2 + "c", "ab" + DC1 + "k2" + DC2 + "c"},
        // A DC1 with no DC2 after it stays.
        {"a" + DC2 + "b" + DC1 + "c", "a" + DC2 + "b" + DC1 + "c"},
        // The challenge span goes as well.
        {"Z" + RS + "CHALLENGE" + US + "!", "Z!"},
        {"both" + DC1 + "k" + DC2 + RS + "c" + US + "end", "bothend"},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string line = c.in;
        MaskLogLine(line);
        EXPECT_EQ(line, c.out);
    }
}

TEST(LogMasking, StripAdminTranType)
{
    const std::string FS(1, kFS);
    struct Case {
        std::string in, out;
    } cases[] = {
        {"A=1" + FS + "TranType=Administrative" + FS + "B=2", "A=1" + FS + "B=2"},
        {"A=1" + FS + "TranType=Administrative", "A=1" + FS},
        {"TranType=Administrative" + FS + "x" + FS + "TranType=Administrative" + FS,
         "x" + FS + "TranType=Administrative" + FS},
        {"TranType=Credit", "TranType=Credit"},
    };
    for (const auto& c : cases) {
        std::string line = c.in;
        StripAdminTranType(line);
        EXPECT_EQ(line, c.out);
    }
}

TEST_F(LogTest, FlushReturnsOnceEverythingQueuedBeforeItIsInTheFile)
{
    CLogFile log(&clock_);
    EXPECT_TRUE(log.Flush(5000));  // nothing queued yet
    WriteLog(log, "one");
    WriteLog(log, "two");
    ASSERT_TRUE(log.Flush(5000));
    EXPECT_EQ(ReadAll(kDayFile), "[14:03:59]one" + kSep + "[14:03:59]two" + kSep);
    EXPECT_FALSE(log.IsStopped());  // the log goes on
    WriteLog(log, "three");
    ASSERT_TRUE(log.Flush(5000));
    EXPECT_EQ(ReadAll(kDayFile), "[14:03:59]one" + kSep + "[14:03:59]two" + kSep + "[14:03:59]three" + kSep);
    log.Stop();
    EXPECT_TRUE(log.Flush(0));  // all written before the writer ended
}

TEST_F(LogTest, EachWritersFlushCoversItsOwnLinesWhileOthersWrite)
{
    constexpr int kThreads = 4, kEach = 50;
    CLogFile log(&clock_);
    std::vector<std::thread> threads;
    std::atomic<int> missing{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string text = "T" + std::to_string(t) + "-" + std::to_string(i) + "|";
                WriteLog(log, "%s", text.c_str());
                if (!log.Flush(5000) || ReadAll(kDayFile).find("]" + text) == std::string::npos)
                    ++missing;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(missing.load(), 0);
}

namespace
{
constexpr std::uint64_t kMiB = 1024 * 1024;

// The log folder's file system as the writer sees it: a fixed size, and free
// space that the day's file takes from as it grows.
struct Disk {
    std::uint64_t total = 1024 * kMiB;
    std::atomic<std::uint64_t> freeAtStart{0};
    std::atomic<bool> readable{true};
    LogSpaceFunction Function()
    {
        return [this](std::uint64_t& freeBytes, std::uint64_t& totalBytes) {
            const std::uint64_t used = ReadAll(kDayFile).size();
            freeBytes = freeAtStart > used ? freeAtStart - used : 0;
            totalBytes = total;
            return readable.load();
        };
    }
};
}  // namespace

TEST(LogReserve, TheLargerOf64MiBAnd2PercentButAtMostHalfTheDisk)
{
    struct Case {
        std::uint64_t total, reserve;
    } cases[] = {
        {0, 0},
        {16 * kMiB, 8 * kMiB},
        {128 * kMiB, 64 * kMiB},
        {1024 * kMiB, 64 * kMiB},
        {3200 * kMiB, 64 * kMiB},
        {10000 * kMiB, 200 * kMiB},
    };
    for (const Case& c : cases) EXPECT_EQ(LogReserveFor(c.total), c.reserve) << c.total;
}

TEST_F(LogTest, EntriesThatWouldEatIntoTheReserveAreDroppedAndCountedOnceThereIsRoom)
{
    Disk disk;
    const std::uint64_t reserve = LogReserveFor(disk.total);
    // Each entry takes 27 bytes on disk ("[14:03:59]one" and its end): room
    // for two above the reserve.
    disk.freeAtStart = reserve + 60;
    CLogFile log(&clock_, disk.Function());
    for (const char* text : {"one", "two", "666", "777"}) {
        WriteLog(log, "%s", text);
        ASSERT_TRUE(log.Flush(5000));
    }
    const std::string upToReserve = "[14:03:59]one" + kSep + "[14:03:59]two" + kSep;
    EXPECT_EQ(ReadAll(kDayFile), upToReserve);

    // Room again: the count comes first, before the entry that is written,
    // and only once.
    disk.freeAtStart = reserve + kMiB;
    WriteLog(log, "back");
    WriteLog(log, "more");
    log.Stop();
    EXPECT_EQ(ReadAll(kDayFile), upToReserve +
                                     "[14:03:59]2 log entries were not written: the disk is keeping its reserve of "
                                     "free space" +
                                     kSep + "[14:03:59]back" + kSep + "[14:03:59]more" + kSep);
}

TEST_F(LogTest, TheCountWaitsUntilItFitsWithTheNextEntryAndUnreadableFiguresWriteAsBefore)
{
    Disk disk;
    const std::uint64_t reserve = LogReserveFor(disk.total);
    disk.freeAtStart = reserve;
    CLogFile log(&clock_, disk.Function());
    WriteLog(log, "lost");
    ASSERT_TRUE(log.Flush(5000));
    // Room for the entry alone, not with the count: both wait.
    disk.freeAtStart = reserve + 30;
    WriteLog(log, "tiny");
    ASSERT_TRUE(log.Flush(5000));
    EXPECT_EQ(ReadAll(kDayFile), "");
    // Figures that cannot be read hold nothing back.
    disk.readable = false;
    WriteLog(log, "kept");
    log.Stop();
    EXPECT_EQ(ReadAll(kDayFile),
              "[14:03:59]2 log entries were not written: the disk is keeping its reserve of free "
              "space" +
                  kSep + "[14:03:59]kept" + kSep);
}

TEST(LogCut, LongOutsideTextIsMaskedThenCutAroundTheCountOfBytesLeftOut)
{
    const std::string FS(1, kFS), DC1(1, kDC1), DC2(1, kDC2);
    const std::string card = "4916338506082832";
    const std::string tail = "] from 127.0.0.1:0007";

    // Up to the limit a text comes back as it is, card number and all (the
    // writer masks it later, as every line).
    const std::string fits = "[" + std::string(kMaxLoggedText - 2 - tail.size() - card.size(), 'x') + card + tail;
    ASSERT_EQ(fits.size(), kMaxLoggedText - 1);
    EXPECT_EQ(BoundLogText(fits), fits);

    // (Letters that are no hex digits: in a long hex text a run of digits is
    // no card number.) A card number across the place of the cut, another just before the
    // kept tail, and a key text whose end mark lies in the part left out.
    const std::size_t head = kMaxLoggedText - kLoggedTailBytes;
    std::string text = "[" + std::string(head - 1 - 8, 'x') + card + std::string(20000, 'y') + DC1 + "SECRETKEY" +
                       std::string(3000, 'w') + DC2 + std::string(500, 'z') + card + tail;
    const std::string cut = BoundLogText(text);
    // The key text went first (its marks included), then the cut.
    const std::size_t masked = text.size() - (1 + 9 + 3000 + 1);
    const std::string marker = " [..." + std::to_string(masked - kMaxLoggedText) + " bytes not logged...] ";
    const std::string expectHead = "[" + std::string(head - 1 - 8, 'x') + "XXXXXXXX";
    const std::string expectTail = std::string(kLoggedTailBytes - 16 - tail.size(), 'z') + "XXXXXXXXXXXX2832" + tail;
    EXPECT_EQ(cut, expectHead + marker + expectTail);
    EXPECT_EQ(cut.find("SECRET"), std::string::npos);

    // An encrypted answer loses its body before it is weighed: not cut.
    const std::string sent = "[" + FS + "200" + kSTX + std::string(30000, 'E') + kETX + "] sent to 127.0.0.1:0007";
    EXPECT_EQ(BoundLogText(sent), "[ Encrypted Msg ] sent to 127.0.0.1:0007");
}

TEST_F(LogTest, ABoundedLineReachesTheFileCutAndALineTheWriterSkipsStaysSkipped)
{
    {
        CLogFile log(&clock_);
        const std::string big(10000, 'q');
        EXPECT_TRUE(WriteLogBounded(log, "[%s] from %s", big.c_str(), "127.0.0.1:0001"));
        // The mark that keeps a line out of the file lies in the part a cut
        // would leave out: the line is kept whole, and skipped.
        EXPECT_TRUE(WriteLogBounded(log, "%sTStream=Corvana%s", big.c_str(), big.c_str()));
        WriteLogBounded(log, "short %s", "line");
    }
    const std::size_t text = 1 + 10000 + 21;  // "[", the q's, "] from 127.0.0.1:0001"
    const std::string expected = "[14:03:59][" + std::string(kMaxLoggedText - kLoggedTailBytes - 1, 'q') + " [..." +
                                 std::to_string(text - kMaxLoggedText) + " bytes not logged...] " +
                                 std::string(kLoggedTailBytes - 21, 'q') + "] from 127.0.0.1:0001" + kSep +
                                 "[14:03:59]short line" + kSep;
    EXPECT_EQ(ReadAll(kDayFile), expected);
}

TEST(LogReserve, AdmittedLinesHaveABoundedDepthInsideTheReserve)
{
    struct Case {
        std::uint64_t reserve;
        std::uint64_t approval, startStop;
    } cases[] = {
        // A big disk: 1 MiB for undelivered approvals, 256 KiB more below
        // for the start, the stop and the dropped count.
        {64 * kMiB, kMiB, kMiB + 256 * 1024},
        {200 * kMiB, kMiB, kMiB + 256 * 1024},
        // A 16 MiB disk keeps 8 MiB: the same depths.
        {8 * kMiB, kMiB, kMiB + 256 * 1024},
        // A tiny one: an eighth and a thirty-second of its reserve.
        {512 * 1024, 64 * 1024, 64 * 1024 + 16 * 1024},
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogAdmittedDepth(LogAdmit::Ordinary, c.reserve), 0u) << c.reserve;
        EXPECT_EQ(LogAdmittedDepth(LogAdmit::UndeliveredApproval, c.reserve), c.approval) << c.reserve;
        EXPECT_EQ(LogAdmittedDepth(LogAdmit::StartStop, c.reserve), c.startStop) << c.reserve;
    }
}

TEST_F(LogTest, AtTheReserveOnlyAdmittedLinesAreWrittenEachToItsDepthAndAStopWritesTheCount)
{
    Disk disk;
    const std::uint64_t reserve = LogReserveFor(disk.total);
    const std::uint64_t approvalFloor = reserve - LogAdmittedDepth(LogAdmit::UndeliveredApproval, reserve);
    const std::uint64_t startStopFloor = reserve - LogAdmittedDepth(LogAdmit::StartStop, reserve);
    // Each entry takes 28 bytes on disk ("[14:03:59]" and four letters, and
    // its end); the count at the stop 100.
    const std::string plain = "[14:03:59]PLAI" + kSep;
    const std::string approval = "[14:03:59]VOID" + kSep;
    const std::string stop = "[14:03:59]STOP" + kSep;
    const auto count = [](int n) {
        return "[14:03:59]" + std::to_string(n) +
               " log entries were not written: the disk is keeping its reserve of free space" + kSep;
    };
    struct Case {
        const char* what;
        std::uint64_t freeAtStart;
        std::string expected;
    } cases[] = {
        {"room for all", reserve + 1000, plain + approval + stop},
        {"at the reserve", reserve, approval + stop + count(1)},
        {"an approval's depth used up", approvalFloor + 20, stop + count(2)},
        {"the count fits no more", startStopFloor + 40, stop},
        {"every depth used up", startStopFloor + 20, ""},
    };
    for (const Case& c : cases) {
        ::unlink(kDayFile);
        disk.freeAtStart = c.freeAtStart;
        {
            CLogFile log(&clock_, disk.Function());
            WriteLog(log, "PLAI");
            WriteLogAdmitted(log, LogAdmit::UndeliveredApproval, "%s", "VOID");
            WriteLogAdmitted(log, LogAdmit::StartStop, "STOP");
            EXPECT_TRUE(log.Stop());
        }
        EXPECT_EQ(ReadAll(kDayFile), c.expected) << c.what;
    }
}

TEST_F(LogTest, AnAdmittedLineLeavesTheCountForTheNextOrdinaryLine)
{
    Disk disk;
    const std::uint64_t reserve = LogReserveFor(disk.total);
    disk.freeAtStart = reserve;
    CLogFile log(&clock_, disk.Function());
    WriteLog(log, "lost");
    ASSERT_TRUE(log.Flush(5000));
    WriteLogAdmitted(log, LogAdmit::UndeliveredApproval, "void");
    ASSERT_TRUE(log.Flush(5000));
    disk.freeAtStart = reserve + kMiB;
    WriteLog(log, "back");
    log.Stop();
    EXPECT_EQ(ReadAll(kDayFile), "[14:03:59]void" + kSep +
                                     "[14:03:59]1 log entries were not written: the disk is keeping its reserve of "
                                     "free space" +
                                     kSep + "[14:03:59]back" + kSep);
}

namespace
{
// What a log's shortfall notice was told, in order.
struct ShortfallRecord {
    std::mutex mutex;
    std::vector<std::string> told;
    LogShortfallNotice Notice()
    {
        return [this](const LogShortfall& s) {
            std::lock_guard<std::mutex> lock(mutex);
            told.push_back((s.first ? "first " : "again ") + std::to_string(s.leftOut) + " left out, " +
                           std::to_string(s.freeBytes) + " free of reserve " + std::to_string(s.reserve));
        };
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(told, {});
    }
};
}  // namespace

TEST_F(LogTest, LeavingEntriesOutIsToldWhenItBeginsThenAtMostOnceAnHour)
{
    Disk disk;
    const std::uint64_t reserve = LogReserveFor(disk.total);
    const std::string atReserve = " free of reserve " + std::to_string(reserve);
    // The disk down to the reserve with what the day's file holds.
    const auto full = [&] { disk.freeAtStart = reserve + ReadAll(kDayFile).size(); };
    const auto write = [](CLogFile& log, const char* text) {
        WriteLog(log, "%s", text);
        return log.Flush(5000);
    };
    {
        ShortfallRecord record;
        disk.freeAtStart = reserve + kMiB;
        CLogFile log(&clock_, disk.Function());
        log.SetShortfallNotice(record.Notice(), false);
        ASSERT_TRUE(write(log, "written"));
        EXPECT_EQ(record.Take(), std::vector<std::string>{});
        full();
        ASSERT_TRUE(write(log, "first"));
        EXPECT_EQ(record.Take(), std::vector<std::string>{"first 1 left out, " + std::to_string(reserve) + atReserve});
        // Within the hour: neither more entries left out nor a fresh
        // shortfall after room came back tells again.
        ASSERT_TRUE(write(log, "second"));
        disk.freeAtStart = reserve + kMiB;
        ASSERT_TRUE(write(log, "back"));
        full();
        clock_.AdvanceSeconds(kLogShortfallRepeatSeconds - 1);
        ASSERT_TRUE(write(log, "third"));
        EXPECT_EQ(record.Take(), std::vector<std::string>{});
        clock_.AdvanceSeconds(1);
        ASSERT_TRUE(write(log, "fourth"));
        EXPECT_EQ(record.Take(), std::vector<std::string>{"again 4 left out, " + std::to_string(reserve) + atReserve});
        // Cleared: nobody is told, even an hour on.
        log.SetShortfallNotice({}, false);
        clock_.AdvanceSeconds(kLogShortfallRepeatSeconds);
        ASSERT_TRUE(write(log, "fifth"));
        EXPECT_EQ(record.Take(), std::vector<std::string>{});
    }
    // The start said it already: the first entry left out is not told, one
    // an hour later is.
    ::unlink(kDayFile);
    {
        ShortfallRecord record;
        disk.freeAtStart = reserve;
        CLogFile log(&clock_, disk.Function());
        log.SetShortfallNotice(record.Notice(), true);
        ASSERT_TRUE(write(log, "first"));
        EXPECT_EQ(record.Take(), std::vector<std::string>{});
        clock_.AdvanceSeconds(kLogShortfallRepeatSeconds);
        ASSERT_TRUE(write(log, "second"));
        EXPECT_EQ(record.Take(), std::vector<std::string>{"again 2 left out, " + std::to_string(reserve) + atReserve});
    }
}

namespace
{
// Lets through the lines of every lane but "held", and writes a line of its
// own each time, as the server's gate writes counts.
struct RecordingGate : CLogLaneGate {
    CLogFile* log = nullptr;
    std::vector<std::pair<std::string, std::size_t>> asked;
    bool LaneLineDue(const std::string& lane, std::size_t bytes) override
    {
        asked.emplace_back(lane, bytes);
        WriteLog(*log, "gate %s", lane.c_str());
        return lane != "held";
    }
};
}  // namespace

TEST_F(LogTest, LinesWrittenForALaneAreChargedToItThroughTheGate)
{
    RecordingGate gate;
    {
        CLogFile log(&clock_);
        gate.log = &log;
        log.SetLaneGate(&gate);
        WriteLog(log, "free");
        {
            const CLogLaneScope lane("lane-1");
            WriteLog(log, "a1");
            WriteLogBounded(log, "%s", std::string(10000, 'b').c_str());
            {
                const CLogLaneScope inner("held");
                WriteLog(log, "h1");
                WriteLogAdmitted(log, LogAdmit::UndeliveredApproval, "h2");
            }
            WriteLog(log, "a2");
        }
        // Another gate's clearing leaves this one; its own clears it.
        RecordingGate other;
        log.ClearLaneGate(&other);
        {
            const CLogLaneScope lane("held");
            WriteLog(log, "h3");
            log.ClearLaneGate(&gate);
            WriteLog(log, "h4");
        }
        log.Stop();
    }
    // Each charge is the line's bytes in the file: text, stamp and end.
    const std::vector<std::pair<std::string, std::size_t>> expected = {
        {"lane-1", 2 + 24},
        {"lane-1", BoundLogText(std::string(10000, 'b')).size() + 24},
        {"held", 2 + 24},
        {"lane-1", 2 + 24},
        {"held", 2 + 24}};
    EXPECT_EQ(gate.asked, expected);
    const std::string file = ReadAll(kDayFile);
    for (const char* written : {"]free\r", "]a1\r", "]h2\r", "]a2\r", "]h4\r", "]gate lane-1\r", "]gate held\r"})
        EXPECT_NE(file.find(written), std::string::npos) << written;
    for (const char* held : {"]h1\r", "]h3\r"}) EXPECT_EQ(file.find(held), std::string::npos) << held;
    EXPECT_NE(file.find(" bytes not logged...] "), std::string::npos);
}
