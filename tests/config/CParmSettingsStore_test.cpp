/*
 * Checks the store that holds the current parameter set in memory and saves it as a file of two
 * lines, a version line and the set's saved text. Replace and ResetToDefaults write the file first
 * and adopt the set only after the write succeeds. LoadAtStartup reads the file and stores the
 * defaults when the file is missing, damaged or of another version, but leaves an unreadable file
 * in place. Failures are checked through GetLastErrorCode: 10002 for an overflowing set, 10003 for
 * a failed write and 10004 for a failed read. The last tests check that readers always get a whole
 * set and are not blocked by a write in progress, using a subclass whose write waits on events.
 */
#include "config/CParmSettingsStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ParmStoreFixture.h"
#include "ParmTestData.h"
#include "platform/Event.h"

namespace
{

using parmtest::StoreBytes;

using ParmStoreTest = parmtest::ParmStoreFixture;

// Builds the defaults with LANE IDS padded so that the saved text is exactly length characters.
// The default lane ids value is one character, so every other character is counted in others, and
// lane ids becomes length − others copies of '1'. length must exceed others.
CParmSettings SetWithTextLength(std::size_t length)
{
    CParmSettings set;
    set.SetDefaults();
    std::size_t others = set.ToString().size() - 1;  // all but the one-character lane ids
    CParmMap parms = set.GetParms();
    CParm ids;
    parms.Lookup(ParmNumbers::LaneIds, ids);
    parms.SetAt(ParmNumbers::LaneIds, CParm(ids.Type(), ids.Name(), std::string(length - others, '1')));
    set.SetParms(parms);
    return set;
}

// Before any load or replace, the store holds an empty set that still reports version "2".
TEST_F(ParmStoreTest, HolderIsEmptyUntilLoaded)
{
    CParmSettingsStore store(kParmStoreFileName, Log());
    CParmSettings copy = store.GetCopy();
    EXPECT_EQ(copy.GetParms().GetCount(), 0u);
    EXPECT_EQ(copy.GetVersion(), "2");
}

// 500 characters is the limit. A 501-character set is refused with 10002 before anything is
// written, so the file keeps the 500-character set.
TEST_F(ParmStoreTest, StoreTakes500CharactersAndRefuses501)
{
    CParmSettingsStore store(kParmStoreFileName, Log());
    CParmSettings fits = SetWithTextLength(500);
    ASSERT_EQ(fits.ToString().size(), 500u);
    ASSERT_TRUE(store.Store(fits));
    EXPECT_EQ(StoreFile(), StoreBytes(fits.ToString()));

    CParmSettings over = SetWithTextLength(501);
    ASSERT_EQ(over.ToString().size(), 501u);
    EXPECT_FALSE(store.Store(over));
    EXPECT_EQ(store.GetLastErrorCode(), 10002);
    EXPECT_EQ(store.GetLastErrorText(), "Param Settings would overflow");
    EXPECT_EQ(StoreFile(), StoreBytes(fits.ToString()));
}

// Replace writes and then holds the set. The permission bits 0600 give read and write to the owner
// only.
TEST_F(ParmStoreTest, StoreFileIsOwnerOnlyAndHoldsVersionAndText)
{
    CParmSettingsStore store(kParmStoreFileName, Log());
    CParmSettings set;
    ASSERT_TRUE(set.FromString(parmtest::kGoodText));
    ASSERT_TRUE(store.Replace(set));
    EXPECT_EQ(StoreFile(), "Version=5.16\nParms=" + parmtest::kGoodText + "\n");
    struct stat st {
    };
    ASSERT_EQ(stat(kParmStoreFileName, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(store.GetCopy().ToString(), parmtest::kGoodText);
}

// A missing folder makes the write fail with 10003; the text starts with the fixed prefix and the
// path, followed by a system reason. The held set stays empty, and ResetToDefaults fails the same
// way. On a working store, a refused 501-character set leaves the good set held.
TEST_F(ParmStoreTest, FailedStoreLeavesTheHeldSet)
{
    CParmSettingsStore store("missing-folder/zentrax-parms.dat", Log());
    CParmSettings set;
    ASSERT_TRUE(set.FromString(parmtest::kGoodText));
    EXPECT_FALSE(store.Replace(set));
    EXPECT_EQ(store.GetLastErrorCode(), 10003);
    EXPECT_EQ(
        store.GetLastErrorText().rfind("Param Settings could not be stored: missing-folder/zentrax-parms.dat: ", 0), 0u)
        << store.GetLastErrorText();
    EXPECT_EQ(store.GetCopy().GetParms().GetCount(), 0u);
    EXPECT_FALSE(store.ResetToDefaults());
    EXPECT_EQ(store.GetCopy().GetParms().GetCount(), 0u);

    CParmSettingsStore good(kParmStoreFileName, Log());
    ASSERT_TRUE(good.Replace(set));
    EXPECT_FALSE(good.Replace(SetWithTextLength(501)));
    EXPECT_EQ(good.GetCopy().ToString(), parmtest::kGoodText);
}

TEST_F(ParmStoreTest, ResetToDefaultsStoresAndHoldsTheDefaults)
{
    CParmSettingsStore store(kParmStoreFileName, Log());
    CParmSettings set;
    ASSERT_TRUE(set.FromString(parmtest::kGoodText));
    ASSERT_TRUE(store.Replace(set));
    ASSERT_TRUE(store.ResetToDefaults());
    EXPECT_EQ(store.GetCopy().ToString(), parmtest::kDefaultText);
    EXPECT_EQ(StoreFile(), StoreBytes(parmtest::kDefaultText));
}

// An empty store leads to storing and holding the defaults. The log shows the set's dump with CR
// LF line ends, starting with parameter 0.
TEST_F(ParmStoreTest, StartupWithEmptyStoreStoresTheDefaults)
{
    CParmSettingsStore store(kParmStoreFileName, Log());
    EXPECT_TRUE(store.LoadAtStartup());
    EXPECT_EQ(store.GetCopy().ToString(), parmtest::kDefaultText);
    EXPECT_EQ(store.GetStoredVersion(), "5.16");
    EXPECT_EQ(StoreFile(), StoreBytes(parmtest::kDefaultText));
    EXPECT_NE(LogText().find("Param Settings:\r\nVer=2\r\nNo.0 NUMPARMS.NS1.1.2.23\r\n"), std::string::npos);
}

// A valid stored set is loaded without being rewritten, so the file bytes are unchanged.
TEST_F(ParmStoreTest, StartupLoadsTheStoredSet)
{
    std::string bytes = StoreBytes(parmtest::kGoodText);
    zxtest::WriteAll(PathOf(kParmStoreFileName), bytes);
    CParmSettingsStore store(kParmStoreFileName, Log());
    EXPECT_TRUE(store.LoadAtStartup());
    EXPECT_EQ(store.GetCopy().ToString(), parmtest::kGoodText);
    EXPECT_EQ(store.GetCopy().GetParms().GetValue(ParmNumbers::MerchantId), "123456789012345");
    EXPECT_EQ(StoreFile(), bytes);

    // The password is in the store file but never in the log.
    std::string log = LogText();
    EXPECT_NE(log.find("No.1 MERCHANT ID.NS1.15.15.123456789012345\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("No.8 QVIX CLIENT/SERVER PASSWORD.AN2.0.12.********\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("s3cret"), std::string::npos);
}

TEST_F(ParmStoreTest, StartupReadsAStoreSavedWithCrLfLineEnds)
{
    // An editor that saved the file again with CR LF must not cost the
    // merchant the stored parameters.
    zxtest::WriteAll(PathOf(kParmStoreFileName), std::string("Version=5.16\r\nParms=") + parmtest::kGoodText + "\r\n");
    CParmSettingsStore store(kParmStoreFileName, Log());
    // The CR before each LF is dropped when reading, so the text compares equal to kGoodText.
    EXPECT_TRUE(store.LoadAtStartup());
    EXPECT_EQ(store.GetCopy().ToString(), parmtest::kGoodText);
}

// A file of version 5.15 is not loaded. Its set is logged first, with the '%' kept as written,
// then the defaults are stored under 5.16.
TEST_F(ParmStoreTest, StartupWithStoreOfAnotherVersionLogsItThenUsesDefaults)
{
    std::string text = parmtest::kGoodText;
    text.replace(text.find("Corner Market"), 13, "Corner 100% Market");
    zxtest::WriteAll(PathOf(kParmStoreFileName), StoreBytes(text, "5.15"));
    CParmSettingsStore store(kParmStoreFileName, Log());
    EXPECT_TRUE(store.LoadAtStartup());
    EXPECT_EQ(store.GetCopy().ToString(), parmtest::kDefaultText);
    EXPECT_EQ(store.GetStoredVersion(), "5.16");
    EXPECT_EQ(StoreFile(), StoreBytes(parmtest::kDefaultText));

    std::string log = LogText();
    EXPECT_NE(log.find("No.1 MERCHANT ID.NS1.15.15.123456789012345\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("No.20 PARTNER NAME.AN2.1.40.Corner 100% Market\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Param Settings were stored under version [5.15]; the defaults are stored."), std::string::npos)
        << log;
}

// Every case ends with the defaults stored and held and a true result. The final log check looks
// for the damage message that the first three cases produce.
TEST_F(ParmStoreTest, StartupWithDamagedOrForeignTextStoresTheDefaults)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool logsDamage;
    } cases[] = {
        {"no line break", "Version=5.16\nParms=" + parmtest::kGoodText, true},
        {"garbage", std::string("\x01\xFFgarbage", 9), true},
        {"extra line", StoreBytes(parmtest::kGoodText) + "more\n", true},
        {"blank text", StoreBytes(""), false},
        {"text of set version 1", StoreBytes("1;23;123456789012345;"), false},
        {"empty file", "", false},
    };
    for (const Case& c : cases) {
        zxtest::WriteAll(PathOf(kParmStoreFileName), c.bytes);
        CParmSettingsStore store(kParmStoreFileName, Log());
        EXPECT_TRUE(store.LoadAtStartup()) << c.name;
        EXPECT_EQ(store.GetCopy().ToString(), parmtest::kDefaultText) << c.name;
        EXPECT_EQ(StoreFile(), StoreBytes(parmtest::kDefaultText)) << c.name;
        EXPECT_EQ(store.GetStoredVersion(), "5.16") << c.name;
    }
    std::string log = LogText();
    EXPECT_NE(log.find("Param Settings store zentrax-parms.dat is damaged; the defaults are stored."),
              std::string::npos);
}

// A directory at the file's path exists but cannot be read as a file. Loading fails with 10004 and
// holds the defaults without writing, so the directory is left as it was.
TEST_F(ParmStoreTest, StartupLeavesAnUnreadableStoreAlone)
{
    // A folder where the file should be: it exists but cannot be read.
    ASSERT_EQ(mkdir(kParmStoreFileName, 0700), 0);
    CParmSettingsStore store(kParmStoreFileName, Log());
    EXPECT_FALSE(store.LoadAtStartup());
    EXPECT_EQ(store.GetCopy().ToString(), parmtest::kDefaultText);
    EXPECT_EQ(store.GetLastErrorCode(), 10004);
    struct stat st {
    };
    ASSERT_EQ(stat(kParmStoreFileName, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_NE(LogText().find("Param Settings could not be read, the defaults are used"), std::string::npos);
}

// The longest store the store takes (its text 500 characters), saved again
// by an editor with CR LF line ends and under a release with a version of
// 16 characters, is read; a file longer than any store (a runaway writer, a
// sparse file) is refused unread and left alone.
TEST_F(ParmStoreTest, StartupReadsTheLongestStoreAndRefusesALongerFile)
{
    // Worked size: "Version=" 8 + 16 nines + CR LF 2 + "Parms=" 6 + 500 text + CR LF 2 = 534, the
    // largest file that is read.
    const std::string text = SetWithTextLength(kMaxParmTextLength).ToString();
    std::string bytes = "Version=" + std::string(kMaxStoredVersionLength, '9') + "\r\nParms=" + text + "\r\n";
    ASSERT_EQ(bytes.size(), kMaxParmStoreBytes);
    zxtest::WriteAll(kParmStoreFileName, bytes);
    CParmSettingsStore store(kParmStoreFileName, Log());
    ASSERT_TRUE(store.LoadAtStartup());
    EXPECT_NE(store.GetLastErrorCode(), 10004) << store.GetLastErrorText();
    EXPECT_EQ(LogText().find("could not be read"), std::string::npos) << LogText();

    // One blank inserted before the final CR LF makes 535 bytes. The file is refused by its size
    // alone and left byte for byte as written.
    bytes.insert(bytes.size() - 2, kMaxParmStoreBytes + 1 - bytes.size(), ' ');
    ASSERT_EQ(bytes.size(), kMaxParmStoreBytes + 1);
    zxtest::WriteAll(kParmStoreFileName, bytes);
    CParmSettingsStore refusing(kParmStoreFileName, Log());
    EXPECT_FALSE(refusing.LoadAtStartup());
    EXPECT_EQ(refusing.GetLastErrorCode(), 10004);
    EXPECT_NE(refusing.GetLastErrorText().find("zentrax-parms.dat: File too large (more than 534 bytes)"),
              std::string::npos)
        << refusing.GetLastErrorText();
    EXPECT_EQ(zxtest::ReadAll(kParmStoreFileName), bytes);
}

// Three readers keep copying the held set while 20 replaces alternate between good and defaults.
// Any text that matches neither set counts as torn, so a zero shows each GetCopy sees one whole
// set.
TEST_F(ParmStoreTest, ReadersNeverSeeAHalfReplacedSet)
{
    CParmSettingsStore store(kParmStoreFileName, Log());
    ASSERT_TRUE(store.LoadAtStartup());
    CParmSettings good;
    ASSERT_TRUE(good.FromString(parmtest::kGoodText));
    CParmSettings defaults;
    defaults.SetDefaults();

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                std::string text = store.GetCopy().ToString();
                if (text != parmtest::kGoodText && text != parmtest::kDefaultText)
                    ++torn;
            }
        });
    }
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(store.Replace(i % 2 ? defaults : good));
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn, 0);
}

// A store whose file write stands still until the test lets it go: a disk
// that takes its time cannot be produced in a temporary folder.
class CHeldWriteStore : public CParmSettingsStore
{
public:
    using CParmSettingsStore::CParmSettingsStore;
    // Both events are manual-reset, so once set they stay set: the test's wait on writing passes
    // even if the write began first, and release lets every later write through.
    zx::CEvent writing{zx::CEvent::ManualReset};
    zx::CEvent release{zx::CEvent::ManualReset};

protected:
    // Signals that the write has begun, blocks until the test sets release, then performs the real
    // write.
    bool WriteStoreFile(const std::string& bytes, std::string* err) override
    {
        writing.Set();
        release.Wait();
        return CParmSettingsStore::WriteStoreFile(bytes, err);
    }
};

TEST_F(ParmStoreTest, ReadersDoNotWaitForAWriteInProgress)
{
    CHeldWriteStore store(kParmStoreFileName, Log());
    CParmSettings good;
    ASSERT_TRUE(good.FromString(parmtest::kGoodText));
    std::thread writer([&] { EXPECT_TRUE(store.Replace(good)); });
    // At this point the writer is held inside the file write during Replace.
    ASSERT_TRUE(store.writing.Wait(5000));

    // The held set is read while the write stands still: the one held before
    // it, since a change is adopted only once it is stored.
    std::future<std::size_t> read =
        std::async(std::launch::async, [&] { return store.GetCopy().GetParms().GetCount(); });
    // A read that is still pending after 5 seconds would show GetCopy waiting on the write.
    const bool readDuringWrite = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Release comes before the join and before the assert; otherwise a failed read would leave the
    // writer blocked, and the joinable thread would end the run.
    store.release.Set();
    writer.join();
    ASSERT_TRUE(readDuringWrite);
    // The store was never loaded, so the set held during the write is the empty one.
    EXPECT_EQ(read.get(), 0u);
    EXPECT_EQ(store.GetCopy().ToString(), parmtest::kGoodText);
    EXPECT_EQ(StoreFile(), StoreBytes(parmtest::kGoodText));
}

// Single values are read from the held set as it stands: a replaced set
// decides from the next read on, and a read during a write sees the set held
// before it, as a copy would.
TEST_F(ParmStoreTest, SingleValuesComeFromTheHeldSet)
{
    CParmSettings defaults;
    defaults.SetDefaults();
    CParmSettings good;
    ASSERT_TRUE(good.FromString(parmtest::kGoodText));
    {
        CParmSettingsStore store(kParmStoreFileName, Log());
        // Before any load the held set is empty: values read as "" and a yes/no flag reads as
        // false.
        EXPECT_EQ(store.GetValue(ParmNumbers::MerchantId), "");
        EXPECT_FALSE(store.IsParamYes(ParmNumbers::VerifySslCertificate));
        ASSERT_TRUE(store.ResetToDefaults());
        EXPECT_EQ(store.GetValue(ParmNumbers::MerchantId), defaults.GetParms().GetValue(ParmNumbers::MerchantId));
        EXPECT_TRUE(store.IsParamYes(ParmNumbers::VerifySslCertificate));
        ASSERT_TRUE(store.Replace(good));
        EXPECT_EQ(store.GetValue(ParmNumbers::MerchantId), "123456789012345");
        EXPECT_EQ(store.IsParamYes(ParmNumbers::VerifySslCertificate),
                  good.GetParms().IsParamYes(ParmNumbers::VerifySslCertificate));
        // A number that is not in the set reads as "".
        EXPECT_EQ(store.GetValue(99), "");
    }

    CHeldWriteStore held(kParmStoreFileName, Log());
    std::thread writer([&] { EXPECT_TRUE(held.Replace(good)); });
    ASSERT_TRUE(held.writing.Wait(5000));
    std::future<std::string> read =
        std::async(std::launch::async, [&] { return held.GetValue(ParmNumbers::MerchantId); });
    const bool readDuringWrite = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    held.release.Set();
    writer.join();
    ASSERT_TRUE(readDuringWrite);
    EXPECT_EQ(read.get(), "");
    EXPECT_EQ(held.GetValue(ParmNumbers::MerchantId), "123456789012345");
}

TEST(ParmStoreAccessor, IsOneProcessWideHolder)
{
    // Every call returns the same object, and its file name has no folder part.
    EXPECT_EQ(&GetParmSettingsStore(), &GetParmSettingsStore());
    EXPECT_EQ(GetParmSettingsStore().GetFileName(), "zentrax-parms.dat");
}

}  // namespace
