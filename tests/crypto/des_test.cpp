/*
 * Checks the single-DES and two-key triple-DES classes. Single DES is tested against fixed key,
 * plaintext and ciphertext triples in both directions. Two-key triple DES is tested block by block
 * against OpenSSL on random keys and blocks. CBC decryption is tested against OpenSSL output that
 * has a ragged tail. Hex strings become fixed arrays through HexArray, and results go back to
 * upper-case hex, so every comparison is a plain string compare.
 */
#include "crypto/Des.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <string>
#include <vector>

#include "CryptoTestSupport.h"
#include "crypto/HexText.h"

using cryptotest::HexArray;
using cryptotest::OpenSslTdes;

namespace
{
// Turns a fixed-size array into upper-case hex, so a result compares directly with the literals
// below.
template <std::size_t N>
std::string Hex(const std::array<std::uint8_t, N>& a)
{
    return BytesToHex(a.data(), a.size());
}
}  // namespace

TEST(Des, KnownAnswers)
{
    struct Case {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},  // "Now is t"
        {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
        {"FEDCBA9876543210", "0123456789ABCDEF", "ED39D950FA74BCC4"},
    };
    for (const Case& c : cases) {
        auto key = HexArray<8>(c.key);
        CDesKey des(key.data());
        // Each case runs both ways, so a key schedule that only works for encryption still fails
        // here. The key is streamed into the failure message to tell the cases apart.
        EXPECT_EQ(Hex(des.Encrypt(HexArray<8>(c.plain))), c.cipher) << c.key;
        EXPECT_EQ(Hex(des.Decrypt(HexArray<8>(c.cipher))), c.plain) << c.key;
    }
}

TEST(Des, ParityBitsDoNotChangeTheKey)
{
    auto key = HexArray<8>("133457799BBCDFF1");
    auto flipped = key;
    // XOR with 0x01 flips only the lowest bit of each byte, which DES treats as parity and leaves
    // out of the key schedule. For example, 0x13 becomes 0x12 and 0xF1 becomes 0xF0, yet the first
    // known answer must still come out.
    for (auto& b : flipped) b ^= 0x01;
    EXPECT_EQ(Hex(CDesKey(flipped.data()).Encrypt(HexArray<8>("0123456789ABCDEF"))), "85E813540F0AB405");
}

TEST(TripleDes, BlocksMatchOpenSsl)
{
    // Runs twenty random rounds. As used here, the third OpenSslTdes argument true gives the
    // encryption oracle and false the decryption oracle, both without chaining.
    for (int round = 0; round < 20; ++round) {
        CDoubleKey key;
        CDesBlock block;
        RAND_bytes(key.data(), 16);
        RAND_bytes(block.data(), 8);
        CTdes2Key tdes(key);
        std::vector<std::uint8_t> in(block.begin(), block.end());
        CDesBlock enc = tdes.Encrypt(block);
        EXPECT_EQ(std::vector<std::uint8_t>(enc.begin(), enc.end()), OpenSslTdes(key.data(), false, true, in));
        // Decrypt gets the same random block rather than enc, so each direction is checked on its
        // own against OpenSSL.
        CDesBlock dec = tdes.Decrypt(block);
        EXPECT_EQ(std::vector<std::uint8_t>(dec.begin(), dec.end()), OpenSslTdes(key.data(), false, false, in));
    }
}

TEST(TripleDes, CbcDecryptionMatchesOpenSslAndLeavesAPartialBlockAlone)
{
    CDoubleKey key = HexArray<16>("0123456789ABCDEFFEDCBA9876543210");
    // 40 bytes are five whole blocks. The 4 bytes appended below make 44, leaving a 4-byte
    // remainder that DecryptCbc must not touch.
    std::vector<std::uint8_t> plain(40);
    RAND_bytes(plain.data(), static_cast<int>(plain.size()));
    std::vector<std::uint8_t> cipher = OpenSslTdes(key.data(), true, true, plain);
    std::vector<std::uint8_t> data = cipher;
    const std::uint8_t tail[] = {0xDE, 0xAD, 0xBE, 0xEF};
    data.insert(data.end(), tail, tail + 4);
    CTdes2Key(key).DecryptCbc(data.data(), data.size());
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.begin() + 40), plain);
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin() + 40, data.end()), std::vector<std::uint8_t>(tail, tail + 4));
}
