// Numbering a cycle's requests together: the numbers are those the
// one-at-a-time calls give, each file is written once at the commit with the
// last number, nothing carrying a number may leave before the commit, and a
// process killed at any point never lets a number sent before come out again.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostRequestFixture.h"
#include "SynchroTestSupport.h"
#include "hostmsg/HostMsgTexts.h"
#include "hostmsg/SynchroBatch.h"
#include "hostmsg/SynchroStanFile.h"

namespace
{

const char* kPrimary = "SynchroStan.dat";
const char* kSecondary = "SynchroStan2.dat";

class NumberingCycleTest : public synchrotest::SynchroFilesTest
{
protected:
    int Next(SynchroStanFile::StanFile file, bool* stored = nullptr)
    {
        std::string err;
        return stan_.NextFileStan(file, err, kMaximumStan, -1, stored);
    }

    SynchroStanFile stan_;
};

}  // namespace

TEST_F(NumberingCycleTest, CycleHandsOutTheUsualNumbersAndWritesEachFileOnceAtTheCommit)
{
    struct Case {
        const char* primaryBefore;
        int draws;
        std::vector<int> primary;  // handed out, in order
        const char* primaryAfter;  // bytes at rest after the commit
    } cases[] = {
        {"41\r\r\n", 1, {42}, "42\r\r\n"},
        {"41\r\r\n", 3, {42, 43, 44}, "44\r\r\n"},
        {"9998\r\r\n", 3, {9999, 1, 2}, "2\r\r\n"},  // round after four digits
        {"abc\r\r\n", 2, {1, 2}, "2\r\r\n"},         // not a number counts as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.primaryBefore);
        Put(kPrimary, c.primaryBefore);
        Put(kSecondary, "6\r\r\n");
        const unsigned cycle = stan_.BeginCycle();
        std::vector<int> primary;
        for (int i = 0; i < c.draws; ++i) {
            bool stored = false;
            primary.push_back(Next(SynchroStanFile::PrimaryStan, &stored));
            EXPECT_TRUE(stored);
            EXPECT_EQ(Next(SynchroStanFile::SecondaryStan, &stored), 7 + i);
            EXPECT_TRUE(stored);
        }
        EXPECT_EQ(primary, c.primary);
        // Nothing is written until the commit.
        EXPECT_EQ(Bytes(kPrimary), c.primaryBefore);
        EXPECT_EQ(Bytes(kSecondary), "6\r\r\n");
        std::string err = "stale";
        ASSERT_TRUE(stan_.CommitCycle(cycle, err));
        EXPECT_EQ(err, "");
        EXPECT_EQ(Bytes(kPrimary), c.primaryAfter);
        EXPECT_EQ(Bytes(kSecondary), std::to_string(6 + c.draws) + "\r\r\n");
    }
}

TEST_F(NumberingCycleTest, CycleWithoutNumbersWritesNothingAndEditsBetweenCyclesAreHonoured)
{
    Put(kPrimary, "41\r\r\n");
    std::string err;
    ASSERT_TRUE(stan_.CommitCycle(stan_.BeginCycle(), err));
    EXPECT_EQ(Bytes(kPrimary), "41\r\r\n");
    EXPECT_FALSE(Exists(kSecondary));

    unsigned cycle = stan_.BeginCycle();
    EXPECT_EQ(Next(SynchroStanFile::PrimaryStan), 42);
    ASSERT_TRUE(stan_.CommitCycle(cycle, err));
    Put(kPrimary, "500\r\r\n");
    cycle = stan_.BeginCycle();
    EXPECT_EQ(Next(SynchroStanFile::PrimaryStan), 501);
    ASSERT_TRUE(stan_.CommitCycle(cycle, err));
    // And outside a cycle every call stores at once, as before.
    EXPECT_EQ(Next(SynchroStanFile::PrimaryStan), 502);
    EXPECT_EQ(Bytes(kPrimary), "502\r\r\n");
}

