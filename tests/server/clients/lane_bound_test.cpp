// A lane's unanswered requests are bounded: past the bound a request is
// answered at once with 4024 (not started), takes no number and is never
// queued; the lane gets exactly one answer per request, matched by its trace,
// and an abort still finds a place. The test stands in for the processing
// thread by writing queue entries. The log names each refusal for what it is.

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <set>
#include <string>

#include "ClientServerFixture.h"
#include "server/ClientSession.h"

namespace
{

using namespace clienttest;

class LaneBoundTest : public ClientServerTest
{
protected:
    std::list<CRequest> Entries()
    {
        std::list<CRequest> entries;
        queue->SnapshotQueue(entries);
        return entries;
    }
};

constexpr int kBound = static_cast<int>(ClientSession::kMaxUnanswered);

}  // namespace

TEST_F(LaneBoundTest, PastTheBoundARequestIsRefusedAtOnceWith4024AndNeverQueued)
{
    StartServer();
    auto lane = LoggedIn();
    auto other = LoggedIn();
    const int sent = kBound + 8;
    // Pipelined: every request leaves before any answer is read.
    std::string burst;
    for (int i = 0; i < sent; ++i) {
        std::string message, err;
        ASSERT_TRUE(lane->BuildRequest(CreditSale(), "p" + std::to_string(i), '2', &message, &err)) << err;
        burst += message;
    }
    SendRaw(*lane, burst);

    // One answer per request, each with its own trace: a notice for the
    // first kBound, the refusal alone for the rest.
    std::map<std::string, std::vector<CAnswer>> byTrace;
    for (int i = 0; i < sent; ++i) {
        const CAnswer answer = Read(*lane);
        byTrace[answer.trace].push_back(answer);
    }
    ASSERT_EQ(byTrace.size(), static_cast<std::size_t>(sent));
    for (int i = 0; i < sent; ++i) {
        const std::vector<CAnswer>& answers = byTrace["p" + std::to_string(i)];
        ASSERT_EQ(answers.size(), 1u) << i;
        if (i < kBound) {
            EXPECT_TRUE(answers[0].IsQueuedNotice()) << i;
        } else {
            EXPECT_EQ(answers[0].Code(), 4024) << i;
            EXPECT_EQ(answers[0].status, "Error");
            EXPECT_EQ(answers[0].text,
                      "Internal Server Error - Auth Thread Failed to Start Retry Trans/Restart Zentrax!");
            EXPECT_FALSE(answers[0].encrypted);
        }
    }
    // The log says why, in a line of its own per refusal, naming the lane and
    // the bound: not the text of a worker thread that failed to start, which
    // sends an operator to restart the server.
    const std::string refusal = "Request of " + Entries().front().ClientDesc +
                                " refused: the lane already has 32 requests waiting for their answers";
    EXPECT_EQ(LogLinesWith("refused: the lane already has").size(), 8u);
    EXPECT_EQ(LogLinesWith(refusal).size(), 8u);
    EXPECT_TRUE(log.Has(refusal));
    EXPECT_TRUE(LogLinesWith("Auth Thread Failed to Start").empty());

    // Refused requests took no number.
    EXPECT_EQ(queue->QueuedCount(), kBound);
    EXPECT_EQ(queue->LastQueueSeq(), static_cast<std::uint32_t>(kBound));
    std::set<std::string> queuedTraces;
    for (const CRequest& entry : Entries()) queuedTraces.insert(entry.UserTraceData);
    EXPECT_EQ(queuedTraces.size(), static_cast<std::size_t>(kBound));
    EXPECT_EQ(queuedTraces.count("p" + std::to_string(kBound)), 0u);

    // Another lane is not held to this lane's count.
    Send(*other, CreditSale(), "other");
    EXPECT_TRUE(Read(*other).IsQueuedNotice());
    EXPECT_TRUE(WaitUntil([&] { return queue->QueuedCount() == kBound + 1; }, kAnswerWaitMs));

    // A full lane can still abort: the abort takes the one place over.
    std::string err;
    ASSERT_TRUE(lane->SendAbort("abort", &err)) << err;
    EXPECT_TRUE(WaitUntil([&] { return queue->QueuedCount() == kBound + 2; }, kAnswerWaitMs));
    CAnswer none;
    EXPECT_FALSE(lane->ReadAnswer(&none, 200, &err));
    // But nothing more.
    Send(*lane, CreditSale(), "late");
    const CAnswer late = Read(*lane);
    EXPECT_EQ(late.Code(), 4024);
    EXPECT_EQ(late.trace, "late");

    // Once an answer has gone (and the abort is applied), the lane's place
    // is free again.
    for (CRequest entry : Entries()) {
        if (entry.UserTraceData == "p0" || entry.Disposition == CRequest::DispAbort) {
            entry.QueueStatus =
                entry.Disposition == CRequest::DispAbort ? CRequest::StatusDelivered : CRequest::StatusNoReply;
            ASSERT_TRUE(queue->UpdateTransaction(static_cast<std::uint32_t>(entry.QueueSeq), entry));
        }
    }
    EXPECT_EQ(Read(*lane).Code(), 1007);
    EXPECT_TRUE(WaitUntil([&] { return queue->QueuedCount() == kBound; }, kAnswerWaitMs));
    Send(*lane, CreditSale(), "again");
    const CAnswer again = Read(*lane);
    EXPECT_TRUE(again.IsQueuedNotice());
    EXPECT_EQ(again.trace, "again");
}

TEST_F(LaneBoundTest, PastTheQueuesBoundOfBytesARequestIsRefusedAtOnceWith4024AndTheLogSaysSo)
{
    // Room for two requests with traces of 20 KB, not three.
    queue->SetMaxHeldBytes(64 * 1024);
    StartServer();
    auto lane = LoggedIn();
    const auto trace = [](int i) {
        std::string text = "big" + std::to_string(i) + "-";
        text.resize(20000, 'x');
        return text;
    };
    for (int i = 0; i < 3; ++i) Send(*lane, CreditSale(), trace(i));
    EXPECT_TRUE(Read(*lane).IsQueuedNotice());
    EXPECT_TRUE(Read(*lane).IsQueuedNotice());
    const CAnswer refused = Read(*lane);
    EXPECT_EQ(refused.trace, trace(2));
    EXPECT_EQ(refused.Code(), 4024);
    EXPECT_EQ(refused.text, "Internal Server Error - Auth Thread Failed to Start Retry Trans/Restart Zentrax!");
    EXPECT_FALSE(refused.encrypted);
    EXPECT_EQ(queue->QueuedCount(), 2);
    EXPECT_EQ(queue->LastQueueSeq(), 2u);

    const std::string line = "Request of " + Entries().front().ClientDesc +
                             " refused: the requests waiting in the queue already hold their bound of 64 KB";
    EXPECT_TRUE(log.Has(line));
    EXPECT_EQ(LogLinesWith(" refused: ").size(), 1u);
    EXPECT_TRUE(LogLinesWith("Auth Thread Failed to Start").empty());

    // An abort still finds its place, and a small request the room left.
    std::string err;
    ASSERT_TRUE(lane->SendAbort("abort", &err)) << err;
    EXPECT_TRUE(WaitUntil([&] { return queue->QueuedCount() == 3; }, kAnswerWaitMs));
    Send(*lane, CreditSale(), "small");
    EXPECT_TRUE(Read(*lane).IsQueuedNotice());
}
