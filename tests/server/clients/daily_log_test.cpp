// The daily log file a real client server writes in its working folder, with
// lanes that send card data where a rule reading only the known keys would
// miss it: in the trace text of an answer, under keys in another letter case,
// in a memo, split by the cut of an over-long message; and lanes that try to
// forge log lines.

#include <gtest/gtest.h>

#include "ClientServerFixture.h"
#include "foundation/CLogFile.h"
#include "foundation/Controls.h"
#include "server/ClientSession.h"

namespace
{

using namespace clienttest;

const std::string kFs(1, kFS);
const std::string kStx(1, kSTX);
const std::string kEtx(1, kETX);
const std::string kLogFile = "CORVANA_LOGS/KPX12312025.log";

// Card numbers that pass the check-digit test.
const std::string kCard1 = "4916338506082832";
const std::string kCard2 = "5417637129261942";
const std::string kCard3 = "6011417141935734";
const std::string kCard4 = "3782127724297121";

Items SaleWithMemo(const std::string& memo)
{
    return TransactionItems("Credit", "Sale",
                            {"AcctNo=4111111111111111", "ExpDate=1229", "Purchase=10.00", "Memo=" + memo});
}

class DailyLogTest : public ClientServerTest
{
protected:
    void SetUp() override
    {
        ClientServerTest::SetUp();
        daily = std::make_unique<CLogFile>(&clock);
        serverLog = daily.get();
    }
    void TearDown() override
    {
        server.reset();
        daily.reset();
        ClientServerTest::TearDown();
    }

    // Ends the sessions and the writer; the file's bytes.
    std::string StopAndRead()
    {
        server.reset();
        EXPECT_TRUE(daily->Stop());
        return zxtest::ReadAll(kLogFile);
    }

    // Sends a raw message and checks the trace text the client gets back:
    // the answer on the wire keeps it as it came.
    void SendExpecting(CPosClient& client, const std::string& message, int code, const std::string& trace)
    {
        SendRaw(client, message + kEtx);
        const CAnswer answer = Read(client);
        EXPECT_EQ(answer.Code(), code);
        EXPECT_EQ(answer.trace, trace);
    }

