// Every folder and file the server writes is for its owner alone, also when
// the process runs with a umask that lets others read.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "config/CParmSettingsStore.h"
#include "config/LanesInfo.h"
#include "crypto/CKeyContainer.h"
#include "emv/CEmvParamTables.h"
#include "emv/EmvParamReport.h"
#include "foundation/CLogFile.h"
#include "hostmsg/SynchroBatch.h"
#include "hostmsg/SynchroStanFile.h"
#include "platform/Files.h"

namespace
{

// Fixture that runs each test in a fresh temporary working folder with the process umask set to
// 022, so any owner-only mode seen afterwards comes from the code under test and not from the
// environment.
class FileModesTest : public zxtest::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // Under umask 022 a plain create gives files 0644 and folders 0755, readable by others.
        // The old mask is saved here and restored in TearDown before the base teardown.
        oldMask_ = ::umask(022);
    }
    void TearDown() override
    {
        ::umask(oldMask_);
        TempDirTest::TearDown();
    }

    // The permission bits, or -1 when the name does not exist.
    static int ModeOf(const std::string& name)
    {
        struct stat st {
        };
        if (::stat(name.c_str(), &st) != 0)
            return -1;
        // Masking with 07777 drops the file-type bits but keeps setuid, setgid and sticky. A stray
        // special bit would therefore also fail the comparison with 0600 or 0700.
        return static_cast<int>(st.st_mode & 07777);
    }

    // The daily log file the writer thread has made, once it wrote what was
    // logged so far.
    static std::string DailyLog()
    {
        // The flush makes the writer thread put out what is queued, so the daily file exists
        // before the folder is scanned.
        GetLogFile().Flush();
        std::string found;
        if (DIR* d = ::opendir("CORVANA_LOGS")) {
            while (dirent* e = ::readdir(d)) {
                std::string name = e->d_name;
                // Any name ending in ".log" is taken, and a later one overwrites an earlier one.
                // With no folder or no match the result stays empty, ModeOf("") returns -1 and the
                // expectation fails.
                if (name.size() > 4 && name.substr(name.size() - 4) == ".log")
                    found = "CORVANA_LOGS/" + name;
            }
            ::closedir(d);
        }
        return found;
    }

    mode_t oldMask_ = 0;
};

TEST_F(FileModesTest, EveryWriterCreatesItsFoldersAndFilesOwnerOnly)
{
    struct Writer {
        const char* what;
        std::function<bool()> write;
        // What it creates; an empty name stands for the daily log, whose
        // name carries today's date.
        std::vector<std::pair<std::string, int>> made;
    };
    // Writers run in this order, and each must report success before its modes are checked. The
    // log folder comes first so the daily log has a folder to go into.
    const Writer writers[] = {
        {"log folder", [] { return zx::CreateFolder("CORVANA_LOGS"); }, {{"CORVANA_LOGS", 0700}}},
        {"daily log", [] { return WriteLog(GetLogFile(), "file modes"); }, {{"", 0600}}},
        {"sequence files",
         [] {
             std::string err;
             // In an empty working folder both sequences start at 1, which also shows that each
             // file was created by this call.
             return GetSynchroStanFile().NextPrimaryStan(err, kMaximumStan) == 1 &&
                    GetSynchroStanFile().NextSecondaryStan(err, kMaximumStan) == 1;
         },
         {{"SynchroStan.dat", 0600}, {"SynchroStan2.dat", 0600}}},
        {"batch and close-check files",
         [] {
             SynchroBatch batch;
             batch.SetCloseOptions("Y", "0300");
             bool changed = false;
             // A new batch number is 9 characters long, and `changed` must come back true because
             // no batch file existed yet.
             return batch.GetBatchNumber(changed, false, false).size() == 9 && changed;
         },
         {{"SynchroBatch.dat", 0600}, {"EDCLastDateTime.dat", 0600}}},
        {"lanes file",
         [] {
             return WriteLanesFile({{"0001", "Front"}});
         },
         {{"LanesInfo.dat", 0600}}},
        {"parameter store",
         [] {
             CParmSettingsStore store("parms.dat");
             return store.ResetToDefaults();
         },
         {{"parms.dat", 0600}}},
        {"EMV parameter report",
         [] {
             CEmvParamTables tables;
             tables.LoadBuiltIn();
             return WriteEmvParamReport(tables, "MID", "TID");
         },
         {{"PARAM_LOADS", 0700}, {"PARAM_LOADS/EMVParam_MID_TID.log", 0600}}},
        {"key container",
         [] {
             CKeyContainer container("keys", "zentrax");
             return container.Create() == 0;
         },
         {{"keys", 0700}, {"keys/zentrax.pem", 0600}}},
    };
    for (const Writer& w : writers) {
        SCOPED_TRACE(w.what);
        ASSERT_TRUE(w.write());
        for (const auto& [name, mode] : w.made) {
            // An empty name is resolved here to the dated daily log file found on disk.
            const std::string path = name.empty() ? DailyLog() : name;
            SCOPED_TRACE(path);
            EXPECT_EQ(ModeOf(path), mode);
        }
    }
}

