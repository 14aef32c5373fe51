// The session after login: envelope errors answered in clear, the "Queued"
// notice and delivery of finished transactions, the abort, the batch-close
// hold, the idle and going-offline ends, and the masked request log. The
// test stands in for the processing thread by writing queue entries.

#include <gtest/gtest.h>

#include <list>

#include "ClientServerFixture.h"
#include "foundation/Controls.h"
#include "foundation/LogMasking.h"
#include "server/ClientSession.h"
#include "transaction/ClientFrame.h"
#include "transaction/TranCodes.h"

namespace
{

using namespace clienttest;

const std::string kFs(1, kFS);
const std::string kStx(1, kSTX);
const std::string kEtx(1, kETX);
const std::string kDc1(1, kDC1);
const std::string kDc2(1, kDC2);

class ClientSessionTest : public ClientServerTest
{
protected:
    // The queue's entries (copies).
    std::list<CRequest> Entries()
    {
        std::list<CRequest> entries;
        queue->SnapshotQueue(entries);
        return entries;
    }

    // Waits for `count` entries in the queue and returns them.
    std::list<CRequest> WaitForEntries(int count)
    {
        EXPECT_TRUE(WaitUntil([&] { return queue->QueuedCount() == count; }, kAnswerWaitMs)) << queue->QueuedCount();
        return Entries();
    }

