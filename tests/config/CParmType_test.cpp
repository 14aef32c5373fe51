/*
 * Tests CParmType's per-code value checks, its length-rule flag and its default values, and checks
 * that CParm refuses a value its type rejects. Most cases are table rows passed to
 * ExpectValidation, which builds a new type for each row and compares Validate with the expected
 * verdict. On a mismatch it prints the code, bounds and value. Codes match case-sensitively, and
 * an unknown code, including the default type's INV, accepts nothing. Defaults are zero strings of
 * minLen length for AN2, of at least one character for NS1 and AN1, and N for YN1.
 */
#include "config/CParmType.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "config/CParm.h"

namespace
{

// One table row: a type code and its length bounds, a candidate value, and whether Validate must
// accept that value.
struct ValidationCase {
    const char* code;
    int minLen;
    int maxLen;
    std::string value;
    bool valid;
};

// EXPECT_EQ rather than ASSERT lets the loop go on, so one run reports every failing row and not
// just the first.
void ExpectValidation(const ValidationCase* cases, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        const ValidationCase& c = cases[i];
        CParmType type(c.code, c.minLen, c.maxLen);
        EXPECT_EQ(type.Validate(c.value), c.valid)
            << c.code << " " << c.minLen << "-" << c.maxLen << " [" << c.value << "]";
    }
}

TEST(ParmTypeValidation, Ns1TakesDigitsWithinItsLengths)
{
    // Lengths are inclusive. With bounds 1-2, "23" passes and "123" fails, and a minimum of 0 lets
    // the empty string through. Spaces, signs and colons are not digits, so " 1", "-1" and "04:00"
    // are refused.
    const ValidationCase cases[] = {
        {"NS1", 1, 2, "0", true},
        {"NS1", 1, 2, "23", true},
        {"NS1", 1, 2, "", false},
        {"NS1", 1, 2, "123", false},
        {"NS1", 1, 2, "1a", false},
        {"NS1", 1, 2, " 1", false},
        {"NS1", 1, 2, "-1", false},
        {"NS1", 4, 4, "0400", true},
        {"NS1", 4, 4, "400", false},
        {"NS1", 4, 4, "04:00", false},
        {"NS1", 0, 3, "", true},
        {"NS1", 15, 15, "123456789012345", true},
        {"NS1", 15, 15, "12345678901234", false},
    };
    ExpectValidation(cases, std::size(cases));
}

TEST(ParmTypeValidation, Yn1TakesExactlyUpperCaseYOrN)
{
    // The bounds are 0-0 here, yet Y passes, so YN1 ignores its lengths. Only an upper-case Y or N
    // on its own passes, with no trailing space.
    const ValidationCase cases[] = {
        {"YN1", 0, 0, "Y", true}, {"YN1", 0, 0, "N", true},   {"YN1", 0, 0, "y", false},  {"YN1", 0, 0, "n", false},
        {"YN1", 0, 0, "", false}, {"YN1", 0, 0, "YN", false}, {"YN1", 0, 0, "Y ", false}, {"YN1", 0, 0, "1", false},
    };
    ExpectValidation(cases, std::size(cases));
}

TEST(ParmTypeValidation, An1TakesLettersAndDigitsWithinItsLengths)
{
    // Only ASCII letters of either case and digits count. The two bytes above 0x7F fail, as do a
    // hyphen and a space.
    const ValidationCase cases[] = {
        {"AN1", 2, 6, "AB12", true}, {"AN1", 2, 6, "zz", true},        {"AN1", 2, 6, "00", true},
        {"AN1", 2, 6, "A", false},   {"AN1", 2, 6, "ABCDEFG", false},  {"AN1", 2, 6, "A-1", false},
        {"AN1", 2, 6, "A 1", false}, {"AN1", 2, 6, "\xC4\xD6", false},
    };
    ExpectValidation(cases, std::size(cases));
}

