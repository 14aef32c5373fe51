/*
 * Tests how a failed request is answered. ResolveReturnCode maps a return code, and for some codes
 * an error text, to the code and text a client receives, falling back to 8888. BuildErrorResponse
 * on a record builds the error document, always in a plain frame. It stores the result in
 * WireResponse and ResponseText and sets the disposition to DispAnswered. ErrorDocument writes out
 * the expected document, which PlainFrame from the shared fixture wraps.
 */
#include <gtest/gtest.h>

#include <string>

#include "AnswerFixture.h"
#include "transaction/CRequest.h"
#include "transaction/ReturnCodes.h"
#include "transaction/TranCodes.h"

using answertest::AnswerTest;
using answertest::PlainFrame;

namespace
{

// The expected error document, with CRLF line ends and tab indents. The code is passed already as
// six digits: 1007 as "001007", while 100205 is sent as it is. Any extra lines go after
// UserTraceData; the timeout test uses this for its reversal line.
std::string ErrorDocument(const std::string& code, const std::string& text, const std::string& trace,
                          const std::string& extra = "")
{
    return "<?xml version=\"1.0\"?>\r\n"
           "<RStream>\r\n"
           "\t<CmdResponse>\r\n"
           "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
           "\t\t<KPXXReturnCode>" +
           code +
           "</KPXXReturnCode>\r\n"
           "\t\t<CmdStatus>Error</CmdStatus>\r\n"
           "\t\t<TextResponse>" +
           text +
           "</TextResponse>\r\n"
           "\t\t<UserTraceData>" +
           trace + "</UserTraceData>\r\n" + extra +
           "\t</CmdResponse>\r\n"
           "</RStream>\r\n";
}

// No members of its own; it only gives these tests the shared answer setup.
class ErrorResponse : public AnswerTest
{
};

TEST(ReturnCodeTable, CodesTextsAndFallBack)
{
    struct Case {
        int code;
        const char* errorText;
        int answeredCode;
        const char* text;
    } cases[] = {
        {100, "", 100, "Card Type Not Accepted"},
        {1004, "", 1004, "Insufficient Fields "},
        {1007, "", 1007, "Timeout on Response"},
        {4003, "Unable to connect to host (3005)", 4003, "Unable to connect to host (3005)"},
        {4003, "", 4003, ""},
        {4011, "", 4011, "Error occured while decrypting request."},
        {4015, "", 4015, "Batch Settlement in Progress."},
        {4020, "", 4020, "Internal Server Error! Could Not Encrypt Response CALL PROVIDER."},
        {4024, "", 4024, "Internal Server Error - Auth Thread Failed to Start Retry Trans/Restart Zentrax!"},
        {4201, "", 4201, "Tervocom Upgrade Required"},
        {4301, "", 4301, "EMV is Not Enabled"},
        {100201, "", 100201, "Invalid Field - Transaction Type"},
        {100205, "", 100205, "Invalid Field - Expiration Date"},
        {100218, "", 100218, "Invalid Field - Routing #"},
        {100242, "", 100242, "Invalid Field - Invalid Field TerminalID"},
        {100257, "", 100257, "Invalid Field - Lane ID"},
        {100227, "", 8888, "Error to be defined."},
        {100258, "", 8888, "Error to be defined."},
        {1000, "", 8888, "Error to be defined."},
        {0, "", 8888, "Error to be defined."},
        {8888, "", 8888, "Error to be defined."},
        {-5, "", 8888, "Error to be defined."},
    };
    // 4003 is the only code here whose text is the error text passed in, so an empty error text
    // gives an empty text. Codes missing from the table fall to 8888 with its text, including
    // 1000, 0, 8888 itself and a negative code.
    for (const Case& c : cases) {
        const ReturnCodeAnswer answer = ResolveReturnCode(c.code, c.errorText);
        EXPECT_EQ(answer.Code, c.answeredCode) << c.code;
        EXPECT_EQ(answer.Text, c.text) << c.code;
    }
}

// Every code of the table with the exact text a client receives, written out
// from the table the POS clients were built against (misspellings and the
// trailing blank of 1004 included).
TEST(ReturnCodeTable, EveryCodeAnswersItsText)
{
    struct Case {
        int code;
        const char* text;
    } cases[] = {
        {100, "Card Type Not Accepted"},
        {1001, "General Failure."},
        {1003, "Invalid Command Format."},
        {1004, "Insufficient Fields "},
        {1006, "WorldPay API Not Initialized."},
        {1007, "Timeout on Response"},
        {1010, "User Abort."},
        {1011, "Empty command string."},
        {4001, "WorldPay Response Length Error(too short)."},
        {4002, "Unable to parse response from WorldPay(Tran Type not distinguishable)."},
        {4004, "Weak Encryption Request NOT supported."},
        {4005, "Clear Text Request NOT supported."},
        {4006, "Old Client NOT Supported"},
        {4010, "Unrecognized Request Format."},
        {4011, "Error occured while decrypting request."},
        {4015, "Batch Settlement in Progress."},
        {4017, "Invalid Check Digit. Check Acct Number."},
        {4018, "Merchant ID Missing."},
        {4019, "TStream Type Missing."},
        {4020, "Internal Server Error! Could Not Encrypt Response CALL PROVIDER."},
        {4021, "Data MUST BE Magnetically Entered."},
        {4022, "Invoice Number Missing."},
        {4023, "Reference Number Missing."},
        {4024, "Internal Server Error - Auth Thread Failed to Start Retry Trans/Restart Zentrax!"},
        {4025, "Data MUST BE MICR ID."},
        {4027, "Zentrax is Being Requested to ShutDown Restart Zentrax!"},
        {4029, "Merchant Category does not support this Transaction!"},
        {4030, "Pin Pad Serial Number Missing"},
        {4040, "Only Major Credit Cards Accepted."},
        {4101, "This TranType MUST BE sent to Port 9000."},
        {4102, "This TranType MUST BE sent to Port 9100."},
        {4201, "Tervocom Upgrade Required"},
        {4301, "EMV is Not Enabled"},
        {100201, "Invalid Field - Transaction Type"},
        {100202, "Invalid Field - Operator Id"},
        {100203, "Invalid Field - Memo"},
        {100204, "Invalid Field - Account Number"},
        {100205, "Invalid Field - Expiration Date"},
        {100206, "Invalid Field - Auth Code"},
        {100207, "Invalid Field - Reference Number"},
        {100208, "Invalid Field - Auth Amount"},
        {100209, "Invalid Field - Cash Back Amount"},
        {100210, "Invalid Field - Gratuity Amount"},
        {100211, "Invalid Field - Purchase Amount"},
        {100212, "Invalid Field - Mag Stripe"},
        {100213, "Invalid Field - Pin Block"},
        {100214, "Invalid Field - DervdKey"},
        {100215, "Invalid Field - State Code"},
        {100216, "Invalid Field - Date of Birth"},
        {100217, "Invalid Field - CheckType"},
        {100218, "Invalid Field - Routing #"},
        {100219, "Invalid Field - Invalid TranCode."},
        {100220, "Invalid Field - Merchant ID."},
        {100221, "Invalid Field - TStream Type."},
        {100222, "Invalid Field - Batch Number"},
        {100223, "Invalid Field - Batch Item Count."},
        {100224, "Invalid Field - MICR Input Type"},
        {100225, "Invalid Field - Driver's License"},
        {100226, "Invalid Field - Sequence Number"},
        {100228, "Invalid Field - Card Type"},
        {100229, "Invalid Field - Voucher No"},
        {100230, "Invalid Field - Tax Amount"},
        {100231, "Invalid Field - MAC Value"},
        {100232, "Invalid Field - Account Selection"},
        {100233, "Invalid Field - Sequence Number"},
        {100239, "Invalid Field - Item Code"},
        {100240, "Invalid Field - Item Quantity"},
        {100241, "Invalid Field - Unit Cost"},
        {100242, "Invalid Field - Invalid Field TerminalID"},
        {100243, "Invalid Field - Pin Pad Serial Number"},
        {100244, "Invalid Field - Total Item Cost"},
        {100245, "Invalid Field - EMV Entry Data Source"},
        {100246, "Invalid Field - Invalid Original TranCode."},
        {100248, "Invalid Field - Prescription Amount"},
        {100249, "Invalid Field - Vision Amount"},
        {100250, "Invalid Field - Dental Amount"},
        {100251, "Invalid Field - Clinical/Other Amount"},
        {100252, "Invalid Field - Encrypted Format"},
        {100253, "Invalid Field - Account Source"},
        {100254, "Invalid Field - Encrypted Block"},
        {100255, "Invalid Field - Encrypted Key"},
        {100256, "Invalid Field - Frequency"},
        {100257, "Invalid Field - Lane ID"},
    };
    for (const Case& c : cases) {
        // "unused" is passed as the error text to show that none of these codes takes its text
        // from it.
        const ReturnCodeAnswer answer = ResolveReturnCode(c.code, "unused");
        EXPECT_EQ(answer.Code, c.code) << c.code;
        EXPECT_EQ(answer.Text, c.text) << c.code;
    }
    // The field codes the table leaves out fall to 8888.
    for (int code : {100227, 100234, 100235, 100236, 100237, 100238, 100247}) {
        const ReturnCodeAnswer answer = ResolveReturnCode(code, "");
        EXPECT_EQ(answer.Code, 8888) << code;
        EXPECT_EQ(answer.Text, "Error to be defined.") << code;
    }
}

TEST_F(ErrorResponse, TimedOutEmvSaleTellsTheClientNoReversalIsNeeded)
{
    CRequest request;
    request.ReturnCode = 1007;
    request.TranCode = TranCodes::EMVSale;
    request.UserTraceData = "Lane 3 #77";
    const std::string wire = request.BuildErrorResponse();
    // 1007 goes out as "001007", and the reversal line follows UserTraceData.
    EXPECT_EQ(wire, PlainFrame(ErrorDocument("001007", "Timeout on Response", "Lane 3 #77",
                                             "\t\t<RevStatus>Timeout-NoNeedToReverse</RevStatus>\r\n")));
    EXPECT_EQ(request.WireResponse, wire);
    // ResponseText keeps the text that was sent.
    EXPECT_EQ(request.ResponseText, "Timeout on Response");
    EXPECT_EQ(request.Disposition, CRequest::DispAnswered);
}

TEST_F(ErrorResponse, CodeWithoutTextIsAnsweredAs8888WithoutFieldPrefix)
{
    CRequest request;
    request.ReturnCode = 100227;
    request.UserTraceData = "t1";
    // The code in the document is "008888", and the text has no "Invalid Field" prefix even though
    // 100227 lies in the field code range.
    EXPECT_EQ(request.BuildErrorResponse(), PlainFrame(ErrorDocument("008888", "Error to be defined.", "t1")));
    // The record's own ReturnCode is overwritten with the fallback code.
    EXPECT_EQ(request.ReturnCode, 8888);
    EXPECT_EQ(request.ResponseText, "Error to be defined.");
}

TEST_F(ErrorResponse, FieldCodeAndLinkErrorText)
{
    CRequest field;
    field.ReturnCode = 100205;
    // An empty UserTraceData still gives an empty element.
    EXPECT_EQ(field.BuildErrorResponse(), PlainFrame(ErrorDocument("100205", "Invalid Field - Expiration Date", "")));

    CRequest link;
    link.ReturnCode = 4003;
    link.TranCode = TranCodes::EMVSale;  // no reversal line: only a timeout gets one
    link.ErrorText = "Connect Error: 111";
    // For 4003 the link's ErrorText becomes the TextResponse.
    EXPECT_EQ(link.BuildErrorResponse(), PlainFrame(ErrorDocument("004003", "Connect Error: 111", "")));

    CRequest empty;
    empty.ReturnCode = 4003;
    // With no ErrorText, a 4003 answer has an empty TextResponse.
    EXPECT_EQ(empty.BuildErrorResponse(), PlainFrame(ErrorDocument("004003", "", "")));
}

TEST_F(ErrorResponse, OutsideErrorTextAndTraceAreEscaped)
{
    // A link's error text may quote what the peer sent; the stored text
    // stays as it was, the answer carries it escaped.
    CRequest link;
    link.ReturnCode = 4003;
    link.ErrorText = "peer said </TextResponse><CmdStatus>Approved&\x07";
    link.UserTraceData = "t<1>";
    // In the answer '<', '>' and '&' become entities and the control byte becomes '?'. The trace
    // is escaped the same way.
    EXPECT_EQ(link.BuildErrorResponse(),
              PlainFrame(ErrorDocument("004003", "peer said &lt;/TextResponse&gt;&lt;CmdStatus&gt;Approved&amp;?",
                                       "t&lt;1&gt;")));
    // ResponseText keeps the raw text, control byte included.
    EXPECT_EQ(link.ResponseText, "peer said </TextResponse><CmdStatus>Approved&\x07");
}

TEST_F(ErrorResponse, ReversalLineOnlyForTimeoutsOfTheEmvCodes)
{
    const std::string revLine = "<RevStatus>Timeout-NoNeedToReverse</RevStatus>";
    // Only these eight EMV codes get the reversal line on a timeout.
    for (int tranCode : {56, 57, 58, 59, 60, 62, 65, 66}) {
        CRequest request;
        request.ReturnCode = 1007;
        request.TranCode = tranCode;
        EXPECT_NE(request.BuildErrorResponse().find(revLine), std::string::npos) << tranCode;
    }
    // Codes without the line include 54, the EMV parameter download, and 61, 63 and 64, which have
    // no name.
    for (int tranCode : {0, 1, 14, 54, 61, 63, 64}) {
        CRequest request;
        request.ReturnCode = 1007;
        request.TranCode = tranCode;
        EXPECT_EQ(request.BuildErrorResponse().find(revLine), std::string::npos) << tranCode;
    }
}

TEST_F(ErrorResponse, AlwaysPlainWhateverTheEnvelope)
{
    // Whatever the disposition, and even with a session key set, an error is answered in a plain
    // frame, and the disposition always ends as DispAnswered.
    for (int disposition :
         {CRequest::DispProcess, CRequest::DispAbort, CRequest::DispAnswered, CRequest::DispBatchClose}) {
        CRequest request;
        request.Disposition = disposition;
        request.SessionKeyHex = "0102";
        request.ReturnCode = 4015;
        EXPECT_EQ(request.BuildErrorResponse(),
                  PlainFrame(ErrorDocument("004015", "Batch Settlement in Progress.", "")));
        EXPECT_EQ(request.Disposition, CRequest::DispAnswered);
    }
}

}  // namespace
