// The login message read and judged without a socket, as the session and the
// login fuzz target do: how reads make up the message, and the verdict on
// the spans the server looks for wherever they stand. The expected answers
// and key blocks come from the client-side helper.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "clients/ClientServerFixture.h"
#include "crypto/CCryptoProvider.h"
#include "server/ClientSession.h"
#include "tools/clientcrypto/ClientCrypto.h"

namespace
{

// Stands for what CollectLoginMessage returns while the message is still open: no ETX seen yet and
// the limit not passed.
constexpr int kIncomplete = -1;

// One row of the collect table: the reads are fed in order into one buffer, and message is checked
// only when the expected result is LoginOk.
struct CollectCase {
    const char* what;
    std::vector<std::string> reads;
    std::size_t maxText;
    int result;
    std::string message;  // when complete
};

TEST(LoginMessageCollect, ReadsMakeUpTheMessageUpToItsFirstEtx)
{
    using namespace std::string_literals;
    // The limit counts the text before the ETX. Ten characters then an ETX with maxText 10 give
    // LoginOk, while eleven give LoginNoMessage. A NUL cuts off the rest of its own read, so
    // "AB\0XY" followed by "C\x03" gives "ABC".
    const CollectCase cases[] = {
        {"one read", {"AB\x03"}, 4096, ClientSession::LoginOk, "AB"},
        {"split over reads", {"A", "B", "C\x03"}, 4096, ClientSession::LoginOk, "ABC"},
        {"bytes after the ETX dropped",
         {"AB",
          "C\x03"
          "DEF\x03"},
         4096,
         ClientSession::LoginOk,
         "ABC"},
        {"no ETX yet", {"AB", "CD"}, 4096, kIncomplete, ""},
        {"a NUL ends what its read adds", {"AB\0XY"s, "C\x03"}, 4096, ClientSession::LoginOk, "ABC"},
        {"an ETX after a NUL is not seen", {"AB\0\x03"s}, 4096, kIncomplete, ""},
        {"ETX right at the limit", {"0123456789\x03"}, 10, ClientSession::LoginOk, "0123456789"},
        {"ETX beyond the limit", {"0123456789A\x03"}, 10, ClientSession::LoginNoMessage, ""},
        {"over the limit without an ETX", {"01234", "56789", "A"}, 10, ClientSession::LoginNoMessage, ""},
    };
    for (const CollectCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string received;
        int result = kIncomplete;
        for (const std::string& read : c.reads) {
            // A verdict may come only on the last read of a row; an earlier one would leave later
            // reads unfed and the row untested.
            ASSERT_EQ(result, kIncomplete);
            // The same received string is passed on every call, so it carries the bytes of earlier
            // reads into the next one.
            result = ClientSession::CollectLoginMessage(received, read.data(), read.size(), c.maxText);
        }
        EXPECT_EQ(result, c.result);
        if (c.result == ClientSession::LoginOk) {
            EXPECT_EQ(received, c.message);
        }
    }
}

// Starts process-wide crypto in a temporary folder, so that GetCryptoProvider can encrypt the
// challenge the judge compares against.
class LoginMessageJudge : public zxtest::TempDirTest
{
protected:
    void SetUp() override
    {
        zxtest::TempDirTest::SetUp();
        clienttest::StartProcessCrypto();
    }

    // The challenge under a login key, as the client answers it.
    static std::string Answer(const char* loginText)
    {
        // The helper's answer as hex, in the case it writes; the lower-case row shows the judge
        // refuses any other case.
        std::string hex;
        EXPECT_TRUE(zxclient::AnswerChallenge(loginText, kChallengeHex, &hex));
        return hex;
    }
    static std::string UnderLoginKey(const char* loginText, const std::string& hex)
    {
        // The key block is turned into bytes, put under the login key, and turned back to hex.
        // That is the form the judge is expected to hand back in keyBlockText.
        std::vector<std::uint8_t> bytes;
        EXPECT_TRUE(zxclient::FromHex(hex, &bytes));
        EXPECT_TRUE(zxclient::LoginCrypt(loginText, &bytes));
        return zxclient::ToHex(bytes);
    }

    // The hex text and challenge_ must hold the same sixteen bytes: the helper answers the text,
    // and the judge checks against the array.
    static constexpr const char* kChallengeHex = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
    const std::uint8_t challenge_[ClientSession::kChallengeSize] = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78,
                                                                    0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};
};

struct JudgeCase {
    const char* what;
    std::string message;
    // The expected keyBlockText is filled even on LoginBadPassword when the block is present.
    const char* password;  // null: the client/server password is not in use
    int verdict;
    std::string keyBlockText;
};