TEST_F(NumberingCycleTest, CommitThatCannotBeStoredFailsAndTheNumbersComeOutAgainInTheNextCycle)
{
    Put(kPrimary, "41\r\r\n");
    Put(kSecondary, "6\r\r\n");
    unsigned cycle = stan_.BeginCycle();
    EXPECT_EQ(Next(SynchroStanFile::PrimaryStan), 42);
    EXPECT_EQ(Next(SynchroStanFile::SecondaryStan), 7);
    std::string err;
    {
        synchrotest::NoFileWrites full;
        EXPECT_FALSE(stan_.CommitCycle(cycle, err));
    }
    EXPECT_EQ(err, "SynchroStan.dat: Synchronized Stan File could not be opened for writing...");
    EXPECT_EQ(Bytes(kPrimary), "41\r\r\n");
    EXPECT_EQ(Bytes(kSecondary), "6\r\r\n");

    // Nothing of that cycle was sent, so its numbers are free again.
    cycle = stan_.BeginCycle();
    EXPECT_EQ(Next(SynchroStanFile::PrimaryStan), 42);
    EXPECT_EQ(Next(SynchroStanFile::SecondaryStan), 7);
    ASSERT_TRUE(stan_.CommitCycle(cycle, err));
    EXPECT_EQ(Bytes(kPrimary), "42\r\r\n");
    EXPECT_EQ(Bytes(kSecondary), "7\r\r\n");
}

TEST_F(NumberingCycleTest, OtherThreadsCountOnFromTheCycleAndACycleTakenOverCannotCommit)
{
    Put(kPrimary, "41\r\r\n");
    unsigned first = stan_.BeginCycle();
    EXPECT_EQ(Next(SynchroStanFile::PrimaryStan), 42);
    EXPECT_EQ(Next(SynchroStanFile::PrimaryStan), 43);
    int other = 0;
    std::thread([&] { other = Next(SynchroStanFile::PrimaryStan); }).join();
    EXPECT_EQ(other, 44);
    EXPECT_EQ(Bytes(kPrimary), "44\r\r\n");  // stored at once, covering 42 and 43
    EXPECT_EQ(Next(SynchroStanFile::PrimaryStan), 45);

    // A second cycle takes over: it counts on, and only it may commit.
    unsigned second = 0;
    std::thread([&] {
        second = stan_.BeginCycle();
        EXPECT_EQ(Next(SynchroStanFile::PrimaryStan), 46);
        std::string err;
        EXPECT_TRUE(stan_.CommitCycle(second, err)) << err;
    }).join();
    EXPECT_EQ(Bytes(kPrimary), "46\r\r\n");
    std::string err;
    EXPECT_FALSE(stan_.CommitCycle(first, err));
    EXPECT_EQ(err, kStanCycleTakenOver);
}

// ---------------------------------------------------------------------------
// Through the request builders, as the processing thread numbers a cycle.

namespace
{

using hostmsgtest::HostRequestTest;
using hostmsgtest::NumberedSale;

struct Numbers {
    std::string stan;
    std::string batch;
    std::string seqNo;
};

Numbers NumbersOf(const CRequest& r)
{
    return {r.HostRequest.substr(34, 4), r.HostRequest.substr(51, 9), r.HostRequest.substr(60, 4)};
}

}  // namespace

TEST_F(HostRequestTest, NewBatchInTheMiddleOfACycleRestartsTheRequestNumberAtOne)
{
    // The fixture's files: next STAN 0042, next request number 0007, batch
    // 260314003 open.
    SynchroStanFile& stan = GetSynchroStanFile();
    const unsigned cycle = stan.BeginCycle();
    std::vector<Numbers> got;
    for (int i = 0; i < 3; ++i) {
        if (i == 1) {
            ASSERT_TRUE(GetSynchroBatch().CloseBatch());
        }
        CRequest r = NumberedSale();
        ASSERT_TRUE(BuildHostRequest(r, GetHostNumbers()));
        ASSERT_FALSE(r.SequenceNotStored);
        got.push_back(NumbersOf(r));
        if (i == 1) {
            // The restart is written at once, after the batch file took the
            // new batch: a crash now cannot make the new batch count on from
            // the old one's numbers.
            EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroBatch.dat")), "260314004\r\nOPEN\r\n");
            EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroStan2.dat")), "0\r\r\n");
        }
    }
    std::string err;
    ASSERT_TRUE(stan.CommitCycle(cycle, err)) << err;

    const std::vector<std::vector<std::string>> expected = {
        {"0042", "260314003", "0007"}, {"0043", "260314004", "0001"}, {"0044", "260314004", "0002"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].stan, expected[i][0]);
        EXPECT_EQ(got[i].batch, expected[i][1]);
        EXPECT_EQ(got[i].seqNo, expected[i][2]);
    }
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroStan.dat")), "44\r\r\n");
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroStan2.dat")), "2\r\r\n");
}

