#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/CRc4.h"
#include "crypto/CSessionKey.h"
#include "crypto/HexText.h"

namespace
{
std::vector<std::uint8_t> Bytes(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> Hex(const std::string& hex)
{
    std::vector<std::uint8_t> out;
    HexToBytes(hex, &out);
    return out;
}

std::string Rc4Hex(const std::vector<std::uint8_t>& key, std::vector<std::uint8_t> data)
{
    CRc4(key).Process(data.data(), data.size());
    return BytesToHex(data);
}
}  // namespace

TEST(Rc4, PublishedVectors)
{
    struct Case {
        std::vector<std::uint8_t> key;
        std::vector<std::uint8_t> plain;
        const char* cipher;
    } cases[] = {
        {Bytes("Key"), Bytes("Plaintext"), "BBF316E8D940AF0AD3"},
        {Bytes("Wiki"), Bytes("pedia"), "1021BF0420"},
        {Bytes("Secret"), Bytes("Attack at dawn"), "45A01F645FC35B383552544B9BF5"},
        // RFC 6229, keystream from offset 0 (zero plaintext).
        {Hex("0102030405"), std::vector<std::uint8_t>(16), "B2396305F03DC027CCC3524A0A1118A8"},
        {Hex("0102030405060708090A0B0C0D0E0F10"), std::vector<std::uint8_t>(16), "9AC7CC9A609D1EF7B2932899CDE41B97"},
    };
    for (const Case& c : cases) EXPECT_EQ(Rc4Hex(c.key, c.plain), c.cipher);
}

TEST(Rc4, ProcessingInPiecesContinuesTheKeystream)
{
    std::vector<std::uint8_t> data = Bytes("Attack at dawn");
    CRc4 rc4(Bytes("Secret"));
    rc4.Process(data.data(), 5);
    rc4.Process(data.data() + 5, data.size() - 5);
    EXPECT_EQ(BytesToHex(data), "45A01F645FC35B383552544B9BF5");
}

// The Platform SDK's CryptDeriveKey example: a 40-bit RC4 key from the hash
// 73 40 e6 e2 74 b8 ..., zero salt, encrypting the bytes 00..1f.
TEST(SessionKey, DeriveRc4FortyBitKnownAnswerCarriesZeroSalt)
{
    std::vector<std::uint8_t> hash = Hex("7340E6E274B8EA399395AA29D638B52A");
    CSessionKey key;
    ASSERT_TRUE(key.DeriveRc4(hash, 40));
    std::vector<std::uint8_t> data(32);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    std::uint32_t length = 32;
    ASSERT_EQ(key.Encrypt(data.data(), &length, 32), 0U);
    EXPECT_EQ(BytesToHex(data), "2659DE2444FA369C110CBB9DB6A2BD24042EE3BA7276F3278DD5B42F56CFF8C9");
}

TEST(SessionKey, DeriveRc4TakesTheFirstBytesOfTheHashAndRestartsEachCall)
{
    // A 128-bit key is the hash's first 16 bytes: the RFC 6229 key followed
    // by four bytes that must not matter.
    std::vector<std::uint8_t> hash = Hex("0102030405060708090A0B0C0D0E0F10AABBCCDD");
    CSessionKey key;
    ASSERT_TRUE(key.DeriveRc4(hash, 128));
    for (int call = 0; call < 2; ++call) {
        std::vector<std::uint8_t> data(16);
        std::uint32_t length = 16;
        ASSERT_EQ(key.Encrypt(data.data(), &length, 16), 0U);
        EXPECT_EQ(BytesToHex(data), "9AC7CC9A609D1EF7B2932899CDE41B97") << "call " << call;
        ASSERT_EQ(key.Decrypt(data.data(), &length), 0U);
        EXPECT_EQ(data, std::vector<std::uint8_t>(16));
    }
    EXPECT_FALSE(key.DeriveRc4(hash, 36));
    EXPECT_FALSE(key.DeriveRc4(hash, 136));
    EXPECT_FALSE(key.DeriveRc4(Hex("0102"), 40));
}

TEST(SessionKey, Rc4EncryptNeedsRoomForTheData)
{
    CSessionKey key;
    ASSERT_TRUE(key.DeriveRc4(Hex("0102030405060708090A0B0C0D0E0F10"), 128));
    std::vector<std::uint8_t> data(8);
    std::uint32_t length = 8;
    EXPECT_EQ(key.Encrypt(data.data(), &length, 7), 234U);
    EXPECT_EQ(data, std::vector<std::uint8_t>(8));
}
