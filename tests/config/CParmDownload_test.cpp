/*
 * Checks how a download reply is parsed into a parameter set and applied to the store. A reply is
 * a string of records joined by a one-character separator. Parse fills an output set and fails
 * with a parsing fault in GetErrorMessage or a reported error in GetErrorValue, leaving the output
 * empty either way. Apply runs the same parse, then replaces the store's held set and file, and
 * writes a prefixed failure text through its out-pointer. Each test starts from a store loaded
 * with the defaults, so a failure can be shown to leave the default text both held and stored.
 */
#include "config/CParmDownload.h"

#include <gtest/gtest.h>

#include <string>

#include "ParmStoreFixture.h"
#include "ParmTestData.h"
#include "config/CParmSettingsStore.h"

namespace
{

// Separator placed between records when a test builds a reply by hand; an empty record, or one
// without '=', between two separators is skipped rather than counted.
const std::string kFS(1, '\x1C');

// A holder filled with the defaults on a temporary store.
class ParmDownloadTest : public parmtest::ParmStoreFixture
{
protected:
    // The base fixture is set up before the store is built on its file name; loading from an empty
    // store stores and holds the defaults, so store_ starts as kDefaultText.
    void SetUp() override
    {
        parmtest::ParmStoreFixture::SetUp();
        store_ = std::make_unique<CParmSettingsStore>(kParmStoreFileName, Log());
        ASSERT_TRUE(store_->LoadAtStartup());
    }
    // The store is released before the base fixture tears down, the reverse of the order in SetUp.
    void TearDown() override
    {
        store_.reset();
        parmtest::ParmStoreFixture::TearDown();
    }

