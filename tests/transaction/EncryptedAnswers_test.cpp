/*
 * Tests that answers are encrypted under the session key the client sent, in a frame the client
 * can open. The fixture copies the test key file into the test folder and restarts the crypto
 * provider on it. It also makes client session keys with the client crypto tool against the
 * provider's public key. Each test puts the key's blob hex in SessionKeyHex, builds the expected
 * document from a copy of the record, lets the record frame its answer and opens that frame with
 * the client key. A blob the provider refuses turns the answer into a plain 4020 error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "AnswerFixture.h"
#include "EncryptedFrame.h"
#include "crypto/CCryptoProvider.h"
#include "tools/clientcrypto/ClientCrypto.h"
#include "transaction/CRequest.h"
#include "transaction/TranCodes.h"

using answertest::AnswerTest;
using answertest::PlainFrame;

namespace
{

// A started provider in the test folder and session keys made the way a POS
// client makes them, independently of the server's crypto code.
class EncryptedAnswer : public AnswerTest
{
protected:
    void SetUp() override
    {
        // The base setup runs first; the key file is then copied into the folder that PathOf
        // names.
        AnswerTest::SetUp();
        zxtest::WriteAll(PathOf("zentrax-keys.ini"),
                         zxtest::ReadAll(std::string(ZX_SOURCE_DIR) + "/tests/data/zentrax-keys.ini"));
        // Stopping first makes Start read the key file just written, even if an earlier test left
        // the provider running.
        GetCryptoProvider().Stop();
        ASSERT_TRUE(GetCryptoProvider().Start());
    }
    void TearDown() override
    {
        // The provider is stopped before the base teardown, so each test starts with a stopped
        // provider.
        GetCryptoProvider().Stop();
        AnswerTest::TearDown();
    }

    // The key is created against the running provider's public key text with the given algorithm
    // id. If creation fails, the error text appears in the failure message and the key is still
    // returned.
    static zxclient::CClientSessionKey NewKey(std::uint32_t algId)
    {
        zxclient::CClientSessionKey key;
        std::string err;
        EXPECT_TRUE(key.Create(GetCryptoProvider().GetPublicKeyText(), algId, 128, &err)) << err;
        return key;
    }

    static std::string OpenFrame(const zxclient::CClientSessionKey& key, const std::string& frame)
    {
        return answertest::OpenEncryptedFrame(key, frame);
    }
};

// An approved, captured sale with host results filled in and DispProcess as its disposition. The
// encrypted tests and the 4020 test share it.
CRequest Sale()
{
    CRequest r;
    r.TStream = "Transaction";
    r.UserTraceData = "enc";
    r.TranCode = TranCodes::Sale;
    r.TranCodeText = "Sale";
    r.Disposition = CRequest::DispProcess;
    r.AcctNo = "5454545454545454";
    r.ExpDate = "0128";
    r.Purchase = "2599";
    r.TotalAmount = "2599";
    r.Approved = true;
    r.Captured = true;
    r.HostResponseText = "APPROVED";
    r.HostAuthCode = "A1B2C3";
    r.HostRefNo = "000123";
    r.ClientDesc = "192.168.1.20:0031";
    return r;
}

TEST_F(EncryptedAnswer, ApprovedSaleDecryptsToItsDocumentUnderEveryKeyKind)
{
    for (std::uint32_t algId :
         {zxclient::kAlgRc4, zxclient::kAlgTripleDes, zxclient::kAlgAes128, zxclient::kAlgAes256}) {
        const zxclient::CClientSessionKey key = NewKey(algId);
        CRequest r = Sale();
        r.SessionKeyHex = key.BlobHex();
        // The expected document comes from a copy taken before FinalizeResponse, which stores the
        // wire answer on r.
        CRequest expected = r;
        const std::string document = expected.BuildRStream();
        const std::string wire = r.FinalizeResponse("", &log_);
        EXPECT_EQ(wire, r.WireResponse);
        EXPECT_EQ(OpenFrame(key, wire), document) << std::hex << algId;
        // A successful encrypted answer leaves the disposition as it was, unlike the refused blob
        // below.
        EXPECT_EQ(r.Disposition, CRequest::DispProcess);
    }
    // Checked after the loop, so these lines only show that at least one run logged its built
    // response and client.
    EXPECT_TRUE(LogContains("Response Built [<?xml version=\"1.0\"?>"));
    EXPECT_TRUE(LogContains("] for 192.168.1.20:0031"));
}

TEST_F(EncryptedAnswer, BatchCloseIsEncryptedToo)
{
    const zxclient::CClientSessionKey key = NewKey(zxclient::kAlgRc4);
    CRequest r;
    r.TStream = "Admin";
    r.TranCode = TranCodes::BatchClose;
    r.ReplyKind = CRequest::ReplyBatch;
    r.Disposition = CRequest::DispBatchClose;
    r.AdminSuccess = true;
    r.AdminResponseText = "CLOSED";
    r.HostBatchNo = "018";
    r.SessionKeyHex = key.BlobHex();
    CRequest expected = r;
    // Here FinalizeResponse is called without a log, and the batch close disposition is kept.
    EXPECT_EQ(OpenFrame(key, r.FinalizeResponse("")), expected.BuildRStream());
    EXPECT_EQ(r.Disposition, CRequest::DispBatchClose);
}

TEST_F(EncryptedAnswer, SharedFramingServesDocumentsBuiltElsewhere)
{
    const zxclient::CClientSessionKey key = NewKey(zxclient::kAlgAes256);
    CRequest r;
    r.SessionKeyHex = key.BlobHex();
    const std::string document = "<?xml version=\"1.0\"?>\r\n<RStream>\r\n</RStream>\r\n";
    // FrameEncryptedAnswer encrypts any document it is given, not only one built by BuildRStream.
    EXPECT_EQ(OpenFrame(key, r.FrameEncryptedAnswer(document)), document);
}

TEST_F(EncryptedAnswer, BlobTheProviderRefusesGivesThe4020Answer)
{
    CRequest r = Sale();
    r.SessionKeyHex = "0102030405060708";  // even hex, but no session-key blob
    const std::string wire = r.FinalizeResponse("", &log_);
    // The answer starts with the plain header "000", not the "200" of an encrypted frame, so the
    // error goes to the client unencrypted.
    EXPECT_EQ(wire.substr(0, 5), std::string("\x1C"
                                             "000"
                                             "\x02"));
    EXPECT_NE(wire.find("\t\t<KPXXReturnCode>004020</KPXXReturnCode>\r\n"), std::string::npos);
    EXPECT_NE(wire.find("\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"), std::string::npos);
    // Unlike a successful encrypted answer, the failure changes the disposition to DispAnswered.
    EXPECT_EQ(r.Disposition, CRequest::DispAnswered);
    // The log line masks the account down to its last four digits. It carries the reference and
    // auth code of the approved sale that never reached the client.
    EXPECT_TRUE(
        LogContains("APPROVED BUT NOT DELIVERED - VOID AT HOST: client 192.168.1.20:0031 acct "
                    "XXXXXXXXXXXX5454 ref 000123 auth A1B2C3"));
}

}  // namespace
