// The whole road of a transaction over real sockets: the POS test client
// logs in to the client server, which queues its request; the processing
// thread builds the host request and a worker carries it over TLS to the
// fake WorldPay host (its certificate issued by a CA made for the test);
// the reply comes back into the queue and the session delivers the answer,
// encrypted under the request's session key.

#include <gtest/gtest.h>

#include "ClientServerFixture.h"
#include "hostmsg/SynchroBatch.h"
#include "tests/processing/ProcessorFixture.h"

namespace
{

using namespace clienttest;

// The processing tests' world (test CA, fake host, processor on its own
// queue) with the client server on that queue in front of it.
class EndToEndTest : public proctest::ProcessorTest, protected ClientServerHarness
{
protected:
    void SetUp() override
    {
        proctest::ProcessorTest::SetUp();
        PrepareFolder();
        queue = &queue_;
    }

    void TearDown() override
    {
        // The interface controller's order: no new clients, the host side,
        // then the sessions.
        if (server)
            server->StopAcceptThread();
        if (processor_)
            processor_->Stop();
        server.reset();
        proctest::ProcessorTest::TearDown();
    }

    void StartAll(fakehost::ReplyMode mode)
    {
        StartHost(mode);
        ASSERT_TRUE(StartProcessor()) << processor_->GetErrorText();
        StartServer();
    }

    // Sends the request and returns its final answer, after its notice.
    CAnswer Transact(CPosClient& client, const Items& items, const std::string& trace)
    {
        Send(client, items, trace);
        CAnswer answer;
        std::vector<CAnswer> notices;
        std::string err;
        EXPECT_TRUE(client.ReadFinalAnswer(&answer, kAnswerWaitMs, &err, &notices)) << err;
        EXPECT_EQ(notices.size(), 1u);
        if (!notices.empty()) {
            EXPECT_EQ(notices[0].text, "Queued:045:000");
            EXPECT_EQ(notices[0].trace, trace);
        }
        return answer;
    }

    void ExpectDeliveredAndRemoved()
    {
        EXPECT_TRUE(servertest::WaitUntil([&] { return queue->QueuedCount() == 0; }, kAnswerWaitMs));
    }

