#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "CryptoTestSupport.h"
#include "crypto/CCryptoProvider.h"
#include "crypto/HexText.h"
#include "crypto/OpenSslPtr.h"
#include "foundation/Controls.h"
#include "platform/IniFile.h"

using cryptotest::CCaptureLog;
using cryptotest::ContainerPath;
using cryptotest::TestSetup;

namespace
{
class ProviderTest : public zxtest::TempDirTest
{
protected:
    CCaptureLog log_;

    std::vector<std::string> StartLines(CCryptoProvider& provider, bool expected = true)
    {
        log_.Clear();
        EXPECT_EQ(provider.Start(), expected);
        return log_.Lines();
    }
};

mode_t ModeOf(const std::string& path)
{
    struct stat st {
    };
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

// The modulus of the container's key, little-endian, read with OpenSSL.
std::string ContainerModulusLittleEndianHex()
{
    std::string pem = zxtest::ReadAll(ContainerPath());
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    BIGNUM* rawN = nullptr;
    EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N, &rawN);
    BignumPtr n(rawN);
    std::vector<std::uint8_t> le(128);
    BN_bn2lebinpad(n.get(), le.data(), 128);
    return BytesToHex(le);
}

using Lines = std::vector<std::string>;

Lines operator+(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Lines kFoundBoth = {
    "Trying ::CtAcCt('A')",
    "Success on Trying ::CtAcCt('A')",
    "Trying ::CtGtUKy('GA')",
    "Success on Trying CtGtUKy('GA')",
};
const Lines kGeneratesPair = {
    "Trying ::CtGtUKy('GA')",
    "Failed ('GA') with [0x8009000d] Key does not exist.\r\n",
    "Failure is NTE_NO_KEY",
    "Trying ::CryptGenKey('GB')",
    "Success on Trying CryptGenKey('GB')",
};
// A container file that is there but cannot be used, up to its deletion.
const Lines kUnusableUntilDelete = {
    "Trying ::CtAcCt('A')",
    "Failed ('A') with [0x8009000b] Key not valid for use in specified state.\r\n",
    "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler",
    "Trying ::CryptAcquireContext('B')",
    "Failed ('B') with [0x8009000f] Object already exists.\r\n",
    "Trying ::CryptAcquireContext('C')",
};
}  // namespace

TEST_F(ProviderTest, FirstStartCreatesTheContainerAndTheSecondFindsTheSamePair)
{
    std::string first;
    {
        CCryptoProvider provider(TestSetup(&log_));
        EXPECT_EQ(provider.GetPublicKeyText(), "");
        std::vector<std::string> lines = StartLines(provider);
        const Lines expected =
            Lines{
                "Trying ::CtAcCt('A')",
                "Failed ('A') with [0x80090016] Keyset does not exist\r\n",
                "NTE_BAD_KEYSET and NTE_BAD_KEY_STATE handler",
                "Trying ::CryptAcquireContext('B')",
                "Success on Trying ::CryptAcquireContext('B')",
            } +
            kGeneratesPair;
        EXPECT_EQ(lines, expected);
        first = provider.GetPublicKeyText();
        EXPECT_EQ(ModeOf(ContainerPath()), 0600U);
        EXPECT_EQ(ModeOf("keys"), 0700U);
    }
    CCryptoProvider again(TestSetup(&log_));
    EXPECT_EQ(StartLines(again), kFoundBoth);
    EXPECT_EQ(again.GetPublicKeyText(), first);
}

TEST_F(ProviderTest, PublicKeyTextIsTheWindowsPublicKeyBlobBetweenDc1AndDc2)
{
    cryptotest::InstallSharedPair();
    CCryptoProvider provider(TestSetup(&log_));
    EXPECT_EQ(StartLines(provider), kFoundBoth);
    std::string text = provider.GetPublicKeyText();
    ASSERT_EQ(text.size(), 2U + 2 * 148);
    EXPECT_EQ(text.front(), kDC1);
    EXPECT_EQ(text.back(), kDC2);
    // PUBLICKEYBLOB, version 2, CALG_RSA_KEYX, "RSA1", 1024 bits, 65537.
    EXPECT_EQ(text.substr(1, 40), "0602000000A40000525341310004000001000100");
    EXPECT_EQ(text.substr(41, 256), ContainerModulusLittleEndianHex());
}

TEST_F(ProviderTest, DamagedContainerIsDeletedAndCreatedAnewWithANewPair)
{
    ASSERT_TRUE(zx::CreateFolder("keys"));
    zxtest::WriteAll(ContainerPath(), "-----BEGIN PRIVATE KEY-----\ngarbage\n");
    CCryptoProvider provider(TestSetup(&log_));
    const Lines expected = kUnusableUntilDelete +
                           Lines{
                               "Success on Trying ::CryptAcquireContext('C')",
                               "Deleted Keyset ...",
                               "Trying ::CryptAcquireContext('D')",
                               "Success on Trying ::CryptAcquireContext('D')",
                           } +
                           kGeneratesPair;
    EXPECT_EQ(StartLines(provider), expected);
    std::string text = provider.GetPublicKeyText();
    EXPECT_EQ(text.substr(41, 256), ContainerModulusLittleEndianHex());
    EXPECT_EQ(ModeOf(ContainerPath()), 0600U);

    CCryptoProvider again(TestSetup(&log_));
    EXPECT_EQ(StartLines(again), kFoundBoth);
    EXPECT_EQ(again.GetPublicKeyText(), text);
}

TEST_F(ProviderTest, ContainerWithoutAPairGetsOne)
{
    ASSERT_TRUE(zx::CreateFolder("keys"));
    zxtest::WriteAll(ContainerPath(), "");
    CCryptoProvider provider(TestSetup(&log_));
    const Lines expected = Lines{"Trying ::CtAcCt('A')", "Success on Trying ::CtAcCt('A')"} + kGeneratesPair;
    EXPECT_EQ(StartLines(provider), expected);
    EXPECT_FALSE(provider.GetPublicKeyText().empty());
}

TEST_F(ProviderTest, ContainerThatCannotBeDeletedFailsTheStart)
{
    ASSERT_TRUE(zx::CreateFolder("keys"));
    ASSERT_TRUE(zx::CreateFolder(ContainerPath()));
    CCryptoProvider provider(TestSetup(&log_));
    const Lines expected = kUnusableUntilDelete + Lines{
                                                      "Failed ('C') with [0x15] Is a directory\r\n",
                                                      "Error 15  Is a directory\r\n Attempting to Start 128 bit Crypto",
                                                      "Unable to Delete Keyset...",
                                                  };
    EXPECT_EQ(StartLines(provider, false), expected);
    EXPECT_EQ(provider.GetPublicKeyText(), "");
}

TEST_F(ProviderTest, OtherContainerErrorsAreNotHandledAndTheStartFails)
{
    zxtest::WriteAll("keys", "a file where the folder belongs");
    CCryptoProvider provider(TestSetup(&log_));
    const std::vector<std::string> expected = {
        "Trying ::CtAcCt('A')",
        "Failed ('A') with [0x14] Not a directory\r\n",
        "Not Handled When Failure is not NTE_BAD_KEYSET and is not NTE_BAD_KEY_STATE",
        "Trying ::CtGtUKy('GA')",
        "Failed ('GA') with [0x80090001] Bad UID.\r\n",
        "Not Handled When Failure is not NTE_NO_KEY",
        "Error 80090001  Bad UID.\r\n Attempting to Start 128 bit Crypto",
    };
    EXPECT_EQ(StartLines(provider, false), expected);
}

TEST_F(ProviderTest, MissingOrMalformedKeyFileFailsTheStartBeforeTheContainer)
{
    CCryptoSetup setup = TestSetup(&log_);
    setup.keyFile = "absent-keys.ini";
    CCryptoProvider missing(setup);
    std::vector<std::string> lines = StartLines(missing, false);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].rfind("Crypto key file absent-keys.ini unusable: ", 0), 0U) << lines[0];
    EXPECT_EQ(lines[1], "Error 2  No such file or directory\r\n Attempting to Start 128 bit Crypto");
    EXPECT_FALSE(zx::FileExists("keys"));

    zxtest::WriteAll("broken-keys.ini", "[LoginKeys]\nText1=short\n");
    setup.keyFile = "broken-keys.ini";
    CCryptoProvider broken(setup);
    lines = StartLines(broken, false);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], "Crypto key file broken-keys.ini unusable: [LoginKeys] Text1 must have 60 characters");
    EXPECT_EQ(lines[1], "Error 16  Invalid argument\r\n Attempting to Start 128 bit Crypto");
}

