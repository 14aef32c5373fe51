/*
 * Verifies the DUKPT derivations: the initial key from a base key and KSN, the transaction key
 * from the initial key and KSN, the counter read from a KSN, and the data key. Expected values
 * come from the standard's published sequences. For counters those sequences do not reach, they
 * come from an oracle that rebuilds the derivation bit by bit with OpenSSL doing the DES. The
 * oracle calls none of the functions under test, so agreeing with it on every counter bit is an
 * independent check.
 */
#include "crypto/Dukpt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CryptoTestSupport.h"
#include "crypto/HexText.h"

namespace
{
std::string Hex(const CDoubleKey& k)
{
    return BytesToHex(k.data(), k.size());
}

const CDoubleKey kTestBdk = cryptotest::HexArray<16>("0123456789ABCDEFFEDCBA9876543210");
const char* kInitialKey = "6AC292FAA1315B4D858AB3A3D7D5933A";

// Single DES through OpenSSL's two-key triple DES with both halves equal.
CDesBlock OracleDes(const std::uint8_t* key8, const CDesBlock& in)
{
    std::uint8_t key[16];
    // With both halves equal, encrypt-decrypt-encrypt collapses to one DES encryption under key8,
    // because the middle decryption undoes the first encryption.
    for (int i = 0; i < 8; ++i) key[i] = key[i + 8] = key8[i];
    std::vector<std::uint8_t> out =
        cryptotest::OpenSslTdes(key, false, true, std::vector<std::uint8_t>(in.begin(), in.end()));
    CDesBlock block{};
    std::copy(out.begin(), out.end(), block.begin());
    return block;
}

// The standard's non-reversible key generation, written from its text with
// OpenSSL doing the DES, as an oracle for counters the published tables do
// not reach.
CDoubleKey OracleTransactionKey(CDoubleKey key, const CKsn& ksn)
{
    std::uint64_t reg = 0;
    // Bytes 2 to 9 are the right 64 bits of the 10-byte KSN, packed big-endian into reg.
    for (int i = 2; i < 10; ++i) reg = (reg << 8) | ksn[static_cast<std::size_t>(i)];
    // The counter is the low 21 bits. They are cleared from reg so the loop can put them back one
    // at a time, highest first.
    std::uint64_t counter = reg & 0x1FFFFF;
    reg &= ~std::uint64_t{0x1FFFFF};
    auto half = [](std::uint64_t v) {
        CDesBlock b;
        // Writes v big-endian, so byte 7 takes the lowest 8 bits.
        for (int i = 7; i >= 0; --i, v >>= 8) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
        return b;
    };
    // Computes one half of a derivation step: XOR the register with the key's right half,
    // DES-encrypt under its left half, then XOR with the right half again.
    auto step = [](const CDoubleKey& k, const CDesBlock& r) {
        CDesBlock in;
        for (int i = 0; i < 8; ++i)
            in[static_cast<std::size_t>(i)] = r[static_cast<std::size_t>(i)] ^ k[static_cast<std::size_t>(8 + i)];
        CDesBlock out = OracleDes(k.data(), in);
        for (int i = 0; i < 8; ++i) out[static_cast<std::size_t>(i)] ^= k[static_cast<std::size_t>(8 + i)];
        return out;
    };
    // Runs one step per set counter bit, from bit 20 down, each step feeding the previous key
    // forward. Counter 5 (binary 101) runs two steps, with reg holding bit 2 and then bits 2 and
    // 0.
    for (std::uint64_t bit = 0x100000; bit != 0; bit >>= 1) {
        if ((counter & bit) == 0)
            continue;
        reg |= bit;
        CDesBlock r = half(reg);
        CDesBlock right = step(key, r);
        CDoubleKey masked = key;
        // XOR of 0xC0 into bytes 0-3 and 8-11 forms the masked key that yields the new left half.
        // The unmasked key gives the right half.
        for (int i : {0, 1, 2, 3, 8, 9, 10, 11}) masked[static_cast<std::size_t>(i)] ^= 0xC0;
        CDesBlock left = step(masked, r);
        for (int i = 0; i < 8; ++i) {
            key[static_cast<std::size_t>(i)] = left[static_cast<std::size_t>(i)];
            key[static_cast<std::size_t>(8 + i)] = right[static_cast<std::size_t>(i)];
        }
    }
    return key;
}
}  // namespace

TEST(Dukpt, InitialKeyOfTheStandardsTestBdk)
{
    EXPECT_EQ(Hex(DukptInitialKey(kTestBdk, cryptotest::HexArray<10>("FFFF9876543210E00000"))), kInitialKey);
    // The counter bits do not enter the initial key.
    EXPECT_EQ(Hex(DukptInitialKey(kTestBdk, cryptotest::HexArray<10>("FFFF9876543210FFFFFF"))), kInitialKey);
}