    // The interface controller's stop order: no new clients, the host side
    // with its workers, then the sessions are told the server goes off line.
    void StopInOrder()
    {
        server->StopAcceptThread();
        processor_->Stop();
        server->GoingOffline = true;
        EXPECT_TRUE(servertest::WaitUntil([&] { return server->GetConnectionCount() == 0; }, kAnswerWaitMs));
        server.reset();
    }
};

TEST_F(EndToEndTest, CreditSaleIsApproved)
{
    StartAll(fakehost::ReplyMode::Approve);
    auto client = LoggedIn();
    const CAnswer answer = Transact(*client, CreditSale("10.00"), "lane 1 sale");

    EXPECT_TRUE(answer.encrypted);
    ASSERT_TRUE(answer.decrypted) << answer.body;
    EXPECT_EQ(answer.origin, "Processor");
    EXPECT_EQ(answer.returnCode, "000000");
    EXPECT_EQ(answer.status, "Approved");
    EXPECT_EQ(answer.trace, "lane 1 sale");
    EXPECT_EQ(answer.Element("AcctNo"), "XXXXXXXXXXXX1111");
    EXPECT_EQ(answer.Element("TranCode"), "Sale");
    EXPECT_EQ(answer.Element("Purchase"), "10.00");
    EXPECT_FALSE(answer.Element("AuthCode").empty());
    ExpectDeliveredAndRemoved();

    // One authorisation and its completion advice reached the host.
    EXPECT_EQ(host_.Requests().size(), 1u);
    EXPECT_EQ(host_.Completions().size(), 1u);
}

TEST_F(EndToEndTest, CreditSaleIsDeclined)
{
    StartAll(fakehost::ReplyMode::Decline);
    auto client = LoggedIn();
    const CAnswer answer = Transact(*client, CreditSale("12.00"), "lane 2 sale");
    ASSERT_TRUE(answer.decrypted) << answer.body;
    EXPECT_EQ(answer.origin, "Processor");
    EXPECT_EQ(answer.returnCode, "000000");
    EXPECT_EQ(answer.status, "Declined");
    EXPECT_EQ(answer.trace, "lane 2 sale");
    ExpectDeliveredAndRemoved();
}

TEST_F(EndToEndTest, VoidOfASale)
{
    StartAll(fakehost::ReplyMode::Approve);
    auto client = LoggedIn();
    const CAnswer sale = Transact(*client, CreditSale("10.00"), "sale");
    ASSERT_EQ(sale.status, "Approved");
    ExpectDeliveredAndRemoved();
    const std::string authCode = sale.Element("AuthCode");

    const CAnswer voided = Transact(
        *client,
        TransactionItems("Credit", "VoidSale",
                         {"AcctNo=4111111111111111", "ExpDate=1229", "Purchase=10.00", "AuthCode=" + authCode}),
        "void");
    ASSERT_TRUE(voided.decrypted) << voided.body;
    EXPECT_EQ(voided.status, "Approved");
    EXPECT_EQ(voided.Element("TranCode"), "VoidSale");
    EXPECT_EQ(voided.trace, "void");
    ExpectDeliveredAndRemoved();
    EXPECT_EQ(host_.Requests().size(), 2u);
}

TEST_F(EndToEndTest, TimeoutReversalIsAnsweredAtOnceThatNoReversalIsNeeded)
{
    StartAll(fakehost::ReplyMode::Approve);
    zxtest::SetMerchantParm(ParmNumbers::EmvSupport, "1");
    const int connectionsAfterStart = host_.ConnectionsAccepted();
    auto client = LoggedIn();
    const auto start = std::chrono::steady_clock::now();
    const CAnswer answer = Transact(*client,
                                    TransactionItems("EMVCredit", "EMVTimeoutReversal",
                                                     {"OriginalTranCode=EMVSale", "EMVEntrySource=ChipRead",
                                                      "AcctNo=4111111111111111", "ExpDate=1229", "Purchase=10.00"}),
                                    "lane 4 reversal");
    // Far sooner than the reply wait: the host is never asked.
    EXPECT_LT(MsSince(start), 3000);

    // The timeout answer with its reversal status, in clear.
    EXPECT_FALSE(answer.encrypted);
    EXPECT_EQ(answer.body,
              "<?xml version=\"1.0\"?>\r\n"
              "<RStream>\r\n"
              "\t<CmdResponse>\r\n"
              "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
              "\t\t<KPXXReturnCode>001007</KPXXReturnCode>\r\n"
              "\t\t<CmdStatus>Error</CmdStatus>\r\n"
              "\t\t<TextResponse>Timeout on Response</TextResponse>\r\n"
              "\t\t<UserTraceData>lane 4 reversal</UserTraceData>\r\n"
              "\t\t<RevStatus>Timeout-NoNeedToReverse</RevStatus>\r\n"
              "\t</CmdResponse>\r\n"
              "</RStream>\r\n");
    ExpectDeliveredAndRemoved();
    EXPECT_EQ(host_.ConnectionsAccepted(), connectionsAfterStart);
    EXPECT_TRUE(host_.Requests().empty());
}

TEST_F(EndToEndTest, ServerVersionNeedsNoHost)
{
    StartAll(fakehost::ReplyMode::Approve);
    auto client = LoggedIn();
    Send(*client, AdminItems("ServerVersion"), "version");
    const CAnswer answer = Read(*client);
    ASSERT_TRUE(answer.decrypted) << answer.body;
    EXPECT_EQ(answer.Code(), 500000);
    EXPECT_EQ(answer.Element("ProductName"), "Zentrax");
    EXPECT_EQ(answer.Element("ProductVersion"), "VQ 5.16");
    EXPECT_EQ(answer.trace, "version");
    EXPECT_EQ(queue->QueuedCount(), 0);
    EXPECT_TRUE(host_.Requests().empty());
}

TEST_F(EndToEndTest, BatchCloseWithHostTotals)
{
    StartAll(fakehost::ReplyMode::BatchTotals);
    auto client = LoggedIn();
    Items close = AdminItems("BatchClose");
    close.insert(close.end(),
                 {"CreditCount=1", "CreditPurchaseAmount=10.00", "NetCreditAmount=10.00", "NetBatchTotal=10.00"});
    const CAnswer answer = Transact(*client, close, "close");
    ASSERT_TRUE(answer.decrypted) << answer.body;
    EXPECT_EQ(answer.origin, "Processor");
    EXPECT_EQ(answer.status, "Success") << answer.document;
    EXPECT_NE(answer.document.find("<BatchClose>"), std::string::npos) << answer.document;
    EXPECT_EQ(answer.trace, "close");
    ExpectDeliveredAndRemoved();
    EXPECT_FALSE(queue->IsSettlementPending());

    // The hold is over: the next sale goes through.
    host_.SetReplyMode(fakehost::ReplyMode::Approve);
    const CAnswer sale = Transact(*client, CreditSale(), "after close");
    EXPECT_EQ(sale.status, "Approved");
}

TEST_F(EndToEndTest, AbortCancelsOnlyItsOwnClientsQueuedRequests)
{
    // The processing thread is stopped while the requests are queued, so
    // that it finds the abort beside the sale it cancels.
    StartAll(fakehost::ReplyMode::Approve);
    auto a = LoggedIn();
    auto b = LoggedIn();
    std::string saleA;
    std::string err;
    ASSERT_TRUE(a->BuildRequest(CreditSale(), "a sale", '2', &saleA, &err)) << err;
    processor_->Stop();
    ASSERT_TRUE(a->SendRaw(saleA, &err)) << err;
    EXPECT_TRUE(Read(*a).IsQueuedNotice());
    ASSERT_TRUE(servertest::WaitUntil([&] { return queue->QueuedCount() == 1; }, kAnswerWaitMs));
    ASSERT_TRUE(a->SendAbort("a abort", &err)) << err;
    Send(*b, CreditSale(), "b sale");
    EXPECT_TRUE(Read(*b).IsQueuedNotice());
    ASSERT_TRUE(servertest::WaitUntil([&] { return queue->QueuedCount() == 3; }, kAnswerWaitMs));
    ASSERT_TRUE(processor_->Start()) << processor_->GetErrorText();

    const CAnswer cancelled = Read(*a);
    EXPECT_EQ(cancelled.Code(), 1010);
    EXPECT_EQ(cancelled.text, "User Abort.");
    EXPECT_EQ(cancelled.trace, "a sale");
    CAnswer approved;
    ASSERT_TRUE(b->ReadFinalAnswer(&approved, kAnswerWaitMs, &err)) << err;
    EXPECT_EQ(approved.status, "Approved");
    EXPECT_EQ(approved.trace, "b sale");
    ExpectDeliveredAndRemoved();
    EXPECT_EQ(host_.Requests().size(), 1u);
}

// An orderly stop while a lane's sale is at a slow host. The host side is
// stopped before the lane is told that the server goes off line, so the lane
// gets what the exchange came to, and the completion advice tells the host
// exactly that.
TEST_F(EndToEndTest, OrderlyStopWithASaleAtASlowHostGivesTheLaneWhatTheHostIsTold)
{
    struct Case {
        std::uint32_t hostDelayMs;
        std::uint32_t replyWaitMs;
        int code;
        const char* status;
        const char* disposition;
    };
    const Case cases[] = {
        {500, 3000, 0, "Approved", "COMPLETED       "},  // the reply comes inside the limit
        {3000, 500, 1007, "Error", "REPLY NOT RECVD "},  // the limit runs out first
    };
    const std::string FS = "\x1C";
    std::size_t received = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disposition);
        if (received == 0)
            StartHost(fakehost::ReplyMode::Approve, fakehost::Behaviour::Answer, c.hostDelayMs);
        else
            host_.SetBehaviour(fakehost::Behaviour::Answer, c.hostDelayMs);
        settings_.replyWaitMs = c.replyWaitMs;
        queue_.ClearQueue();
        ASSERT_TRUE(StartProcessor()) << processor_->GetErrorText();
        StartServer();
        auto client = LoggedIn();
        Send(*client, CreditSale("10.00"), "lane 1 sale");
        EXPECT_TRUE(Read(*client).IsQueuedNotice());
        ASSERT_TRUE(host_.WaitForReceived(++received, kAnswerWaitMs));
        std::list<CRequest> entries;
        queue_.SnapshotQueue(entries);
        ASSERT_EQ(entries.size(), 1u);
        const CRequest sent = entries.front();
        ASSERT_EQ(sent.QueueStatus, CRequest::StatusInProgress);

