/*
 * Checks the EMV parameter report: the two text helpers that centre headings and group hex into
 * pairs, the report text built from key and parameter tables, and the file that
 * WriteEmvParamReport leaves under PARAM_LOADS. The fixture installs a fixed clock for each test,
 * so the stamped DATE and TIME lines are known in advance. Expected texts are compared with the
 * file byte for byte after OnDisk adds the extra CR each line gains. Further tests cover the file
 * name built from the merchant and terminal ids, the false result and logged reason when the
 * folder or file cannot be made, and two threads rewriting the same report.
 */
#include "emv/EmvParamReport.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "crypto/CryptoTestSupport.h"
#include "emv/CEmvParamTables.h"
#include "emv/EmvDefaults.h"
#include "platform/Clock.h"
#include "platform/Files.h"

using zxtest::ReadAll;

namespace
{

// Windows text mode: the report's CR LF line ends land as CR CR LF.
std::string OnDisk(const std::string& text)
{
    // A CR goes in before every LF whatever precedes it, so "A\r\n" becomes "A\r\r\n"; text
    // without any LF comes back unchanged.
    std::string bytes;
    for (char c : text) {
        if (c == '\n') {
            bytes += '\r';
        }
        bytes += c;
    }
    return bytes;
}

class EmvReport : public zxtest::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // The scoped clock is made after the base set-up and kept in an optional so TearDown can
        // end it first, undoing SetUp in reverse order; while it lives the report is stamped with
        // clock_, as the DATE and TIME lines of kSmallReport show.
        scopedClock_.emplace(clock_);
    }
    void TearDown() override
    {
        scopedClock_.reset();
        TempDirTest::TearDown();
    }

    // Whether a line of the log the report was given holds `what`.
    bool LogHas(const std::string& what)
    {
        // Each line is searched for `what` as a substring and the first hit ends the search; an
        // empty log gives false.
        for (const std::string& line : log_.Lines()) {
            if (line.find(what) != std::string::npos)
                return true;
        }
        return false;
    }

    // A Visa key with a full-length modulus, an American Express key with a
    // short one, and the built-in Visa parameters.
    static CEmvParamTables SmallTables()
    {
        CEmvParamTables tables;
        std::string modulus;
        // Only the first 32 and the last 16 modulus characters reach the report, so the 352
        // characters built here print as two lines of eight pairs, "---" and one line holding the
        // final 16.
        for (int i = 0; i < 21; ++i) {
            modulus += "0123456789ABCDEF";
        }
        modulus += "FEDCBA9876543210";
        tables.CaKeys.emplace_back("A000000003", "08", modulus, "03", std::string(40, 'C'), "311224");
        // This 12-character modulus is shorter than 32: kSmallReport shows it once, then an empty
        // line, "---", and the same 12 characters again as the tail. Exponent "010001" is printed
        // in pairs as "01 00 01", while "03" stays "03"; neither 40-character text nor "311224"
        // appears in the report.
        tables.CaKeys.emplace_back("A000000025", "0F", "ABCDEF012345", "010001", std::string(40, 'D'), "311224");
        CEmvTerminalParams visa;
        // SetDefaultEmvParams fills every member of the record from the built-in column for this
        // RID. Two schemes get no key and no record here, yet kSmallReport still holds their
        // headings with nothing under them.
        SetDefaultEmvParams(visa, RidVisa);
        tables.TerminalParams.push_back(visa);
        return tables;
    }

    // Read by the report through the scoped clock, and directly through LocalNow() when a test
    // builds the expected built-in report, so both sides carry the same time.
    zx::CFixedClock clock_{2026, 3, 14, 9, 26, 53};
    std::optional<zx::CScopedClock> scopedClock_;
    cryptotest::CCaptureLog log_;
};