namespace
{

// What the child reports on its pipe: one line per request it would send
// ("S stan batch seqNo"), only after its cycle's commit, and "P" when it
// stops between numbering a cycle and committing it.
struct ChildRun {
    std::vector<Numbers> sent;
    bool paused = false;
};

// Runs cycles of three sales (closing the batch after every fourth cycle, so
// that new batches start on the way) in a child process and kills it with
// SIGKILL: while it stops before the commit of cycle `pauseAt`, or, with
// pauseAt -1, as soon as `killAfter` requests were reported, wherever it is.
ChildRun RunAndKill(int pauseAt, std::size_t killAfter)
{
    int report[2];
    int never[2];
    EXPECT_EQ(pipe(report), 0);
    EXPECT_EQ(pipe(never), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        close(never[1]);
        SynchroStanFile& stan = GetSynchroStanFile();
        for (int c = 0; c < 2000; ++c) {
            const unsigned cycle = stan.BeginCycle();
            std::string lines;
            for (int i = 0; i < 3; ++i) {
                CRequest r = NumberedSale();
                if (!BuildHostRequest(r, GetHostNumbers()) || r.SequenceNotStored)
                    _exit(3);
                const Numbers n = NumbersOf(r);
                lines += "S " + n.stan + " " + n.batch + " " + n.seqNo + "\n";
            }
            if (c == pauseAt) {
                (void)!write(report[1], "P\n", 2);
                char byte;
                (void)!read(never[0], &byte, 1);  // until killed
                _exit(4);
            }
            std::string err;
            if (!stan.CommitCycle(cycle, err))
                _exit(5);
            (void)!write(report[1], lines.data(), lines.size());
            if (c % 4 == 3 && !GetSynchroBatch().CloseBatch())
                _exit(6);
        }
        _exit(0);
    }
    close(report[1]);
    close(never[0]);
    ChildRun run;
    std::string pending;
    char buf[512];
    bool killed = false;
    while (!killed) {
        const ssize_t n = read(report[0], buf, sizeof buf);
        if (n <= 0)
            break;
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::istringstream line(pending.substr(0, end));
            pending.erase(0, end + 1);
            std::string kind;
            line >> kind;
            if (kind == "P") {
                run.paused = true;
            } else {
                Numbers numbers;
                line >> numbers.stan >> numbers.batch >> numbers.seqNo;
                run.sent.push_back(numbers);
            }
        }
        if (run.paused || (pauseAt < 0 && run.sent.size() >= killAfter)) {
            kill(pid, SIGKILL);
            killed = true;
        }
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;
    close(report[0]);
    close(never[1]);
    return run;
}

}  // namespace

TEST_F(HostRequestTest, NumbersSentBeforeAKillNeverComeOutAgain)
{
    struct Case {
        const char* what;
        int pauseAt;
        std::size_t killAfter;
        std::size_t sentAtLeast;
    } cases[] = {
        {"killed before the first commit", 0, 0, 0},
        {"killed before a later commit, in a new batch", 5, 0, 15},
        {"killed wherever it runs", -1, 40, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildRun run = RunAndKill(c.pauseAt, c.killAfter);
        ASSERT_GE(run.sent.size(), c.sentAtLeast);
        EXPECT_EQ(run.paused, c.pauseAt >= 0);

        // Restarted: the next request is numbered from the files alone.
        CRequest next = NumberedSale();
        ASSERT_TRUE(BuildHostRequest(next, GetHostNumbers()));
        const Numbers after = NumbersOf(next);
        std::set<std::string> stans;
        std::map<std::string, std::string> highestInBatch;
        for (const Numbers& n : run.sent) {
            EXPECT_TRUE(stans.insert(n.stan).second) << "STAN " << n.stan << " sent twice";
            std::string& highest = highestInBatch[n.batch];
            EXPECT_GT(n.seqNo, highest) << "request number " << n.seqNo << " sent twice in batch " << n.batch;
            highest = n.seqNo;
            // The fixture starts far from the four-digit round.
            EXPECT_GT(after.stan, n.stan);
        }
        if (highestInBatch.count(after.batch) != 0) {
            EXPECT_GT(after.seqNo, highestInBatch[after.batch]);
        }
        // At rest the files hold one number each, as always.
        EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroStan.dat")), std::to_string(std::stoi(after.stan)) + "\r\r\n");
        EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroStan2.dat")), std::to_string(std::stoi(after.seqNo)) + "\r\r\n");
    }
}
