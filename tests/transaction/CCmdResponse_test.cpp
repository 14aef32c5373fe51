#include "transaction/CCmdResponse.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

const std::string kTimeoutDocument =
    "<?xml version=\"1.0\"?>\r\n"
    "<RStream>\r\n"
    "\t<CmdResponse>\r\n"
    "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
    "\t\t<KPXXReturnCode>001007</KPXXReturnCode>\r\n"
    "\t\t<CmdStatus>Error</CmdStatus>\r\n"
    "\t\t<TextResponse>Timeout on Response</TextResponse>\r\n"
    "\t\t<UserTraceData></UserTraceData>\r\n"
    "\t</CmdResponse>\r\n"
    "</RStream>\r\n";

TEST(CmdResponse, DefaultsBeforeAnyBuild)
{
    CCmdResponse response;
    EXPECT_EQ(response.ResponseOrigin, "Server");
    EXPECT_EQ(response.ReturnCodeText, "999999");
    EXPECT_EQ(response.CmdStatus, "Error");
    EXPECT_EQ(response.TextResponse, "Unknown Error");
    EXPECT_EQ(response.UserTraceData, "");
}

TEST(CmdResponse, DocumentIsTenLinesWithEmptyTraceStillWritten)
{
    CCmdResponse response;
    EXPECT_EQ(response.BuildDocument(1007, "E", "Timeout on Response", "", ""), kTimeoutDocument);
}

TEST(CmdResponse, ElementIsLinesThreeToNineWithExtraBeforeTheClose)
{
    CCmdResponse response;
    response.ResponseOrigin = "Processor";
    EXPECT_EQ(
        response.BuildElement(0, "A", "APPROVED", "t<1>&", "\t\t<RevStatus>Timeout-NoNeedToReverse</RevStatus>\r\n"),
        "\t<CmdResponse>\r\n"
        "\t\t<ResponseOrigin>Processor</ResponseOrigin>\r\n"
        "\t\t<KPXXReturnCode>000000</KPXXReturnCode>\r\n"
        "\t\t<CmdStatus>Approved</CmdStatus>\r\n"
        "\t\t<TextResponse>APPROVED</TextResponse>\r\n"
        "\t\t<UserTraceData>t&lt;1&gt;&amp;</UserTraceData>\r\n"
        "\t\t<RevStatus>Timeout-NoNeedToReverse</RevStatus>\r\n"
        "\t</CmdResponse>\r\n");
    // The members keep what the build set: the trace as given, escaped only
    // where it is written.
    EXPECT_EQ(response.ReturnCodeText, "000000");
    EXPECT_EQ(response.CmdStatus, "Approved");
    EXPECT_EQ(response.UserTraceData, "t<1>&");
}

TEST(CmdResponse, StatusLetterIsExactAndCaseSensitive)
{
    struct Case {
        const char* letter;
        const char* status;
    } cases[] = {
        {"A", "Approved"}, {"D", "Declined"}, {"S", "Success"}, {"E", "Error"},
        {"a", "Error"},    {"", "Error"},     {"AD", "Error"},  {"s", "Error"},
    };
    for (const Case& c : cases) {
        CCmdResponse response;
        response.BuildElement(0, c.letter, "", "", "");
        EXPECT_EQ(response.CmdStatus, c.status) << "letter '" << c.letter << "'";
    }
}

TEST(CmdResponse, CodeHasAtLeastSixDigits)
{
    struct Case {
        int code;
        const char* text;
    } cases[] = {{0, "000000"}, {4020, "004020"}, {8888, "008888"}, {100205, "100205"}, {1234567, "1234567"}};
    for (const Case& c : cases) {
        CCmdResponse response;
        response.BuildDocument(c.code, "E", "x", "", "");
        EXPECT_EQ(response.ReturnCodeText, c.text);
    }
}

TEST(CmdResponse, ValuesWithPercentSignsGoInUnchanged)
{
    CCmdResponse response;
    const std::string doc = response.BuildDocument(4003, "E", "100% %s %d failed", "%n", "");
    EXPECT_NE(doc.find("\t\t<TextResponse>100% %s %d failed</TextResponse>\r\n"), std::string::npos);
    EXPECT_NE(doc.find("\t\t<UserTraceData>%n</UserTraceData>\r\n"), std::string::npos);
}

TEST(MakeXmlElement, EmptyValueLeavesTheElementOut)
{
    EXPECT_EQ(MakeXmlElement("PKeyRID1", "", 1, false), "");
    EXPECT_EQ(MakeXmlElement("Memo", "", 2, true), "");
}

TEST(MakeXmlElement, TabsNameValueAndOptionalLineEnd)
{
    EXPECT_EQ(MakeXmlElement("PKeyRID1", "A000000003", 1, false), "\t<PKeyRID1>A000000003</PKeyRID1>");
    EXPECT_EQ(MakeXmlElement("Memo", "a&b", 2, true), "\t\t<Memo>a&amp;b</Memo>\r\n");
    EXPECT_EQ(MakeXmlElement("X", "1", 0, false), "<X>1</X>");
}

}  // namespace
