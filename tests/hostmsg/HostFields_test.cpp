// Field helpers of the host records.

#include "hostmsg/HostFields.h"

#include <gtest/gtest.h>

TEST(HostFields, ZeroPadLeft)
{
    // Each case pads text to width with leading zeros; the cases show that a longer text keeps
    // only its rightmost digits ("123456789" at 8 gives "23456789") and that "abc" comes out as
    // all zeros.
    struct Case {
        const char* text;
        std::size_t width;
        const char* padded;
    } cases[] = {
        {"1250", 8, "00001250"},      {"", 8, "00000000"}, {"0", 4, "0000"}, {"abc", 4, "0000"},
        {"123456789", 8, "23456789"}, {"1000", 3, "000"},  {"12", 3, "012"}, {"007", 2, "07"},
    };
    for (const Case& c : cases) EXPECT_EQ(ZeroPadLeft(c.text, c.width), c.padded) << c.text;
    // ZeroPadInt keeps the same rule for numbers: 12345 at width 4 loses its leading digit and
    // gives "2345".
    EXPECT_EQ(ZeroPadInt(42, 4), "0042");
    EXPECT_EQ(ZeroPadInt(0, 8), "00000000");
    EXPECT_EQ(ZeroPadInt(12345, 4), "2345");
}

TEST(HostFields, SplitResponseFieldsAtEverySeparator)
{
    // Either byte ends a field, so a reply closed by either splits the same way.
    const std::string separators = "\x1c\x03";
    CFieldMap fields;
    EXPECT_TRUE(
        SplitResponseFields("A\x1c\x1c"
                            "B",
                            separators, fields));
    // Fields are numbered from 1, and two separators in a row keep an empty field between them.
    EXPECT_EQ(fields.size(), 3u);
    EXPECT_EQ(GetField(fields, 1), "A");
    EXPECT_EQ(GetField(fields, 2), "");
    EXPECT_EQ(GetField(fields, 3), "B");

    EXPECT_TRUE(
        SplitResponseFields("A\x1c"
                            "B\x03",
                            separators, fields));
    // A separator at the very end closes the last field without adding an empty third one.
    EXPECT_EQ(fields.size(), 2u);
    EXPECT_EQ(GetField(fields, 2), "B");

    // A lone separator still yields one empty field; only a text with nothing at all fails.
    EXPECT_TRUE(SplitResponseFields("\x03", separators, fields));
    EXPECT_EQ(fields.size(), 1u);
    EXPECT_EQ(GetField(fields, 1), "");

    // The stale entry at 7 shows the map is emptied even when splitting fails.
    fields[7] = "stale";
    EXPECT_FALSE(SplitResponseFields("", separators, fields));
    EXPECT_TRUE(fields.empty());
}

TEST(HostFields, HostAmountAndNumberFields)
{
    // The amount field holds cents: "00001250" reads as 12.50 and an empty field as 0.00; the
    // number field drops leading zeros and stops at the first non-digit, so "12x" gives 12.
    EXPECT_EQ(FormatHostAmountField("00001250"), "12.50");
    EXPECT_EQ(FormatHostAmountField("00000005"), "0.05");
    EXPECT_EQ(FormatHostAmountField("00000000"), "0.00");
    EXPECT_EQ(FormatHostAmountField(""), "0.00");
    EXPECT_EQ(FormatHostNumberField("007"), "7");
    EXPECT_EQ(FormatHostNumberField("000"), "0");
    EXPECT_EQ(FormatHostNumberField(""), "0");
    EXPECT_EQ(FormatHostNumberField("12x"), "12");
}
