/*
 * Exercises CCryptoProvider::DecryptDukpt end to end. Data is built the way a reader would send
 * it: the data key is derived from the published transaction key for counter 1, then OpenSSL
 * CBC-encrypts with it, and the result must decrypt back to the original track. Other cases pin
 * down which reader kinds share a base key, the order and codes of the argument checks, how
 * lower-case hex is read, and what happens to bytes past the last whole block. They also check
 * that calls leave no state behind, either from one call to the next or across threads. Each test
 * gets a provider built from TestSetup, with a log it can inspect.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "CryptoTestSupport.h"
#include "crypto/CCryptoProvider.h"
#include "crypto/HexText.h"

using cryptotest::CCaptureLog;
using cryptotest::TestSetup;

namespace
{
// ANSI X9.24-1 A.4: the test BDK's transaction key for counter 1.
const char* kKsn1 = "FFFF9876543210E00001";
const char* kTransactionKey1 = "042666B49184CFA368DE9628D0397BC9";

// What a reader sends: the data key from the published transaction key (data
// variant, each half encrypted under it), CBC from a zero IV, by OpenSSL.
std::string ReaderEncryptHex(const std::string& plain)
{
    std::vector<std::uint8_t> variant;
    HexToBytes(kTransactionKey1, &variant);
    // Bytes 5 and 13, one in each 8-byte half, are XORed with 0xFF to form the data variant. The
    // variant is then encrypted under itself without chaining, 16 bytes as two blocks, to give the
    // data key.
    variant[5] ^= 0xFF;
    variant[13] ^= 0xFF;
    std::vector<std::uint8_t> dataKey = cryptotest::OpenSslTdes(variant.data(), false, true, variant);
    std::vector<std::uint8_t> out =
        cryptotest::OpenSslTdes(dataKey.data(), true, true, std::vector<std::uint8_t>(plain.begin(), plain.end()));
    return BytesToHex(out);
}

// Track data padded with NULs to whole blocks, as the readers send it.
const std::string kTrack(std::string(";4111111111111111=29121010000012300000?") + std::string(1, '\0'));

class DukptDecryptTest : public zxtest::TempDirTest
{
protected:
    // Declared before provider_ because members are initialized in declaration order, so log_
    // exists when the provider is constructed with a pointer to it.
    CCaptureLog log_;
    CCryptoProvider provider_{TestSetup(&log_)};

    bool Decrypt(const std::string& kind, const std::string& data, const std::string& ksn, std::string* plain,
                 int* code)
    {
        return provider_.DecryptDukpt(kind, data, ksn, plain, code);
    }
};
}  // namespace

TEST_F(DukptDecryptTest, DecryptsAReadersBlockWithTheOtherReadersBdk)
{
    ASSERT_EQ(kTrack.size() % 8, 0U);
    std::string data = ReaderEncryptHex(kTrack);
    // All four kind strings, including the lower-case spelling and the empty string, are expected
    // to use the test vector's base key, so each decrypts to the track.
    for (const char* kind : {"UniMagIIKpx", "UniMagSecureMagKpx", "infinitekpx", ""}) {
        std::string plain;
        int code = 0;
        ASSERT_TRUE(Decrypt(kind, data, kKsn1, &plain, &code)) << kind;
        EXPECT_EQ(plain, kTrack) << kind;
    }
    // "InfiniteKpx", exactly, has a BDK of its own.
    std::string plain;
    int code = 0;
    // Decryption still succeeds under the other key and keeps the length, but the bytes differ.
    // Nothing is logged for any of these calls.
    ASSERT_TRUE(Decrypt("InfiniteKpx", data, kKsn1, &plain, &code));
    EXPECT_EQ(plain.size(), kTrack.size());
    EXPECT_NE(plain, kTrack);
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(DukptDecryptTest, ArgumentChecksGiveTheirCodesAndLeaveTheResultAlone)
{
    struct Case {
        std::string ksn;
        std::string data;
        int code;
    } cases[] = {
        {"FFFF9876543210E000", "00000000000000000000", kDukptKeyInvalid},  // 18 digits
        {"FFFF9876543210E0000100", "0000000000000000", kDukptKeyInvalid},  // 22 digits
        {"FFFF9876543210E00000", "0000000000000000", kDukptKeyInvalid},    // counter 0
        {"0123456789ABCDE00000", "0000000000000000", kDukptKeyInvalid},    // counter 0
        {"FFFF9876543210E00001", std::string(201, '0'), kDukptBlockInvalid},
        {"FFFF9876543210E00001", std::string(199, '0'), kDukptBlockInvalid},
        {"FFFF9876543210E00001", std::string(202, '0'), kDukptBlockInvalid},
        {"FFFF9876543210E000", std::string(201, '0'), kDukptKeyInvalid},      // the KSN is checked first
        {"FFFF9876543210E00000", std::string(201, '0'), kDukptBlockInvalid},  // the data before the counter
    };
    // Each failing call must return false, set the code and leave plain as "unchanged", so a
    // caller never sees a half-written result. The KSN must be exactly 20 hex digits with a
    // nonzero counter. The data must be an even number of hex digits and, going by the 202 and 200
    // cases, at most 200 of them. The last two cases fix the order: KSN length, then data, then
    // counter.
    for (const Case& c : cases) {
        std::string plain = "unchanged";
        int code = 0;
        EXPECT_FALSE(Decrypt("UniMagIIKpx", c.data, c.ksn, &plain, &code)) << c.ksn << " " << c.data.size();
        EXPECT_EQ(code, c.code) << c.ksn << " " << c.data.size();
        EXPECT_EQ(plain, "unchanged");
    }
    std::string plain = "x";
    int code = 0;
    // 200 hex digits is the largest size accepted here, and it decodes to 100 bytes.
    EXPECT_TRUE(Decrypt("UniMagIIKpx", std::string(200, '0'), kKsn1, &plain, &code));
    EXPECT_EQ(plain.size(), 100U);
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(DukptDecryptTest, EmptyDataGivesAnEmptyResult)
{
    std::string plain = "x";
    int code = 0;
    // An empty hex string is a success with an empty result, and plain is overwritten rather than
    // left as "x".
    EXPECT_TRUE(Decrypt("UniMagIIKpx", "", kKsn1, &plain, &code));
    EXPECT_EQ(plain, "");
}

TEST_F(DukptDecryptTest, BytesAfterTheLastWholeBlockComeBackAsTheyWere)
{
    // Two encrypted blocks of track are followed by 8 hex digits, which are 4 bytes, short of a
    // block. Those 4 bytes come back undeciphered after the 16 plaintext bytes, 20 in all.
    std::string data = ReaderEncryptHex(kTrack.substr(0, 16)) + "DEADBEEF";
    std::string plain;
    int code = 0;
    ASSERT_TRUE(Decrypt("UniMagIIKpx", data, kKsn1, &plain, &code));
    ASSERT_EQ(plain.size(), 20U);
    EXPECT_EQ(plain.substr(0, 16), kTrack.substr(0, 16));
    EXPECT_EQ(plain.substr(16), std::string("\xDE\xAD\xBE\xEF"));
}

TEST_F(DukptDecryptTest, DataShorterThanABlockNeverShowsAnEarlierDecryption)
{
    std::string plain;
    int code = 0;
    // A full decryption runs first, so any buffer the provider kept from it would show if a later
    // short call reused it.
    ASSERT_TRUE(Decrypt("UniMagIIKpx", ReaderEncryptHex(kTrack), kKsn1, &plain, &code));
    std::string first;
    // Three bytes are less than one block, so nothing is decrypted and the decoded bytes come back
    // as they are.
    ASSERT_TRUE(Decrypt("UniMagIIKpx", "A1B2C3", kKsn1, &first, &code));
    EXPECT_EQ(first, std::string("\xA1\xB2\xC3"));
    // A provider that has never decrypted anything must give the same answer, which rules out
    // leftovers from the first call.
    CCryptoProvider fresh(TestSetup(&log_));
    std::string second;
    ASSERT_TRUE(fresh.DecryptDukpt("UniMagIIKpx", "A1B2C3", kKsn1, &second, &code));
    EXPECT_EQ(second, first);
}

TEST_F(DukptDecryptTest, LowerCaseHexLettersCountAsZeroDigits)
{
    std::string upper;
    std::string lower;
    std::string zeros;
    int code = 0;
    // Only 'A' to 'F' count as letters, so 'a' and 'b' decode as zero. The lower-case data
    // therefore equals all zeros, while the upper-case data differs.
    ASSERT_TRUE(Decrypt("UniMagIIKpx", "AB00000000000000", kKsn1, &upper, &code));
    ASSERT_TRUE(Decrypt("UniMagIIKpx", "ab00000000000000", kKsn1, &lower, &code));
    ASSERT_TRUE(Decrypt("UniMagIIKpx", "0000000000000000", kKsn1, &zeros, &code));
    EXPECT_EQ(lower, zeros);
    EXPECT_NE(upper, zeros);
    // In the KSN: "e" reads as 0, so this is counter 1 of another reader.
    std::string otherReader;
    ASSERT_TRUE(Decrypt("UniMagIIKpx", "0000000000000000", "FFFF9876543210e00001", &otherReader, &code));
    // The changed KSN gives a different transaction key, so the same zero data decrypts to
    // different bytes.
    EXPECT_NE(otherReader, zeros);
}

TEST_F(DukptDecryptTest, WithoutKeyMaterialTheKeyIsRefusedAndLogged)
{
    CCryptoSetup setup = TestSetup(&log_);
    // Points the provider at a key file that does not exist, so it has no base keys to derive
    // from.
    setup.keyFile = "absent-keys.ini";
    CCryptoProvider provider(setup);
    std::string plain = "unchanged";
    int code = 0;
    EXPECT_FALSE(provider.DecryptDukpt("UniMagIIKpx", "0000000000000000", kKsn1, &plain, &code));
    EXPECT_EQ(code, kDukptKeyInvalid);
    EXPECT_EQ(plain, "unchanged");
    // Two lines are expected. rfind with position 0 returns 0 only when the line starts with the
    // prefix, so this is a prefix test, and the rest of the message is not compared.
    std::vector<std::string> lines = log_.Lines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[1].rfind("DUKPT key material unavailable: ", 0), 0U);
}

TEST_F(DukptDecryptTest, ConcurrentDecryptionsDoNotDisturbEachOther)
{
    std::string data = ReaderEncryptHex(kTrack);
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        // Four threads share the fixture's provider. Each writes only its own slot of wrong, so
        // the counters need no locking.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                std::string plain;
                int code = 0;
                // Alternates short and full inputs. The +t offset puts neighbouring threads out of
                // step, so short and full calls run at the same time.
                bool shortOne = (i + t) % 2 == 0;
                bool ok = Decrypt("UniMagIIKpx", shortOne ? "0102" : data, kKsn1, &plain, &code);
                if (!ok || plain != (shortOne ? std::string("\x01\x02") : kTrack))
                    ++wrong[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}
