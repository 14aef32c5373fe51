// The EMV data block: every slot at its offset and width.

#include <gtest/gtest.h>

#include <map>

#include "hostmsg/HostFields.h"
#include "hostmsg/HostMessages.h"

namespace
{

// One tag's place in the block: width characters starting at offset at, with kind 'N' filled with
// zeros and 'S' filled with spaces.
struct Slot {
    const char* tag;
    char kind;
    std::size_t width;
    std::size_t at;
};

// Slots 4 to 33 with a tag, as the host reads them.
const Slot kSlots[] = {
    {"84", 'S', 32, 52},    {"9F09", 'S', 4, 84},  {"9F34", 'S', 6, 88},   {"9F1E", 'S', 16, 94},
    {"9F33", 'S', 6, 110},  {"9F35", 'N', 2, 116}, {"9F41", 'N', 8, 118},  {"9F26", 'S', 16, 126},
    {"82", 'S', 4, 142},    {"9F36", 'N', 4, 146}, {"9F27", 'S', 2, 150},  {"9F10", 'S', 64, 152},
    {"9F02", 'N', 12, 216}, {"9F1A", 'N', 3, 228}, {"95", 'S', 10, 231},   {"5F2A", 'N', 3, 241},
    {"9A", 'N', 6, 244},    {"9F3C", 'N', 3, 250}, {"9C", 'N', 2, 253},    {"9F37", 'N', 8, 255},
    {"9F07", 'S', 3, 263},  {"8A", 'S', 3, 266},   {"9F06", 'S', 32, 269}, {"91", 'S', 32, 301},
    {"9F5B", 'S', 10, 333}, {"9F6E", 'S', 8, 417}, {"9F7C", 'S', 20, 425}, {"9F53", 'S', 1, 445},
    {"5F24", 'N', 6, 446},
};

// The tag list is "TAG:value" items joined by '|', and the request carries nothing else.
CRequest WithEmvData(const std::string& data)
{
    CRequest r;
    r.EMVData = data;
    return r;
}

}  // namespace

TEST(EmvDataBlock, EmptyWithoutEmvData)
{
    EXPECT_EQ(BuildEmvDataBlock(CRequest()), "");
}

TEST(EmvDataBlock, AbsentTagsAreZerosOrBlanks)
{
    CRequest r = WithEmvData("9F02:1250");
    const std::string block = BuildEmvDataBlock(r);
    // With any EMV data the block is 546 characters: 0-1 PAN sequence number, 2-39 Track2, 40-51
    // amount other, then the tagged slots from 52.
    ASSERT_EQ(block.size(), 546u);
    EXPECT_EQ(block.substr(0, 2), "  ");                   // PAN sequence number absent
    EXPECT_EQ(block.substr(2, 38), std::string(38, ' '));  // no Track2
    EXPECT_EQ(block.substr(40, 12), "000000000000");
    for (const Slot& s : kSlots) {
        // 9F02 is an 'N' slot 12 wide, so "1250" is zero-filled on the left to "000000001250".
        const std::string expected = std::string(s.tag) == "9F02" ? "000000001250"
                                     : s.kind == 'N'              ? std::string(s.width, '0')
                                                                  : std::string(s.width, ' ');
        EXPECT_EQ(block.substr(s.at, s.width), expected) << s.tag;
    }
    // These two ranges belong to no slot in kSlots and stay blank.
    EXPECT_EQ(block.substr(343, 74), std::string(74, ' '));
    EXPECT_EQ(block.substr(452, 94), std::string(94, ' '));
}

