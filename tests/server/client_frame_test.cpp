/*
 * Checks BuildClientFrame byte for byte against fixed frames. Each frame is an FS byte, then a
 * three-character header whose first character is '2' for an encrypted body and '0' for a plain
 * one, then STX, the body unchanged, and ETX. Any body therefore grows by six bytes, even when it
 * holds an ETX or FS of its own.
 */
#include <gtest/gtest.h>

#include <string>

#include "transaction/ClientFrame.h"

TEST(ClientFrame, FramesPlainAndEncryptedBodiesByteForByte)
{
    using namespace std::string_literals;
    const struct {
        std::string body;
        bool encrypted;
        std::string frame;
    } cases[] = {
        {"", false,
         "\x1C"s
         "000\x02\x03"s},
        {"", true,
         "\x1C"s
         "200\x02\x03"s},
        {"<RStream/>", false,
         "\x1C"s
         "000\x02<RStream/>\x03"s},
        {"0A1BFF", true,
         "\x1C"s
         "200\x02"s
         "0A1BFF\x03"s},
        // The body is not escaped: an ETX or FS inside it stays as it is.
        {"a\x03z\x1C", false,
         "\x1C"s
         "000\x02"s
         "a\x03z\x1C\x03"s},
    };
    for (const auto& c : cases) {
        const std::string frame = BuildClientFrame(c.body, c.encrypted);
        EXPECT_EQ(frame, c.frame) << c.body;
        // Five bytes come before the body and one after it, so the six-byte body "0A1BFF" gives a
        // twelve-byte frame.
        EXPECT_EQ(frame.size(), c.body.size() + 6);
    }
}

TEST(ClientFrame, EmptyBodiesAreTheSixBytesOfTheFrame)
{
    const std::string plain = BuildClientFrame("", false);
    ASSERT_EQ(plain.size(), 6u);
    // The same six bytes as the empty-body string cases, written as unsigned values instead of
    // string escapes.
    const unsigned char expectedPlain[] = {0x1C, 0x30, 0x30, 0x30, 0x02, 0x03};
    const unsigned char expectedEncrypted[] = {0x1C, 0x32, 0x30, 0x30, 0x02, 0x03};
    EXPECT_EQ(plain, std::string(reinterpret_cast<const char*>(expectedPlain), 6));
    EXPECT_EQ(BuildClientFrame("", true), std::string(reinterpret_cast<const char*>(expectedEncrypted), 6));
}
