#include <gtest/gtest.h>

#include <string>

#include "AnswerFixture.h"
#include "transaction/CRequest.h"
#include "transaction/ReturnCodes.h"

using answertest::AnswerTest;
using answertest::PlainFrame;

namespace
{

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
    for (const Case& c : cases) {
        const ReturnCodeAnswer answer = ResolveReturnCode(c.code, c.errorText);
        EXPECT_EQ(answer.Code, c.answeredCode) << c.code;
        EXPECT_EQ(answer.Text, c.text) << c.code;
    }
}

TEST_F(ErrorResponse, TimedOutEmvSaleTellsTheClientNoReversalIsNeeded)
{
    CRequest request;
    request.ReturnCode = 1007;
    request.TranCode = 56;
    request.UserTraceData = "Lane 3 #77";
    const std::string wire = request.BuildErrorResponse();
    EXPECT_EQ(wire, PlainFrame(ErrorDocument("001007", "Timeout on Response", "Lane 3 #77",
                                             "\t\t<RevStatus>Timeout-NoNeedToReverse</RevStatus>\r\n")));
    EXPECT_EQ(request.WireResponse, wire);
    EXPECT_EQ(request.ResponseText, "Timeout on Response");
    EXPECT_EQ(request.Disposition, CRequest::DispAnswered);
}

TEST_F(ErrorResponse, CodeWithoutTextIsAnsweredAs8888WithoutFieldPrefix)
{
    CRequest request;
    request.ReturnCode = 100227;
    request.UserTraceData = "t1";
    EXPECT_EQ(request.BuildErrorResponse(), PlainFrame(ErrorDocument("008888", "Error to be defined.", "t1")));
    EXPECT_EQ(request.ReturnCode, 8888);
    EXPECT_EQ(request.ResponseText, "Error to be defined.");
}

TEST_F(ErrorResponse, FieldCodeAndLinkErrorText)
{
    CRequest field;
    field.ReturnCode = 100205;
    EXPECT_EQ(field.BuildErrorResponse(), PlainFrame(ErrorDocument("100205", "Invalid Field - Expiration Date", "")));

    CRequest link;
    link.ReturnCode = 4003;
    link.TranCode = 56;  // no reversal line: only a timeout gets one
    link.ErrorText = "Connect Error: 111";
    EXPECT_EQ(link.BuildErrorResponse(), PlainFrame(ErrorDocument("004003", "Connect Error: 111", "")));

    CRequest empty;
    empty.ReturnCode = 4003;
    EXPECT_EQ(empty.BuildErrorResponse(), PlainFrame(ErrorDocument("004003", "", "")));
}

TEST_F(ErrorResponse, ReversalLineOnlyForTimeoutsOfTheEmvCodes)
{
    const std::string revLine = "<RevStatus>Timeout-NoNeedToReverse</RevStatus>";
    for (int tranCode : {56, 57, 58, 59, 60, 62, 65, 66}) {
        CRequest request;
        request.ReturnCode = 1007;
        request.TranCode = tranCode;
        EXPECT_NE(request.BuildErrorResponse().find(revLine), std::string::npos) << tranCode;
    }
    for (int tranCode : {0, 1, 14, 54, 61, 63, 64}) {
        CRequest request;
        request.ReturnCode = 1007;
        request.TranCode = tranCode;
        EXPECT_EQ(request.BuildErrorResponse().find(revLine), std::string::npos) << tranCode;
    }
}

TEST_F(ErrorResponse, AlwaysPlainWhateverTheEnvelope)
{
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