TEST(EmvDataBlock, EverySlotAtItsOffset)
{
    // A distinct value per tag, each exactly its slot's width.
    std::string data = "5F34:07";
    std::map<std::string, std::string> sent;
    for (const Slot& s : kSlots) {
        std::string value;
        for (std::size_t i = 0; i < s.width; ++i)
            value.push_back(s.kind == 'N' ? static_cast<char>('1' + (i + s.at) % 9)
                                          : static_cast<char>('A' + (i + s.at) % 26));
        data += "|" + std::string(s.tag) + ":" + value;
        sent[s.tag] = value;
    }
    data += "|9F03:000000000500";
    CRequest r = WithEmvData(data);
    r.Track2 = "4111111111111111=2612101";
    const std::string block = BuildEmvDataBlock(r);
    ASSERT_EQ(block.size(), 546u);
    EXPECT_EQ(block.substr(0, 2), "07");
    // The 24-character Track2 is filled on the right with 14 spaces to reach 38.
    EXPECT_EQ(block.substr(2, 38), "4111111111111111=2612101" + std::string(14, ' '));
    EXPECT_EQ(block.substr(40, 12), "000000000500");
    for (const Slot& s : kSlots) EXPECT_EQ(block.substr(s.at, s.width), sent.at(s.tag)) << s.tag;
}

TEST(EmvDataBlock, ValuesAreFilledAndCutByKind)
{
    CRequest r = WithEmvData("9F02:1234567890123|84:A0000000031010|9F10:" + std::string(70, 'X') + "|5F34:1");
    r.Track2 = std::string(40, '7');
    const std::string block = BuildEmvDataBlock(r);
    // Thirteen digits go into 12 places, so the leading '1' is dropped.
    EXPECT_EQ(block.substr(216, 12), "234567890123");  // N keeps its last digits
    EXPECT_EQ(block.substr(52, 32), "A0000000031010" + std::string(18, ' '));
    EXPECT_EQ(block.substr(152, 64), std::string(64, 'X'));  // S keeps its first characters
    EXPECT_EQ(block.substr(0, 2), "01");
    // A 40-character Track2 is cut to its first 38.
    EXPECT_EQ(block.substr(2, 38), std::string(38, '7'));
    // An empty 5F34 value gives blanks, not "00".
    EXPECT_EQ(BuildEmvDataBlock(WithEmvData("5F34:|9F02:1")).substr(0, 2), "  ");
}

TEST(EmvDataBlock, CashBackStandsInForAZeroAmountOther)
{
    // CashBack 2000 fills amount other whether 9F03 is all zeros or absent; a nonzero 9F03 such as
    // 300 is kept instead.
    for (const char* data : {"9F03:000000000000", "9F02:5000"}) {
        CRequest r = WithEmvData(data);
        r.CashBack = "2000";
        EXPECT_EQ(BuildEmvDataBlock(r).substr(40, 12), "000000002000") << data;
    }
    CRequest sent = WithEmvData("9F03:000000000300");
    sent.CashBack = "2000";
    EXPECT_EQ(BuildEmvDataBlock(sent).substr(40, 12), "000000000300");
}

TEST(EmvDataBlock, TagListParsing)
{
    // "junk" and the empty item have no ':' and are skipped, leaving four tags; each value starts
    // after the first ':'.
    const CStringMap tags = ParseEmvTags("5F34:01|9F02:000000001250|junk||9F02:99|8A:3030:x|9f26:lower");
    EXPECT_EQ(tags.size(), 4u);
    EXPECT_EQ(tags.at("5F34"), "01");
    EXPECT_EQ(tags.at("9F02"), "99");                                        // the later item wins
    EXPECT_EQ(tags.at("8A"), "3030:x");                                      // further ':' belong to the value
    EXPECT_EQ(PadEmvTagValue(tags, "9F26", 16, 'S'), std::string(16, ' '));  // tags match exactly
    EXPECT_EQ(PadEmvTagValue(tags, "9f26", 6, 'S'), "lower ");
    EXPECT_EQ(PadEmvTagValue(tags, "9F02", 4, 'N'), "0099");
    // A kind other than 'N' or 'S' gives an empty string.
    EXPECT_EQ(PadEmvTagValue(tags, "9F02", 4, 'X'), "");
}