TEST_F(ProviderTest, KeyFileIsFoundThroughTheSettingsOrByItsDefaultName)
{
    cryptotest::InstallSharedPair();
    std::string keys = zxtest::ReadAll(cryptotest::TestKeyFile());
    CCryptoSetup setup;
    setup.log = &log_;

    zxtest::WriteAll("zentrax-keys.ini", keys);
    zx::ReloadSettings();
    CCryptoProvider byDefault(setup);
    EXPECT_TRUE(byDefault.Start());

    std::remove("zentrax-keys.ini");
    zxtest::WriteAll("site.ini", keys);
    zxtest::WriteAll("zentrax.ini", "[Crypto]\nKeyFile=site.ini\n");
    zx::ReloadSettings();
    CCryptoProvider bySetting(setup);
    EXPECT_TRUE(bySetting.Start());
    std::remove("zentrax.ini");
    zx::ReloadSettings();
}

TEST_F(ProviderTest, LoginBlocksEncryptFromKeystreamByteZeroEveryTime)
{
    cryptotest::InstallSharedPair();
    CCryptoProvider provider(TestSetup(&log_));
    std::uint8_t block[16];
    std::uint32_t length = 16;
    EXPECT_FALSE(provider.EncryptLoginBlock1(block, &length, 16));
    ASSERT_TRUE(provider.Start());

    // SHA-1 of each login text's key buffer, the first 16 bytes as an RC4
    // key, over the bytes 00..0F.
    struct Case {
        bool (CCryptoProvider::*encrypt)(std::uint8_t*, std::uint32_t*, std::uint32_t);
        const char* expected;
    } cases[] = {
        {&CCryptoProvider::EncryptLoginBlock1, "B694839EA5E9E9D52A6C0978B968443D"},
        {&CCryptoProvider::EncryptLoginBlock2, "3F48AD002930516E8F08EC2A82324302"},
    };
    for (const Case& c : cases) {
        for (int call = 0; call < 2; ++call) {
            for (int i = 0; i < 16; ++i) block[i] = static_cast<std::uint8_t>(i);
            length = 16;
            ASSERT_TRUE((provider.*c.encrypt)(block, &length, 16));
            EXPECT_EQ(length, 16U);
            EXPECT_EQ(BytesToHex(block, 16), c.expected) << "call " << call;
        }
        length = 16;
        EXPECT_FALSE((provider.*c.encrypt)(block, &length, 15));
    }
}

TEST_F(ProviderTest, RandomNeedsAStartedProviderAndStopReleasesTheKeys)
{
    cryptotest::InstallSharedPair();
    CCryptoProvider provider(TestSetup(&log_));
    std::uint8_t a[16] = {};
    std::uint8_t b[16] = {};
    EXPECT_FALSE(provider.GenerateRandom(16, a));
    ASSERT_TRUE(provider.Start());
    std::string text = provider.GetPublicKeyText();
    ASSERT_TRUE(provider.GenerateRandom(16, a));
    ASSERT_TRUE(provider.GenerateRandom(16, b));
    EXPECT_NE(BytesToHex(a, 16), BytesToHex(b, 16));

    provider.Stop();
    provider.Stop();
    EXPECT_FALSE(provider.GenerateRandom(16, a));
    std::uint32_t length = 16;
    EXPECT_FALSE(provider.EncryptLoginBlock2(a, &length, 16));
    EXPECT_EQ(provider.GetPublicKeyText(), text);
}

TEST(CryptoProcessObject, AccessorReturnsOneProvider)
{
    EXPECT_EQ(&GetCryptoProvider(), &GetCryptoProvider());
}