    std::unique_ptr<CParmSettingsStore> store_;
};

// A reply of 24 good records parses without a message, and each parameter takes the type code its
// record names.
TEST_F(ParmDownloadTest, SoundReplyParsesIntoTheSet)
{
    CParmDownload download(*store_);
    CParmSettings out;
    ASSERT_TRUE(download.Parse(parmtest::GoodReply(), out)) << download.GetErrorMessage();
    EXPECT_EQ(out.ToString(), parmtest::kGoodText);
    EXPECT_EQ(download.GetErrorMessage(), "");
    CParm parm;
    ASSERT_TRUE(out.GetParms().Lookup(ParmNumbers::PartnerName, parm));
    EXPECT_EQ(parm.Name(), "PARTNER NAME");
    EXPECT_EQ(parm.Type().TypeCode(), "AN2");
    // Parsing alone changes nothing held or stored.
    EXPECT_EQ(store_->GetCopy().ToString(), parmtest::kDefaultText);
}

// Each case puts one bad record at the given index of an otherwise good reply. A type or length
// that differs from the table is refused by name: "MinLen 14 is incorrect [15]" means the record
// gave 14 where the table holds 15. "(1)" is a value its type or lengths refuse, and the password
// is masked even here. "(2)" and "(3)" refuse values their type allows, such as category 5 or
// transport 3. Keys are read as numbers, so 99999999999 clamps to 2147483647. Two different key
// texts naming one number, such as 07 and 7, are refused.
TEST_F(ParmDownloadTest, EachBadRecordIsRefusedWithItsMessage)
{
    struct Case {
        std::size_t index;
        std::string record;
        std::string message;
    } cases[] = {
        {20, "20=P|NS1|1|40|Corner Market",
         "Parm#: 20 [PARTNER NAME] Receive Data Type: [NS1] is incorrect expecting: [AN2]."},
        {5, "5=P||0|0|Y", "Parm#: 5 [CONTACTLESS CAPABALE] Receive Data Type: [] is incorrect expecting: [YN1]."},
        {1, "1=P|NS1|14|15|123456789012345", "Parm#: 1 MinLen 14 is incorrect [15]."},
        {2, "2=P|NS1|8|9|87654321", "Parm#: 2 MaxLen 9 is incorrect [8]."},
        {2, "2=P|NS1|8|x|87654321", "Parm#: 2 MaxLen x is incorrect [8]."},
        {13, "13=P|NS1|4|4|04:0", "Parm#: 13 failed to Validate (1) [P|NS1|4|4|04:0]"},
        {13, "13=P|NS1|4|4|400", "Parm#: 13 failed to Validate (1) [P|NS1|4|4|400]"},
        {3, "3=P|NS1|1|1|", "Parm#: 3 failed to Validate (1) [P|NS1|1|1|]"},
        {5, "5=P|YN1|0|0|y", "Parm#: 5 failed to Validate (1) [P|YN1|0|0|y]"},
        {22, "22=P|AN1|2|6|A-1", "Parm#: 22 failed to Validate (1) [P|AN1|2|6|A-1]"},
        {20, "20=P|AN2|1|40|Tab\there", "Parm#: 20 failed to Validate (1) [P|AN2|1|40|Tab\there]"},
        {20, "20=P|AN2|1|40|High\x80", "Parm#: 20 failed to Validate (1) [P|AN2|1|40|High\x80]"},
        {8, "8=P|AN2|0|12|thirteen char", "Parm#: 8 failed to Validate (1) [P|AN2|0|12|********]"},
        {4, "4=P|NS1|1|2|5", "Parm#: 4 failed to Validate (2) [P|NS1|1|2|5]"},
        {4, "4=P|NS1|1|2|10", "Parm#: 4 failed to Validate (2) [P|NS1|1|2|10]"},
        {14, "14=P|NS1|1|2|3", "Parm#: 14 failed to Validate (3) [P|NS1|1|2|3]"},
        {23, "24=P|AN2|1|300|1", "Parm#: 24 is out of bounds."},
        {23, "-1=P|AN2|1|300|1", "Parm#: -1 is out of bounds."},
        {23, "99999999999=P|AN2|1|300|1", "Parm#: 2147483647 is out of bounds."},
        {6, "07=P|YN1|0|0|N", "Parm#: 7 is given twice (keys [07] and [7])."},
        {23, "abc=P|NS1|1|2|23", "Parm#: 0 is given twice (keys [0] and [abc])."},
    };
    // out is filled with the defaults first, so a count of 0 afterwards shows that a failed Parse
    // empties it rather than leaving it alone.
    for (const Case& c : cases) {
        CParmDownload download(*store_);
        CParmSettings out;
        out.SetDefaults();
        EXPECT_FALSE(download.Parse(parmtest::ReplyWith(c.index, c.record), out)) << c.record;
        EXPECT_EQ(download.GetErrorMessage(), c.message) << c.record;
        EXPECT_EQ(download.GetErrorValue(), "") << c.record;
        EXPECT_EQ(out.GetParms().GetCount(), 0u) << c.record;

        std::string failure;
        EXPECT_FALSE(CParmDownload(*store_).Apply(parmtest::ReplyWith(c.index, c.record), &failure));
        EXPECT_EQ(failure, "Parameter Parsing Error: " + c.message);
    }
    // After every failing Apply, both the held set and the two-line store file still hold the
    // defaults.
    EXPECT_EQ(store_->GetCopy().ToString(), parmtest::kDefaultText);
    EXPECT_EQ(StoreFile(), "Version=5.16\nParms=" + parmtest::kDefaultText + "\n");
}

// Only records holding '=' are counted, and the count must be exactly 24. A record keyed 500 with
// an empty body is not taken for a header, so it adds a 25th.
TEST_F(ParmDownloadTest, RecordCountMustBe24)
{
    std::vector<std::string> short23 = parmtest::GoodRecords();
    short23.pop_back();
    std::vector<std::string> extra25 = parmtest::GoodRecords();
    extra25.push_back("24=P|NS1|1|2|0");
    struct Case {
        const char* name;
        std::string reply;
        std::string message;
    } cases[] = {
        {"empty text", "", "Expected 24 Parms Got 0"},
        {"no record holds '='", "0" + kFS + "1" + kFS, "Expected 24 Parms Got 0"},
        {"23 records", parmtest::JoinRecords(short23), "Expected 24 Parms Got 23"},
        {"25 records", parmtest::JoinRecords(extra25), "Expected 24 Parms Got 25"},
        {"empty header record counts as a parameter", "500=" + kFS + parmtest::GoodReply(), "Expected 24 Parms Got 25"},
    };
    for (const Case& c : cases) {
        CParmDownload download(*store_);
        CParmSettings out;
        EXPECT_FALSE(download.Parse(c.reply, out)) << c.name;
        EXPECT_EQ(download.GetErrorMessage(), c.message) << c.name;
    }
}

// A 500 record of type H is removed and its value kept for GetHeaderValue. A 510 record of type E
// with an empty value is also removed and refuses nothing, so the 24 parameters remain.
TEST_F(ParmDownloadTest, HeaderAndEmptyErrorRecordAreTakenOut)
{
    std::string reply = "500=H|1|2|3|HDR42" + kFS + parmtest::GoodReply() + kFS + "510=E|1|2|3|";
    CParmDownload download(*store_);
    CParmSettings out;
    ASSERT_TRUE(download.Parse(reply, out)) << download.GetErrorMessage();
    EXPECT_EQ(download.GetHeaderValue(), "HDR42");
    EXPECT_EQ(download.GetErrorValue(), "");
    EXPECT_EQ(out.ToString(), parmtest::kGoodText);
}

// A non-empty error record refuses the reply with no parsing message at all. That is how callers
// tell a reported error from a malformed reply, and Apply reports it under its own prefix rather
// than the parsing one.
TEST_F(ParmDownloadTest, ErrorRecordRefusesTheReply)
{
    std::string reply = parmtest::GoodReply() + kFS + "510=E|1|2|3|MERCHANT NOT FOUND";
    CParmDownload download(*store_);
    CParmSettings out;
    EXPECT_FALSE(download.Parse(reply, out));
    EXPECT_EQ(download.GetErrorValue(), "MERCHANT NOT FOUND");
    EXPECT_EQ(download.GetErrorMessage(), "");
    EXPECT_EQ(out.GetParms().GetCount(), 0u);

    std::string failure;
    EXPECT_FALSE(CParmDownload(*store_).Apply(reply, &failure));
    EXPECT_EQ(failure, "Error(RUVO): MERCHANT NOT FOUND");
    EXPECT_EQ(store_->GetCopy().ToString(), parmtest::kDefaultText);
}

// Each case must still come to exactly 24 parameters. ';' in a value is turned to ',' because ';'
// separates fields in the saved text. A value is split from its key at the first '=' only. Keys
// and lengths are read as numbers, so " +7" is 7, "015" is 15 and a key that is no number is 0. An
// identical key given again keeps its last record and counts once.
TEST_F(ParmDownloadTest, RecordSyntaxQuirks)
{
    struct Case {
        const char* name;
        std::string reply;
        int parm;
        std::string value;
    } cases[] = {
        {"';' becomes ','", parmtest::ReplyWith(20, "20=P|AN2|1|40|A;B"), 20, "A,B"},
        {"value may hold '='", parmtest::ReplyWith(20, "20=P|AN2|1|40|A=B"), 20, "A=B"},
        {"key 07 is parameter 7", parmtest::ReplyWith(7, "07=P|YN1|0|0|N"), 7, "N"},
        {"key with blank and sign", parmtest::ReplyWith(7, " +7=P|YN1|0|0|N"), 7, "N"},
        {"key that is no number is parameter 0", parmtest::ReplyWith(0, "NUMPARMS=P|NS1|1|2|23"), 0, "23"},
        {"min length 015 reads as 15", parmtest::ReplyWith(1, "1=P|NS1|015|15|123456789012345"), 1, "123456789012345"},
        {"category 03 passes", parmtest::ReplyWith(4, "4=P|NS1|1|2|03"), 4, "03"},
        {"category 4 passes", parmtest::ReplyWith(4, "4=P|NS1|1|2|4"), 4, "4"},
        {"transport 2 passes", parmtest::ReplyWith(14, "14=P|NS1|1|2|2"), 14, "2"},
        {"empty records and records without '=' are skipped", kFS + parmtest::GoodReply() + kFS + kFS + "junk" + kFS,
         21, "4"},
        {"a repeated key keeps its last record", parmtest::GoodReply() + kFS + "21=P|NS1|1|2|9", 21, "9"},
        {"empty password", parmtest::ReplyWith(8, "8=P|AN2|0|12|"), 8, ""},
    };
    for (const Case& c : cases) {
        CParmDownload download(*store_);
        CParmSettings out;
        ASSERT_TRUE(download.Parse(c.reply, out)) << c.name << ": " << download.GetErrorMessage();
        EXPECT_EQ(out.GetParms().GetCount(), 24u) << c.name;
        EXPECT_EQ(out.GetParms().GetValue(c.parm), c.value) << c.name;
    }
}

// On success the failure text is not written. The held set keeps its own version "2", while the
// file carries its own version line.
TEST_F(ParmDownloadTest, ApplyReplacesTheHeldSetAndTheStoredText)
{
    std::string failure = "untouched";
    CParmDownload download(*store_);
    ASSERT_TRUE(download.Apply(parmtest::ReplyWith(20, "20=P|AN2|1|40|A;B"), &failure));
    EXPECT_EQ(failure, "untouched");
    std::string text = parmtest::kGoodText;
    // 13 is the length of "Corner Market", the partner name in kGoodText.
    text.replace(text.find("Corner Market"), 13, "A,B");
    EXPECT_EQ(store_->GetCopy().ToString(), text);
    EXPECT_EQ(store_->GetCopy().GetVersion(), "2");
    EXPECT_EQ(StoreFile(), "Version=5.16\nParms=" + text + "\n");

    // What was stored is what the next start reads.
    CParmSettingsStore next(kParmStoreFileName, Log());
    ASSERT_TRUE(next.LoadAtStartup());
    EXPECT_TRUE(next.GetCopy().GetParms().IsEqual(store_->GetCopy().GetParms()));
}

// With its folder missing the store cannot write, but LoadAtStartup still holds the defaults.
// Apply then fails with 10003 and the held set stays the defaults, since a set is adopted only
// after it is stored.
TEST_F(ParmDownloadTest, ApplyReportsAStoreThatCannotBeWritten)
{
    CParmSettingsStore broken("missing-folder/zentrax-parms.dat", Log());
    broken.LoadAtStartup();  // fails to store, holds the defaults
    ASSERT_EQ(broken.GetCopy().GetParms().GetCount(), 24u);
    std::string failure;
    EXPECT_FALSE(CParmDownload(broken).Apply(parmtest::GoodReply(), &failure));
    EXPECT_EQ(failure, "Unable to Store Param Settings!");
    EXPECT_EQ(broken.GetLastErrorCode(), 10003);
    EXPECT_EQ(broken.GetCopy().ToString(), parmtest::kDefaultText);
}

}  // namespace