    // What the processing thread does with an entry it has finished.
    void Finish(CRequest entry, int status)
    {
        entry.QueueStatus = status;
        ASSERT_TRUE(queue->UpdateTransaction(static_cast<std::uint32_t>(entry.QueueSeq), entry));
    }
};

TEST_F(ClientSessionTest, EnvelopeErrorsAreAnsweredInClear)
{
    StartServer();
    auto client = LoggedIn();
    const struct {
        const char* what;
        std::string message;
        int code;
        std::string trace;
    } cases[] = {
        {"lone ETX", kEtx, 4010, ""},
        {"no FS", "lane 3" + kStx + "00" + kEtx, 4010, "lane 3" + kStx + "00"},
        {"FS but no STX", "lane 3" + kFs + "200AB" + kEtx, 4010, "lane 3" + kFs + "200AB"},
        {"too short", "lane 3" + kFs + kStx + kEtx, 4010, "lane 3"},
        {"clear text", "lane 3" + kFs + "000" + kStx + "TStream=Transaction" + kEtx, 4005, "lane 3"},
        {"old client", "lane 3" + kFs + "100" + kStx + "AB" + kEtx, 4006, "lane 3"},
        {"weak encryption", "lane 3" + kFs + "E00" + kStx + "AB" + kEtx, 4004, "lane 3"},
        {"no key block", "lane 3" + kFs + "200" + kStx + "ABCD" + kEtx, 4011, "lane 3"},
        {"odd key text", "lane 3" + kFs + "200" + kStx + kDc1 + "ABC" + kDc2 + "ABCD" + kEtx, 4011, "lane 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SendRaw(*client, c.message);
        const CAnswer answer = Read(*client);
        EXPECT_FALSE(answer.encrypted);
        EXPECT_EQ(answer.Code(), c.code) << answer.text;
        EXPECT_EQ(answer.status, "Error");
        EXPECT_EQ(answer.origin, "Server");
        EXPECT_EQ(answer.trace, c.trace);
    }
    EXPECT_EQ(queue->QueuedCount(), 0);
}

TEST_F(ClientSessionTest, MessagesAreCutAtEtxWhateverTheReads)
{
    StartServer();
    auto client = LoggedIn();
    // Two messages in one read, then one split over two reads.
    SendRaw(*client, "a" + kFs + "000" + kStx + kEtx + "b" + kFs + "100" + kStx + kEtx + "c" + kFs + "E0");
    EXPECT_EQ(Read(*client).trace, "a");
    EXPECT_EQ(Read(*client).trace, "b");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SendRaw(*client, "0" + kStx + kEtx);
    const CAnswer split = Read(*client);
    EXPECT_EQ(split.trace, "c");
    EXPECT_EQ(split.Code(), 4004);
}

TEST_F(ClientSessionTest, OverlongMessageIsCutAfterItsLimit)
{
    StartServer();
    auto client = LoggedIn();
    // 32767 bytes make one message; the byte after them is lost and the rest
    // is a message of its own.
    const std::string first = "x" + kFs + "0" + std::string(32767 - 3, 'A');
    SendRaw(*client, first + "L" + "y" + kFs + "100" + kStx + kEtx);
    const CAnswer a = Read(*client);
    const CAnswer b = Read(*client);
    EXPECT_EQ(a.Code(), 4010);  // no STX in the first piece
    EXPECT_EQ(b.trace, "y");
    EXPECT_EQ(b.Code(), 4006);
}

TEST_F(ClientSessionTest, QueuedRequestIsAnsweredOnceItsTransactionIsFinished)
{
    StartServer();
    auto client = LoggedIn();
    Send(*client, CreditSale(), "lane 1 #7");
    const CAnswer notice = Read(*client);
    EXPECT_FALSE(notice.encrypted);
    EXPECT_EQ(notice.Code(), 0);
    EXPECT_EQ(notice.status, "Success");
    EXPECT_EQ(notice.text, "Queued:045:000");
    EXPECT_EQ(notice.trace, "lane 1 #7");

    std::list<CRequest> entries = WaitForEntries(1);
    CRequest entry = entries.front();
    EXPECT_EQ(entry.QueueStatus, CRequest::StatusQueued);
    EXPECT_EQ(entry.TranCode, TranCodes::Sale);
    EXPECT_EQ(entry.ClientDesc.rfind("127.0.0.1:", 0), 0u);
    EXPECT_EQ(server->GetConnectionCount(), 1u);
    // Every answer is logged as sent, framed, with the connection's name.
    EXPECT_TRUE(log.Has("[" + kFs + "000" + kStx +
                        "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n"
                        "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
                        "\t\t<KPXXReturnCode>000000</KPXXReturnCode>\r\n"
                        "\t\t<CmdStatus>Success</CmdStatus>\r\n"
                        "\t\t<TextResponse>Queued:045:000</TextResponse>\r\n"
                        "\t\t<UserTraceData>lane 1 #7</UserTraceData>\r\n"
                        "\t</CmdResponse>\r\n</RStream>\r\n" +
                        kEtx + "] sent to " + entry.ClientDesc));

    // In progress: nothing is sent.
    Finish(entry, CRequest::StatusInProgress);
    CAnswer none;
    std::string err;
    EXPECT_FALSE(client->ReadAnswer(&none, 200, &err));

    // The worker's answer, encrypted under the request's own session key.
    entry.WireResponse = entry.FrameEncryptedAnswer(
        "<?xml version=\"1.0\"?>\r\n<RStream>\r\n"
        "\t<CmdResponse>\r\n\t\t<TextResponse>APPROVED</TextResponse>\r\n"
        "\t</CmdResponse>\r\n</RStream>\r\n");
    Finish(entry, CRequest::StatusReplied);
    const CAnswer answer = Read(*client);
    EXPECT_TRUE(answer.encrypted);
    EXPECT_TRUE(answer.decrypted);
    EXPECT_EQ(answer.text, "APPROVED");
    // Delivered, then removed.
    EXPECT_TRUE(WaitUntil([&] { return queue->QueuedCount() == 0; }, kAnswerWaitMs));

    // The next notice counts what waits before it.
    CRequest other;
    other.QueueStatus = CRequest::StatusQueued;
    queue->Enqueue(other);
    Send(*client, CreditSale(), "lane 1 #8");
    EXPECT_EQ(Read(*client).text, "Queued:045:001");
}

TEST_F(ClientSessionTest, FinishedStatusesGetTheirErrorAnswers)
{
    StartServer();
    auto client = LoggedIn();
    const struct {
        int status;
        int code;
        std::string text;
    } cases[] = {
        {CRequest::StatusCancelled, 1010, "User Abort."},
        {CRequest::StatusNoReply, 1007, "Timeout on Response"},
        {CRequest::StatusFailed, 4003, "Unable to connect to host"},
        {CRequest::StatusNotStarted, 4024,
         "Internal Server Error - Auth Thread Failed to Start Retry Trans/Restart Zentrax!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Send(*client, CreditSale(), "t" + std::to_string(c.code));
        EXPECT_EQ(Read(*client).Code(), 0);
        CRequest entry = WaitForEntries(1).front();
        entry.ErrorText = "Unable to connect to host";
        entry.ReturnCode = 4024;  // the processing thread's code for a worker that did not start
        Finish(entry, c.status);
        const CAnswer answer = Read(*client);
        EXPECT_FALSE(answer.encrypted);
        EXPECT_EQ(answer.Code(), c.code);
        EXPECT_EQ(answer.text, c.text);
        EXPECT_EQ(answer.trace, "t" + std::to_string(c.code));
        EXPECT_TRUE(WaitUntil([&] { return queue->QueuedCount() == 0; }, kAnswerWaitMs));
    }
}

// A reply that came over the dial road is read by the session, and what the
// reading logs goes into the server's log.
TEST_F(ClientSessionTest, DialReplyIsReadIntoTheServersLog)
{
    StartServer();
    auto client = LoggedIn();
    Send(*client, CreditSale(), "d1");
    EXPECT_EQ(Read(*client).Code(), 0);
    CRequest entry = WaitForEntries(1).front();
    entry.ReplyKind = 3;  // no kind the reply reader knows
    entry.HostReply = "REPLY";
    Finish(entry, CRequest::StatusDialReplied);
    const CAnswer answer = Read(*client);
    EXPECT_EQ(answer.Code(), 4002);
    EXPECT_TRUE(log.Has("Host reply of unknown kind 3 for Sale answered with 4002"));
}

TEST_F(ClientSessionTest, AbortIsQueuedUnansweredAndCarriesOnlyItsOwnConnection)
{
    StartServer();
    auto a = LoggedIn();
    auto b = LoggedIn();
    // The Queued notice goes out before the entry is appended: wait for each
    // entry so the queue order is the order of sending.
    Send(*a, CreditSale(), "a1");
    EXPECT_EQ(Read(*a).Code(), 0);
    WaitForEntries(1);
    Send(*b, CreditSale(), "b1");
    EXPECT_EQ(Read(*b).Code(), 0);
    WaitForEntries(2);
    std::string err;
    ASSERT_TRUE(a->SendAbort("a-abort", &err)) << err;

    const std::list<CRequest> entries = WaitForEntries(3);
    std::vector<CRequest> v(entries.begin(), entries.end());
    ASSERT_EQ(v.size(), 3u);
    const CRequest& saleA = v[0];
    const CRequest& saleB = v[1];
    const CRequest& abort = v[2];
    EXPECT_EQ(abort.Disposition, CRequest::DispAbort);
    EXPECT_EQ(abort.QueueStatus, CRequest::StatusQueued);
    EXPECT_EQ(abort.ClientDesc, saleA.ClientDesc);
    EXPECT_NE(saleA.ClientDesc, saleB.ClientDesc);
    CAnswer none;
    EXPECT_FALSE(a->ReadAnswer(&none, 200, &err));  // no answer to the abort itself

    // The processing thread cancels A's sale and marks the abort delivered.
    Finish(saleA, CRequest::StatusCancelled);
    Finish(abort, CRequest::StatusDelivered);
    const CAnswer cancelled = Read(*a);
    EXPECT_EQ(cancelled.Code(), 1010);
    EXPECT_EQ(cancelled.trace, "a1");
    EXPECT_TRUE(WaitUntil([&] { return queue->QueuedCount() == 1; }, kAnswerWaitMs));
    EXPECT_EQ(Entries().front().ClientDesc, saleB.ClientDesc);
    EXPECT_FALSE(b->ReadAnswer(&none, 100, &err));
}

TEST_F(ClientSessionTest, ClientDescIsNeverReusedBySocketNumber)
{
    limits.pendingWaitMs = 50;
    StartServer();
    std::vector<std::string> descs;
    for (int i = 0; i < 3; ++i) {
        auto client = LoggedIn();
        Send(*client, CreditSale(), "n");
        EXPECT_EQ(Read(*client).Code(), 0);
        descs.push_back(WaitForEntries(1).back().ClientDesc);
        client->Close();
        // The session waits a moment for its entry, drops it and ends.
        ASSERT_TRUE(WaitUntil([&] { return server->GetConnectionCount() == 0; }, kAnswerWaitMs));
        ASSERT_EQ(queue->QueuedCount(), 0);
    }
    EXPECT_NE(descs[0], descs[1]);
    EXPECT_NE(descs[1], descs[2]);
    EXPECT_NE(descs[0], descs[2]);
}

TEST_F(ClientSessionTest, RequestsWhileABatchCloseWaitsAreRefusedWith4015)
{
    StartServer();
    auto client = LoggedIn();
    Send(*client, AdminItems("BatchClose"), "close");
    const CAnswer notice = Read(*client);
    EXPECT_EQ(notice.text, "Queued:045:000");
    EXPECT_EQ(notice.trace, "close");
    ASSERT_EQ(WaitForEntries(1).front().Disposition, CRequest::DispBatchClose);

    for (const Items& items : {CreditSale(), AdminItems("BatchClose")}) {
        Send(*client, items, "late");
        const CAnswer queued = Read(*client);
        EXPECT_EQ(queued.text, "Queued:045:001");
        const CAnswer refused = Read(*client);
        EXPECT_EQ(refused.Code(), 4015);
        EXPECT_EQ(refused.text, "Batch Settlement in Progress.");
        EXPECT_EQ(refused.trace, "");
    }
    EXPECT_EQ(queue->QueuedCount(), 1);

    // Answered and removed, the hold ends.
    Finish(Entries().front(), CRequest::StatusNoReply);
    EXPECT_EQ(Read(*client).Code(), 1007);
    EXPECT_TRUE(WaitUntil([&] { return queue->QueuedCount() == 0; }, kAnswerWaitMs));
    EXPECT_FALSE(queue->IsSettlementPending());
    Send(*client, CreditSale(), "after");
    EXPECT_EQ(Read(*client).text, "Queued:045:000");
    EXPECT_EQ(WaitForEntries(1).size(), 1u);
}

TEST_F(ClientSessionTest, GoingOfflineEndsTheSessionWith2003Then2004)
{
    StartServer();
    auto client = LoggedIn();
    Send(*client, CreditSale());
    EXPECT_EQ(Read(*client).Code(), 0);
    WaitForEntries(1);
    server->GoingOffline = true;
    const CAnswer offline = Read(*client);
    EXPECT_EQ(offline.Code(), 2003);
    EXPECT_EQ(offline.text, "System going off line - please try again later...");
    const CAnswer bye = Read(*client);
    EXPECT_EQ(bye.Code(), 2004);
    EXPECT_EQ(bye.text, "****Disconnecting****");
    EXPECT_TRUE(client->WaitForClose(kAnswerWaitMs));
    // The session did not wait: its entry stays for the next start's clearing.
    EXPECT_EQ(queue->QueuedCount(), 1);
    EXPECT_TRUE(WaitUntil([&] { return server->GetConnectionCount() == 0; }, kAnswerWaitMs));
}

// A transaction that finished before the session learned that the server
// goes off line is still answered, also in a pass in which the lane sent
// bytes: its host has been told that outcome.
TEST_F(ClientSessionTest, GoingOfflineAnswersWhatFinishedBeforeThen2003)
{
    limits.receiveWaitMs = 5000;  // the session sits in one long receive wait
    StartServer();
    auto client = LoggedIn();
    Send(*client, CreditSale(), "sale");
    EXPECT_EQ(Read(*client).Code(), 0);
    Finish(WaitForEntries(1).front(), CRequest::StatusNoReply);
    server->GoingOffline = true;
    SendRaw(*client, "x");  // wakes the session with bytes, not an idle second
    const CAnswer answer = Read(*client);
    EXPECT_EQ(answer.Code(), 1007);
    EXPECT_EQ(answer.trace, "sale");
    EXPECT_EQ(Read(*client).Code(), 2003);
    EXPECT_EQ(Read(*client).Code(), 2004);
    EXPECT_TRUE(client->WaitForClose(kAnswerWaitMs));
}

TEST_F(ClientSessionTest, IdleClientIsDisconnectedWith2004)
{
    limits.idleTimeoutMs = 300;
    StartServer();
    auto client = LoggedIn();
    const auto start = std::chrono::steady_clock::now();
    const CAnswer bye = Read(*client);
    EXPECT_GE(MsSince(start), 250);
    EXPECT_EQ(bye.Code(), 2004);
    EXPECT_TRUE(client->WaitForClose(kAnswerWaitMs));
}

TEST_F(ClientSessionTest, DepartedClientsTransactionIsStillCollected)
{
    StartServer();
    auto client = LoggedIn();
    Send(*client, CreditSale());
    EXPECT_EQ(Read(*client).Code(), 0);
    CRequest entry = WaitForEntries(1).front();
    client->Abandon();
    // The session saw the client go: it no longer holds a lane.
    EXPECT_TRUE(WaitUntil([&] { return server->GetLoggedInCount() == 0; }, kAnswerWaitMs));
    EXPECT_EQ(server->GetConnectionCount(), 1u);  // waiting for its transaction

    entry.Approved = true;
    entry.WireResponse = BuildClientFrame("approved", false);
    Finish(entry, CRequest::StatusReplied);
    EXPECT_TRUE(WaitUntil([&] { return queue->QueuedCount() == 0; }, kAnswerWaitMs));
    EXPECT_TRUE(WaitUntil([&] { return server->GetConnectionCount() == 0; }, kAnswerWaitMs));
    EXPECT_EQ(LogLinesWith("Unable to deliver approved response to Client for " + entry.ClientDesc + "!\n").size(), 1u);
    EXPECT_TRUE(
        log.Has("[" + BuildClientFrame("approved", false) + "] sent to " + entry.ClientDesc + " ** FAILED ** "));
}

TEST_F(ClientSessionTest, LeavingSessionDropsWhatOutlastsItsWait)
{
    limits.pendingWaitMs = 200;
    StartServer();
    auto client = LoggedIn();
    Send(*client, CreditSale());
    EXPECT_EQ(Read(*client).Code(), 0);
    Finish(WaitForEntries(1).front(), CRequest::StatusInProgress);
    client->Close();
    EXPECT_TRUE(WaitUntil([&] { return server->GetConnectionCount() == 0; }, kAnswerWaitMs));
    EXPECT_EQ(queue->QueuedCount(), 0);
}

// The receive wait only bounds the session's sleep: a finished transaction
// wakes it, and its answer leaves at once, also to a client that keeps
// sending (which a wait for a silent spell would never answer), and to a
// departed client's session waiting for what it owes.
TEST_F(ClientSessionTest, AnswerLeavesAsSoonAsItsTransactionIsFinished)
{
    limits.receiveWaitMs = 5000;
    limits.pendingPollMs = 5000;
    StartServer();
    auto client = LoggedIn();

    // A quiet client.
    Send(*client, CreditSale(), "quiet");
    EXPECT_EQ(Read(*client).text, "Queued:045:000");
    CRequest entry = WaitForEntries(1).front();
    entry.WireResponse = BuildClientFrame("answer one", false);
    auto start = std::chrono::steady_clock::now();
    Finish(entry, CRequest::StatusReplied);
    CAnswer answer = Read(*client);
    EXPECT_LT(MsSince(start), 4000);  // woken, not after the 5 s poll
    EXPECT_EQ(answer.body, "answer one");
    EXPECT_TRUE(WaitUntil([&] { return queue->QueuedCount() == 0; }, kAnswerWaitMs));

    // A client that sends a request every 50 ms, each answered by the server
    // itself, while its sale finishes.
    Send(*client, CreditSale(), "busy");
    EXPECT_EQ(Read(*client).text, "Queued:045:000");
    entry = WaitForEntries(1).front();
    entry.WireResponse = BuildClientFrame("answer two", false);
    start = std::chrono::steady_clock::now();
    Finish(entry, CRequest::StatusReplied);
    bool answered = false;
    for (int i = 0; i < 40 && !answered; ++i) {
        Send(*client, AdminItems("ServerVersion"), "ver");
        // The sale's answer may come before or after this request's.
        for (bool versionRead = false; !versionRead;) {
            const CAnswer a = Read(*client);
            versionRead = a.trace == "ver";
            if (a.body == "answer two") {
                answered = true;
                EXPECT_LT(MsSince(start), 4000);
            }
            ASSERT_TRUE(versionRead || answered) << a.body;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(answered);
    EXPECT_TRUE(WaitUntil([&] { return queue->QueuedCount() == 0; }, kAnswerWaitMs));

    // A client that left: its session is done as soon as the answer it owes
    // is finished.
    Send(*client, CreditSale(), "gone");
    EXPECT_EQ(Read(*client).text, "Queued:045:000");
    entry = WaitForEntries(1).front();
    entry.WireResponse = BuildClientFrame("answer three", false);
    client->Abandon();
    // The session saw the client go and waits for what it owes.
    EXPECT_TRUE(WaitUntil([&] { return server->GetLoggedInCount() == 0; }, kAnswerWaitMs));
    EXPECT_EQ(server->GetConnectionCount(), 1u);
    start = std::chrono::steady_clock::now();
    Finish(entry, CRequest::StatusReplied);
    EXPECT_TRUE(WaitUntil([&] { return server->GetConnectionCount() == 0; }, kAnswerWaitMs));
    EXPECT_LT(MsSince(start), 4000);  // not after the 5 s poll
    EXPECT_EQ(queue->QueuedCount(), 0);
}

TEST_F(ClientSessionTest, ServerVersionIsAnsweredEncryptedWithoutTheQueue)
{
    StartServer();
    auto client = LoggedIn();
    Send(*client, AdminItems("ServerVersion"), "ver");
    const CAnswer answer = Read(*client);
    EXPECT_TRUE(answer.encrypted);
    ASSERT_TRUE(answer.decrypted);
    EXPECT_EQ(answer.Code(), 500000);
    EXPECT_EQ(answer.text, "VQ 5.16");
    EXPECT_EQ(answer.trace, "ver");
    EXPECT_EQ(answer.Element("ProductVersion"), "VQ 5.16");
    EXPECT_EQ(queue->QueuedCount(), 0);
}

// ---- the masked request log ------------------------------------------------

TEST(ClientSessionMask, EveryCardValueIsMasked)
{
    const struct {
        const char* what;
        std::string text;
        std::string masked;
    } cases[] = {
        {"track keeps the last four and the separators", "Track2=;4111111111111111=2512101?",
         "Track2=XXXXXXXXXXXXX1111=XXXXXXXX"},
        {"account keeps the last four", "AcctNo=4111111111111111", "AcctNo=XXXXXXXXXXXX1111"},
        {"short account unchanged", "AcctNo=1234", "AcctNo=1234"},
        {"account and date beside a track",
         "Track2=4111111111111111=2512" + kFs + "AcctNo=4111111111111111" + kFs + "ExpDate=1229",
         "Track2=XXXXXXXXXXXX1111=XXXX" + kFs + "AcctNo=XXXXXXXXXXXX1111" + kFs + "ExpDate=XXXX"},
        {"repeated keys", "AcctNo=4111111111111111" + kFs + "AcctNo=5500000000000004" + kFs + "PINBlock=ABCD",
         "AcctNo=XXXXXXXXXXXX1111" + kFs + "AcctNo=XXXXXXXXXXXX0004" + kFs + "PINBlock=XXXX"},
        // The keys are plain text searched anywhere: a card number behind a
        // key inside another item's name or value is masked all the same.
        {"a key inside another value", "Memo=AcctNo=4111111111111111" + kFs + "CVVData=123",
         "Memo=AcctNo=XXXXXXXXXXXX1111" + kFs + "CVVData=XXX"},
        {"a longer key name ending in a key", "XAcctNo=4111111111111111" + kFs + "FleetPINBlock=1234",
         "XAcctNo=XXXXXXXXXXXX1111" + kFs + "FleetPINBlock=XXXX"},
        {"a track behind another key's name", "OrigTrack2=;5500000000000004=2512?",
         "OrigTrack2=XXXXXXXXXXXXX0004=XXXXX"},
        {"card keys after STX of an envelope that was not unwrapped",
         "lane" + kFs + "000" + kStx + "AcctNo=4111111111111111" + kFs + "ExpDate=1229",
         "lane" + kFs + "000" + kStx + "AcctNo=XXXXXXXXXXXX1111" + kFs + "ExpDate=XXXX"},
        {"EMV card tags", "EMVData=5A:4761739001010010|57:4761739001010010D22122011143804400000F|9F02:1250|5f24:221231",
         "EMVData=5A:XXXXXXXXXXXX0010|57:XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX|9F02:1250|5f24:XXXXXX"},
        {"no value", "Track2=" + kFs + "AcctNo=", "Track2=" + kFs + "AcctNo="},
        {"track without separator", "Track2=4111111111111111", "Track2=XXXXXXXXXXXX1111"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MaskForLog(c.text), c.masked);
    }
}

TEST_F(ClientSessionTest, RequestLogHoldsNoCardNumber)
{
    StartServer();
    auto client = LoggedIn();
    const Items items = TransactionItems("Credit", "Sale",
                                         {"Track2=;4111111111111111=25121010000000000000?", "AcctNo=4111111111111111",
                                          "ExpDate=2512", "AcctNo=4111111111111111", "CVVData=123",
                                          "EMVData=5A:4111111111111111|57:4111111111111111D2512", "Purchase=10.00"});
    Send(*client, items, "masked", 'Z');
    Read(*client);  // queued or refused by the field checks: logged either way
    SendRaw(*client, "clear" + kFs + "000" + kStx + "AcctNo=4111111111111111" + kFs + "ExpDate=2512" + kEtx);
    EXPECT_EQ(Read(*client).Code(), 4005);

    const auto requests = LogLinesWith("] from 127.0.0.1:");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].rfind("Request +>[", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("AcctNo=XXXXXXXXXXXX1111"), std::string::npos);
    for (std::string line : log.Lines()) {
        MaskLogLine(line);  // what the log writer does to every line: keys and challenges go
        EXPECT_EQ(line.find("411111111111"), std::string::npos) << line;
        EXPECT_EQ(line.find("2512"), std::string::npos) << line;
        EXPECT_EQ(line.find("CVVData=123"), std::string::npos) << line;
    }
}

}  // namespace