TEST_F(LoginMessageJudge, VerdictsWhereverTheSpansStand)
{
    const std::string fs = "\x1C", rs = "\x1E", us = "\x1F", dc1 = "\x11", dc2 = "\x12";
    const std::string a1 = Answer(cryptotest::kLoginText1);
    const std::string a2 = Answer(cryptotest::kLoginText2);
    const std::string kb = "00112233445566778899AABBCCDDEEFF";
    const std::string block = dc1 + kb + dc2;
    const std::string kb1 = UnderLoginKey(cryptotest::kLoginText1, kb);
    const std::string kb2 = UnderLoginKey(cryptotest::kLoginText2, kb);
    std::string lower = a1;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A complete, valid login that the password rows append to or match against.
    const std::string whole = fs + "T" + rs + a1 + us + block;

    // FS marks the kind only before the RS; with none, or one after it, the first key is used. The
    // table also shows the order of checks: a bad challenge is reported before a bad password, and
    // a bad password before a missing key block. A key block of 511 or 512 digits still gives
    // LoginOk with empty text.
    const JudgeCase cases[] = {
        {"kind T, first login key", fs + "T" + rs + a1 + us + block, nullptr, ClientSession::LoginOk, kb1},
        {"kind M, second login key", fs + "M" + rs + a2 + us + block, nullptr, ClientSession::LoginOk, kb2},
        {"kind M answered with the first key", fs + "M" + rs + a1 + us + block, nullptr,
         ClientSession::LoginBadChallenge, ""},
        {"no FS: first key", rs + a1 + us + block, nullptr, ClientSession::LoginOk, kb1},
        {"FS after the RS: first key", rs + a1 + us + fs + "M" + block, nullptr, ClientSession::LoginOk, kb1},
        {"key block first", block + fs + "M" + rs + a2 + us, nullptr, ClientSession::LoginOk, kb2},
        {"lower-case answer", rs + lower + us + block, nullptr, ClientSession::LoginBadChallenge, ""},
        {"no US after the RS", us + rs + a1 + block, nullptr, ClientSession::LoginBadChallenge, ""},
        {"no RS", a1 + us + block, nullptr, ClientSession::LoginBadChallenge, ""},
        {"no key block", rs + a1 + us, nullptr, ClientSession::LoginNoKeyBlock, ""},
        {"DC2 only before DC1", rs + a1 + us + dc2 + kb + dc1, nullptr, ClientSession::LoginNoKeyBlock, ""},
        {"odd key block present, returned empty", rs + a1 + us + dc1 + std::string(511, 'A') + dc2, nullptr,
         ClientSession::LoginOk, ""},
        {"512 digits present, returned empty", rs + a1 + us + dc1 + std::string(512, 'A') + dc2, nullptr,
         ClientSession::LoginOk, ""},
        {"password just before the ETX", whole + "Lane7pw", "Lane7pw", ClientSession::LoginOk, kb1},
        {"password in another case", whole + "lane7pw", "Lane7pw", ClientSession::LoginBadPassword, kb1},
        {"password is the whole message", whole, whole.c_str(), ClientSession::LoginBadPassword, kb1},
        {"empty password passes every message", whole, "", ClientSession::LoginOk, kb1},
        {"challenge before password", rs + lower + us + block + "Lane7pw", "x", ClientSession::LoginBadChallenge, ""},
        {"password before key block", rs + a1 + us, "Lane7pw", ClientSession::LoginBadPassword, ""},
    };
    for (const JudgeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Kept in a named string so its address outlives the call; a row with no password passes
        // null instead.
        const std::string password = c.password != nullptr ? c.password : "";
        std::string keyBlockText;
        // Starts true so the check below proves the judge clears it when a started provider
        // encrypts.
        bool encryptFailed = true;
        EXPECT_EQ(
            ClientSession::JudgeLoginMessage(c.message, challenge_, ClientSession::kChallengeSize, GetCryptoProvider(),
                                             c.password != nullptr ? &password : nullptr, keyBlockText, encryptFailed),
            c.verdict);
        EXPECT_EQ(keyBlockText, c.keyBlockText);
        EXPECT_FALSE(encryptFailed);
    }
}

TEST_F(LoginMessageJudge, ProviderThatCannotEncryptFailsTheChallengeAndSaysSo)
{
    // A provider that was never started cannot encrypt, so the challenge fails on the server side
    // rather than on the client's answer.
    CCryptoProvider unstarted;
    std::string keyBlockText;
    bool encryptFailed = false;
    // The smallest message that passes every span check: RS, answer, US and a two-digit key block
    // between DC1 and DC2.
    const std::string message = "\x1E" + Answer(cryptotest::kLoginText1) +
                                "\x1F\x11"
                                "00\x12";
    EXPECT_EQ(ClientSession::JudgeLoginMessage(message, challenge_, ClientSession::kChallengeSize, unstarted, nullptr,
                                               keyBlockText, encryptFailed),
              ClientSession::LoginBadChallenge);
    // Set although it began false, which tells a failure to encrypt apart from a wrong answer with
    // the same verdict.
    EXPECT_TRUE(encryptFailed);
}

}  // namespace