TEST_F(FileModesTest, StateFileOfAnEarlierRunKeepsItsCountAndBecomesOwnerOnly)
{
    // Left by another run (a restored backup, a copy by hand), readable by all.
    struct Case {
        const char* name;
        const char* before;
        std::function<void()> replace;
        const char* after;
    } cases[] = {
        {"SynchroStan.dat", "41\r\r\n",
         [] {
             std::string err;
             GetSynchroStanFile().NextPrimaryStan(err, kMaximumStan);
         },
         "42\r\r\n"},
        {"LanesInfo.dat",
         "0001\x1c"
         "Front\r\n",
         [] {
             CLaneMap lanes;
             ASSERT_TRUE(ReadLanesFile(lanes));
             lanes["0002"] = "Back";
             ASSERT_TRUE(WriteLanesFile(lanes));
         },
         "0001\x1c"
         "Front\r\n0002\x1c"
         "Back\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zxtest::WriteAll(PathOf(c.name), c.before);
        // The chmod comes after the write so the starting mode is 0644 whatever mode WriteAll
        // creates the file with.
        ASSERT_EQ(::chmod(c.name, 0644), 0);
        c.replace();
        EXPECT_EQ(zxtest::ReadAll(PathOf(c.name)), c.after);
        EXPECT_EQ(ModeOf(c.name), 0600);
    }
}

TEST_F(FileModesTest, LogFolderAndDailyLogOfAnEarlierRunBecomeOwnerOnlyAndKeepTheirLines)
{
    // mkdir is filtered by the umask, so the explicit chmod pins the folder at 0755.
    ASSERT_EQ(::mkdir("CORVANA_LOGS", 0755), 0);
    ASSERT_EQ(::chmod("CORVANA_LOGS", 0755), 0);
    // Built from today's local time, this is the same file name the log writer appends to.
    const std::string dayLog = zx::NativePath(CLogFile::DayFileName(zx::GetClock().LocalNow()));
    zxtest::WriteAll(PathOf(dayLog), "[08:00:00]earlier line\r\n----------\r\n");
    ASSERT_EQ(::chmod(dayLog.c_str(), 0644), 0);

    // Calling CreateFolder on a folder that already exists must still succeed, and it must tighten
    // the folder to 0700.
    ASSERT_TRUE(zx::CreateFolder("CORVANA_LOGS"));
    EXPECT_EQ(ModeOf("CORVANA_LOGS"), 0700);

    ASSERT_TRUE(WriteLog(GetLogFile(), "later line"));
    ASSERT_TRUE(GetLogFile().Flush());
    const std::string text = zxtest::ReadAll(PathOf(dayLog));
    // An rfind at position 0 returning 0 means the text starts with the earlier lines, so the file
    // was appended to rather than truncated.
    EXPECT_EQ(text.rfind("[08:00:00]earlier line\r\n----------\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("later line"), std::string::npos) << text;
    EXPECT_EQ(ModeOf(dayLog), 0600);
}

}  // namespace
