/*
 * Checks that the client tool's login helpers agree with the provider's two login-block
 * encryptions. For each of the two test login texts, the provider encrypts a random 16-byte
 * challenge in place. AnswerChallenge, given the same text and the original challenge as hex, must
 * produce exactly that cipher text in hex. Then an 11-byte key block encrypted by the provider
 * must decrypt back to the original through LoginCrypt.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/CCryptoProvider.h"
#include "crypto/CryptoTestSupport.h"
#include "tools/clientcrypto/ClientCrypto.h"

using cryptotest::CCaptureLog;
using cryptotest::TestSetup;

class ClientLoginTest : public zxtest::TempDirTest
{
};

TEST_F(ClientLoginTest, ClientAnswersMatchTheServersLoginBlocks)
{
    // The provider loads its exchange pair from the container in the working folder, so the pair
    // must be installed before Start.
    cryptotest::InstallSharedPair();
    CCaptureLog log;
    CCryptoProvider provider(TestSetup(&log));
    ASSERT_TRUE(provider.Start());

    struct Case {
        const char* text;
        bool (CCryptoProvider::*encrypt)(std::uint8_t*, std::uint32_t*, std::uint32_t);
    } cases[] = {
        {cryptotest::kLoginText1, &CCryptoProvider::EncryptLoginBlock1},
        {cryptotest::kLoginText2, &CCryptoProvider::EncryptLoginBlock2},
    };
    for (const Case& c : cases) {
        std::uint8_t challenge[16];
        ASSERT_TRUE(provider.GenerateRandom(16, challenge));
        std::string challengeHex = zxclient::ToHex(std::vector<std::uint8_t>(challenge, challenge + 16));
        std::uint32_t length = 16;
        // The member-function pointer selects EncryptLoginBlock1 or EncryptLoginBlock2 for each
        // case. length is in-out, starting at 16, and challenge is overwritten with the cipher
        // text that the client's answer is compared against.
        ASSERT_TRUE((provider.*c.encrypt)(challenge, &length, 16));
        std::string answer;
        ASSERT_TRUE(zxclient::AnswerChallenge(c.text, challengeHex, &answer));
        EXPECT_EQ(answer, zxclient::ToHex(std::vector<std::uint8_t>(challenge, challenge + 16)));

        // The key block the server sends back decrypts with the same key.
        std::vector<std::uint8_t> keyBlock = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
        std::vector<std::uint8_t> sent = keyBlock;
        // The buffer offers 256 bytes of room while length says 11 are data. The result is cut
        // back to 11 bytes before LoginCrypt, which must still restore the original block.
        sent.resize(256);
        length = static_cast<std::uint32_t>(keyBlock.size());
        ASSERT_TRUE((provider.*c.encrypt)(sent.data(), &length, 256));
        sent.resize(keyBlock.size());
        ASSERT_TRUE(zxclient::LoginCrypt(c.text, &sent));
        EXPECT_EQ(sent, keyBlock);
    }
}
