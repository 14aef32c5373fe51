/*
 * Checks the XML reply documents that CRequest builds and the framing that FinalizeResponse puts
 * around them. Each case fills a CRequest by hand, the way intake and host parsing would leave it.
 * It then compares the output of BuildRStream or BuildTranResponse against literal text with tab
 * indents and CRLF line ends, either character for character or by searching for one line.
 * Transaction cases cover masking, escaping, amount formatting and which optional lines appear.
 * Admin cases cover batch summary, batch close and the EMV parameter download, and the last cases
 * drive FinalizeResponse through its dispositions and a failed encryption, checking the fixture's
 * log.
 */
#include "transaction/Responses.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "AnswerFixture.h"
#include "foundation/CLogFile.h"
#include "transaction/CRequest.h"
#include "transaction/TranCodes.h"

using answertest::AnswerTest;
using answertest::PlainFrame;

namespace
{

// Every expected document starts with this prolog and ends with kEnd, and each line ends in CRLF,
// so a bare LF anywhere fails the comparison.
const std::string kDeclaration = "<?xml version=\"1.0\"?>\r\n<RStream>\r\n";
const std::string kEnd = "</RStream>\r\n";

// Builds the CmdResponse block expected from a processed request, with origin Processor and return
// code 000000. The three values are pasted in raw, so callers pass text already escaped as the
// document should show it.
std::string ProcessorElement(const std::string& status, const std::string& text, const std::string& trace)
{
    return "\t<CmdResponse>\r\n"
           "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
           "\t\t<KPXXReturnCode>000000</KPXXReturnCode>\r\n"
           "\t\t<CmdStatus>" +
           status +
           "</CmdStatus>\r\n"
           "\t\t<TextResponse>" +
           text +
           "</TextResponse>\r\n"
           "\t\t<UserTraceData>" +
           trace +
           "</UserTraceData>\r\n"
           "\t</CmdResponse>\r\n";
}

// A credit sale as intake and the host reply parser leave it.
CRequest ApprovedSale()
{
    // Account, expiry, amounts and host results are deliberately given the shapes the builder must
    // transform: a full PAN, a space in RefNo and AcqRefData, cents without a decimal point, and
    // trailing blanks.
    CRequest r;
    r.TStream = "Transaction";
    r.UserTraceData = "L07|0042";
    r.TranCode = TranCodes::Sale;
    r.TranCodeText = "Sale";
    r.Disposition = CRequest::DispProcess;
    r.AcctNo = "4111111111111111";
    r.ExpDate = "1249";
    r.CardType = "VISA";
    // The space becomes an underscore in the RefNo element, so "AB 12" is expected as AB_12.
    r.RefNo = "AB 12";
    r.InvoiceNo = "1001";
    r.OperatorID = "OP1";
    r.Memo = "Lane seven";
    r.Purchase = "1000";
    r.Gratuity = "200";
    r.TotalAmount = "1200";
    r.Approved = true;
    r.Captured = true;
    r.HostResponseText = "AP";
    // The two trailing blanks must be dropped both in the AuthCode element and in the stored
    // field, as the end of the first test checks.
    r.HostAuthCode = "123456  ";
    r.HostAvsResult = "Y ";
    r.HostCvvResult = "M";
    r.HostAcqRefData = "K 0001 X";
    return r;
}

TEST_F(AnswerTest, ApprovedSaleDocument)
{
    CRequest r = ApprovedSale();
    // MerchantID and TerminalID are expected even though ApprovedSale sets neither. Amounts are
    // cents turned into dollars: Purchase "1000" gives 10.00, Gratuity "200" gives 2.00, and
    // Authorize comes from TotalAmount "1200" as 12.00. The PAN keeps only its last four digits,
    // and the expiry is fully masked.
    EXPECT_EQ(r.BuildRStream(), kDeclaration + ProcessorElement("Approved", "AP", "L07|0042") +
                                    "\t<TranResponse>\r\n"
                                    "\t\t<MerchantID>123456789012345</MerchantID>\r\n"
                                    "\t\t<TerminalID>00000042</TerminalID>\r\n"
                                    "\t\t<AcctNo>XXXXXXXXXXXX1111</AcctNo>\r\n"
                                    "\t\t<ExpDate>XXXX</ExpDate>\r\n"
                                    "\t\t<CardType>VISA</CardType>\r\n"
                                    "\t\t<TranCode>Sale</TranCode>\r\n"
                                    "\t\t<AuthCode>123456</AuthCode>\r\n"
                                    "\t\t<CaptureStatus>Captured</CaptureStatus>\r\n"
                                    "\t\t<RefNo>AB_12</RefNo>\r\n"
                                    "\t\t<InvoiceNo>1001</InvoiceNo>\r\n"
                                    "\t\t<AVSResult>Y</AVSResult>\r\n"
                                    "\t\t<CVVResult>M</CVVResult>\r\n"
                                    "\t\t<OperatorID>OP1</OperatorID>\r\n"
                                    "\t\t<Memo>Lane seven</Memo>\r\n"
                                    "\t\t<Amount>\r\n"
                                    "\t\t\t<Purchase>10.00</Purchase>\r\n"
                                    "\t\t\t<Authorize>12.00</Authorize>\r\n"
                                    "\t\t\t<Gratuity>2.00</Gratuity>\r\n"
                                    "\t\t</Amount>\r\n"
                                    "\t\t<AcqRefData>K_0001_X</AcqRefData>\r\n"
                                    "\t</TranResponse>\r\n" +
                                    kEnd);
    // Trailing blanks are gone from the stored host results too.
    EXPECT_EQ(r.HostAuthCode, "123456");
    EXPECT_EQ(r.HostAvsResult, "Y");
}

TEST_F(AnswerTest, HostAndRequestTextIsEscapedInTheDocument)
{
    // Every outside value that could close its element or open another:
    // the document keeps its lines, each value escaped.
    CRequest r = ApprovedSale();
    // This trace value contains the closing tag of its own element, so unescaped output would end
    // UserTraceData early and break the document.
    r.UserTraceData = "L07</UserTraceData>";
    r.HostResponseText = "AP&<>";
    r.CardType = "VISA<";
    r.RefNo = "AB <12>";
    r.InvoiceNo = "10&01";
    r.OperatorID = "</OperatorID>";
    // The control byte \x01 is expected to come out as '?', while \xFF is expected to pass through
    // unchanged.
    r.Memo = "Lane\x01seven\xFF";
    r.HostAuthCode = "<A>  ";
    r.HostAvsResult = "& ";
    r.HostCvvResult = ">";
    r.HostAcqRefData = "K <0001> X";
    // Only &, < and > are rewritten, as &amp;, &lt; and &gt;. The space to underscore rule for
    // RefNo and AcqRefData still applies around the escapes, so "AB <12>" becomes AB_&lt;12&gt;.
    EXPECT_EQ(r.BuildRStream(), kDeclaration +
                                    ProcessorElement("Approved", "AP&amp;&lt;&gt;", "L07&lt;/UserTraceData&gt;") +
                                    "\t<TranResponse>\r\n"
                                    "\t\t<MerchantID>123456789012345</MerchantID>\r\n"
                                    "\t\t<TerminalID>00000042</TerminalID>\r\n"
                                    "\t\t<AcctNo>XXXXXXXXXXXX1111</AcctNo>\r\n"
                                    "\t\t<ExpDate>XXXX</ExpDate>\r\n"
                                    "\t\t<CardType>VISA&lt;</CardType>\r\n"
                                    "\t\t<TranCode>Sale</TranCode>\r\n"
                                    "\t\t<AuthCode>&lt;A&gt;</AuthCode>\r\n"
                                    "\t\t<CaptureStatus>Captured</CaptureStatus>\r\n"
                                    "\t\t<RefNo>AB_&lt;12&gt;</RefNo>\r\n"
                                    "\t\t<InvoiceNo>10&amp;01</InvoiceNo>\r\n"
                                    "\t\t<AVSResult>&amp;</AVSResult>\r\n"
                                    "\t\t<CVVResult>&gt;</CVVResult>\r\n"
                                    "\t\t<OperatorID>&lt;/OperatorID&gt;</OperatorID>\r\n"
                                    "\t\t<Memo>Lane?seven\xFF</Memo>\r\n"
                                    "\t\t<Amount>\r\n"
                                    "\t\t\t<Purchase>10.00</Purchase>\r\n"
                                    "\t\t\t<Authorize>12.00</Authorize>\r\n"
                                    "\t\t\t<Gratuity>2.00</Gratuity>\r\n"
                                    "\t\t</Amount>\r\n"
                                    "\t\t<AcqRefData>K_&lt;0001&gt;_X</AcqRefData>\r\n"
                                    "\t</TranResponse>\r\n" +
                                    kEnd);
    // The record keeps the values as they came (trailing blanks aside).
    EXPECT_EQ(r.HostAuthCode, "<A>");
    EXPECT_EQ(r.HostAvsResult, "&");
    EXPECT_EQ(r.OperatorID, "</OperatorID>");
}

TEST_F(AnswerTest, DeclinedSaleDocument)
{
    // Starting from the approved sale and clearing fields shows which lines disappear when their
    // value is empty or the sale is declined.
    CRequest r = ApprovedSale();
    r.Approved = false;
    r.Captured = false;
    r.HostResponseText = "DECLINED";
    r.HostAuthCode.clear();
    // With HostRefNo set, the RefNo line is expected to carry it, as H_998877, in place of the
    // request's "AB 12".
    r.HostRefNo = "H 998877";
    r.HostAvsResult.clear();
    r.HostCvvResult.clear();
    r.HostAcqRefData.clear();
    r.EmvResult = "910A1122";
    r.Memo.clear();
    // CashBack "500" is expected as 5.00 and Authorize as 15.00 from TotalAmount "1500". The
    // emptied Gratuity, Memo, AVS, CVV and AcqRefData produce no lines, and a decline has neither
    // AuthCode nor CaptureStatus.
    r.CashBack = "500";
    r.Gratuity.clear();
    r.TotalAmount = "1500";
    EXPECT_EQ(r.BuildRStream(), kDeclaration + ProcessorElement("Declined", "DECLINED", "L07|0042") +
                                    "\t<TranResponse>\r\n"
                                    "\t\t<MerchantID>123456789012345</MerchantID>\r\n"
                                    "\t\t<TerminalID>00000042</TerminalID>\r\n"
                                    "\t\t<AcctNo>XXXXXXXXXXXX1111</AcctNo>\r\n"
                                    "\t\t<ExpDate>XXXX</ExpDate>\r\n"
                                    "\t\t<CardType>VISA</CardType>\r\n"
                                    "\t\t<TranCode>Sale</TranCode>\r\n"
                                    "\t\t<RefNo>H_998877</RefNo>\r\n"
                                    "\t\t<InvoiceNo>1001</InvoiceNo>\r\n"
                                    "\t\t<EMVResult>910A1122</EMVResult>\r\n"
                                    "\t\t<OperatorID>OP1</OperatorID>\r\n"
                                    "\t\t<Amount>\r\n"
                                    "\t\t\t<Purchase>10.00</Purchase>\r\n"
                                    "\t\t\t<Authorize>15.00</Authorize>\r\n"
                                    "\t\t\t<CashBack>5.00</CashBack>\r\n"
                                    "\t\t</Amount>\r\n"
                                    "\t</TranResponse>\r\n" +
                                    kEnd);
}

TEST_F(AnswerTest, EmptyFieldsLeaveOnlyRefNoAndTheAmountLines)
{
    // Only the stream, the status text, approval and tran code are set, so every other field keeps
    // whatever a fresh CRequest holds.
    CRequest r;
    r.TStream = "Transaction";
    r.TranCodeText.clear();
    r.HostResponseText = "APPROVAL";
    r.Approved = true;
    r.TranCode = TranCodes::PreAuth;  // an approved PreAuth has no CaptureStatus line
    // RefNo and the Amount wrapper are written even when empty. AcctNo, ExpDate, CardType and the
    // other optional lines vanish, and an empty UserTraceData yields an empty element.
    EXPECT_EQ(r.BuildRStream(), kDeclaration + ProcessorElement("Approved", "APPROVAL", "") +
                                    "\t<TranResponse>\r\n"
                                    "\t\t<MerchantID>123456789012345</MerchantID>\r\n"
                                    "\t\t<TerminalID>00000042</TerminalID>\r\n"
                                    "\t\t<RefNo></RefNo>\r\n"
                                    "\t\t<Amount>\r\n"
                                    "\t\t</Amount>\r\n"
                                    "\t</TranResponse>\r\n" +
                                    kEnd);
}

TEST_F(AnswerTest, CaptureStatusOnlyForApprovalsThatCanBeCaptured)
{
    // Each case gives a tran code and flags, plus the exact CaptureStatus line expected; a null
    // line means the word CaptureStatus must not appear anywhere in the body.
    struct Case {
        int tranCode;
        bool approved;
        bool captured;
        const char* line;  // nullptr: no line
    } cases[] = {
        {1, true, true, "\t\t<CaptureStatus>Captured</CaptureStatus>\r\n"},
        {1, true, false, "\t\t<CaptureStatus>NotCaptured</CaptureStatus>\r\n"},
        {9, true, false, "\t\t<CaptureStatus>NotCaptured</CaptureStatus>\r\n"},
        {1, false, true, nullptr},
        {6, true, true, nullptr},
        {7, true, true, nullptr},
        {8, true, true, nullptr},
    };
    // Per the table, codes 1 and 9 give a status line when approved, taken from Captured. An
    // unapproved record gives none, and codes 6, 7 and 8 give none even when approved and
    // captured.
    for (const Case& c : cases) {
        CRequest r;
        r.TranCode = c.tranCode;
        r.Approved = c.approved;
        r.Captured = c.captured;
        // BuildTranResponse is called directly, so only the TranResponse body is searched, not the
        // whole RStream.
        const std::string body = r.BuildTranResponse();
        if (c.line) {
            // Streaming the tran code into the failure message identifies which table row failed.
            EXPECT_NE(body.find(c.line), std::string::npos) << c.tranCode;
        } else {
            EXPECT_EQ(body.find("CaptureStatus"), std::string::npos) << c.tranCode;
        }
    }
}

TEST_F(AnswerTest, VoiceAndCaptureCodesFallBackToTheRequestAuthCode)
{
    // For each of these codes, a host auth code that trims to nothing falls back to the request's
    // AuthCode, and that value is also written back into HostAuthCode.
    for (int tranCode : {5, 9, 17, 34, 60}) {
        CRequest r;
        r.TranCode = tranCode;
        r.AuthCode = "VA1234";
        r.HostAuthCode = "   ";
        EXPECT_NE(r.BuildTranResponse().find("\t\t<AuthCode>VA1234</AuthCode>\r\n"), std::string::npos) << tranCode;
        EXPECT_EQ(r.HostAuthCode, "VA1234");
    }
    CRequest sale;  // a sale answers only what the host gave
    sale.TranCode = TranCodes::Sale;
    sale.AuthCode = "VA1234";
    sale.HostAuthCode = "   ";
    // For a sale, the all-blank host code trims to empty and no AuthCode line is written, even
    // with a request AuthCode present.
    EXPECT_EQ(sale.BuildTranResponse().find("AuthCode"), std::string::npos);
    EXPECT_EQ(sale.HostAuthCode, "");

    // A non-blank host code wins over the request's AuthCode and is trimmed, so "HOST01 " is
    // written as HOST01.
    CRequest withHostCode;
    withHostCode.TranCode = TranCodes::VoiceAuth;
    withHostCode.AuthCode = "VA1234";
    withHostCode.HostAuthCode = "HOST01 ";
    EXPECT_NE(withHostCode.BuildTranResponse().find("<AuthCode>HOST01</AuthCode>"), std::string::npos);
}

TEST_F(AnswerTest, VoucherNoOnlyForEbtVouchers)
{
    CRequest voucher;
    // Only the EbtVoucher code writes VoucherNo; another EBT code with the same VoucherNo set
    // omits the element entirely.
    voucher.TranCode = TranCodes::EbtVoucher;
    voucher.VoucherNo = "V1";
    EXPECT_NE(voucher.BuildTranResponse().find("\t\t<VoucherNo>V1</VoucherNo>\r\n"), std::string::npos);
    CRequest sale;
    sale.TranCode = TranCodes::EbtFoodstampSale;
    sale.VoucherNo = "V1";
    EXPECT_EQ(sale.BuildTranResponse().find("VoucherNo"), std::string::npos);
}

TEST_F(AnswerTest, EbtBalancesAsStored)
{
    CRequest r;
    r.TranCode = TranCodes::EbtCashSale;
    // Balances are copied as stored, not reformatted like purchase amounts: "5" stays 5 and "0.00"
    // is still written, not dropped as zero.
    r.Balance = "12.34";
    r.FoodBalance = "0.00";
    r.CashBalance = "5";
    EXPECT_NE(r.BuildTranResponse().find("\t\t<Amount>\r\n"
                                         "\t\t\t<Balance>12.34</Balance>\r\n"
                                         "\t\t\t<FoodBalance>0.00</FoodBalance>\r\n"
                                         "\t\t\t<CashBalance>5</CashBalance>\r\n"
                                         "\t\t</Amount>\r\n"),
              std::string::npos);
}

TEST(Masks, AccountAndExpiry)
{
    // All but the last four characters become X, so 16 digits give twelve X then 1111.
    EXPECT_EQ(MaskAccountNumber("4111111111111111"), "XXXXXXXXXXXX1111");
    // Five characters give one X then 2345. Four or fewer come back unchanged, and empty stays
    // empty.
    EXPECT_EQ(MaskAccountNumber("12345"), "X2345");
    EXPECT_EQ(MaskAccountNumber("1234"), "1234");
    EXPECT_EQ(MaskAccountNumber(""), "");
    // Expiry masking replaces every character, so its length is kept: "1249" gives XXXX and "12"
    // gives XX.
    EXPECT_EQ(MaskExpiryDate("1249"), "XXXX");
    EXPECT_EQ(MaskExpiryDate("12"), "XX");
    EXPECT_EQ(MaskExpiryDate(""), "");
}

// Gives a successful batch reply for the given admin code. TerminalID and OperatorID are set here,
// so the body shows LANE01 and MGR rather than the values expected in transaction replies.
CRequest BatchRequest(int tranCode)
{
    CRequest r;
    r.TStream = "Admin";
    r.TranCode = tranCode;
    r.ReplyKind = CRequest::ReplyBatch;
    r.Disposition = CRequest::DispProcess;
    r.UserTraceData = "BS";
    r.TerminalID = "LANE01";
    r.OperatorID = "MGR";
    r.AdminSuccess = true;
    r.AdminResponseText = "BATCH OK";
    r.HostBatchNo = "017";
    r.HostBatchItemCount = "12";
    r.HostNetBatchTotal = "123.45";
    // The twelve totals map by position to the batch summary elements. Empty entries produce no
    // element, while "0" at position nine still gives EBTCount 0.
    r.HostTotals = {"10", "150.00", "30.00", "120.00", "2", "3.45", "", "3.45", "0", "", "", ""};
    // An empty control number produces no ControlNo line in the summary.
    r.HostControlNo = "";
    return r;
}

TEST_F(AnswerTest, BatchSummaryDocument)
{
    CRequest r = BatchRequest(TranCodes::BatchSummary);
    // Status is Success because AdminSuccess is set. The body element is named BatchSummary after
    // the tran code, and lines follow the positional order of HostTotals with the empty ones
    // skipped.
    EXPECT_EQ(r.BuildRStream(), kDeclaration + ProcessorElement("Success", "BATCH OK", "BS") +
                                    "\t<BatchSummary>\r\n"
                                    "\t\t<MerchantID>123456789012345</MerchantID>\r\n"
                                    "\t\t<TerminalID>LANE01</TerminalID>\r\n"
                                    "\t\t<OperatorID>MGR</OperatorID>\r\n"
                                    "\t\t<BatchNo>017</BatchNo>\r\n"
                                    "\t\t<BatchItemCount>12</BatchItemCount>\r\n"
                                    "\t\t<NetBatchTotal>123.45</NetBatchTotal>\r\n"
                                    "\t\t<CreditCount>10</CreditCount>\r\n"
                                    "\t\t<CreditPurchaseAmount>150.00</CreditPurchaseAmount>\r\n"
                                    "\t\t<CreditReturnAmount>30.00</CreditReturnAmount>\r\n"
                                    "\t\t<NetCreditAmount>120.00</NetCreditAmount>\r\n"
                                    "\t\t<DebitCount>2</DebitCount>\r\n"
                                    "\t\t<DebitPurchaseAmount>3.45</DebitPurchaseAmount>\r\n"
                                    "\t\t<NetDebitAmount>3.45</NetDebitAmount>\r\n"
                                    "\t\t<EBTCount>0</EBTCount>\r\n"
                                    "\t</BatchSummary>\r\n" +
                                    kEnd);
}

TEST_F(AnswerTest, FailedBatchCloseIsErrorStatusWithCodeZero)
{
    CRequest r = BatchRequest(TranCodes::BatchClose);
    r.AdminSuccess = false;
    r.AdminResponseText = "OUT OF BALANCE";
    // Clearing the totals, the counts and the operator leaves only MerchantID, TerminalID, BatchNo
    // and ControlNo in the body.
    r.HostTotals = {};
    r.HostBatchItemCount.clear();
    r.HostNetBatchTotal.clear();
    r.HostControlNo = "C55";
    r.OperatorID.clear();
    // A failed admin reply still carries KPXXReturnCode 000000 and Processor origin; only
    // CmdStatus turns to Error.
    EXPECT_EQ(r.BuildRStream(), kDeclaration + ProcessorElement("Error", "OUT OF BALANCE", "BS") +
                                    "\t<BatchClose>\r\n"
                                    "\t\t<MerchantID>123456789012345</MerchantID>\r\n"
                                    "\t\t<TerminalID>LANE01</TerminalID>\r\n"
                                    "\t\t<BatchNo>017</BatchNo>\r\n"
                                    "\t\t<ControlNo>C55</ControlNo>\r\n"
                                    "\t</BatchClose>\r\n" +
                                    kEnd);
}

// The built-in terminal parameters as clients receive them: members 1 to 14
// and 16 to 24 of each scheme, in list order.
const char* const kSentMembers[23] = {
    "EMVParamsRid",
    "AidList",
    "FloorLimit",
    "RSThreshold",
    "TargetRSPercent",
    "MaxTargetRSPercent",
    "FallBackIndicator",
    "TACDefault",
    "TACDenial",
    "TACOnline",
    "DefaultDDOL",
    "DefaultTDOL",
    "TerminalCapabilities",
    "AdditionalCapabilities",
    "CtlsAidList",
    "CtlsFloorLimit",
    "CtlsTranLimit",
    "CtlsCVMLimit",
    "CtlsTACDefault",
    "CtlsTACDenial",
    "CtlsTACOnline",
    "CtlsTerminalCapabilities",
    "CtlsAdditionalCapabilities",
};
// Expected values for four schemes, each row in the same member order as kSentMembers. Row s gives
// the elements whose names end in s + 1.
const char* const kSentValues[4][23] = {
    {"A000000003",
     "A0000000031010.2.008C.0096.VISA,A0000000032010.2.008C.0096.VISA ELECTRON",
     "0",
     "0",
     "20",
     "60",
     "Y",
     "DC4000A800",
     "0010000000",
     "DC4004F800",
     "9F3704",
     "NotUsed",
     "E0F0C8",
     "F000F0A001",
     "A0000000031010.6.192,A0000000032010.6.192",
     "000",
     "99999998",
     "2500",
     "DC4000A800",
     "0010000000",
     "DC4004F800",
     "E02888",
     "F000F0A001"},
    {"A000000004",
     "A0000000041010.2.0002.0002.MASTERCARD",
     "0",
     "0",
     "20",
     "60",
     "Y",
     "FC50B8A000",
     "0000000000",
     "FC50B8F800",
     "9F3704",
     "9F02065F2A029A039C0195059F3704",
     "E0F0C8",
     "F000F0A001",
     "A0000000041010.1.193",
     "000",
     "000",
     "2500",
     "FC509C8800",
     "0000000000",
     "FC509C8800",
     "E02888",
     "F000F0A001"},
    {"A000000025",
     "A00000002501.2.0001.0001.AMEX",
     "0",
     "0",
     "20",
     "60",
     "Y",
     "C800000000",
     "0000000000",
     "C800000000",
     "9F3704",
     "9F02065F2A029A039C0195059F3704",
     "E0F0C8",
     "F000F0A001",
     "A00000002501.2.194",
     "000",
     "000",
     "2500",
     "DC50840000",
     "0000000000",
     "C400000000",
     "E02888",
     "F000F0A001"},
    {"A000000152",
     "A0000001523010.2.0001.0001.DISCOVER",
     "0",
     "0",
     "20",
     "60",
     "Y",
     "DC00002000",
     "0010000000",
     "FCE09CF800",
     "9F3704",
     "9F02065F2A029A039C0195059F3704",
     "E0B0C8",
     "F000F0A001",
     "A0000001523010.13.128,A0000003241010.13.128",
     "000",
     "000",
     "2500",
     "0000000000",
     "0000000000",
     "0000000000",
     "E0B0C8",
     "F000F0A001"},
};

// The schemes' published keys, from the test data file: rid, index,
// modulus, exponent, check value, expiry per line.
std::vector<std::vector<std::string>> PublishedKeys()
{
    // If the file cannot be opened, getline fails at once and the list comes back empty, which the
    // size assertion in the download test then reports.
    std::ifstream in(std::string(ZX_SOURCE_DIR) + "/tests/emv/emv-ca-keys.tsv");
    std::vector<std::vector<std::string>> keys;
    std::string line;
    std::getline(in, line);  // heading
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream row(line);
        std::string field;
        while (std::getline(row, field, '\t')) {
            fields.push_back(field);
        }
        // Only rows with exactly six tab-separated fields count as keys; blank or short lines are
        // skipped.
        if (fields.size() == 6) {
            keys.push_back(fields);
        }
    }
    return keys;
}

