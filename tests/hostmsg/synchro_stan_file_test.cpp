#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "SynchroTestSupport.h"
#include "hostmsg/HostMsgTexts.h"
#include "hostmsg/SynchroFiles.h"
#include "hostmsg/SynchroStanFile.h"

namespace
{
const char* kPrimary = "SynchroStan.dat";
const char* kSecondary = "SynchroStan2.dat";

class StanFileTest : public synchrotest::SynchroFilesTest
{
protected:
    int NextPrimary()
    {
        std::string err;
        int n = stan_.NextPrimaryStan(err, 9999);
        lastError_ = err;
        return n;
    }
    int NextSecondary()
    {
        std::string err;
        int n = stan_.NextSecondaryStan(err, 9999);
        lastError_ = err;
        return n;
    }

    SynchroStanFile stan_{&log_};
    std::string lastError_;
};
}  // namespace

TEST_F(StanFileTest, MissingFileIsCreatedAndTheFirstNumberIsOne)
{
    EXPECT_EQ(NextPrimary(), 1);
    EXPECT_EQ(lastError_, "");
    // "%d\r\n" through text mode: the digit, CR, CR, LF.
    EXPECT_EQ(Bytes(kPrimary), std::string("1\x0d\x0d\x0a"));
    EXPECT_EQ(NextPrimary(), 2);
    EXPECT_EQ(Bytes(kPrimary), "2\r\r\n");
    EXPECT_FALSE(Exists(kSecondary));
}

