// A lane's unanswered requests are bounded: past the bound a request is
// answered at once with 4024 (not started), takes no number and is never
// queued; the lane gets exactly one answer per request, matched by its trace,
// and an abort still finds a place. The test stands in for the processing
// thread by writing queue entries.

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
