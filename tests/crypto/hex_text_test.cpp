/*
 * Pins down the hex and key-text helpers. It covers which characters count as hex digits, how the
 * two HexToBytes forms handle odd or empty input, and the upper-case output of BytesToHex. It also
 * covers how SelectKeyChars filters a string by a mask, and the fixed-size login key transform.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "crypto/HexText.h"
#include "crypto/KeyText.h"

TEST(HexText, HexPairToByteCountsOnlyDigitsAndUpperCaseLetters)
{
    struct Case {
        char high, low;
        std::uint8_t byte;
    } cases[] = {
        {'0', '0', 0x00}, {'9', 'A', 0x9A}, {'F', 'F', 0xFF}, {'1', 'f', 0x10},
        {'G', '1', 0x01}, {'a', 'b', 0x00}, {' ', '7', 0x07}, {'7', '\0', 0x70},
    };
    // Only '0'-'9' and 'A'-'F' have values; any other character, lower-case letters included,
    // counts as zero. So 'f' after '1' gives 0x10, and a NUL low digit after '7' gives 0x70.
    for (const Case& c : cases) EXPECT_EQ(HexPairToByte(c.high, c.low), c.byte) << c.high << c.low;
}

TEST(HexText, HexToBytesDecodesPairsAndRefusesAnOddCount)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_TRUE(HexToBytes("0AFF10", &bytes));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x0A, 0xFF, 0x10}));
    EXPECT_TRUE(HexToBytes("", &bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(HexToBytes("ABC", &bytes));

    std::uint8_t buffer[4] = {9, 9, 9, 9};
    std::size_t count = 77;
    // On an odd count the pointer form writes neither count nor buffer. On success it writes only
    // the decoded bytes, so buffer[2] keeps its 9.
    EXPECT_FALSE(HexToBytes(&count, buffer, "123"));
    EXPECT_EQ(count, 77U);
    // 'a' is not a digit, so "1a" decodes to 0x10.
    EXPECT_TRUE(HexToBytes(&count, buffer, "1a2B"));
    EXPECT_EQ(count, 2U);
    EXPECT_EQ(buffer[0], 0x10);
    EXPECT_EQ(buffer[1], 0x2B);
    EXPECT_EQ(buffer[2], 9);
}

TEST(HexText, BytesToHexWritesTwoUpperCaseDigitsPerByte)
{
    const std::uint8_t bytes[] = {0x0A, 0xFF};
    EXPECT_EQ(BytesToHex(bytes, 2), "0AFF");
    EXPECT_EQ(BytesToHex(bytes, 0), "");
    const std::uint8_t all[] = {0x00, 0x12, 0x9F, 0xE0};
    EXPECT_EQ(BytesToHex(all, 4), "00129FE0");
}

TEST(KeyText, SelectKeyCharsDropsCharactersWhoseMaskByteIsOne)
{
    const std::uint8_t mask[] = {1, 0, 1, 0};
    // Only a mask byte of exactly 1 drops its character. Mask bytes of 2 and 0xFF keep theirs, so
    // "wxyz" loses only 'z'.
    EXPECT_EQ(SelectKeyChars("abcd", mask), "bd");
    const std::uint8_t other[] = {0, 2, 0xFF, 1};
    EXPECT_EQ(SelectKeyChars("wxyz", other), "wxy");
    EXPECT_EQ(SelectKeyChars("", mask), "");
}

TEST(KeyText, SelectKeyCharsKeepsCharactersPastAShortMask)
{
    // Nothing is read past the mask's end (the sanitizer build sees it).
    std::vector<std::uint8_t> mask = {1, 1};
    // Two mask bytes drop 'a' and 'b'; the rest have no mask byte and are kept.
    EXPECT_EQ(SelectKeyChars("abcdef", mask), "cdef");
    EXPECT_EQ(SelectKeyChars("abc", std::span<const std::uint8_t>()), "abc");
}

TEST(KeyText, LoginKeyTransformShiftsEvenPlacesByTwoOddByOneAndNeverStoresZero)
{
    std::vector<std::uint8_t> buffer;
    // The result fills a 100-byte buffer, with zeros after the text. 'a' (0x61) plus 2 and 'b'
    // (0x62) plus 1 both give 0x63.
    ASSERT_TRUE(TransformLoginKeyText("ab", &buffer));
    ASSERT_EQ(buffer.size(), 100U);
    EXPECT_EQ(buffer[0], 0x63);
    EXPECT_EQ(buffer[1], 0x63);
    for (std::size_t i = 2; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0) << i;

    ASSERT_TRUE(TransformLoginKeyText(std::string("\xFE\xFF\xFD\x00", 4), &buffer));
    EXPECT_EQ(buffer[0], 0x01);  // 0xFE + 2 wraps to 0
    EXPECT_EQ(buffer[1], 0x01);  // 0xFF + 1 wraps to 0
    EXPECT_EQ(buffer[2], 0xFF);
    EXPECT_EQ(buffer[3], 0x01);

    // 100 characters fit the buffer exactly; 101 are refused.
    EXPECT_TRUE(TransformLoginKeyText(std::string(100, 'x'), &buffer));
    EXPECT_FALSE(TransformLoginKeyText(std::string(101, 'x'), &buffer));
}