    zx::CFixedClock clock{2025, 12, 31, 14, 3, 59};
    std::unique_ptr<CLogFile> daily;
};

// No five digits in a row of a card number: at most its last four.
void ExpectNoCardDigits(const std::string& file, const std::string& card)
{
    for (std::size_t i = 0; i + 5 <= card.size(); ++i)
        EXPECT_EQ(file.find(card.substr(i, 5)), std::string::npos) << card.substr(i, 5);
}

TEST_F(DailyLogTest, CardDataFromLanesNeverReachesTheFile)
{
    StartServer();
    auto client = LoggedIn();

    // A message without STX is answered 4010 with all of it as trace text.
    const std::string noStx = "T1" + kFs + "AcctNo=" + kCard1 + kFs + "ExpDate=0832" + kFs + "CVVData=123";
    SendExpecting(*client, noStx, 4010, noStx);
    // Keys in lower case, EMV tags between blanks (refused as clear text).
    SendExpecting(*client, "lc" + kFs + "000" + kStx + "acctno=" + kCard2 + kFs + "expdate=0832" + kFs + "cvvdata=123",
                  4005, "lc");
    SendExpecting(*client, "emv" + kFs + "000" + kStx + "EMVData=9F02:1250| 5A:" + kCard4 + "| 5F24 :320831", 4005,
                  "emv");
    // A card number in a memo of a proper request, another in its trace text
    // (echoed by the "Queued" notice or the refusal).
    Send(*client, SaleWithMemo("card_" + kCard3), "lane 5 " + kCard4);
    EXPECT_EQ(Read(*client).trace, "lane 5 " + kCard4);

    // Over-long messages cut inside a card number: 11 digits before the cut,
    // then 11 digits after it.
    const std::string head1 = "cut 1" + kFs + "Memo=";
    const std::string piece1 =
        head1 + std::string(ClientSession::kMaxMessage - head1.size() - 11, 'A') + kCard1.substr(0, 11);
    SendRaw(*client, piece1 + kCard1.substr(11, 1));
    SendExpecting(*client, kCard1.substr(12) + kFs + "000" + kStx + "Memo=end", 4010, piece1);
    EXPECT_EQ(Read(*client).trace, kCard1.substr(12));
    const std::string head2 = "cut 2" + kFs + "000" + kStx + "Memo=";
    const std::string piece2 =
        head2 + std::string(ClientSession::kMaxMessage - head2.size() - 4, 'A') + kCard2.substr(0, 4);
    SendRaw(*client, piece2 + kCard2.substr(4, 1));
    SendExpecting(*client, kCard2.substr(5) + kFs + "Memo=end", 4005, "cut 2");
    EXPECT_EQ(Read(*client).trace, kCard2.substr(5) + kFs + "Memo=end");

    // Cut inside AcctNo: the four digits before the cut are not the card's
    // last four.
    const std::string head3 = "cut 3" + kFs + "Memo=";
    const std::string acct = kFs + "AcctNo=";
    const std::string filler(ClientSession::kMaxMessage - head3.size() - acct.size() - 11, 'A');
    SendRaw(*client, head3 + filler + acct + kCard3 + kEtx);
    EXPECT_EQ(Read(*client).Code(), 4010);
    EXPECT_EQ(Read(*client).trace, kCard3.substr(12));

    const std::string file = StopAndRead();
    EXPECT_NE(file.find(kFs + "AcctNo=XXXXXXXXXXX] from 127.0.0.1:"), std::string::npos);
    for (const std::string& card : {kCard1, kCard2, kCard3, kCard4}) {
        SCOPED_TRACE(card);
        ExpectNoCardDigits(file, card);
    }
    for (const char* value : {"=0832", "=123", ":320831"}) EXPECT_EQ(file.find(value), std::string::npos) << value;
    // The answers are logged all the same, their trace texts masked.
    EXPECT_NE(file.find("<UserTraceData>T1" + kFs + "AcctNo=XXXXXXXXXXXX2832" + kFs + "ExpDate=XXXX" + kFs +
                        "CVVData=XXX</UserTraceData>"),
              std::string::npos);
    EXPECT_NE(file.find("<UserTraceData>lane 5 XXXXXXXXXXXX7121</UserTraceData>"), std::string::npos);
}

TEST_F(DailyLogTest, TraceWithMarkupIsEscapedOnTheWireAndMaskedAsSentInTheLog)
{
    // The lane gets its trace back with only the markup escaped, the control
    // byte as sent; the log's copy of the answer holds the trace as the lane
    // sent it, the card number masked.
    StartServer();
    auto client = LoggedIn();
    SendExpecting(*client, "lane\x02<7>& " + kCard1, 4010, "lane\x02&lt;7&gt;&amp; " + kCard1);

    const std::string file = StopAndRead();
    ExpectNoCardDigits(file, kCard1);
    EXPECT_NE(file.find("<UserTraceData>lane\x02<7>& XXXXXXXXXXXX2832</UserTraceData>"), std::string::npos);
}

TEST_F(DailyLogTest, OutsideTextCannotStartALineOfItsOwn)
{
    StartServer();
    auto client = LoggedIn();
    const std::string forged = "x\r\n[23:59:59]Server Shutdown . . .";
    SendExpecting(*client, forged, 4010, forged);
    Send(*client, SaleWithMemo(forged), "lane\r\n[23:59:59]Server Startup");
    EXPECT_EQ(Read(*client).trace, "lane\r\n[23:59:59]Server Startup");

    const std::string file = StopAndRead();
    std::size_t lines = 0;
    for (std::size_t at = 0; at < file.size(); ++lines) {
        EXPECT_NE(file.compare(at, 10, "[23:59:59]"), 0) << file.substr(at, 60);
        const std::size_t end = file.find("\r\n", at);
        at = end == std::string::npos ? file.size() : end + 2;
    }
    EXPECT_GT(lines, 10u);
    // The request line and the answer's copy, each written out.
    EXPECT_NE(file.find("[x\\x0D\\x0A[23:59:59]Server Shutdown . . .] from 127.0.0.1:"), std::string::npos);
    EXPECT_NE(file.find("<UserTraceData>x\\x0D\\x0A[23:59:59]Server Shutdown . . .</UserTraceData>"),
              std::string::npos);
    EXPECT_NE(file.find("<UserTraceData>lane\\x0D\\x0A[23:59:59]Server Startup</UserTraceData>"), std::string::npos);
    // The answers' own lines are kept.
    EXPECT_NE(file.find("<RStream>\r\r\n\t<CmdResponse>\r\r\n"), std::string::npos);
}

std::size_t CountOf(const std::string& file, const std::string& text)
{
    std::size_t n = 0;
    for (std::size_t at = file.find(text); at != std::string::npos; at = file.find(text, at + text.size())) ++n;
    return n;
}

// The bytes of the file's entries that name the lane.
std::size_t EntryBytesOf(const std::string& file, const std::string& lane)
{
    const std::string separator = "\r\n----------\r\n";
    std::size_t bytes = 0;
    for (std::size_t at = 0; at < file.size();) {
        std::size_t end = file.find(separator, at);
        end = end == std::string::npos ? file.size() : end + separator.size();
        if (file.find(lane, at) < end)
            bytes += end - at;
        at = end;
    }
    return bytes;
}

TEST_F(DailyLogTest, ALaneSellingOnceASecondKeepsEveryLineAndAFloodingLaneOnlyItsBudget)
{
    // The production budget: a window's worth of sales at one a second, each
    // line as long as the log keeps one, fits in it.
    ASSERT_EQ(limits.laneLogWindowMs, 10000u);
    StartServer();
    auto seller = LoggedIn();
    const auto start = std::chrono::steady_clock::now();
    auto flooder = LoggedIn();

    const std::string memo = "Memo=" + std::string(6000, 'm');
    for (int sale = 0; sale < 10; ++sale) {
        const std::string trace = "sale " + std::to_string(sale) + " " + std::string(6000, 't');
        Send(*seller, TransactionItems("Credit", "Sale", {"AcctNo=4111111111111111", "Purchase=1.00", memo}), trace);
        EXPECT_EQ(Read(*seller).trace, trace);
    }
    // 32 KB a message, each answered with all of it echoed: 80 lines of
    // some 4 KB once cut, far beyond the budget.
    const std::string piece = std::string(32000, 'F');
    for (int i = 0; i < 40; ++i) {
        SendRaw(*flooder, piece + kEtx);
        EXPECT_EQ(Read(*flooder).Code(), 4010);
    }
    const std::string file = StopAndRead();
    const std::string connect = "Socket Connect from ";
    const std::size_t first = file.find(connect);
    ASSERT_NE(first, std::string::npos);
    const std::size_t second = file.find(connect, first + 1);
    ASSERT_NE(second, std::string::npos);
    const std::string sellerDesc = file.substr(first + connect.size(), 14);
    const std::string flooderDesc = file.substr(second + connect.size(), 14);

    // The seller's lines, every one: the request and the answer of each sale.
    for (int sale = 0; sale < 10; ++sale) {
        EXPECT_NE(file.find("<UserTraceData>sale " + std::to_string(sale) + " ttt"), std::string::npos) << sale;
    }
    EXPECT_EQ(CountOf(file, "] from " + sellerDesc), 10u);
    EXPECT_EQ(file.find(" more lines of " + sellerDesc), std::string::npos);

    // The flooder's: cut to some 4 KB each, up to its budget and what the
    // budget refilled meanwhile (a budget a window: little, unless a slow
    // build took longer), and the rest in one count a window.
    const auto elapsedMs = static_cast<std::size_t>(MsSince(start));
    const std::size_t windows = elapsedMs / limits.laneLogWindowMs + 1;
    const std::size_t flooded = EntryBytesOf(file, flooderDesc);
    const std::size_t refilled = static_cast<std::size_t>(limits.laneLogBudget) * elapsedMs / limits.laneLogWindowMs;
    EXPECT_GT(flooded, static_cast<std::size_t>(limits.laneLogBudget) * 9 / 10);
    EXPECT_LT(flooded, limits.laneLogBudget + refilled + 2 * kMaxLoggedText);
    const std::string held = " more lines of " + flooderDesc + " beyond its share of the log";
    EXPECT_GE(CountOf(file, held), 1u);
    EXPECT_LE(CountOf(file, held), windows);
    unsigned long heldLines = 0;
    for (std::size_t at = file.find(held); at != std::string::npos; at = file.find(held, at + 1)) {
        const std::size_t count = file.rfind("]Held back ", at);
        ASSERT_NE(count, std::string::npos);
        heldLines += std::stoul(file.substr(count + 11, at - count - 11));
    }
    // Its login answer, 80 lines (a request and an answer each) and the two
    // answers of the server's stop (going off line, disconnecting) went by
    // the budget: written or counted. Its greeting came before the login.
    EXPECT_EQ(heldLines + CountOf(file, "] from " + flooderDesc) + CountOf(file, "] sent to " + flooderDesc) - 1, 83u);
}

}  // namespace
