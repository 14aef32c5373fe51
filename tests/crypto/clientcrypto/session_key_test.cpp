/*
 * Tests the provider's import of client session-key blobs against the client tool's
 * CClientSessionKey. SessionKeyTest installs the shared RSA pair, starts one provider, and gives
 * its public key text to clients, which wrap a new or a chosen symmetric key into a blob. The
 * server then decrypts requests and encrypts answers under that blob. It does so either per call
 * through DecryptWithImportedKey and EncryptWithImportedKey, or once through ImportSessionKey and
 * a CSessionKey. Hand-built PKCS#1 blocks and patched headers show which broken input is refused,
 * which is absorbed like a wrong key, and which reaches the capture log.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <thread>
#include <vector>

#include "crypto/CCryptoProvider.h"
#include "crypto/CryptoTestSupport.h"
#include "crypto/OpenSslPtr.h"
#include "tools/clientcrypto/ClientCrypto.h"

using cryptotest::CCaptureLog;
using cryptotest::TestSetup;
using namespace zxclient;

namespace
{
// bits is the RC4 key length passed to Create; the block-cipher rows pass 0.
struct AlgCase {
    const char* name;
    std::uint32_t alg;
    unsigned bits;
};
// Seven rows, reused by the thread test through t % 7.
const AlgCase kAlgorithms[] = {
    {"RC4-40", kAlgRc4, 40},           {"RC4-56", kAlgRc4, 56},        {"RC4-128", kAlgRc4, 128},
    {"3DES-112", kAlgTripleDes112, 0}, {"3DES-168", kAlgTripleDes, 0}, {"AES-128", kAlgAes128, 0},
    {"AES-256", kAlgAes256, 0},
};

class SessionKeyTest : public zxtest::TempDirTest
{
protected:
    // The order matters. The pair must be in the container before Start, and the public key text
    // can only be read once the provider has started. The log is then cleared so each test sees
    // only its own lines.
    void SetUp() override
    {
        TempDirTest::SetUp();
        cryptotest::InstallSharedPair();
        ASSERT_TRUE(provider_.Start());
        publicKey_ = provider_.GetPublicKeyText();
        log_.Clear();
    }

    CClientSessionKey Key(std::uint32_t alg, unsigned bits)
    {
        CClientSessionKey key;
        std::string err;
        // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function returning
        // a value. A failed Create is reported and the key is returned anyway.
        EXPECT_TRUE(key.Create(publicKey_, alg, bits, &err)) << err;
        return key;
    }

    bool ServerDecrypt(const std::vector<std::uint8_t>& blob, const std::string& hex, std::string* plain)
    {
        return provider_.DecryptWithImportedKey(blob.data(), static_cast<std::uint32_t>(blob.size()), hex, plain);
    }
    bool ServerEncrypt(const std::vector<std::uint8_t>& blob, const std::string& plain, std::string* hex)
    {
        return provider_.EncryptWithImportedKey(blob.data(), static_cast<std::uint32_t>(blob.size()), plain, hex);
    }

    // Lets a test choose the whole 128-byte padded block that goes into the blob, not just the key
    // inside it.
    std::vector<std::uint8_t> RawBlob(std::uint32_t alg, const std::vector<std::uint8_t>& block)
    {
        std::vector<std::uint8_t> blob;
        std::string err;
        EXPECT_TRUE(BuildRawSimpleBlob(publicKey_, alg, block, &blob, &err)) << err;
        return blob;
    }

    CCaptureLog log_;
    CCryptoProvider provider_{TestSetup(&log_)};
    std::string publicKey_;
};

// A PKCS#1 v1.5 type 2 block of 128 bytes carrying `message`, or a broken one.
std::vector<std::uint8_t> Pkcs1Block(const std::vector<std::uint8_t>& message, std::uint8_t type = 2,
                                     bool separator = true)
{
    // 0x5A fills the padding bytes, byte 0 is zero and byte 1 is the type. The message ends the
    // block with a zero separator just before it. Example: a 16-byte message starts at 112 with
    // the separator at 111, leaving 109 filler bytes. A 121-byte message leaves only 4.
    std::vector<std::uint8_t> block(128, 0x5A);
    block[0] = 0;
    block[1] = type;
    std::size_t at = 128 - message.size();
    if (separator)
        block[at - 1] = 0;
    std::copy(message.begin(), message.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
    return block;
}
}  // namespace

TEST_F(SessionKeyTest, RequestsAndAnswersRoundTripForEverySessionKeyAlgorithm)
{
    const std::string request = "TStream=Transaction\x1cTranType=Credit\x1cTranCode=Sale\x1cPurchase=12.34";
    // The lengths straddle the 8- and 16-byte block sizes (7, 8, 9 and 15, 16, 17). Together with
    // 1, 24, 33 and the full request, this makes each cipher pad both partial and exact blocks.
    const std::size_t lengths[] = {1, 7, 8, 9, 15, 16, 17, 24, 33, request.size()};
    for (const AlgCase& a : kAlgorithms) {
        CClientSessionKey key = Key(a.alg, a.bits);
        for (std::size_t length : lengths) {
            std::string plain = request.substr(0, length);
            std::string hex;
            ASSERT_TRUE(key.EncryptToHex(plain, &hex));
            std::string got;
            ASSERT_TRUE(ServerDecrypt(key.Blob(), hex, &got)) << a.name << " " << length;
            EXPECT_EQ(got, plain) << a.name;

            std::string answerHex;
            ASSERT_TRUE(ServerEncrypt(key.Blob(), plain, &answerHex)) << a.name << " " << length;
            std::string answer;
            ASSERT_TRUE(key.DecryptFromHex(answerHex, &answer)) << a.name << " " << length;
            EXPECT_EQ(answer, plain) << a.name;
        }
        // An empty answer still gets a padding block from a block cipher.
        std::string emptyHex;
        ASSERT_TRUE(ServerEncrypt(key.Blob(), "", &emptyHex));
        // Hex doubles byte counts. An empty answer is one padding block: 16 bytes (32 digits) for
        // AES and 8 bytes (16 digits) for triple DES. RC4, a stream cipher, gives nothing.
        EXPECT_EQ(emptyHex.size(), a.alg == kAlgRc4 ? 0U : (a.alg == kAlgAes128 || a.alg == kAlgAes256 ? 32U : 16U));
    }
    // Successful round trips log nothing.
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(SessionKeyTest, FortyBitRc4KeyFromABlobCarriesZeroSalt)
{
    // The Platform SDK's example key 73 40 e6 e2 74 over the bytes 00..1f.
    CClientSessionKey key;
    std::string err;
    // CreateWithKey fixes the key bytes, so the expected cipher text is deterministic. A 5-byte
    // RC4 key must be extended with zero salt on the server side to match it.
    ASSERT_TRUE(key.CreateWithKey(publicKey_, kAlgRc4, {0x73, 0x40, 0xE6, 0xE2, 0x74}, &err)) << err;
    std::string plain;
    for (int i = 0; i < 32; ++i) plain.push_back(static_cast<char>(i));
    std::string hex;
    ASSERT_TRUE(ServerEncrypt(key.Blob(), plain, &hex));
    EXPECT_EQ(hex, "2659DE2444FA369C110CBB9DB6A2BD24042EE3BA7276F3278DD5B42F56CFF8C9");
}

TEST_F(SessionKeyTest, DecryptedTextEndsAtTheFirstNulByte)
{
    CClientSessionKey key = Key(kAlgAes128, 0);
    std::string hex;
    // Seven bytes with a NUL at index 3; the server's plain text stops there, giving "abc".
    ASSERT_TRUE(key.EncryptToHex(std::string("abc\0def", 7), &hex));
    std::string plain;
    ASSERT_TRUE(ServerDecrypt(key.Blob(), hex, &plain));
    EXPECT_EQ(plain, "abc");
}

TEST_F(SessionKeyTest, OddOrEmptyCipherTextIsRefusedWithoutALogLine)
{
    CClientSessionKey key = Key(kAlgRc4, 128);
    std::string plain = "unchanged";
    // Three digits cannot be whole hex bytes. Both refusals leave plain untouched and write no log
    // line, unlike the cipher failures in the next test.
    EXPECT_FALSE(ServerDecrypt(key.Blob(), "ABC", &plain));
    EXPECT_FALSE(ServerDecrypt(key.Blob(), "", &plain));
    EXPECT_EQ(plain, "unchanged");
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(SessionKeyTest, BlockCipherTextWhosePaddingFailsIsLogged)
{
    const std::vector<std::uint8_t> keyBytes(16, 0x11);
    CClientSessionKey key;
    std::string err;
    ASSERT_TRUE(key.CreateWithKey(publicKey_, kAlgAes128, keyBytes, &err)) << err;
    // A block whose decryption under the key ends in a byte no padding has.
    std::vector<std::uint8_t> block(16, 0);
    // Tries first bytes 0, 1, 2 and so on until raw AES-128-ECB decryption under the known key
    // ends in 0 or a value above 16. Block padding always ends in 1 to 16, so such a block cannot
    // unpad. The loop only exits once it finds one.
    for (int i = 0;; ++i) {
        block[0] = static_cast<std::uint8_t>(i);
        std::vector<std::uint8_t> out(32);
        int n = 0;
        EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, keyBytes.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
        EVP_DecryptUpdate(ctx.get(), out.data(), &n, block.data(), 16);
        if (out[15] == 0 || out[15] > 16)
            break;
    }
    std::string plain = "unchanged";
    EXPECT_FALSE(ServerDecrypt(key.Blob(), ToHex(block), &plain));
    EXPECT_EQ(plain, "unchanged");
    // The cipher failure is logged with the text shown, and plain is left as it was.
    EXPECT_EQ(log_.Lines(), std::vector<std::string>{"Error 80090005 during CryptDecrypt!"});

    // A cipher text that is not whole blocks fails the same way.
    log_.Clear();
    // One more hex byte makes 17 bytes, which is not a whole number of 16-byte blocks.
    EXPECT_FALSE(ServerDecrypt(key.Blob(), ToHex(block) + "00", &plain));
    EXPECT_EQ(log_.Lines(), std::vector<std::string>{"Error 80090005 during CryptDecrypt!"});
}

TEST_F(SessionKeyTest, MalformedBlobHeadersFailTheImportWithoutALogLine)
{
    CClientSessionKey key = Key(kAlgRc4, 128);
    std::string hex;
    ASSERT_TRUE(key.EncryptToHex("TStream=Admin", &hex));
    struct Case {
        const char* what;
        std::size_t at;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"blob type PUBLICKEYBLOB", 0, {0x06}},
        {"version 3", 1, {0x03}},
        {"reserved", 2, {0x01}},
        {"session key DES", 4, {0x01, 0x66}},
        {"session key RC2", 4, {0x02, 0x66}},
        {"session key AES-192", 4, {0x0F, 0x66}},
        {"session key RSA", 4, {0x00, 0xA4}},
        {"exchange key RSA_SIGN", 8, {0x00, 0x24}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> blob = key.Blob();
        // Each case overwrites bytes at the offset its label names. The import must then fail for
        // both decrypt and encrypt.
        std::copy(c.bytes.begin(), c.bytes.end(), blob.begin() + static_cast<std::ptrdiff_t>(c.at));
        std::string plain;
        std::string out;
        EXPECT_FALSE(ServerDecrypt(blob, hex, &plain)) << c.what;
        EXPECT_FALSE(ServerEncrypt(blob, "x", &out)) << c.what;
    }
    // A blob one byte short, the 12-byte header alone, and an empty blob are all refused without
    // logging.
    std::vector<std::uint8_t> shortBlob(key.Blob().begin(), key.Blob().end() - 1);
    std::string plain;
    EXPECT_FALSE(ServerDecrypt(shortBlob, hex, &plain));
    std::vector<std::uint8_t> headerOnly(key.Blob().begin(), key.Blob().begin() + 12);
    EXPECT_FALSE(ServerDecrypt(headerOnly, hex, &plain));
    EXPECT_FALSE(ServerDecrypt({}, hex, &plain));
    EXPECT_TRUE(log_.Lines().empty());

    CCaptureLog otherLog;
    // A provider that was never started refuses imports. Its separate log keeps anything it writes
    // out of log_.
    CCryptoProvider notStarted(TestSetup(&otherLog));
    EXPECT_FALSE(notStarted.DecryptWithImportedKey(key.Blob().data(), static_cast<std::uint32_t>(key.Blob().size()),
                                                   hex, &plain));
}

// A blob whose RSA padding is wrong imports like one that carries a wrong
// key: no refusal a client could tell apart, and the same key every time.
TEST_F(SessionKeyTest, BlobWithWrongPaddingActsLikeAWrongKey)
{
    const std::vector<std::uint8_t> message(16, 0x42);
    const std::vector<std::vector<std::uint8_t>> broken = {
        Pkcs1Block(message, 1),                         // block type 1
        Pkcs1Block(message, 2, false),                  // no zero separator
        Pkcs1Block(std::vector<std::uint8_t>(121, 7)),  // fewer than eight padding bytes
        Pkcs1Block(std::vector<std::uint8_t>(4, 7)),    // RC4 key below 40 bits
        Pkcs1Block(std::vector<std::uint8_t>(17, 7)),   // RC4 key above 128 bits
    };
    std::vector<std::string> seen;
    // Each broken block must still encrypt, give the same output on two calls, and differ from
    // every earlier broken block's output. So bad padding acts like some fixed wrong key rather
    // than an error. The 19-character text gives 38 hex digits under RC4.
    for (const auto& block : broken) {
        std::vector<std::uint8_t> blob = RawBlob(kAlgRc4, block);
        std::string first;
        std::string second;
        ASSERT_TRUE(ServerEncrypt(blob, "TStream=Transaction", &first));
        ASSERT_TRUE(ServerEncrypt(blob, "TStream=Transaction", &second));
        EXPECT_EQ(first, second);
        EXPECT_EQ(first.size(), 2U * 19);
        std::string plain;
        // Decrypting arbitrary bytes under such a key also succeeds.
        EXPECT_TRUE(ServerDecrypt(blob, "00112233445566778899", &plain));
        for (const std::string& s : seen) EXPECT_NE(first, s);
        seen.push_back(first);
    }
    // A correctly padded block is taken as the key it carries.
    std::vector<std::uint8_t> good = RawBlob(kAlgRc4, Pkcs1Block(message));
    CClientSessionKey client;
    std::string err;
    ASSERT_TRUE(client.CreateWithKey(publicKey_, kAlgRc4, message, &err));
    std::string viaRaw;
    std::string viaClient;
    ASSERT_TRUE(ServerEncrypt(good, "TStream=Transaction", &viaRaw));
    ASSERT_TRUE(ServerEncrypt(client.Blob(), "TStream=Transaction", &viaClient));
    // A correctly padded block and the client's own blob for the same 16 key bytes must give
    // identical cipher text.
    EXPECT_EQ(viaRaw, viaClient);
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(SessionKeyTest, BlockCipherBlobWithWrongPaddingOrKeyLengthStillImports)
{
    const std::vector<std::vector<std::uint8_t>> broken = {
        Pkcs1Block(std::vector<std::uint8_t>(16, 1), 1),
        Pkcs1Block(std::vector<std::uint8_t>(10, 1)),  // an AES-128 key of 10 bytes
        Pkcs1Block(std::vector<std::uint8_t>(24, 1)),  // of 24 bytes
    };
    // AES-128 blobs with a wrong block type, or with a 10- or 24-byte key, still import. The
    // 13-byte text fills one 16-byte block, which is 32 hex digits.
    for (const auto& block : broken) {
        std::vector<std::uint8_t> blob = RawBlob(kAlgAes128, block);
        std::string hex;
        ASSERT_TRUE(ServerEncrypt(blob, "TStream=Admin", &hex));
        EXPECT_EQ(hex.size(), 32U);
        // Decrypting arbitrary bytes either yields text or fails in the
        // cipher, logged, exactly as under a wrong key; never as an import.
        log_.Clear();
        std::string plain;
        // Either outcome is accepted. A failure must be the logged cipher error and never a silent
        // import refusal.
        if (!ServerDecrypt(blob, "000102030405060708090A0B0C0D0E0F", &plain)) {
            EXPECT_EQ(log_.Lines(), std::vector<std::string>{"Error 80090005 during CryptDecrypt!"});
        }
    }
}

// One import serves a request and its answer; the key held by the caller
// (a copy included) needs the provider for nothing but the cipher.
TEST_F(SessionKeyTest, AKeyImportedOnceDecryptsTheRequestAndEncryptsTheAnswer)
{
    for (const AlgCase& a : kAlgorithms) {
        CClientSessionKey client = Key(a.alg, a.bits);
        std::string requestHex;
        ASSERT_TRUE(client.EncryptToHex("TStream=Transaction", &requestHex));

        // SessionKeyImports counts imports. Across the decrypt and the copy's encrypt, it must
        // rise by exactly one.
        const std::uint64_t importsBefore = provider_.SessionKeyImports();
        CSessionKey key;
        ASSERT_TRUE(
            provider_.ImportSessionKey(client.Blob().data(), static_cast<std::uint32_t>(client.Blob().size()), &key));
        std::string plain;
        ASSERT_TRUE(provider_.DecryptWithSessionKey(key, requestHex, &plain)) << a.name;
        EXPECT_EQ(plain, "TStream=Transaction");

        // The copy keeps working after the original is cleared, and the cleared original reports
        // no key.
        CSessionKey copy(key);
        key.Clear();
        EXPECT_FALSE(key.IsSet());
        std::string answerHex;
        ASSERT_TRUE(provider_.EncryptWithSessionKey(copy, "<RStream/>", &answerHex)) << a.name;
        std::string answer;
        ASSERT_TRUE(client.DecryptFromHex(answerHex, &answer));
        EXPECT_EQ(answer, "<RStream/>") << a.name;
        EXPECT_EQ(provider_.SessionKeyImports(), importsBefore + 1) << a.name;

        // A cleared key encrypts nothing.
        std::string out = "unchanged";
        EXPECT_FALSE(provider_.EncryptWithSessionKey(key, "x", &out));
        EXPECT_EQ(out, "unchanged");
    }
    EXPECT_TRUE(log_.Lines().empty());
}

// Sessions import side by side on the one exchange pair: every thread gets
// its own client's key and text back, never another's.
TEST_F(SessionKeyTest, ThreadsImportAndCryptAtOnceWithTheirOwnKeys)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    std::vector<CClientSessionKey> clients;
    // Eight threads over seven rows, so thread 7 repeats RC4-40 from row 0.
    for (int t = 0; t < kThreads; ++t) clients.push_back(Key(kAlgorithms[t % 7].alg, kAlgorithms[t % 7].bits));
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only good[t], and the joins below finish before any count is read.
        threads.emplace_back([&, t] {
            const CClientSessionKey& client = clients[static_cast<std::size_t>(t)];
            for (int r = 0; r < kRounds; ++r) {
                // The text is unique per thread and round, so a key or text crossing between
                // threads fails the equality checks.
                const std::string text = "Lane=" + std::to_string(t) + ";Round=" + std::to_string(r);
                std::string hex;
                std::string plain;
                std::string answerHex;
                std::string answer;
                CSessionKey key;
                if (client.EncryptToHex(text, &hex) &&
                    provider_.ImportSessionKey(client.Blob().data(), static_cast<std::uint32_t>(client.Blob().size()),
                                               &key) &&
                    provider_.DecryptWithSessionKey(key, hex, &plain) && plain == text &&
                    provider_.EncryptWithSessionKey(key, text, &answerHex) &&
                    client.DecryptFromHex(answerHex, &answer) && answer == text)
                    ++good[static_cast<std::size_t>(t)];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    // Every round of every thread must have completed the full round trip.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[static_cast<std::size_t>(t)], kRounds) << "thread " << t;
    EXPECT_TRUE(log_.Lines().empty());
}
