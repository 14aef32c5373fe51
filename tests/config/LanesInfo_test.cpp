/*
 * Tests the lanes file reader and writer, the splitting of a stored lane-id list, and the checks
 * on a lane edit. The fixture tests run in ParmStoreFixture's temporary folder. They write and
 * read LanesInfo.dat through WriteLanesFile and ReadLanesFile, check the LanesFileStatus
 * out-parameter, and read back the fixture's log to see what was recorded. A file line is a lane
 * id, an FS byte (0x1C), a description and CR LF. The plain TEST cases call SplitLaneIds,
 * LaneIdsMessage and CheckLaneEdit without touching the file system.
 */
#include "config/LanesInfo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ParmStoreFixture.h"

namespace
{

using LanesFileTest = parmtest::ParmStoreFixture;

// mkdir with this relative name creates the same path that PathOf(kFile) reads, because the tests
// run inside the fixture's folder.
const std::string kFile = "LanesInfo.dat";

TEST_F(LanesFileTest, WritesOneCrLfLinePerLaneWithFsBetweenIdAndDescription)
{
    // Lines come out in the map's key order, which is string order ("22" before "7"). Lane 7's
    // empty description still gets its FS, giving "7\x1C\r\n".
    CLaneMap lanes{{"1", "Front door"}, {"22", "Self checkout"}, {"7", ""}};
    LanesFileStatus status;
    ASSERT_TRUE(WriteLanesFile(lanes, &status, Log()));
    EXPECT_EQ(status.errorNumber, 0);
    EXPECT_EQ(zxtest::ReadAll(PathOf(kFile)), std::string("1\x1C"
                                                          "Front door\r\n"
                                                          "22\x1C"
                                                          "Self checkout\r\n"
                                                          "7\x1C\r\n"));

    // The stale entry shows that ReadLanesFile replaces the map's contents instead of merging into
    // them.
    CLaneMap back{{"stale", "entry"}};
    ASSERT_TRUE(ReadLanesFile(back, &status, Log()));
    EXPECT_EQ(back, lanes);
    // A clean round trip ignores no lines and writes nothing to the log.
    EXPECT_EQ(status.ignoredLines, 0u);
    EXPECT_EQ(LogText(), "");
}

TEST_F(LanesFileTest, ReadsTheFileAsTheWindowsProgramWroteIt)
{
    // A later line of the same lane wins; the description is everything after
    // the first FS; a line without FS is skipped; the last line may lack its
    // line end.
    zxtest::WriteAll(PathOf(kFile), std::string("1\x1C"
                                                "Old\r\n"
                                                "no separator here\r\n"
                                                "2\x1C"
                                                "Two\x1C"
                                                "parts\r\n"
                                                "1\x1C"
                                                "New\r\n"
                                                "9\x1C"
                                                "Old lane"));
    CLaneMap lanes;
    LanesFileStatus status;
    ASSERT_TRUE(ReadLanesFile(lanes, &status, Log()));
    // Lane 1 holds New because the later line overwrote Old. Lane 2 keeps its second FS inside the
    // description. The line without a separator is the one ignored line.
    EXPECT_EQ(lanes, (CLaneMap{{"1", "New"},
                               {"2", std::string("Two\x1C"
                                                 "parts")},
                               {"9", "Old lane"}}));
    EXPECT_EQ(status.ignoredLines, 1u);
}

TEST_F(LanesFileTest, ReadingStopsAtTheFirstEmptyLineAndCountsWhatFollows)
{
    zxtest::WriteAll(PathOf(kFile), std::string("1\x1C"
                                                "A\r\n"
                                                "2\x1C"
                                                "B\r\n"
                                                "\r\n"
                                                "3\x1C"
                                                "C\r\n"
                                                "\r\n"
                                                "4\x1C"
                                                "D\r\n"));
    CLaneMap lanes;
    LanesFileStatus status;
    ASSERT_TRUE(ReadLanesFile(lanes, &status, Log()));
    // Only the lanes before the first empty line load. The two lane lines after it (3 and 4) count
    // as ignored, while the empty lines themselves are not counted.
    EXPECT_EQ(lanes, (CLaneMap{{"1", "A"}, {"2", "B"}}));
    EXPECT_EQ(status.ignoredLines, 2u);

    // A file that only ends in an empty line has nothing left out.
    zxtest::WriteAll(PathOf(kFile), std::string("1\x1C"
                                                "A\r\n\r\n"));
    // lanes still holds {1, 2} from the last read, so the result {1} also shows that a second read
    // clears the map and resets ignoredLines.
    ASSERT_TRUE(ReadLanesFile(lanes, &status, Log()));
    EXPECT_EQ(lanes, (CLaneMap{{"1", "A"}}));
    EXPECT_EQ(status.ignoredLines, 0u);
}

TEST_F(LanesFileTest, AMissingFileIsNoDescriptionsAndNoError)
{
    CLaneMap lanes{{"x", "y"}};
    LanesFileStatus status;
    EXPECT_TRUE(ReadLanesFile(lanes, &status, Log()));
    // A missing file returns true with an empty map and no log line, so it reads as "no
    // descriptions" rather than as a failure.
    EXPECT_TRUE(lanes.empty());
    EXPECT_EQ(status.errorNumber, 0);
    EXPECT_EQ(LogText(), "");
}

TEST_F(LanesFileTest, AFileThatCannotBeReadIsAnErrorWithTheSystemErrorNumber)
{
    // A folder in the file's place reads as EISDIR, also for root.
    ASSERT_EQ(mkdir(kFile.c_str(), 0755), 0);
    CLaneMap lanes{{"x", "y"}};
    LanesFileStatus status;
    EXPECT_FALSE(ReadLanesFile(lanes, &status, Log()));
    // A failed read still empties the map, so lanes from before the call do not survive the error.
    EXPECT_TRUE(lanes.empty());
    EXPECT_EQ(status.errorNumber, EISDIR);
    EXPECT_NE(status.errorText.find("LanesInfo.dat"), std::string::npos);
    // The log line ends in the numeric errno, which is 21 for EISDIR here.
    EXPECT_NE(LogText().find("Exception Reading Lanes File 21\r\n"), std::string::npos);
}

// A file as long as the lanes file may be is read; one byte more and it is
// refused unread, as a sparse file claiming gigabytes is.
TEST_F(LanesFileTest, AFileLongerThanAnyLanesFileIsAnErrorAndNotRead)
{
    std::string bytes = "1\x1C";
    // Builds a file of exactly kMaxLanesFileBytes: two bytes of "1\x1C", the filler, and two bytes
    // of CR LF. With the 1012800 limit named in the error text, that is 1012796 x's.
    bytes += std::string(kMaxLanesFileBytes - bytes.size() - 2, 'x') + "\r\n";
    zxtest::WriteAll(PathOf(kFile), bytes);
    CLaneMap lanes;
    LanesFileStatus status;
    ASSERT_TRUE(ReadLanesFile(lanes, &status, Log()));
    EXPECT_EQ(lanes.size(), 1u);

    // Appending "2\x1C\r\n" puts the file four bytes over the limit. It is refused with EFBIG (27
    // in the log), and the lane from the previous read is cleared.
    zxtest::WriteAll(PathOf(kFile), bytes + "2\x1C\r\n");
    EXPECT_FALSE(ReadLanesFile(lanes, &status, Log()));
    EXPECT_TRUE(lanes.empty());
    EXPECT_EQ(status.errorNumber, EFBIG);
    EXPECT_NE(status.errorText.find("more than 1012800 bytes"), std::string::npos) << status.errorText;
    EXPECT_NE(LogText().find("Exception Reading Lanes File 27\r\n"), std::string::npos);
}

TEST_F(LanesFileTest, AFailedWriteIsReportedAndLeavesNoHalfFile)
{
    ASSERT_EQ(mkdir(kFile.c_str(), 0755), 0);
    // A non-empty folder sits where the file would go, so the final replace cannot succeed. Its
    // content must still be intact afterwards.
    zxtest::WriteAll(PathOf(kFile + "/keep"), "x");
    LanesFileStatus status;
    EXPECT_FALSE(WriteLanesFile(CLaneMap{{"1", "A"}}, &status, Log()));
    // Only a nonzero errno is required here, unlike the read tests, which name the exact value.
    EXPECT_NE(status.errorNumber, 0);
    EXPECT_EQ(zxtest::ReadAll(PathOf(kFile + "/keep")), "x");
    std::string log = LogText();
    EXPECT_NE(log.find("Exception Writing Lanes File "), std::string::npos) << log;
    // No temporary file is left beside it.
    for (const auto& entry : std::filesystem::directory_iterator("."))
        EXPECT_EQ(entry.path().filename().string().find("LanesInfo.dat.tmp"), std::string::npos) << entry.path();
}

TEST_F(LanesFileTest, WriteReplacesTheWholeFile)
{
    zxtest::WriteAll(PathOf(kFile), std::string("1\x1C"
                                                "A\r\n2\x1C"
                                                "B\r\n3\x1C"
                                                "C\r\n"));
    // A null status pointer is accepted. Lanes 1 and 3 vanish, so a write replaces the file rather
    // than merging into it.
    ASSERT_TRUE(WriteLanesFile(CLaneMap{{"2", "Bee"}}, nullptr, Log()));
    EXPECT_EQ(zxtest::ReadAll(PathOf(kFile)), std::string("2\x1C"
                                                          "Bee\r\n"));
    ASSERT_TRUE(WriteLanesFile(CLaneMap{}, nullptr, Log()));
    // An empty map leaves a zero-length file, not a missing one.
    EXPECT_EQ(zxtest::ReadAll(PathOf(kFile)), "");
}

// One SplitLaneIds case: the stored text, the result expected, and the ids expected back.
struct LaneIdsCase {
    const char* value;
    LaneIdsResult result;
    std::vector<std::string> ids;
};

TEST(LaneIds, SplitAtDollarWithEachIdOneToEightCharacters)
{
    // A trailing $ is allowed, so "1$2$" gives two ids. An empty id anywhere else is BadFormat, as
    // in "$", "$1" and "1$$3". Nine characters are one past the eight-character limit. Inner
    // spaces are kept, as in "A b".
    const LaneIdsCase cases[] = {
        {"0", LaneIdsResult::Ok, {"0"}},
        {"1$2$3", LaneIdsResult::Ok, {"1", "2", "3"}},
        {"1$2$", LaneIdsResult::Ok, {"1", "2"}},
        {"12345678$A b", LaneIdsResult::Ok, {"12345678", "A b"}},
        {"", LaneIdsResult::NoLanes, {}},
        {"1$$3", LaneIdsResult::BadFormat, {}},
        {"123456789", LaneIdsResult::BadFormat, {}},
        {"$", LaneIdsResult::BadFormat, {}},
        {"$1", LaneIdsResult::BadFormat, {}},
    };
    for (const auto& c : cases) {
        // ids starts out non-empty. This proves SplitLaneIds clears it, and that on NoLanes or
        // BadFormat it comes back empty rather than half filled.
        std::vector<std::string> ids{"left over"};
        EXPECT_EQ(SplitLaneIds(c.value, ids), c.result) << c.value;
        EXPECT_EQ(ids, c.ids) << c.value;
    }
    EXPECT_STREQ(LaneIdsMessage(LaneIdsResult::NoLanes), "No LaneId(s) stored.");
    EXPECT_STREQ(LaneIdsMessage(LaneIdsResult::BadFormat),
                 "Lane Id(s) are not formatted correctly -  they should be 1-8 in length.");
}

struct LaneEditCase {
    std::string laneId;
    std::string description;
    std::string message;
};

TEST(LaneEdit, ChecksDescriptionLengthThenLaneIdLength)
{
    const std::string tooLong = "Description is too long (50 chars max).";
    const std::string badId = "RUVO Lane IDs must be 1-8 digits.";
    std::string umlauts;
    for (int i = 0; i < 50; ++i) umlauts += "\xC3\xA4";  // one character, two bytes
    // Length counts characters, not bytes: 50 two-byte characters (100 bytes) pass, and one more
    // character fails. The description is checked first, so an empty id with a 51-character
    // description gets the length message. An FS inside a description is allowed, but CR or LF is
    // not.
    const LaneEditCase cases[] = {
        {"1", "", ""},
        {"1", std::string(50, 'x'), ""},
        {"12345678", "Front", ""},
        {"1", std::string(51, 'x'), tooLong},
        {"1", umlauts, ""},
        {"1", umlauts + "x", tooLong},
        {"", "Front", badId},
        {"123456789", "Front", badId},
        {"", std::string(51, 'x'), tooLong},
        {"1",
         std::string("Two\x1C"
                     "parts"),
         ""},
        {"1", "two\nlines", "The description must be on one line."},
        {"1", "carriage\rreturn", "The description must be on one line."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CheckLaneEdit(c.laneId, c.description), c.message) << c.laneId << " / " << c.description;
}

}  // namespace