// Amount members are printed as amounts: the record's CtlsTranLimit "99999998" becomes 999999.98,
// CtlsCVMLimit "2500" becomes 25.00 and a "0" or "000" limit becomes 0.00. The record's lines
// follow its key in an order of their own, and its ReservedText member is not printed.
const std::string kSmallReport =
    "             EMV PARAMETERS             \r\n"
    "\r\n"
    "MERCHANT ID: 123456789012345\r\n"
    "TERM ID: 00000042\r\n"
    "DATE: 03/14/2026  TIME: 09:26:53\r\n"
    "\r\n"
    "         CARD ASSOCIATION: VISA         \r\n"
    "\r\n"
    "RID: A0 00 00 00 03\r\n"
    "KEY INDEX: 08\r\n"
    "KEY MODULUS\r\n"
    "01 23 45 67 89 AB CD EF\r\n"
    "01 23 45 67 89 AB CD EF\r\n"
    "---\r\n"
    "FE DC BA 98 76 54 32 10\r\n"
    "KEY EXPONENT: 03\r\n"
    "\r\n"
    "Terminal Capabilities: E0F0C8\r\n"
    "Additional Capabilities: F000F0A001\r\n"
    "Threshold Value RS: 0.00\r\n"
    "Target Percent RS: 20\r\n"
    "Maximum Target Percent RS: 60\r\n"
    "Default DDOL: 9F3704\r\n"
    "Default TDOL: NotUsed\r\n"
    "Application ID: A0000000031010.2.008C.0096.VISA,A0000000032010.2.008C.0096.VISA ELECTRON\r\n"
    "Chip Offline Floor Limit: 0.00\r\n"
    "Fallback Indicator: Y\r\n"
    "TAC Denial: 0010000000\r\n"
    "TAC Online: DC4004F800\r\n"
    "TAC Default: DC4000A800\r\n"
    "Ctls Terminal Capabilities: E02888\r\n"
    "Ctls Additional Capabilities: F000F0A001\r\n"
    "Ctls Application ID: A0000000031010.6.192,A0000000032010.6.192\r\n"
    "Ctls Chip Offline Floor Limit: 0.00\r\n"
    "CtlsTranLimit: 999999.98\r\n"
    "CtlsCVMLimit: 25.00\r\n"
    "Ctls TAC Denial: 0010000000\r\n"
    "Ctls TAC Online: DC4004F800\r\n"
    "Ctls TAC Default: DC4000A800\r\n"
    "\r\n"
    "\r\n"
    "      CARD ASSOCIATION: MASTERCARD      \r\n"
    "\r\n"
    "\r\n"
    "   CARD ASSOCIATION: AMERICAN EXPRESS   \r\n"
    "\r\n"
    "RID: A0 00 00 00 25\r\n"
    "KEY INDEX: 0F\r\n"
    "KEY MODULUS\r\n"
    "AB CD EF 01 23 45\r\n"
    "\r\n"
    "---\r\n"
    "AB CD EF 01 23 45\r\n"
    "KEY EXPONENT: 01 00 01\r\n"
    "\r\n"
    "\r\n"
    "       CARD ASSOCIATION: DISCOVER       \r\n"
    "\r\n";

const char* kReportFile = "PARAM_LOADS/EMVParam_123456789012345_00000042.log";

// The blanks missing from the width are split with the larger half first: "EMV PARAMETERS" has 14
// characters, so 26 blanks go 13 and 13. A text longer than the width is cut to its first
// characters, and the CR LF, when asked for, comes after the full width.
TEST(CenterText, CentresInExactlyTheWidth)
{
    struct Case {
        const char* text;
        int width;
        bool lineEnd;
        const char* expected;
    } cases[] = {
        {"EMV PARAMETERS", 40, false, "             EMV PARAMETERS             "},
        {"CARD ASSOCIATION: AMERICAN EXPRESS", 40, true, "   CARD ASSOCIATION: AMERICAN EXPRESS   \r\n"},
        {"ABC", 6, false, "  ABC "},  // odd difference: the extra blank goes before
        {"ABCD", 4, false, "ABCD"},
        {"ABCDEFG", 4, true, "ABCD\r\n"},
        {"", 3, false, "   "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CenterText(c.text, c.width, c.lineEnd), c.expected) << c.text;
    }
}

