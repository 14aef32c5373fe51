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

TEST(EscapeXmlText, OutsideTextIsMadeSafeAsElementContent)
{
    // Each input as a host field or request value is written (text) and as
    // the lane's trace is echoed (markup only).
    std::string highBytes;
    for (int b = 0x80; b <= 0xFF; ++b) highBytes += static_cast<char>(b);
    const std::string controls = std::string("\x00\x01\x02\x03\x1B\x1C\x1E\x1F\x7F", 9) + "x";
    struct Case {
        const char* what;
        std::string in;
        std::string text;
        std::string markup;
    } cases[] = {
        // What a well-behaved host or lane sends comes out byte for byte.
        {"plain", "APPROVAL AUTH12 ", "APPROVAL AUTH12 ", "APPROVAL AUTH12 "},
        {"punctuation", "Driver's \"ID\" 100% #1-2/3:4;5=6?!@$*()[]{}~|\\,.+_`^",
         "Driver's \"ID\" 100% #1-2/3:4;5=6?!@$*()[]{}~|\\,.+_`^",
         "Driver's \"ID\" 100% #1-2/3:4;5=6?!@$*()[]{}~|\\,.+_`^"},
        {"tab and line ends", "a\tb\r\nc", "a\tb\r\nc", "a\tb\r\nc"},
        // Bytes from 0x80 up are the lane's or host's own: UTF-8, Latin-1 or
        // neither, they come back as sent.
        {"UTF-8", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"Latin-1", "Caf\xE9 M\xFCller", "Caf\xE9 M\xFCller", "Caf\xE9 M\xFCller"},
        {"every high byte", highBytes, highBytes, highBytes},
        // Markup becomes entities.
        {"markup", "</TextResponse><CmdStatus>Approved</CmdStatus>",
         "&lt;/TextResponse&gt;&lt;CmdStatus&gt;Approved&lt;/CmdStatus&gt;",
         "&lt;/TextResponse&gt;&lt;CmdStatus&gt;Approved&lt;/CmdStatus&gt;"},
        {"entities", "a&b &amp; &#x41;", "a&amp;b &amp;amp; &amp;#x41;", "a&amp;b &amp;amp; &amp;#x41;"},
        // Control bytes: one '?' each in a written value, as sent in a trace.
        {"control bytes", controls, "?????????x", controls},
        {"control bytes and markup", "\x1C<\x02>&\x7F\xE9", "?&lt;?&gt;&amp;?\xE9", "\x1C&lt;\x02&gt;&amp;\x7F\xE9"},
        {"empty", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeXmlText(c.in), c.text) << c.what;
        EXPECT_EQ(EscapeXmlMarkup(c.in), c.markup) << c.what;
    }
}

TEST(CmdResponse, TraceMarkupIsEscapedAndNothingElseChanges)
{
    // A trace that would close its element and forge another, with a
    // control byte and a Latin-1 letter: the document keeps its ten lines,
    // the trace's markup escaped, its other bytes as the lane sent them.
    CCmdResponse response;
    const std::string trace = std::string("t</UserTraceData><KPXXReturnCode>000000</KPXXReturnCode>&\x01\xE9");
    std::string expected = kTimeoutDocument;
    const std::string empty = "<UserTraceData></UserTraceData>";
    expected.replace(
        expected.find(empty), empty.size(),
        "<UserTraceData>t&lt;/UserTraceData&gt;&lt;KPXXReturnCode&gt;000000&lt;/KPXXReturnCode&gt;&amp;\x01\xE9"
        "</UserTraceData>");
    EXPECT_EQ(response.BuildDocument(1007, "E", "Timeout on Response", trace, ""), expected);
    EXPECT_EQ(response.UserTraceData, trace);
}

}  // namespace