// Unlike the other expected lines, these elements have a single tab and no CRLF, because the
// downloaded keys and parameters are all written on one line.
std::string Element(const std::string& name, const std::string& value)
{
    return "\t<" + name + ">" + value + "</" + name + ">";
}

TEST_F(AnswerTest, EmvParameterDownloadStandsOnOneLine)
{
    CRequest r;
    r.TStream = "Admin";
    r.TranCode = TranCodes::EMVParamDownload;
    r.ReplyKind = CRequest::ReplyEmvParams;
    r.Disposition = CRequest::DispProcess;
    r.AdminSuccess = true;
    r.AdminResponseText = "EMV Parameters";
    r.UserTraceData = "emv";
    r.TerminalID = "LANE02";

    const auto keys = PublishedKeys();
    // Eight keys are expected in the file; the assertion stops the test before the index lookups
    // below could run past a short list.
    ASSERT_EQ(keys.size(), 8u);
    std::string run;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const std::string n = std::to_string(k + 1);
        // Within each key the modulus, column 2 of the file, is written last, after RID, index,
        // exponent, check value and expiry. Keys are numbered from 1.
        run += Element("PKeyRID" + n, keys[k][0]) + Element("PKeyINDEX" + n, keys[k][1]) +
               Element("PKeyEXPONENT" + n, keys[k][3]) + Element("PKeyCHECK" + n, keys[k][4]) +
               Element("PKeyEXPDATE" + n, keys[k][5]) + Element("PKeyMOD" + n, keys[k][2]);
    }
    // Parameters follow all the keys: scheme 1 with its 23 members, then schemes 2 to 4, each name
    // suffixed by its scheme number.
    for (int s = 0; s < 4; ++s) {
        for (int m = 0; m < 23; ++m) {
            run += Element(kSentMembers[m] + std::to_string(s + 1), kSentValues[s][m]);
        }
    }
    // The whole run of key and parameter elements sits between the TerminalID line and an empty
    // SequenceNo line, with no line break inside it.
    EXPECT_EQ(r.BuildRStream(), kDeclaration + ProcessorElement("Success", "EMV Parameters", "emv") +
                                    "\t<EMVParamDownload>\r\n"
                                    "\t\t<MerchantID>123456789012345</MerchantID>\r\n"
                                    "\t\t<TerminalID>LANE02</TerminalID>\r\n" +
                                    run +
                                    "\t\t<SequenceNo></SequenceNo>\r\n"
                                    "\t</EMVParamDownload>\r\n" +
                                    kEnd);
    // Besides the text, the record keeps what it sent: eight CA keys and four terminal parameter
    // sets.
    EXPECT_EQ(r.EmvParams.CaKeys.size(), 8u);
    EXPECT_EQ(r.EmvParams.TerminalParams.size(), 4u);
    // The download is also expected to leave a log file under PARAM_LOADS, named with the merchant
    // and terminal values.
    EXPECT_TRUE(zx::FileExists("PARAM_LOADS/EMVParam_123456789012345_00000042.log"));
}

