/*
 * Tests the three fixed server replies: the version document, the parameters document whose
 * payment types follow the EmvSupport parameter, and the offline-decline document built from the
 * request's EMV application id. The expected documents are assembled from kHead, SuccessElement
 * and a per-reply body, and compared byte for byte. The frame builders are then checked two ways.
 * Without a session key they return one clear error frame and mark the request answered. With a
 * client session key they return an encrypted frame that opens to the same documents, and the
 * disposition is left alone.
 */
#include "server/ServerReplies.h"

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"
#include "clients/ClientServerFixture.h"
#include "config/CParmSettingsStore.h"
#include "crypto/CCryptoProvider.h"
#include "tests/transaction/EncryptedFrame.h"
#include "tools/clientcrypto/ClientCrypto.h"
#include "transaction/CRequest.h"

namespace
{

// Every expected document begins with this head and ends with "</RStream>\r\n"; lines end in CRLF,
// as the server writes them.
const std::string kHead = "<?xml version=\"1.0\"?>\r\n<RStream>\r\n";

// The CmdResponse element shared by all three replies; only the return code, text and echoed trace
// data vary.
std::string SuccessElement(const std::string& code, const std::string& text, const std::string& trace)
{
    return "\t<CmdResponse>\r\n"
           "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
           "\t\t<KPXXReturnCode>" +
           code +
           "</KPXXReturnCode>\r\n"
           "\t\t<CmdStatus>Success</CmdStatus>\r\n"
           "\t\t<TextResponse>" +
           text +
           "</TextResponse>\r\n"
           "\t\t<UserTraceData>" +
           trace +
           "</UserTraceData>\r\n"
           "\t</CmdResponse>\r\n";
}

class ServerReply : public zxtest::TempDirTest
{
protected:
    // Starts from default settings so only EmvSupport differs, then replaces the stored settings
    // the reply builders read. An ASSERT here only leaves this helper, so the calling test goes on
    // after a failure.
    static void SetEmvSupport(const std::string& value)
    {
        CParmSettings settings;
        settings.SetDefaults();
        CParmMap parms = settings.GetParms();
        ASSERT_TRUE(parms.SetValue(ParmNumbers::EmvSupport, value));
        settings.SetParms(parms);
        ASSERT_TRUE(GetParmSettingsStore().Replace(settings));
    }
};

TEST_F(ServerReply, ServerVersionDocument)
{
    CRequest request;
    request.UserTraceData = "pos 4";
    // The trace data set on the request is echoed back inside CmdResponse.
    EXPECT_EQ(ServerVersionDocument(request), kHead + SuccessElement("500000", "VQ 5.16", "pos 4") +
                                                  "\t<ServerVersion>\r\n"
                                                  "\t\t<ProductName>Zentrax</ProductName>\r\n"
                                                  "\t\t<ProductClass>Host Based</ProductClass>\r\n"
                                                  "\t\t<Provider>WorldPay</Provider>\r\n"
                                                  "\t\t<ProductVersion>VQ 5.16</ProductVersion>\r\n"
                                                  "\t</ServerVersion>\r\n"
                                                  "</RStream>\r\n");
}

// Values 0 and 3 both give None, so any value outside 1 and 2 is expected to fall back to None.
TEST_F(ServerReply, PaymentTypesFollowEmvSupport)
{
    struct Case {
        const char* emvSupport;
        const char* line;
    } cases[] = {
        {"0", "\t<PaymentTypes>None</PaymentTypes>\r\n"},
        {"1", "\t<PaymentTypes>Credit</PaymentTypes>\r\n"},
        {"2", "\t<PaymentTypes>Credit,Debit</PaymentTypes>\r\n"},
        {"3", "\t<PaymentTypes>None</PaymentTypes>\r\n"},
    };
    // The same store is overwritten on each pass, so each case sees only its own EmvSupport value.
    for (const Case& c : cases) {
        SetEmvSupport(c.emvSupport);
        CRequest request;
        request.UserTraceData = "p";
        EXPECT_EQ(ParamsDocument(request), kHead + SuccessElement("500001", "Success", "p") +
                                               "\t<GetZentraxParams>\r\n" + c.line +
                                               "\t</GetZentraxParams>\r\n"
                                               "</RStream>\r\n")
            << c.emvSupport;
    }
}

// The RID is the first ten characters of the application id ("A0000000031010" gives "A000000003").
// Its parameters are written on a single line with tabs between elements and no CRLF, unlike the
// other documents.
TEST_F(ServerReply, OfflineDeclineListsTheCardSchemesParametersOnOneLine)
{
    CRequest request;
    request.EMVAppID = "A0000000031010";
    request.UserTraceData = "emv64";
    EXPECT_EQ(OfflineDeclineDocument(request),
              kHead + SuccessElement("500000", "VQ 5.16", "emv64") +
                  "\t<OfflineDecline>\r\n"
                  "\t<EMVParamsRid1>A000000003</EMVParamsRid1>"
                  "\t<AidList1>A0000000031010.2.008C.0096.VISA,A0000000032010.2.008C.0096.VISA ELECTRON</AidList1>"
                  "\t<FloorLimit1>0</FloorLimit1>"
                  "\t<RSThreshold1>0</RSThreshold1>"
                  "\t<TargetRSPercent1>20</TargetRSPercent1>"
                  "\t<MaxTargetRSPercent1>60</MaxTargetRSPercent1>"
                  "\t<FallBackIndicator1>Y</FallBackIndicator1>"
                  "\t<TACDefault1>DC4000A800</TACDefault1>"
                  "\t<TACDenial1>0010000000</TACDenial1>"
                  "\t<TACOnline1>DC4004F800</TACOnline1>"
                  "\t<DefaultDDOL1>9F3704</DefaultDDOL1>"
                  "\t<DefaultTDOL1>NotUsed</DefaultTDOL1>"
                  "\t<TerminalCapabilities1>E0F0C8</TerminalCapabilities1>"
                  "\t<AdditionalCapabilities1>F000F0A001</AdditionalCapabilities1>"
                  "\t<CtlsAidList1>A0000000031010.6.192,A0000000032010.6.192</CtlsAidList1>"
                  "\t<CtlsFloorLimit1>000</CtlsFloorLimit1>"
                  "\t<CtlsTranLimit1>99999998</CtlsTranLimit1>"
                  "\t<CtlsCVMLimit1>2500</CtlsCVMLimit1>"
                  "\t<CtlsTACDefault1>DC4000A800</CtlsTACDefault1>"
                  "\t<CtlsTACDenial1>0010000000</CtlsTACDenial1>"
                  "\t<CtlsTACOnline1>DC4004F800</CtlsTACOnline1>"
                  "\t<CtlsTerminalCapabilities1>E02888</CtlsTerminalCapabilities1>"
                  "\t<CtlsAdditionalCapabilities1>F000F0A001</CtlsAdditionalCapabilities1>"
                  "\t</OfflineDecline>\r\n"
                  "</RStream>\r\n");
}

TEST_F(ServerReply, OfflineDeclineForAnUnknownOrMissingRidHasAnEmptyBody)
{
    // Empty, too short (nine characters), lowercase and an unlisted RID all give the bare
    // OfflineDecline element. The trace is empty because UserTraceData is left unset.
    for (const char* appId : {"", "A00000000", "a0000000031010", "B000000099"}) {
        CRequest request;
        request.EMVAppID = appId;
        EXPECT_EQ(OfflineDeclineDocument(request), kHead + SuccessElement("500000", "VQ 5.16", "") +
                                                       "\t<OfflineDecline>\r\n"
                                                       "\t</OfflineDecline>\r\n"
                                                       "</RStream>\r\n")
            << appId;
    }
}

TEST_F(ServerReply, EncryptionFailureAnswers4020InClear)
{
    // The error document, with its trace echoed, wrapped in the framing bytes the builders put
    // around a clear reply.
    const std::string k4020 =
        "\x1C"
        "000"
        "\x02"
        "<?xml version=\"1.0\"?>\r\n"
        "<RStream>\r\n"
        "\t<CmdResponse>\r\n"
        "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
        "\t\t<KPXXReturnCode>004020</KPXXReturnCode>\r\n"
        "\t\t<CmdStatus>Error</CmdStatus>\r\n"
        "\t\t<TextResponse>Internal Server Error! Could Not Encrypt Response CALL PROVIDER.</TextResponse>\r\n"
        "\t\t<UserTraceData>t900</UserTraceData>\r\n"
        "\t</CmdResponse>\r\n"
        "</RStream>\r\n"
        "\x03";
    // All three builders must fail the same way when the request carries no session key, even the
    // offline decline with an application id set.
    std::string (*builders[])(CRequest&) = {BuildServerVersionReply, BuildParamsReply, BuildOfflineDeclineReply};
    for (auto build : builders) {
        CRequest request;
        request.Disposition = CRequest::DispProcess;
        request.UserTraceData = "t900";
        request.EMVAppID = "A0000000041010";
        // no session key
        EXPECT_EQ(build(request), k4020);
        // A failed encryption marks the request answered; the encrypted path below leaves
        // DispProcess unchanged.
        EXPECT_EQ(request.Disposition, CRequest::DispAnswered);
    }
}

// The three answers travel encrypted under the client's own session key, in
// a frame flagged '2'; opened with the client's key they are the documents
// above, byte for byte.
class EncryptedServerReply : public ServerReply
{
protected:
    // Base setup runs first, then process crypto is started so the test can fetch the provider's
    // public key.
    void SetUp() override
    {
        ServerReply::SetUp();
        clienttest::StartProcessCrypto();
    }
};

TEST_F(EncryptedServerReply, AnswersAreEncryptedForTheClient)
{
    // EmvSupport 2 makes the parameters body carry "Credit,Debit".
    SetEmvSupport("2");
    zxclient::CClientSessionKey key;
    std::string err;
    // The client wraps a 128-bit RC4 session key under the server's public key; its blob goes into
    // SessionKeyHex below.
    ASSERT_TRUE(key.Create(GetCryptoProvider().GetPublicKeyText(), zxclient::kAlgRc4, 128, &err)) << err;

    const std::string versionBody =
        "\t<ServerVersion>\r\n"
        "\t\t<ProductName>Zentrax</ProductName>\r\n"
        "\t\t<ProductClass>Host Based</ProductClass>\r\n"
        "\t\t<Provider>WorldPay</Provider>\r\n"
        "\t\t<ProductVersion>VQ 5.16</ProductVersion>\r\n"
        "\t</ServerVersion>\r\n";
    const std::string paramsBody =
        "\t<GetZentraxParams>\r\n"
        "\t<PaymentTypes>Credit,Debit</PaymentTypes>\r\n"
        "\t</GetZentraxParams>\r\n";
    const std::string declineBody =
        "\t<OfflineDecline>\r\n"
        "\t</OfflineDecline>\r\n";
    const struct {
        std::string (*build)(CRequest&);
        std::string document;
    } cases[] = {
        {BuildServerVersionReply, kHead + SuccessElement("500000", "VQ 5.16", "enc") + versionBody + "</RStream>\r\n"},
        {BuildParamsReply, kHead + SuccessElement("500001", "Success", "enc") + paramsBody + "</RStream>\r\n"},
        {BuildOfflineDeclineReply, kHead + SuccessElement("500000", "VQ 5.16", "enc") + declineBody + "</RStream>\r\n"},
    };
    // Each pass uses a fresh request holding the same key blob, so one key opens every frame.
    for (const auto& c : cases) {
        CRequest request;
        request.Disposition = CRequest::DispProcess;
        request.UserTraceData = "enc";
        request.SessionKeyHex = key.BlobHex();
        EXPECT_EQ(answertest::OpenEncryptedFrame(key, c.build(request)), c.document);
        EXPECT_EQ(request.Disposition, CRequest::DispProcess);
    }
}

}  // namespace