TEST_F(StanFileTest, NextNumberFollowsWhatTheFileHolds)
{
    struct Case {
        const char* stored;
        int next;
    } cases[] = {
        {"41\r\r\n", 42},  // as this program writes it
        {"41\r\n", 42},    // CR LF only
        {"41", 42},        // no line end
        {"9998\r\r\n", 9999},
        {"9999\r\r\n", 1},  // four digits, then round again
        {"12000\r\r\n", 1},
        {"abc\r\r\n", 1},  // not a number: counts as 0
        {"\r\n", 1},       // an empty first line
        {"  7 and more\r\r\n", 8},
        {"15\r\r\n99\r\r\n", 16},  // only the first line counts
        {"-1\r\r\n", 0},           // -1 + 1 is 0, not above the maximum
        {"-5\r\r\n", 1},           // negative below -1: above the maximum as unsigned
        {"99999999999999\r\r\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Put(kPrimary, c.stored);
        EXPECT_EQ(NextPrimary(), c.next);
        EXPECT_EQ(lastError_, "");
        EXPECT_EQ(Bytes(kPrimary), std::to_string(c.next) + "\r\r\n");
    }
}

TEST_F(StanFileTest, MaximumIsTheCallersAndComparedUnsigned)
{
    std::string err;
    Put(kPrimary, "99\r\r\n");
    EXPECT_EQ(stan_.NextPrimaryStan(err, 99), 1);
    Put(kPrimary, "98\r\r\n");
    EXPECT_EQ(stan_.NextPrimaryStan(err, 99), 99);
}

TEST_F(StanFileTest, EmptyFileIsReportedAndCountingStartsAgain)
{
    // An empty file must not hand out 0 for ever: it is reported, logged and
    // healed by this call.
    Put(kPrimary, "");
    EXPECT_EQ(NextPrimary(), 1);
    EXPECT_EQ(lastError_, "Could Not Read From Synchronized Stan File...");
    EXPECT_EQ(Bytes(kPrimary), "1\r\r\n");
    EXPECT_EQ(NextPrimary(), 2);
    EXPECT_EQ(lastError_, "");
    EXPECT_TRUE(LogHolds("Could Not Read From Synchronized Stan File..."));
}

TEST_F(StanFileTest, ResetMakesTheNextSecondaryNumberOneAndLeavesThePrimaryAlone)
{
    Put(kPrimary, "500\r\r\n");
    Put(kSecondary, "77\r\r\n");
    stan_.ResetSecondaryStan();
    EXPECT_EQ(Bytes(kSecondary), "0\r\r\n");
    EXPECT_EQ(Bytes(kPrimary), "500\r\r\n");
    EXPECT_EQ(NextSecondary(), 1);
    EXPECT_EQ(NextPrimary(), 501);
}

TEST_F(StanFileTest, ForcedValueIsStoredAndReturned)
{
    std::string err;
    Put(kSecondary, "12\r\r\n");
    EXPECT_EQ(stan_.NextFileStan(SynchroStanFile::SecondaryStan, err, 9999, 40), 40);
    EXPECT_EQ(Bytes(kSecondary), "40\r\r\n");
    EXPECT_EQ(NextSecondary(), 41);
}

TEST_F(StanFileTest, TheTwoCountersAreIndependent)
{
    EXPECT_EQ(NextPrimary(), 1);
    EXPECT_EQ(NextPrimary(), 2);
    EXPECT_EQ(NextSecondary(), 1);
    EXPECT_EQ(NextPrimary(), 3);
    EXPECT_EQ(Bytes(kPrimary), "3\r\r\n");
    EXPECT_EQ(Bytes(kSecondary), "1\r\r\n");
}

TEST_F(StanFileTest, CountingGoesOnAcrossObjectsOverTheSameFolder)
{
    EXPECT_EQ(NextPrimary(), 1);
    EXPECT_EQ(NextPrimary(), 2);
    SynchroStanFile restarted;
    std::string err;
    EXPECT_EQ(restarted.NextPrimaryStan(err, 9999), 3);
    // A file edited between two calls is honoured.
    Put(kPrimary, "41\r\r\n");
    EXPECT_EQ(NextPrimary(), 42);
}

TEST_F(StanFileTest, NumberThatCannotBeStoredIsNotHandedOutAndTheNextCallTriesAgain)
{
    // Both files alike: a number the file does not hold would come out again
    // after a restart.
    for (SynchroStanFile::StanFile file : {SynchroStanFile::PrimaryStan, SynchroStanFile::SecondaryStan}) {
        const char* name = file == SynchroStanFile::PrimaryStan ? kPrimary : kSecondary;
        SCOPED_TRACE(name);
        Put(name, "41\r\r\n");
        std::string err;
        bool stored = true;
        {
            synchrotest::NoFileWrites full;
            for (int attempt = 0; attempt < 2; ++attempt) {
                EXPECT_EQ(stan_.NextFileStan(file, err, 9999, -1, &stored), 0);
                EXPECT_FALSE(stored);
                EXPECT_EQ(err, "Synchronized Stan File could not be opened for writing...");
            }
        }
        EXPECT_EQ(Bytes(name), "41\r\r\n");
        EXPECT_EQ(stan_.NextFileStan(file, err, 9999, -1, &stored), 42);
        EXPECT_TRUE(stored);
        EXPECT_EQ(err, "");
        EXPECT_EQ(Bytes(name), "42\r\r\n");
    }
}

TEST_F(StanFileTest, NoNumberIsHandedOutTwiceAcrossARestartWhileTheDiskIsFull)
{
    Put(kPrimary, "1\r\r\n");
    std::vector<int> handedOut;
    auto draw = [&handedOut](SynchroStanFile& stan) {
        std::string err;
        bool stored = false;
        int n = stan.NextPrimaryStan(err, 9999, &stored);
        if (stored)
            handedOut.push_back(n);
    };
    draw(stan_);  // 2
    {
        synchrotest::NoFileWrites full;
        for (int i = 0; i < 3; ++i) draw(stan_);
    }
    SynchroStanFile restarted;
    draw(restarted);
    draw(restarted);
    EXPECT_EQ(handedOut, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(Bytes(kPrimary), "4\r\r\n");
}

TEST_F(StanFileTest, FileEditedWhileUnwritableIsHonoured)
{
    Put(kPrimary, "41\r\r\n");
    {
        synchrotest::NoFileWrites full;
        EXPECT_EQ(NextPrimary(), 0);
    }
    Put(kPrimary, "100\r\r\n");
    EXPECT_EQ(NextPrimary(), 101);
}

TEST_F(StanFileTest, ResetThatCannotBeStoredLeavesCountingWhereTheFileStands)
{
    Put(kSecondary, "77\r\r\n");
    {
        synchrotest::NoFileWrites full;
        EXPECT_FALSE(stan_.ResetSecondaryStan());
        std::string err;
        bool stored = true;
        EXPECT_EQ(stan_.NextFileStan(SynchroStanFile::SecondaryStan, err, 9999, 0, &stored), 0);
        EXPECT_FALSE(stored);
        EXPECT_EQ(err, "Synchronized Stan File could not be opened for writing...");
        EXPECT_EQ(NextSecondary(), 0);
    }
    // Counting goes on after the last number handed out, never back to one
    // that was already given.
    EXPECT_EQ(Bytes(kSecondary), "77\r\r\n");
    EXPECT_EQ(NextSecondary(), 78);
    EXPECT_TRUE(stan_.ResetSecondaryStan());
    EXPECT_EQ(NextSecondary(), 1);
}

TEST_F(StanFileTest, MissingFileThatCannotBeCreatedGivesZero)
{
    synchrotest::NoFileWrites full;
    EXPECT_EQ(NextPrimary(), 0);
    EXPECT_EQ(lastError_, "Synchronized Stan File Does Not Exist and Creation Failed...");
    EXPECT_FALSE(Exists(kPrimary));
}

TEST_F(StanFileTest, FileThatCannotBeOpenedGivesZeroAndIsLogged)
{
    synchrotest::UnopenableFile socketFile(kPrimary);
    ASSERT_TRUE(socketFile.Bound());
    EXPECT_EQ(NextPrimary(), 0);
    EXPECT_EQ(lastError_, "Synchronized Stan File Exists but could not be opened for reading...");
    EXPECT_TRUE(LogHolds("Synchronized Stan File Exists but could not be opened for reading..."));
}

TEST_F(StanFileTest, FileThatFailsWhileReadingGivesZeroWithTheFaultCodes)
{
    // A folder of that name opens but cannot be read: access denied (5)
    // with the system error EISDIR.
    ASSERT_EQ(mkdir(kSecondary, 0755), 0);
    EXPECT_EQ(NextSecondary(), 0);
    std::string expected = "Synchronized Stan File Exception [5},[" + std::to_string(EISDIR) + "]...";
    EXPECT_EQ(lastError_, expected);
    EXPECT_TRUE(LogHolds(expected));
}

// A sequence file longer than any state file (a runaway writer, a sparse
// file claiming gigabytes) is one that cannot be read: no more of it is read
// than the bound and a byte, it gives 0 with the fault codes (generic, EFBIG),
// and it is left as it is. One of exactly the bound is read.
TEST_F(StanFileTest, FileLongerThanAnyStateFileIsNotReadAndLeftAlone)
{
    const std::string longest = "41" + std::string(synchro::kMaxStateFileBytes - 5, ' ') + "\r\r\n";
    Put(kPrimary, longest);
    EXPECT_EQ(NextPrimary(), 42);

    const std::string tooLong = "41" + std::string(synchro::kMaxStateFileBytes - 4, ' ') + "\r\r\n";
    Put(kPrimary, tooLong);
    EXPECT_EQ(NextPrimary(), 0);
    const std::string expected = "Synchronized Stan File Exception [1},[" + std::to_string(EFBIG) + "]...";
    EXPECT_EQ(lastError_, expected);
    EXPECT_TRUE(LogHolds(expected));
    EXPECT_EQ(Bytes(kPrimary), tooLong);
}

// A link in the sequence file's place is not followed: its target's number
// is neither counted on from nor overwritten.
TEST_F(StanFileTest, FileThatIsALinkIsNotReadAndItsTargetIsLeftAlone)
{
    Put("outside.dat", "41\r\r\n");
    ASSERT_EQ(symlink(PathOf("outside.dat").c_str(), PathOf(kPrimary).c_str()), 0);
    EXPECT_EQ(NextPrimary(), 0);
    EXPECT_FALSE(lastError_.empty());
    EXPECT_EQ(Bytes("outside.dat"), "41\r\r\n");
}

TEST_F(StanFileTest, ConcurrentCallersNeverShareANumber)
{
    std::vector<int> got[4];
    std::vector<std::thread> threads;
    for (auto& out : got) {
        threads.emplace_back([this, &out] {
            for (int i = 0; i < 50; ++i) {
                std::string err;
                out.push_back(stan_.NextPrimaryStan(err, 9999));
            }
        });
    }
    for (auto& t : threads) t.join();
    std::set<int> all;
    for (auto& out : got) all.insert(out.begin(), out.end());
    EXPECT_EQ(all.size(), 200u);
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), 200);
    EXPECT_EQ(Bytes(kPrimary), "200\r\r\n");
}

TEST_F(StanFileTest, ProcessWideObjectIsOne)
{
    EXPECT_EQ(&GetSynchroStanFile(), &GetSynchroStanFile());
    std::string err;
    EXPECT_EQ(GetSynchroStanFile().NextPrimaryStan(err, kMaximumStan), 1);
}