TEST_F(AnswerTest, UnknownAdminRequestHasNoBody)
{
    CRequest r;
    r.TStream = "Admin";
    r.TranCode = TranCodes::ServerVersion;
    r.AdminResponseText = "x";
    // An admin code without a body builder gives only the CmdResponse block, with Error status and
    // the admin text.
    EXPECT_EQ(r.BuildRStream(), kDeclaration + ProcessorElement("Error", "x", "") + kEnd);
}

TEST_F(AnswerTest, AnsweredRecordFramesTheGivenTextInClear)
{
    CRequest r;
    r.Disposition = CRequest::DispAnswered;
    // An answered record wraps the given text with PlainFrame, without encryption, and keeps the
    // framed result in WireResponse as well as returning it.
    EXPECT_EQ(r.FinalizeResponse("<doc/>"), PlainFrame("<doc/>"));
    EXPECT_EQ(r.WireResponse, PlainFrame("<doc/>"));
}

TEST_F(AnswerTest, AbortAndUnknownDispositionsKeepThePreviousAnswer)
{
    CRequest fresh;
    fresh.Disposition = CRequest::DispAbort;
    EXPECT_EQ(fresh.FinalizeResponse("<doc/>"), "");
    CRequest r;
    r.WireResponse = "before";
    // Abort, the codes 1 and 4, and an out-of-range -1 all return whatever WireResponse already
    // holds, here "before", and ignore the new text.
    for (int disposition : {1, 4, -1}) {
        r.Disposition = disposition;
        EXPECT_EQ(r.FinalizeResponse("<doc/>"), "before");
    }
}

