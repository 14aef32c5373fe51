// The client envelope against the real crypto provider, with session keys
// and bodies made the way a POS client makes them; and reader-encrypted card
// data decrypted under the test BDK.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IntakeTestSupport.h"
#include "crypto/CCryptoProvider.h"
#include "crypto/Des.h"
#include "crypto/Dukpt.h"
#include "crypto/HexText.h"
#include "tools/clientcrypto/ClientCrypto.h"
#include "transaction/TranCodes.h"

namespace
{

using namespace intaketest;

// The envelope's control characters, each as a one-character string so it can be joined with `+`
// into a message.
const std::string kStx(1, '\x02');
const std::string kEtx(1, '\x03');
const std::string kFs(1, '\x1C');
const std::string kDc1(1, '\x11');
const std::string kDc2(1, '\x12');

// A complete credit sale. Accepted envelopes must decrypt back to exactly this record, and the
// reader tests build on it.
const Items kSale =
    Join(TransactionBase("Credit"), {"TranCode=Sale", "AcctNo=4111111111111111", "ExpDate=1229", "Purchase=10.00"});

// One row of the envelope table. It gives the raw message and what `SetRequest` must leave in the
// request: return code, disposition, tran code, the trace text kept and the log prefix.
struct EnvelopeCase {
    std::string what;
    std::string message;
    int returnCode;
    int disposition;
    int tranCode;
    std::string userTrace;
    std::string logPrefix;
};

// The envelope is trace, FS, a mode character with two optional characters after it, STX, then the
// body with a DC1…DC2 key block on either side. Only modes 2, M and Z get through to processing.
// Mode A aborts, and every other mode or shape is answered at once.
TEST_F(CryptoIntakeTest, EnvelopesByMode)
{
    const zxclient::CClientSessionKey key = NewKey();
    const std::string plain = Record(kSale);
    const std::string body = Body(key, plain);
    // The key block wraps the key's hex blob in DC1 and DC2. Several rows below rebuild it by hand
    // to break one delimiter at a time.
    const std::string block = kDc1 + key.BlobHex() + kDc2;
    const std::string trace = "Lane 7 #42";
    const auto with = [&](const std::string& modeAndRest) { return trace + kFs + modeAndRest; };

    // Rows whose message cannot be split keep the text before the FS as the trace, or the whole
    // message when there is no FS. For example, "no FS" keeps all of trace+"200"+STX+block+body.
    // The three "FS … from last" rows show that a message must have at least two characters after
    // the FS before it passes the 4010 check and reaches decryption.
    const std::vector<EnvelopeCase> cases = {
        {"mode 2, key before the body", with("200" + kStx + block + body), 1003, CRequest::DispProcess, 1, trace, ""},
        {"mode 2, key after the body", with("200" + kStx + body + block), 1003, CRequest::DispProcess, 1, trace, ""},
        {"mode M", with("M00" + kStx + block + body), 1003, CRequest::DispProcess, 1, trace, ""},
        {"mode Z", with("Z00" + kStx + body + block), 1003, CRequest::DispProcess, 1, trace, "Request +>"},
        {"nothing between mode and STX", with("2" + kStx + block + body), 1003, CRequest::DispProcess, 1, trace, ""},
        {"empty trace", kFs + "2" + kStx + block + body, 1003, CRequest::DispProcess, 1, "", ""},
        {"mode A", with("A00" + kStx + "anything"), 4010, CRequest::DispAbort, 0, trace, ""},
        {"mode A with a key", with("A00" + kStx + block + body), 4010, CRequest::DispAbort, 0, trace, ""},
        {"mode 0", with("000" + kStx + body), 4005, CRequest::DispAnswered, 0, trace, ""},
        {"mode 1", with("100" + kStx + body), 4006, CRequest::DispAnswered, 0, trace, ""},
        {"mode E", with("E00" + kStx + block + body), 4004, CRequest::DispAnswered, 0, trace, ""},
        {"mode a", with("a00" + kStx + block + body), 4010, CRequest::DispAnswered, 0, trace, ""},
        {"mode e", with("e00" + kStx + block + body), 4010, CRequest::DispAnswered, 0, trace, ""},
        {"mode m", with("m00" + kStx + block + body), 4010, CRequest::DispAnswered, 0, trace, ""},
        {"mode z", with("z00" + kStx + block + body), 4010, CRequest::DispAnswered, 0, trace, ""},
        {"mode 3", with("300" + kStx + block + body), 4010, CRequest::DispAnswered, 0, trace, ""},
        {"no FS", trace + "200" + kStx + block + body, 4010, CRequest::DispAnswered, 0,
         trace + "200" + kStx + block + body, ""},
        {"FS but no STX", with("200" + block + body), 4010, CRequest::DispAnswered, 0, with("200" + block + body), ""},
        {"FS last", kStx + trace + kFs, 4010, CRequest::DispAnswered, 0, kStx + trace, ""},
        {"FS next to last", kStx + trace + kFs + "2", 4010, CRequest::DispAnswered, 0, kStx + trace, ""},
        {"FS third from last", kStx + trace + kFs + "2x", 4011, CRequest::DispAnswered, 0, kStx + trace, ""},
        {"empty message (a lone ETX)", "", 4010, CRequest::DispAnswered, 0, "", ""},
        {"an ETX alone", kEtx, 4010, CRequest::DispAnswered, 0, kEtx, ""},
        {"no DC1", with("200" + kStx + key.BlobHex() + kDc2 + body), 4011, CRequest::DispAnswered, 0, trace, ""},
        {"DC1 without DC2", with("200" + kStx + kDc1 + key.BlobHex() + body), 4011, CRequest::DispAnswered, 0, trace,
         ""},
        {"DC2 only before DC1", with("200" + kStx + kDc2 + body + kDc1 + key.BlobHex()), 4011, CRequest::DispAnswered,
         0, trace, ""},
        {"odd key text", with("200" + kStx + kDc1 + key.BlobHex() + "A" + kDc2 + body), 4011, CRequest::DispAnswered, 0,
         trace, ""},
        {"empty key text", with("200" + kStx + kDc1 + kDc2 + body), 4011, CRequest::DispAnswered, 0, trace, ""},
        {"empty key text in mode Z", with("Z00" + kStx + kDc1 + kDc2 + body), 4011, CRequest::DispAnswered, 0, trace,
         "Request +>"},
        {"odd body", with("200" + kStx + block + body + "0"), 4011, CRequest::DispAnswered, 0, trace, ""},
        {"no body", with("200" + kStx + block), 4011, CRequest::DispAnswered, 0, trace, ""},
        {"key not made for this server", with("200" + kStx + kDc1 + "0102" + kDc2 + body), 4011, CRequest::DispAnswered,
         0, trace, ""},
    };
    // Each message goes to a fresh request, so no row sees another row's key or text.
    for (const EnvelopeCase& c : cases) {
        SCOPED_TRACE(c.what);
        CRequest request;
        request.SetRequest(c.message);
        EXPECT_EQ(request.ReturnCode, c.returnCode);
        EXPECT_EQ(request.Disposition, c.disposition);
        EXPECT_EQ(request.TranCode, c.tranCode);
        EXPECT_EQ(request.UserTraceData, c.userTrace);
        EXPECT_EQ(request.LogPrefix, c.logPrefix);
        // Only accepted rows are checked for their decrypted text and key. For refused rows these
        // fields are not asserted.
        if (c.returnCode == 1003) {
            EXPECT_EQ(request.RequestText, plain);
            EXPECT_EQ(request.SessionKeyHex, key.BlobHex());
        }
    }
}

// When decryption fails, the DC1…DC2 block is cut out of the kept text, but the key's hex is still
// recorded in SessionKeyHex.
TEST_F(CryptoIntakeTest, FailedDecryptionLeavesTheMessageWithoutItsKeyBlock)
{
    const zxclient::CClientSessionKey key = NewKey();
    // "ABC" is not valid hex ciphertext for the key, so the key imports but the body does not
    // decrypt.
    const std::string message = "T" + kFs + "200" + kStx + kDc1 + key.BlobHex() + kDc2 + "ABC";
    CRequest request;
    request.SetRequest(message);
    EXPECT_EQ(request.ReturnCode, 4011);
    // Trace, FS, mode and STX survive unchanged; only DC1, the blob and DC2 are gone.
    EXPECT_EQ(request.RequestText, "T" + kFs + "200" + kStx + "ABC");
    EXPECT_EQ(request.GetRequestText(), request.RequestText);
    EXPECT_EQ(request.SessionKeyHex, key.BlobHex());
}

// The key block sits between the mode character and STX, so the two mode characters that follow it
// are no longer next to the mode. The request must be answered without processing.
TEST_F(CryptoIntakeTest, KeyBlockBeforeStxShiftsTheBodyAndIsRefused)
{
    const zxclient::CClientSessionKey key = NewKey();
    const std::string message = "T" + kFs + "2" + kDc1 + key.BlobHex() + kDc2 + "00" + kStx + Body(key, Record(kSale));
    CRequest request;
    request.SetRequest(message);
    EXPECT_NE(request.ReturnCode, 1003);
    EXPECT_EQ(request.TranCode, TranCodes::None);
    EXPECT_EQ(request.Disposition, CRequest::DispAnswered);
}

// The same envelope with the key block after the body, once per block-cipher algorithm. Each must
// yield the sale exactly as RC4 does.
TEST_F(CryptoIntakeTest, BlockCipherSessionKeysWorkLikeRc4)
{
    for (std::uint32_t algId : {zxclient::kAlgAes128, zxclient::kAlgAes256, zxclient::kAlgTripleDes}) {
        SCOPED_TRACE(algId);
        const zxclient::CClientSessionKey key = NewKey(algId);
        CRequest request;
        // Here the key block follows the body, the order also accepted in the "key after the body"
        // row.
        request.SetRequest("T" + kFs + "200" + kStx + Body(key, Record(kSale)) + kDc1 + key.BlobHex() + kDc2);
        EXPECT_EQ(request.ReturnCode, 1003);
        EXPECT_EQ(request.TranCode, TranCodes::Sale);
    }
}

// Answers go back as uppercase hex under the session key, which the client's own key object can
// decrypt.
TEST_F(CryptoIntakeTest, AnswersAreEncryptedForTheClient)
{
    const zxclient::CClientSessionKey key = NewKey();
    CRequest request;
    request.SetRequest("T" + kFs + "200" + kStx + kDc1 + key.BlobHex() + kDc2 + Body(key, Record(kSale)));
    ASSERT_EQ(request.ReturnCode, 1003);

    const std::string answer = "<RStream>\r\n\t<CmdResponse>\r\n</RStream>\r\n";
    std::string hex;
    ASSERT_TRUE(request.EncryptResponse(answer, hex));
    // Every character of the answer must be an uppercase hex digit; lowercase letters would fail
    // here.
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    std::string back;
    ASSERT_TRUE(key.DecryptFromHex(hex, &back));
    EXPECT_EQ(back, answer);

    // A copy queued for the host side answers with the same key.
    const CRequest copy = request;
    // The copy is copied again, and the answer is encrypted from that second copy.
    std::string copyHex;
    ASSERT_TRUE(CRequest(copy).EncryptResponse(answer, copyHex));
    EXPECT_EQ(copyHex, hex);  // RC4 restarts for every answer

    // Both an empty key text and an odd-length one, the blob plus "0", fail. The output string
    // must stay as it was rather than be cleared or half-written.
    for (const std::string& keyHex : {std::string(), key.BlobHex() + "0"}) {
        CRequest noKey;
        noKey.SessionKeyHex = keyHex;
        std::string out = "unchanged";
        EXPECT_FALSE(noKey.EncryptResponse(answer, out));
        EXPECT_EQ(out, "unchanged");
        // Decryption refuses in the same way when there is no usable key text.
        EXPECT_FALSE(noKey.DecryptRequest(hex, out));
    }
}

// The RSA import runs once per request: its answer, in the record and in
// every copy of it, is encrypted with the key imported for the request. A
// record given another client's key imports that one instead.
TEST_F(CryptoIntakeTest, AnswerUsesTheKeyImportedForItsRequest)
{
    // SessionKeyImports counts the provider's RSA imports, so the test can show how many times a
    // key was imported.
    CCryptoProvider& provider = GetCryptoProvider();
    const zxclient::CClientSessionKey key = NewKey(zxclient::kAlgAes128);
    const std::uint64_t before = provider.SessionKeyImports();
    CRequest request;
    request.SetRequest("T" + kFs + "200" + kStx + kDc1 + key.BlobHex() + kDc2 + Body(key, Record(kSale)));
    ASSERT_EQ(request.ReturnCode, 1003);
    // Accepting the request costs exactly one import.
    EXPECT_EQ(provider.SessionKeyImports(), before + 1);

    const std::string answer = "<RStream>\r\n\t<CmdResponse>\r\n</RStream>\r\n";
    CRequest queued(request);
    CRequest assigned;
    assigned = queued;
    // Copy construction and assignment carry the imported key with them. All three answers decrypt
    // under the client's key without any further import.
    for (CRequest* r : {&request, &queued, &assigned}) {
        std::string hex;
        ASSERT_TRUE(r->EncryptResponse(answer, hex));
        std::string back;
        ASSERT_TRUE(key.DecryptFromHex(hex, &back));
        EXPECT_EQ(back, answer);
    }
    // Still one import after three answers.
    EXPECT_EQ(provider.SessionKeyImports(), before + 1);

    // Changing SessionKeyHex on a copy makes that copy import the new client's key, a second
    // import, and answer under it.
    const zxclient::CClientSessionKey other = NewKey();
    assigned.SessionKeyHex = other.BlobHex();
    std::string hex;
    ASSERT_TRUE(assigned.EncryptResponse(answer, hex));
    std::string back;
    ASSERT_TRUE(other.DecryptFromHex(hex, &back));
    EXPECT_EQ(back, answer);
    EXPECT_EQ(provider.SessionKeyImports(), before + 2);
}

// The test key file's BDK for every reader but "InfiniteKpx".
const CDoubleKey kTestBdk = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                             0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
// A 20-hex-character KSN. The refusal table shows that 18 or 22 characters, or a zero counter, are
// refused with 100255.
const std::string kKsn = "FFFF9876543210E00008";

// What a reader sends: the clear data padded with NULs to whole blocks,
// triple-DES CBC under the transaction's data key, as hex.
std::string ReaderBlock(const std::string& clear, const CDoubleKey& bdk = kTestBdk, const std::string& ksnHex = kKsn)
{
    // The KSN text is turned into bytes, and a bad KSN string fails the EXPECT here rather than
    // later inside the cipher.
    CKsn ksn{};
    std::size_t count = 0;
    EXPECT_TRUE(HexToBytes(&count, ksn.data(), ksnHex));
    // The data key comes from a chain: the initial key from BDK and KSN, then the transaction key,
    // then the data key, used as a double-length triple-DES key.
    const CTdes2Key cipher(DukptDataKey(DukptTransactionKey(DukptInitialKey(bdk, ksn), ksn)));
    std::vector<std::uint8_t> data(clear.begin(), clear.end());
    // Rounds up to whole 8-byte blocks with NULs. The 26-character ";4111111111111111=2912101?"
    // becomes 32 bytes, which is 64 hex characters.
    data.resize((data.size() + 7) / 8 * 8, 0);
    // A zero-filled first chain block acts as the CBC starting value.
    CDesBlock chain{};
    for (std::size_t i = 0; i < data.size(); i += 8) {
        CDesBlock in;
        for (std::size_t j = 0; j < 8; ++j) {
            // CBC: each clear block is XORed with the previous ciphertext block before encryption.
            in[j] = data[i + j] ^ chain[j];
        }
        chain = cipher.Encrypt(in);
        // The ciphertext overwrites the clear bytes in place, and becomes the chain value for the
        // next block.
        std::copy(chain.begin(), chain.end(), data.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return BytesToHex(data.data(), data.size());
}

// Track 2 is taken from between ';' and '?'. AcctNo and ExpDate come from the track: its "2912"
// becomes ExpDate "1229". The request is marked as swiped.
TEST_F(CryptoIntakeTest, ReaderBlocksBecomeTheSwipedTrack)
{
    // Track 1, then track 2 between its sentinels; NUL padding after it.
    const std::string tracks = "%B4111111111111111^CARDHOLDER/TEST^2912101?;4111111111111111=29121010000?";
    // These three items make up the reader's data: the reader kind, the encrypted block, and the
    // KSN as EncryptedKey.
    const Items reader = {"EncryptedFormat=UniMagIIKpx", "EncryptedBlock=" + ReaderBlock(tracks),
                          "EncryptedKey=" + kKsn};
    // Card data sent in clear beside the block is dropped.
    const CRequest request =
        Parse(Join(kSale, Join({"AcctNo=5555555555554444", "ExpDate=0101", "Track2=junk"}, reader)));
    ASSERT_EQ(request.ReturnCode, 1003);
    EXPECT_EQ(request.TranCode, TranCodes::Sale);
    EXPECT_TRUE(request.Swiped);
    EXPECT_EQ(request.Track2, "4111111111111111=29121010000");
    EXPECT_EQ(request.AcctNo, "4111111111111111");
    EXPECT_EQ(request.ExpDate, "1229");

    // A debit sale with a PIN block. The same reader block fills Track2 here, and the request is
    // classed as DebitSale.
    const Items debit = {"TStream=Transaction",
                         "MerchantID=1",
                         "ClientID=1",
                         "InvoiceNo=1",
                         "RefNo=1",
                         "TranType=Debit",
                         "TranCode=Sale",
                         "Purchase=1.00",
                         "PINBlock=0123456789ABCDEF",
                         "DervdKey=FFFF9876543210E00001"};
    const CRequest debitRequest = Parse(Join(debit, reader));
    EXPECT_EQ(debitRequest.TranCode, TranCodes::DebitSale);
    EXPECT_EQ(debitRequest.Track2, "4111111111111111=29121010000");
}

// Each row adds the reader items to the sale and expects a refusal code, except the last, which
// passes. The order of the checks shows up in the codes. A bad KSN wins over a bad block (100255
// rather than 100254). A bad FSA amount is reported before the empty track is.
TEST_F(CryptoIntakeTest, ReaderBlockRefusals)
{
    // A track-2-only block that decrypts correctly under the test BDK. It is reused by the length,
    // reader-kind and final passing rows.
    const std::string good = ReaderBlock(";4111111111111111=2912101?");
    RunCases(kSale,
             {
                 {"KSN of 18",
                  {},
                  {"EncryptedFormat=UniMagIIKpx", "EncryptedBlock=" + good, "EncryptedKey=FFFF9876543210E000"},
                  100255,
                  TranCodes::None},
                 {"KSN of 22",
                  {},
                  {"EncryptedFormat=UniMagIIKpx", "EncryptedBlock=" + good, "EncryptedKey=" + kKsn + "00"},
                  100255,
                  TranCodes::None},
                 {"KSN with a zero counter",
                  {},
                  {"EncryptedFormat=UniMagIIKpx", "EncryptedBlock=" + good, "EncryptedKey=FFFF9876543210E00000"},
                  100255,
                  TranCodes::None},
                 {"block of 201",
                  {},
                  {"EncryptedFormat=UniMagIIKpx", "EncryptedBlock=" + std::string(201, '0'), "EncryptedKey=" + kKsn},
                  100254,
                  TranCodes::None},
                 {"block of 199",
                  {},
                  {"EncryptedFormat=UniMagIIKpx", "EncryptedBlock=" + std::string(199, '0'), "EncryptedKey=" + kKsn},
                  100254,
                  TranCodes::None},
                 {"bad KSN before a bad block",
                  {},
                  {"EncryptedFormat=UniMagIIKpx", "EncryptedBlock=0", "EncryptedKey=0"},
                  100255,
                  TranCodes::None},
                 {"no track start",
                  {},
                  {"EncryptedFormat=UniMagIIKpx", "EncryptedBlock=" + ReaderBlock("4111111111111111=2912101?"),
                   "EncryptedKey=" + kKsn},
                  100204,
                  TranCodes::None},
                 {"no track end",
                  {},
                  {"EncryptedFormat=UniMagIIKpx", "EncryptedBlock=" + ReaderBlock(";4111111111111111=2912101"),
                   "EncryptedKey=" + kKsn},
                  100204,
                  TranCodes::None},
                 {"empty block",
                  {},
                  {"EncryptedFormat=UniMagSecureMagKpx", "EncryptedBlock=", "EncryptedKey=" + kKsn},
                  100204,
                  TranCodes::None},
                 // Both sentinels with nothing between: an empty Track2 is put in, so
                 // the card counts as swiped (no ExpDate needed) and the FSA amounts
                 // are read before the short card is refused.
                 {"empty track",
                  {"ExpDate"},
                  {"EncryptedFormat=UniMagIIKpx", "EncryptedBlock=" + ReaderBlock(";?"), "EncryptedKey=" + kKsn},
                  100204,
                  TranCodes::None},
                 {"empty track, bad FSA amount first",
                  {},
                  {"EncryptedFormat=UniMagIIKpx", "EncryptedBlock=" + ReaderBlock("%B^^?;?"), "EncryptedKey=" + kKsn,
                   "FSAVision=1"},
                  100249,
                  TranCodes::None},
                 {"no track, missing card first",
                  {},
                  {"EncryptedFormat=UniMagIIKpx", "EncryptedBlock=" + ReaderBlock("4111111111111111=2912101"),
                   "EncryptedKey=" + kKsn, "FSAVision=1"},
                  100204,
                  TranCodes::None},
                 {"control characters in the track",
                  {},
                  {"EncryptedFormat=UniMagIIKpx",
                   "EncryptedBlock=" + ReaderBlock(";4111111111111111=29\x01"
                                                   "\x7F"
                                                   "12101?"),
                   "EncryptedKey=" + kKsn},
                  100204,
                  TranCodes::None},
                 // The other reader kind has its own BDK: the block decrypts to noise.
                 {"wrong reader kind",
                  {},
                  {"EncryptedFormat=InfiniteKpx", "EncryptedBlock=" + good, "EncryptedKey=" + kKsn},
                  100204,
                  TranCodes::None},
                 {"reader kind case matters",
                  {},
                  {"EncryptedFormat=infinitekpx", "EncryptedBlock=" + good, "EncryptedKey=" + kKsn},
                  100252,
                  TranCodes::None},
                 {"good block",
                  {},
                  {"EncryptedFormat=UniMagSecureMagKpx", "EncryptedBlock=" + good, "EncryptedKey=" + kKsn},
                  1003,
                  TranCodes::Sale},
             });
}

}  // namespace
