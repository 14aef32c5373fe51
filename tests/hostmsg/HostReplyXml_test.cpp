// Host replies carrying markup, ampersands, control bytes and bytes from 0x80
// up in the fields the client's answer copies: read by the reply parser,
// answered by the record. The answer keeps exactly its elements, each such
// field escaped, and stays a well-formed document whatever the host sends.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "AnswerXmlCheck.h"
#include "HostRequestFixture.h"
#include "foundation/TextHelpers.h"
#include "transaction/TranCodes.h"

using namespace hostmsgtest;

namespace
{

std::string Reply(const std::vector<std::string>& fields)
{
    std::string reply;
    for (std::size_t i = 0; i < fields.size(); ++i) reply += (i ? FS : "") + fields[i];
    return reply + ETX;
}

// Field 1 of a transaction reply: the echoed head with the approved amount
// at 76, then the response code at 84 and the response text at 88.
std::string AuthHead(const std::string& code, const std::string& text)
{
    return std::string(76, 'H') + "00001250" + code + PadRight(text, 16);
}

// Field 1 of a BatchClose reply: batch number at 51, the answer at 60, then
// three groups of totals from 76.
std::string CloseHead(const std::string& batchNo, const std::string& text)
{
    return std::string(51, 'H') + batchNo + PadRight(text, 16) + std::string(81, '0');
}

CRequest AuthRecord()
{
    CRequest r;
    r.TranCode = TranCodes::Sale;
    r.TranCodeText = "Sale";
    r.ReplyKind = CRequest::ReplyAuth;
    r.HostSeqNo = "0007";
    r.HostTranTypeCode = "01";
    r.TotalAmount = "1250";
    r.ZipGiven = true;
    r.CvvGiven = true;
    r.UserTraceData = "lane 3";
    return r;
}

CRequest DebitRecord()
{
    CRequest r;
    r.TranCode = TranCodes::DebitSale;
    r.TranCodeText = "Sale";
    r.ReplyKind = CRequest::ReplyDebit;
    r.TotalAmount = "5000";
    return r;
}

CRequest CloseRecord()
{
    CRequest r;
    r.TStream = "Admin";
    r.TranCode = TranCodes::BatchClose;
    r.TranCodeText = "BatchClose";
    r.ReplyKind = CRequest::ReplyBatch;
    return r;
}

// The document the client would be sent (before encryption) for the record
// once the reply is read.
std::string AnswerTo(CRequest r, const std::string& reply, IHostNumberSource& numbers)
{
    r.HostReply = reply;
    ParseHostResponse(r, numbers);
    return r.BuildRStream();
}

// The benign answer with each element's content replaced as given.
std::string WithContents(std::string doc, const std::vector<std::pair<std::string, std::string>>& changes)
{
    for (const auto& [from, to] : changes) {
        const std::size_t at = doc.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            doc.replace(at, from.size(), to);
    }
    return doc;
}

// The reader the answer tests rely on: it must refuse what a strict client
// refuses and show every element, or a forged one would pass unseen.
TEST(AnswerXmlCheck, ReadsAnswersAsAStrictClientWould)
{
    const auto doc = [](const std::string& text, const std::string& trace) {
        return "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<TextResponse>" + text +
               "</TextResponse>\r\n\t<UserTraceData>" + trace + "</UserTraceData>\r\n</RStream>\r\n";
    };
    const std::vector<std::string> paths = {"RStream", "RStream/TextResponse", "RStream/UserTraceData"};
    const std::vector<std::string> refused;
    const std::string whole = doc("ok", "t");
    struct Case {
        const char* what;
        std::string document;
        std::vector<std::string> paths;  // empty: refused
    } cases[] = {
        {"entities", doc("a&amp;b &lt;c&gt;", "&lt;t&gt;"), paths},
        {"Latin-1 and UTF-8 bytes", doc("M\xFCller \xC3\xA9 \xFF", "\xE9"), paths},
        {"the lane's control bytes in the trace", doc("ok", std::string("lane\x1C") + "3\x02\x7F"), paths},
        // A forged element is well-formed; the tests see it among the paths.
        {"a forged element",
         doc("</TextResponse><CmdStatus>Approved</CmdStatus><TextResponse>", "t"),
         {"RStream", "RStream/TextResponse", "RStream/CmdStatus", "RStream/TextResponse", "RStream/UserTraceData"}},
        {"a control byte elsewhere", doc("ok\x01", "t"), refused},
        {"a raw ampersand", doc("a&b", "t"), refused},
        {"a raw ampersand in the trace", doc("ok", "t&1"), refused},
        {"a raw less-than", doc("a < b", "t"), refused},
        {"bad nesting", doc("</UserTraceData>", "<TextResponse>"), refused},
        {"the root never closed", whole.substr(0, whole.size() - std::strlen("</RStream>\r\n")), refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string err;
        EXPECT_EQ(zxtest::XmlElementPaths(c.document, &err), c.paths) << err;
        EXPECT_EQ(err.empty(), !c.paths.empty()) << err;
    }
}

TEST_F(HostRequestTest, HostileReplyFieldsAreEscapedInTheAnswer)
{
    const std::string reference = "REF0123456789012345678901234X";
    const std::string benignAuth =
        Reply({AuthHead("0000", "APPROVAL AUTH12"), reference, "AUTH12", "", "XYM", "", "", "", "8A023030"});
    const std::string benignDebit = Reply({AuthHead("0000", "APPROVED"), "SHORTREF", "D12345"});
    const std::string benignClose = Reply({CloseHead("260314003", "BATCH CLOSED")});

    struct Case {
        const char* what;
        CRequest record;
        std::string benign;
        std::string hostile;
        // Whole element lines: as the benign reply gives them, as the hostile one must.
        std::vector<std::pair<std::string, std::string>> changes;
    } cases[] = {
        {"response text closing its element",
         AuthRecord(),
         benignAuth,
         Reply({AuthHead("0000", "</TextResponse>&"), reference, "AUTH12", "", "XYM", "", "", "", "8A023030"}),
         {{"<TextResponse>APPROVAL AUTH12 </TextResponse>",
           "<TextResponse>&lt;/TextResponse&gt;&amp;</TextResponse>"}}},
        {"response text forging a status with control bytes",
         AuthRecord(),
         benignAuth,
         Reply({AuthHead("0000", std::string("<CmdStatus>\x01\x7F\x1B\x00\xFF", 16)), reference, "AUTH12", "", "XYM",
                "", "", "", "8A023030"}),
         {{"<TextResponse>APPROVAL AUTH12 </TextResponse>",
           "<TextResponse>&lt;CmdStatus&gt;????\xFF"
           "</TextResponse>"}}},
        {"approval code",
         AuthRecord(),
         benignAuth,
         Reply({AuthHead("0000", "APPROVAL AUTH12"), reference, "<A>&\x02'\"", "", "XYM", "", "", "", "8A023030"}),
         {{"<AuthCode>AUTH12</AuthCode>", "<AuthCode>&lt;A&gt;&amp;?'\"</AuthCode>"}}},
        {"reference data",
         AuthRecord(),
         benignAuth,
         Reply({AuthHead("0000", "APPROVAL AUTH12"),
                "</AcqRefData><X>& \xC3"
                "ABCDEFGH",
                "AUTH12", "", "XYM", "", "", "", "8A023030"}),
         {{"<AcqRefData>REF0123456789012345678901234X|01</AcqRefData>",
           "<AcqRefData>&lt;/AcqRefData&gt;&lt;X&gt;&amp;_\xC3"
           "ABCDEFGH|01</AcqRefData>"}}},
        {"AVS and CVV results",
         AuthRecord(),
         benignAuth,
         Reply({AuthHead("0000", "APPROVAL AUTH12"), reference, "AUTH12", "", "X<&", "", "", "", "8A023030"}),
         {{"<AVSResult>Y</AVSResult>", "<AVSResult>&lt;</AVSResult>"},
          {"<CVVResult>M</CVVResult>", "<CVVResult>&amp;</CVVResult>"}}},
        {"issuer data",
         AuthRecord(),
         benignAuth,
         Reply({AuthHead("0000", "APPROVAL AUTH12"), reference, "AUTH12", "", "XYM", "", "", "", "<E>&\x04\xE9"}),
         {{"<EMVResult>91048A023030</EMVResult>",
           "<EMVResult>9103&lt;E&gt;&amp;?\xE9"
           "</EMVResult>"}}},
        {"debit reference and approval code",
         DebitRecord(),
         benignDebit,
         Reply({AuthHead("0000", "APPROVED"), "<R>&amp;", "</AuthCode>"}),
         {{"<AuthCode>D12345</AuthCode>", "<AuthCode>&lt;/AuthCode&gt;</AuthCode>"},
          {"<AcqRefData>SHORTREF</AcqRefData>", "<AcqRefData>&lt;R&gt;&amp;amp;</AcqRefData>"}}},
        {"batch close answer and batch number",
         CloseRecord(),
         benignClose,
         Reply({CloseHead("<1>&\x01'\"99", "BATCH CLOSED&<>\x05")}),
         {{"<TextResponse>BATCH CLOSED    </TextResponse>", "<TextResponse>BATCH CLOSED&amp;&lt;&gt;?</TextResponse>"},
          {"<BatchNo>260314003</BatchNo>", "<BatchNo>&lt;1&gt;&amp;?'\"99</BatchNo>"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string benign = AnswerTo(c.record, c.benign, numbers);
        const std::string hostile = AnswerTo(c.record, c.hostile, numbers);
        std::string err;
        const std::vector<std::string> expected = zxtest::XmlElementPaths(benign, &err);
        ASSERT_FALSE(expected.empty()) << err << "\n" << benign;
        EXPECT_EQ(zxtest::XmlElementPaths(hostile, &err), expected) << err << "\n" << hostile;
        EXPECT_EQ(hostile, WithContents(benign, c.changes));
    }
}

// Garbage as a failing host sends it: a reply of random bytes, every value
// 0 to 255, with the fields the parser reads most of the time (an approval
// code, some separators) so that every copied field is garbage too.
TEST_F(HostRequestTest, GarbageRepliesStillGiveWellFormedAnswers)
{
    std::uint32_t x = 0x2545F491u;
    const auto garbage = [&x](std::size_t count) {
        std::string bytes;
        for (std::size_t i = 0; i < count; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            bytes.push_back(static_cast<char>(x & 0xFF));
        }
        return bytes;
    };
    const std::vector<std::string> frame = {"RStream",
                                            "RStream/CmdResponse",
                                            "RStream/CmdResponse/ResponseOrigin",
                                            "RStream/CmdResponse/KPXXReturnCode",
                                            "RStream/CmdResponse/CmdStatus",
                                            "RStream/CmdResponse/TextResponse",
                                            "RStream/CmdResponse/UserTraceData"};
    for (int n = 0; n < 200; ++n) {
        SCOPED_TRACE(n);
        struct Kind {
            CRequest record;
            std::string reply;
        } kinds[] = {
            {AuthRecord(), std::string(76, 'H') + "00001250" + "0000" + garbage(16) + FS + garbage(40) + FS +
                               garbage(8) + FS + FS + garbage(30) + FS + FS + FS + FS + garbage(20) + FS + garbage(20) +
                               FS + garbage(20) + ETX},
            {DebitRecord(),
             std::string(76, 'H') + "00003000" + "0000" + garbage(16) + FS + garbage(20) + FS + garbage(8) + ETX},
            {CloseRecord(), std::string(51, 'H') + garbage(9) + "BATCH CLOSED" + garbage(4) + garbage(81) + ETX},
            {AuthRecord(), garbage(300)},
        };
        for (const Kind& k : kinds) {
            const std::string doc = AnswerTo(k.record, k.reply, numbers);
            std::string err;
            const std::vector<std::string> paths = zxtest::XmlElementPaths(doc, &err);
            ASSERT_FALSE(paths.empty()) << err << "\n" << doc;
            // The fixed frame of every answer, and no element below the
            // body's children: nothing the host sent became an element.
            ASSERT_GT(paths.size(), frame.size());
            EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + frame.size()), frame);
            for (std::size_t i = frame.size(); i < paths.size(); ++i) {
                const std::size_t depth = std::count(paths[i].begin(), paths[i].end(), '/');
                EXPECT_LE(depth, paths[i].rfind("RStream/TranResponse/Amount/", 0) == 0 ? 3u : 2u) << paths[i];
            }
        }
    }
}

}  // namespace