TEST(ParmTypeValidation, An2TakesBytes20To7FWithinItsLengths)
{
    // The allowed range includes 0x7F, so DEL passes while tab, newline and 0x80 fail. Twelve
    // characters sit exactly at maxLen and thirteen are one over. With bounds 1-40, a single space
    // meets the minimum and the empty string does not.
    const ValidationCase cases[] = {
        {"AN2", 0, 12, "", true},
        {"AN2", 0, 12, "a b~%|=", true},
        {"AN2", 0, 12, "del\x7F", true},
        {"AN2", 0, 12, "tab\there", false},
        {"AN2", 0, 12, "high\x80", false},
        {"AN2", 0, 12, "line\n", false},
        {"AN2", 0, 12, "123456789012", true},
        {"AN2", 0, 12, "1234567890123", false},
        {"AN2", 1, 40, "", false},
        {"AN2", 1, 40, " ", true},
    };
    ExpectValidation(cases, std::size(cases));
}

TEST(ParmTypeValidation, UnknownCodeTakesNothing)
{
    // Lower-case ns1 and the empty code both take the unknown branch, as INV does.
    const ValidationCase cases[] = {
        {"XYZ", 0, 10, "", false}, {"XYZ", 0, 10, "Y", false}, {"INV", 0, 0, "", false},
        {"ns1", 1, 2, "1", false}, {"", 0, 5, "1", false},
    };
    ExpectValidation(cases, std::size(cases));
}

TEST(ParmType, DefaultConstructedIsInvalidAndRefusesEverything)
{
    CParmType type;
    EXPECT_EQ(type.TypeCode(), "INV");
    EXPECT_EQ(type.MinLen(), 0);
    EXPECT_EQ(type.MaxLen(), 0);
    EXPECT_FALSE(type.LengthChecked());
    EXPECT_FALSE(type.Validate(""));
    EXPECT_FALSE(type.Validate("Y"));
    EXPECT_EQ(type.DefaultValue(), "");

    // A default CParm has an empty name and value, and its Validate refuses even the empty string.
    CParm parm;
    EXPECT_EQ(parm.Name(), "");
    EXPECT_EQ(parm.Value(), "");
    EXPECT_FALSE(parm.Validate(""));
}

// LengthChecked tells whether minLen and maxLen apply. YN1 and unknown codes report false even
// when bounds are given.
TEST(ParmType, LengthRuleOnlyForNs1An1An2)
{
    EXPECT_TRUE(CParmType("NS1", 1, 2).LengthChecked());
    EXPECT_TRUE(CParmType("AN1", 1, 2).LengthChecked());
    EXPECT_TRUE(CParmType("AN2", 1, 2).LengthChecked());
    EXPECT_FALSE(CParmType("YN1", 1, 2).LengthChecked());
    EXPECT_FALSE(CParmType("XYZ", 1, 2).LengthChecked());
}

TEST(ParmType, DefaultValueFollowsTheTypeRule)
{
    struct {
        const char* code;
        int minLen;
        int maxLen;
        const char* expected;
    } cases[] = {
        {"NS1", 15, 15, "000000000000000"},
        {"NS1", 0, 3, "0"},
        {"NS1", 1, 2, "0"},
        {"YN1", 0, 0, "N"},
        {"AN1", 2, 6, "00"},
        {"AN1", 0, 6, "0"},
        {"AN2", 0, 12, ""},
        {"AN2", 3, 5, "000"},
        {"XYZ", 4, 4, ""},
    };
    // Worked rows: NS1 15-15 gives fifteen zeros and NS1 0-3 still gives "0", while AN2 0-12 gives
    // "" and AN2 3-5 gives "000". So only NS1 and AN1 raise a zero minimum to one character.
    for (const auto& c : cases)
        EXPECT_EQ(CParmType(c.code, c.minLen, c.maxLen).DefaultValue(), c.expected) << c.code << " " << c.minLen;
}

TEST(Parm, RefusedValueLeavesTheStoredOne)
{
    // SetValue checks before it stores. "04:00" has five characters and a colon, fails NS1 4-4,
    // returns false and leaves "0400" in place. "2330" passes and replaces it.
    CParm parm(CParmType("NS1", 4, 4), "Host Close Time", "0400");
    EXPECT_FALSE(parm.SetValue("04:00"));
    EXPECT_EQ(parm.Value(), "0400");
    EXPECT_TRUE(parm.SetValue("2330"));
    EXPECT_EQ(parm.Value(), "2330");
}

}  // namespace