// The reply expected when encryption fails: origin Server, code 004020 and Error status. It still
// echoes the request's UserTraceData.
const std::string k4020Document =
    "<?xml version=\"1.0\"?>\r\n"
    "<RStream>\r\n"
    "\t<CmdResponse>\r\n"
    "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
    "\t\t<KPXXReturnCode>004020</KPXXReturnCode>\r\n"
    "\t\t<CmdStatus>Error</CmdStatus>\r\n"
    "\t\t<TextResponse>Internal Server Error! Could Not Encrypt Response CALL PROVIDER.</TextResponse>\r\n"
    "\t\t<UserTraceData>L07|0042</UserTraceData>\r\n"
    "\t</CmdResponse>\r\n"
    "</RStream>\r\n";

TEST_F(AnswerTest, ApprovalThatCannotBeEncryptedIsAnswered4020AndLoggedForVoiding)
{
    CRequest r = ApprovedSale();
    r.ClientDesc = "10.0.0.7:0012";
    r.HostRefNo = "R778899";
    r.ReturnCode = 0;
    r.ResponseText = "kept";
    // With no session key hex the encryption step cannot run, which forces the 4020 path.
    r.SessionKeyHex.clear();  // no key: encryption must fail
    // The returned frame is the plain 4020 document, and the record switches to DispAnswered.
    EXPECT_EQ(r.FinalizeResponse("", &log_), PlainFrame(k4020Document));
    EXPECT_EQ(r.Disposition, CRequest::DispAnswered);
    // ReturnCode and ResponseText on the record are left as they were, so the 4020 is present only
    // in the framed text.
    EXPECT_EQ(r.ReturnCode, 0);
    EXPECT_EQ(r.ResponseText, "kept");
    // Because the approval never reached the client, a void line is logged. It holds the masked
    // account, host ref, trimmed auth code and tran text, plus the amount in raw cents and
    // AcqRefData with its spaces.
    EXPECT_TRUE(
        LogContains("APPROVED BUT NOT DELIVERED - VOID AT HOST: client 10.0.0.7:0012 acct "
                    "XXXXXXXXXXXX1111 ref R778899 auth 123456 tran Sale amount 1200 acqref K 0001 X"));
    EXPECT_TRUE(LogContains("Response Built [<?xml"));
}

TEST_F(AnswerTest, DeclineThatCannotBeEncryptedIsAnswered4020WithoutTheVoidLine)
{
    CRequest r = ApprovedSale();
    r.Approved = false;
    r.ClientDesc = "10.0.0.8:0013";
    // A three-character hex string cannot form whole bytes, so this key is rejected and encryption
    // fails just as with an empty one.
    r.SessionKeyHex = "ABC";  // odd length: not a key
    EXPECT_EQ(r.FinalizeResponse("", &log_), PlainFrame(k4020Document));
    EXPECT_EQ(r.Disposition, CRequest::DispAnswered);
    // A marker is written and found first, so the later absent-line check runs on a log that is
    // known to be read, not on an empty one.
    WriteLog(log_, "%s", "end of test 8");
    ASSERT_TRUE(LogContains("end of test 8"));
    EXPECT_TRUE(LogContains("for 10.0.0.8:0013"));
    // A declined sale still gets the 4020 reply and a log entry for its client, but no void
    // instruction.
    EXPECT_FALSE(LogContains("VOID AT HOST"));
}

}  // namespace