// ANSI X9.24-1:2009 A.4: the initial sequence (counters 1 to 21) and the
// rollover sequence, whose counters reach every one of the 21 counter bits.
TEST(Dukpt, TransactionKeysOfThePublishedSequences)
{
    struct Case {
        const char* ksn;
        const char* key;
    } cases[] = {
        {"FFFF9876543210E00001", "042666B49184CFA368DE9628D0397BC9"},
        {"FFFF9876543210E00002", "C46551CEF9FD24B0AA9AD834130D3BC7"},
        {"FFFF9876543210E00003", "0DF3D9422ACA56E547676D07AD6BADFA"},
        {"FFFF9876543210E00004", "279C0F6AEED0BE652B2C733E1383AE91"},
        {"FFFF9876543210E00005", "5F8DC6D2C845C125508DDC048093B83F"},
        {"FFFF9876543210E00006", "5E415CB0BAF9F03CD0C14B63FB62FF43"},
        {"FFFF9876543210E00007", "0C8F780B7C8B49D0AE84A9EB2A6CE660"},
        {"FFFF9876543210E00008", "27F66D5244FF62E1AA6F6120EDEB4280"},
        {"FFFF9876543210E00009", "27E31064FDC565698900E2057F658E7E"},
        {"FFFF9876543210E0000A", "6CF2500A22507C7CC776CEADC1E33014"},
        {"FFFF9876543210E0000B", "3E8260BA04B2D620C01482B3819A18B7"},
        {"FFFF9876543210E0000C", "B716E1E11CF53D80726CAEE75C3A624F"},
        {"FFFF9876543210E0000D", "E072EDF95340535FB6C581C58FBF2533"},
        {"FFFF9876543210E0000E", "A80046087F5B8F245AAD95E18429084F"},
        {"FFFF9876543210E0000F", "93DD5B956C4878472E453AAEFD32A5AA"},
        {"FFFF9876543210E00010", "59598DCBD9BD94C094165CE453585F57"},
        {"FFFF9876543210E00011", "2B5F01F4F0CC05EA639D523231BF1BA2"},
        {"FFFF9876543210E00012", "9CF640F279C2AEE615F725EEEAC2CBAF"},
        {"FFFF9876543210E00013", "C3DF489FDF1153B4F03DE97C27DC4C2F"},
        {"FFFF9876543210E00014", "658488507721B3F14737FA93F923CBD2"},
        {"FFFF9876543210E00015", "E161D1956A61F6D2F37AFD7F9CC3699A"},
        {"FFFF9876543210EFF800", "F9CDFEBF4F5B1D9EB3EC12454527E176"},
        {"FFFF9876543210EFF801", "5BEE92627E97825C911BF619DF72CA3B"},
        {"FFFF9876543210EFF802", "64CA2F8AB93F61B01620B00BF77C7301"},
        {"FFFF9876543210EFF804", "35A168695B3BA83307E871C42021DD37"},
        {"FFFF9876543210EFF808", "12C380FCB72ED3C26FC6079AF63F4787"},
        {"FFFF9876543210EFF810", "D8007C833A1E3C49C6889B97A68C54FF"},
        {"FFFF9876543210EFF820", "A9C9FF9B735FDD49591F296B0BF0FD70"},
        {"FFFF9876543210EFF840", "0E3E221062CB5E03A384602783A004FA"},
        {"FFFF9876543210EFF880", "CA8225C587124DFBB87F279C0BE29727"},
        {"FFFF9876543210EFF900", "906AAC1751D4971A144D52C76C6E1F97"},
        {"FFFF9876543210EFFA00", "2B9E2CE7C2750337E10B54D2989EA6AF"},
        {"FFFF9876543210EFFC00", "F9430DF975082491C77BE4EF4FDB91EE"},
        {"FFFF9876543210F00000", "AA4D58DB653EC74A48C75F2F047DD2B5"},
    };
    // The last three KSN bytes hold the counter in their low 21 bits. E00001 is counter 1, and
    // F00000 is 0x100000, the top bit alone.
    CDoubleKey initial = cryptotest::HexArray<16>(kInitialKey);
    for (const Case& c : cases)
        EXPECT_EQ(Hex(DukptTransactionKey(initial, cryptotest::HexArray<10>(c.ksn))), c.key) << c.ksn;
}

TEST(Dukpt, TransactionKeysForEveryCounterBitMatchTheOracle)
{
    CDoubleKey initial = cryptotest::HexArray<16>(kInitialKey);
    // Uses all bits set, two alternating patterns, and each single bit, 24 counters in all.
    std::vector<std::uint32_t> counters = {0x1FFFFF, 0x155555, 0x0AAAAA};
    for (int bit = 0; bit < 21; ++bit) counters.push_back(1U << bit);
    for (std::uint32_t counter : counters) {
        CKsn ksn = cryptotest::HexArray<10>("FFFF9876543210E00000");
        // Base byte 7 is E0, whose low 5 bits are zero, so OR places the counter's top 5 bits
        // there; for 0x1FFFFF the byte becomes FF. The casts below keep only the low 8 bits.
        ksn[7] = static_cast<std::uint8_t>(ksn[7] | (counter >> 16));
        ksn[8] = static_cast<std::uint8_t>(counter >> 8);
        ksn[9] = static_cast<std::uint8_t>(counter);
        // Also checks that DukptCounter reads back exactly the 21 bits written.
        EXPECT_EQ(DukptCounter(ksn), counter);
        EXPECT_EQ(Hex(DukptTransactionKey(initial, ksn)), Hex(OracleTransactionKey(initial, ksn))) << counter;
    }
}

TEST(Dukpt, DataKeyIsTheDataVariantEncryptedUnderItself)
{
    CDoubleKey key = cryptotest::HexArray<16>("042666B49184CFA368DE9628D0397BC9");
    CDoubleKey variant = key;
    // Uses the same construction as the reader simulation in the decryption tests: bytes 5 and 13
    // are flipped, then the 16-byte variant is encrypted under itself in two unchained blocks.
    variant[5] ^= 0xFF;
    variant[13] ^= 0xFF;
    std::vector<std::uint8_t> out =
        cryptotest::OpenSslTdes(variant.data(), false, true, std::vector<std::uint8_t>(variant.begin(), variant.end()));
    CDoubleKey dataKey = DukptDataKey(key);
    EXPECT_EQ(std::vector<std::uint8_t>(dataKey.begin(), dataKey.end()), out);
}