// Pairs are separated by one blank with none after the last, an odd final character stands alone,
// trailing blanks are dropped, and the line end is added even to an empty result.
TEST(SpaceHexPairs, BlankAfterEveryPair)
{
    EXPECT_EQ(SpaceHexPairs("A000000003", false), "A0 00 00 00 03");
    EXPECT_EQ(SpaceHexPairs("A000000003", true), "A0 00 00 00 03\r\n");
    EXPECT_EQ(SpaceHexPairs("ABC", false), "AB C");
    EXPECT_EQ(SpaceHexPairs("AB  ", false), "AB");
    EXPECT_EQ(SpaceHexPairs("", false), "");
    EXPECT_EQ(SpaceHexPairs("", true), "\r\n");
}

// ReadAll returns the raw bytes, so the expected text passes through OnDisk first.
TEST_F(EmvReport, FileBytesInTextModeWithTheFixedClock)
{
    ASSERT_TRUE(WriteEmvParamReport(SmallTables(), "123456789012345", "00000042"));
    EXPECT_EQ(ReadAll(kReportFile), OnDisk(kSmallReport));
}

// The built-in report is longer than the small one, so equality proves the second write leaves
// none of the first file's tail behind.
TEST_F(EmvReport, RewritingReplacesTheWholeFile)
{
    CEmvParamTables built;
    built.LoadBuiltIn();
    ASSERT_TRUE(WriteEmvParamReport(built, "123456789012345", "00000042"));
    ASSERT_TRUE(WriteEmvParamReport(SmallTables(), "123456789012345", "00000042"));
    EXPECT_EQ(ReadAll(kReportFile), OnDisk(kSmallReport));
}

// Each section runs from its heading to the next one, or to the end of the report for the last, so
// a key or record counted there belongs to that scheme.
TEST_F(EmvReport, BuiltInTablesGiveTwoKeysAndOneRecordPerScheme)
{
    CEmvParamTables built;
    built.LoadBuiltIn();
    const std::string report = BuildEmvParamReport(built, "1", "2", clock_.LocalNow());
    const char* sections[] = {"CARD ASSOCIATION: VISA", "CARD ASSOCIATION: MASTERCARD",
                              "CARD ASSOCIATION: AMERICAN EXPRESS", "CARD ASSOCIATION: DISCOVER", nullptr};
    for (int s = 0; s < 4; ++s) {
        const std::size_t from = report.find(sections[s]);
        const std::size_t to = sections[s + 1] ? report.find(sections[s + 1]) : report.size();
        ASSERT_NE(from, std::string::npos);
        const std::string section = report.substr(from, to - from);
        int keys = 0;
        int records = 0;
        for (std::size_t p = section.find("KEY MODULUS\r\n"); p != std::string::npos;
             p = section.find("KEY MODULUS\r\n", p + 1)) {
            ++keys;
        }
        // Only the first match may lack a preceding CR LF; later matches need it, which keeps
        // "Ctls Terminal Capabilities: " from counting as a second record.
        for (std::size_t p = section.find("Terminal Capabilities: "); p != std::string::npos;
             p = section.find("\r\nTerminal Capabilities: ", p + 1)) {
            ++records;
        }
        EXPECT_EQ(keys, 2) << sections[s];
        EXPECT_EQ(records, 1) << sections[s];
    }
    // Visa's key 08: modulus characters 1 to 32 as pairs, then the last 16.
    EXPECT_NE(report.find("RID: A0 00 00 00 03\r\nKEY INDEX: 08\r\nKEY MODULUS\r\n"
                          "D9 FD 6E D7 5D 51 D0 E3\r\n06 64 BD 15 70 23 EA A1\r\n---\r\n"),
              std::string::npos);
    // The built-in records print CtlsTranLimit in amount form as well.
    EXPECT_NE(report.find("CtlsTranLimit: 999999.98\r\nCtlsCVMLimit: 25.00\r\n"), std::string::npos);
    EXPECT_EQ(report.find("Merchant"), std::string::npos);  // ReservedText is never printed
    EXPECT_EQ(report.find("311224"), std::string::npos);    // nor the expiry
}