        StopInOrder();

        CAnswer answer;
        std::string err;
        ASSERT_TRUE(client->ReadFinalAnswer(&answer, kAnswerWaitMs, &err)) << err;
        EXPECT_EQ(answer.Code(), c.code) << answer.document << answer.body;
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.trace, "lane 1 sale");
        const CAnswer offline = Read(*client);
        EXPECT_EQ(offline.Code(), 2003);
        EXPECT_EQ(offline.text, "System going off line - please try again later...");

        std::string hostRef;
        if (c.code == 0)
            hostRef = FS + "FAKEHOST" + sent.HostRequest.substr(34, 4) + sent.HostRequest.substr(64, 12) + "01";
        bool batchChanged = false;
        const std::string batch = GetSynchroBatch().GetBatchNumber(batchChanged, true, false);
        ASSERT_TRUE(host_.WaitForReceived(++received, 10));
        ASSERT_FALSE(host_.Completions().empty());
        EXPECT_EQ(host_.Completions().back(), sent.HostRequest.substr(0, 43) +
                                                  "6"
                                                  "0"
                                                  "1"
                                                  "N0000" +
                                                  batch + sent.HostSeqNo + c.disposition + FS +
                                                  "4111111111111111=2912" + hostRef);
    }
}

}  // namespace
