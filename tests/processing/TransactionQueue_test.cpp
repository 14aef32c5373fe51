#include "processing/TransactionQueue.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "transaction/TranCodes.h"

namespace
{

CRequest Request(const std::string& client, int tranCode = TranCodes::Sale, int disposition = CRequest::DispProcess)
{
    CRequest r;
    r.ClientDesc = client;
    r.TranCode = tranCode;
    r.Disposition = disposition;
    r.QueueStatus = CRequest::StatusQueued;
    return r;
}

std::vector<int> Seqs(TransactionQueue& q)
{
    std::list<CRequest> snap;
    q.SnapshotQueue(snap);
    std::vector<int> out;
    for (const auto& r : snap) out.push_back(r.QueueSeq);
    return out;
}

TEST(TransactionQueue, NumbersEntriesFromOneAndWritesTheNumberIntoTheCallersRecord)
{
    TransactionQueue q;
    CRequest a = Request("10.0.0.1:0001");
    CRequest b = Request("10.0.0.1:0001");
    EXPECT_EQ(q.Enqueue(a), TransactionQueue::kQueued);
    EXPECT_EQ(q.Enqueue(b), TransactionQueue::kQueued);
    EXPECT_EQ(a.QueueSeq, 1);
    EXPECT_EQ(b.QueueSeq, 2);
    EXPECT_EQ(Seqs(q), (std::vector<int>{1, 2}));
    EXPECT_EQ(q.QueuedCount(), 2);
}

TEST(TransactionQueue, NumberAfter999999IsOne)
{
    TransactionQueue q(999998);
    CRequest a = Request("c"), b = Request("c");
    q.Enqueue(a);
    q.Enqueue(b);
    EXPECT_EQ(a.QueueSeq, 999999);
    EXPECT_EQ(b.QueueSeq, 1);
}

TEST(TransactionQueue, ClearQueueKeepsTheNumbering)
{
    TransactionQueue q;
    CRequest a = Request("c"), b = Request("c"), c = Request("c");
    q.Enqueue(a);
    q.Enqueue(b);
    q.ClearQueue();
    EXPECT_EQ(q.QueuedCount(), 0);
    EXPECT_TRUE(Seqs(q).empty());
    q.Enqueue(c);
    EXPECT_EQ(c.QueueSeq, 3);
}

TEST(TransactionQueue, SettlementHoldRefusesNewRequestsUntilTheBatchCloseLeaves)
{
    TransactionQueue q;
    CRequest close = Request("c", TranCodes::BatchClose, CRequest::DispBatchClose);
    ASSERT_EQ(q.EnqueueSettlement(close), TransactionQueue::kQueued);
    EXPECT_TRUE(q.IsSettlementPending());

    CRequest refused = Request("d");
    EXPECT_EQ(q.Enqueue(refused), TransactionQueue::kSettlementPending);
    EXPECT_EQ(refused.QueueSeq, -1);  // keeps its previous number
    CRequest secondClose = Request("d", TranCodes::BatchClose, CRequest::DispBatchClose);
    EXPECT_EQ(q.EnqueueSettlement(secondClose), TransactionQueue::kSettlementPending);
    EXPECT_EQ(q.QueuedCount(), 1);

    // An absent number leaves the hold as it is.
    EXPECT_FALSE(q.RemoveSettlement(77));
    EXPECT_TRUE(q.IsSettlementPending());

    EXPECT_TRUE(q.RemoveSettlement(static_cast<std::uint32_t>(close.QueueSeq)));
    EXPECT_FALSE(q.IsSettlementPending());
    CRequest next = Request("d");
    EXPECT_EQ(q.Enqueue(next), TransactionQueue::kQueued);
    EXPECT_EQ(next.QueueSeq, 2);
}

TEST(TransactionQueue, RemovingTheBatchCloseByTheOrdinaryRemovalAlsoEndsTheHold)
{
    // A session that ends drops its entries one by one; the queue must not
    // stay closed for every lane afterwards.
    TransactionQueue q;
    CRequest sale = Request("a");
    q.Enqueue(sale);
    CRequest close = Request("c", TranCodes::BatchClose, CRequest::DispBatchClose);
    q.EnqueueSettlement(close);
    EXPECT_TRUE(q.RemoveTransaction(static_cast<std::uint32_t>(sale.QueueSeq)));
    EXPECT_TRUE(q.IsSettlementPending());
    EXPECT_TRUE(q.RemoveTransaction(static_cast<std::uint32_t>(close.QueueSeq)));
    EXPECT_FALSE(q.IsSettlementPending());
}

TEST(TransactionQueue, ClearQueueAndClearSettlementPendingEndTheHold)
{
    TransactionQueue q;
    CRequest close = Request("c", TranCodes::BatchClose, CRequest::DispBatchClose);
    q.EnqueueSettlement(close);
    q.ClearSettlementPending();
    EXPECT_FALSE(q.IsSettlementPending());
    EXPECT_EQ(q.QueuedCount(), 1);

    CRequest close2 = Request("c", TranCodes::BatchClose, CRequest::DispBatchClose);
    EXPECT_EQ(q.EnqueueSettlement(close2), TransactionQueue::kQueued);
    q.ClearQueue();
    EXPECT_FALSE(q.IsSettlementPending());
}

TEST(TransactionQueue, EndingAnEarlierHoldLeavesTheHoldOfALaterBatchClose)
{
    TransactionQueue q;
    CRequest first = Request("c", TranCodes::BatchClose, CRequest::DispBatchClose);
    q.EnqueueSettlement(first);
    std::list<CRequest> snap;
    const std::uint32_t hold = q.SnapshotSettlement(snap);
    EXPECT_EQ(hold, static_cast<std::uint32_t>(first.QueueSeq));
    ASSERT_EQ(snap.size(), 1u);

    // Its session removes it and a new batch close is queued before the
    // earlier hold is ended.
    EXPECT_TRUE(q.RemoveSettlement(hold));
    CRequest second = Request("d", TranCodes::BatchClose, CRequest::DispBatchClose);
    ASSERT_EQ(q.EnqueueSettlement(second), TransactionQueue::kQueued);
    EXPECT_FALSE(q.ClearSettlementPending(hold));
    EXPECT_TRUE(q.IsSettlementPending());
    CRequest late = Request("e");
    EXPECT_EQ(q.Enqueue(late), TransactionQueue::kSettlementPending);

    EXPECT_EQ(q.SnapshotSettlement(snap), static_cast<std::uint32_t>(second.QueueSeq));
    EXPECT_TRUE(q.ClearSettlementPending(static_cast<std::uint32_t>(second.QueueSeq)));
    EXPECT_FALSE(q.IsSettlementPending());
    EXPECT_EQ(q.SnapshotSettlement(snap), 0u);
    EXPECT_EQ(snap.size(), 1u);
}

TEST(TransactionQueue, CollectForSessionReturnsOnlyEntriesFoundInQueueOrder)
{
    TransactionQueue q;
    std::vector<CRequest> rs;
    for (int i = 0; i < 5; ++i) {
        rs.push_back(Request("c" + std::to_string(i)));
        q.Enqueue(rs.back());
    }
    std::list<CRequest> out;
    out.push_back(Request("stale"));
    q.CollectForSession({}, out);
    EXPECT_TRUE(out.empty());

    q.RemoveTransaction(2);
    q.CollectForSession({5, 2, 1, 42}, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out.front().ClientDesc, "c0");
    EXPECT_EQ(out.back().ClientDesc, "c4");
}

TEST(TransactionQueue, UpdateFindAndRemoveActOnTheNumberedEntryOnly)
{
    TransactionQueue q;
    CRequest a = Request("a"), b = Request("b");
    q.Enqueue(a);
    q.Enqueue(b);

    CRequest changed = b;
    changed.QueueStatus = CRequest::StatusReplied;
    changed.HostReply = "REPLY";
    EXPECT_TRUE(q.UpdateTransaction(2, changed));
    EXPECT_FALSE(q.UpdateTransaction(9, changed));
    EXPECT_EQ(q.QueuedCount(), 2);

    CRequest found = Request("untouched");
    EXPECT_FALSE(q.FindTransaction(9, found));
    EXPECT_EQ(found.ClientDesc, "untouched");
    ASSERT_TRUE(q.FindTransaction(2, found));
    EXPECT_EQ(found.QueueStatus, CRequest::StatusReplied);
    EXPECT_EQ(found.HostReply, "REPLY");
    ASSERT_TRUE(q.FindTransaction(1, found));
    EXPECT_EQ(found.QueueStatus, CRequest::StatusQueued);

    EXPECT_TRUE(q.RemoveTransaction(1));
    EXPECT_FALSE(q.RemoveTransaction(1));
    EXPECT_EQ(q.QueuedCount(), 1);
    EXPECT_EQ(Seqs(q), (std::vector<int>{2}));
}

// The session sleeps on its waker and is woken only for what it acts on:
// the finished statuses it answers and an applied abort item (delivered),
// each once per change; the steps in between leave it asleep.
TEST(TransactionQueue, WakerIsSetWhenItsEntryReachesAStatusItsSessionActsOn)
{
    const struct {
        int status;
        bool wakes;
    } cases[] = {
        {CRequest::StatusInProgress, false}, {CRequest::StatusDialPending, false}, {CRequest::StatusDialFailed, false},
        {CRequest::StatusDialDone, false},   {CRequest::StatusCancelled, true},    {CRequest::StatusNoReply, true},
        {CRequest::StatusFailed, true},      {CRequest::StatusNotStarted, true},   {CRequest::StatusReplied, true},
        {CRequest::StatusDialReplied, true}, {CRequest::StatusDelivered, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        TransactionQueue q;
        auto waker = std::make_shared<zx::CEvent>(zx::CEvent::AutoReset);
        auto other = std::make_shared<zx::CEvent>(zx::CEvent::AutoReset);
        CRequest mine = Request("10.0.0.1:0001");
        CRequest theirs = Request("10.0.0.2:0002");
        ASSERT_EQ(q.Enqueue(mine, waker), TransactionQueue::kQueued);
        ASSERT_EQ(q.Enqueue(theirs, other), TransactionQueue::kQueued);
        EXPECT_FALSE(waker->IsSet());  // queuing is no news for the session

        mine.QueueStatus = c.status;
        ASSERT_TRUE(q.UpdateTransaction(static_cast<std::uint32_t>(mine.QueueSeq), mine));
        EXPECT_EQ(waker->IsSet(), c.wakes);
        EXPECT_FALSE(other->IsSet());
        // The same status written again (a record refreshed) is no news either.
        ASSERT_TRUE(q.UpdateTransaction(static_cast<std::uint32_t>(mine.QueueSeq), mine));
        EXPECT_FALSE(waker->IsSet());
    }
}

// The processing thread sleeps on the work event: it must hear of every new
// entry and of every entry that leaves (the batch close may be alone now).
TEST(TransactionQueue, WorkEventIsSetByEveryAdditionAndRemoval)
{
    TransactionQueue q;
    zx::CEvent& work = q.WorkEvent();
    EXPECT_FALSE(work.IsSet());
    CRequest a = Request("10.0.0.1:0001");
    ASSERT_EQ(q.Enqueue(a), TransactionQueue::kQueued);
    EXPECT_TRUE(work.IsSet());
    EXPECT_FALSE(work.IsSet());  // auto reset

    a.QueueStatus = CRequest::StatusInProgress;
    ASSERT_TRUE(q.UpdateTransaction(static_cast<std::uint32_t>(a.QueueSeq), a));
    EXPECT_FALSE(work.IsSet());

    CRequest close = Request("10.0.0.1:0001", TranCodes::BatchClose, CRequest::DispBatchClose);
    ASSERT_EQ(q.EnqueueSettlement(close), TransactionQueue::kQueued);
    EXPECT_TRUE(work.IsSet());
    ASSERT_TRUE(q.RemoveTransaction(static_cast<std::uint32_t>(a.QueueSeq)));
    EXPECT_TRUE(work.IsSet());
    EXPECT_FALSE(q.RemoveTransaction(static_cast<std::uint32_t>(a.QueueSeq)));
    EXPECT_FALSE(work.IsSet());
    ASSERT_TRUE(q.RemoveSettlement(static_cast<std::uint32_t>(close.QueueSeq)));
    EXPECT_TRUE(work.IsSet());
}

// What the processing thread copies each cycle: queued entries and abort
// items (whatever their status), in queue order; nothing a worker, the dial
// link or a session holds.
TEST(TransactionQueue, SnapshotWorkHoldsQueuedEntriesAndAbortItemsInQueueOrder)
{
    TransactionQueue q;
    const int statuses[] = {CRequest::StatusQueued, CRequest::StatusInProgress,  CRequest::StatusReplied,
                            CRequest::StatusQueued, CRequest::StatusDialPending, CRequest::StatusDelivered};
    std::vector<int> expected;
    int n = 0;
    for (int status : statuses) {
        CRequest r = Request("10.0.0.1:0001");
        ASSERT_EQ(q.Enqueue(r), TransactionQueue::kQueued);
        r.QueueStatus = status;
        ASSERT_TRUE(q.UpdateTransaction(static_cast<std::uint32_t>(r.QueueSeq), r));
        if (status == CRequest::StatusQueued)
            expected.push_back(r.QueueSeq);
        if (++n == 3) {
            // An abort item, queued and then applied (delivered).
            CRequest abortItem = Request("10.0.0.1:0001", TranCodes::Sale, CRequest::DispAbort);
            ASSERT_EQ(q.Enqueue(abortItem), TransactionQueue::kQueued);
            abortItem.QueueStatus = CRequest::StatusDelivered;
            ASSERT_TRUE(q.UpdateTransaction(static_cast<std::uint32_t>(abortItem.QueueSeq), abortItem));
            expected.push_back(abortItem.QueueSeq);
        }
    }
    std::list<CRequest> work;
    q.SnapshotWork(work);
    std::vector<int> got;
    for (const CRequest& r : work) got.push_back(r.QueueSeq);
    EXPECT_EQ(got, expected);
}

}  // namespace