// The merchant id comes before the terminal id, joined by '_'; an empty merchant id leaves two
// underscores in a row.
TEST_F(EmvReport, FileNameFromTheIds)
{
    EXPECT_EQ(EmvParamReportFileName("123", "456"), "PARAM_LOADS\\EMVParam_123_456.log");
    EXPECT_EQ(EmvParamReportFileName("", "456"), "PARAM_LOADS\\EMVParam__456.log");
    // A separator inside an id never leads out of the folder.
    EXPECT_EQ(EmvParamReportFileName("../x", "a\\b"), "PARAM_LOADS\\EMVParam_.._x_a_b.log");
    // Empty tables still give a report, and the write makes the PARAM_LOADS folder itself.
    ASSERT_TRUE(WriteEmvParamReport(CEmvParamTables(), "", "456"));
    EXPECT_TRUE(zx::FileExists("PARAM_LOADS/EMVParam__456.log"));
}

TEST_F(EmvReport, ReportThatCannotBeWrittenFailsAndIsLogged)
{
    // A plain file in place of the folder: no report file can be made in it.
    zxtest::WriteAll("PARAM_LOADS", "not a folder");
    // Passing &log_ routes the report's own error lines to the captured log that LogHas searches.
    EXPECT_FALSE(WriteEmvParamReport(SmallTables(), "123456789012345", "00000042", &log_));
    EXPECT_EQ(ReadAll("PARAM_LOADS"), "not a folder");
    // The logged file name is the backslash form that EmvParamReportFileName returns.
    EXPECT_TRUE(LogHas("Exception Writing File 3(PARAM_LOADS\\EMVParam_123456789012345_00000042.log)"));
}

TEST_F(EmvReport, FolderThatCannotBeMadeFailsAndIsLogged)
{
    // A working folder that has been removed: making any folder in it fails
    // with "no such file", whoever runs the test.
    ASSERT_TRUE(zx::CreateFolder("gone"));
    // The removed folder stays the working folder, so the relative PARAM_LOADS cannot be created
    // under it.
    ASSERT_EQ(::chdir("gone"), 0);
    ASSERT_EQ(::rmdir(PathOf("gone").c_str()), 0);
    const bool written = WriteEmvParamReport(SmallTables(), "123456789012345", "00000042", &log_);
    // The working folder is restored before any EXPECT, so a failing check cannot leave later
    // tests inside a vanished folder.
    ASSERT_EQ(::chdir(Dir().c_str()), 0);
    EXPECT_FALSE(written);
    // No daily log could be written in the vanished folder; the report's own
    // log still tells why.
    EXPECT_TRUE(LogHas("error at CreateDirectory: 2(PARAM_LOADS)"));
}

// Each thread rewrites the same file 40 times, one with the built-in tables and one with the small
// ones, so their writes overlap.
TEST_F(EmvReport, ConcurrentDownloadsNeverMixTheirReports)
{
    CEmvParamTables built;
    built.LoadBuiltIn();
    const CEmvParamTables small = SmallTables();
    auto writer = [](const CEmvParamTables& tables) {
        for (int i = 0; i < 40; ++i) {
            WriteEmvParamReport(tables, "123456789012345", "00000042");
        }
    };
    // std::cref hands each thread a reference; the tables stay alive because both threads are
    // joined before the test returns.
    std::thread a(writer, std::cref(built));
    std::thread b(writer, std::cref(small));
    a.join();
    b.join();
    const std::string onDisk = ReadAll(kReportFile);
    // The final file must be one whole report, whichever thread wrote last.
    EXPECT_TRUE(onDisk == OnDisk(kSmallReport) ||
                onDisk == OnDisk(BuildEmvParamReport(built, "123456789012345", "00000042", clock_.LocalNow())));
    // No temporary file is left behind.
    int entries = 0;
    // If the folder cannot be opened, entries stays 0 and the check below fails.
    if (DIR* dir = ::opendir("PARAM_LOADS")) {
        while (dirent* e = ::readdir(dir)) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") {
                ++entries;
            }
        }
        ::closedir(dir);
    }
    EXPECT_EQ(entries, 1);
}

}  // namespace
