#include "processing/TransactionQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

// A session copies out only what it acts on: a waiting entry stays the
// queue's one copy.
TEST(TransactionQueue, CollectForSessionReturnsOnlyTheFinishedEntriesFoundInQueueOrder)
{
    TransactionQueue q;
    std::vector<CRequest> rs;
    for (int i = 0; i < 7; ++i) {
        rs.push_back(Request("c" + std::to_string(i)));
        q.Enqueue(rs.back());
    }
    // 1, 2, 3 and 5 finished; 4 in progress, 6 and 7 waiting.
    const int statuses[] = {CRequest::StatusNoReply, CRequest::StatusReplied, CRequest::StatusDelivered,
                            CRequest::StatusInProgress, CRequest::StatusCancelled};
    for (int i = 0; i < 5; ++i) {
        rs[i].QueueStatus = statuses[i];
        ASSERT_TRUE(q.UpdateTransaction(static_cast<std::uint32_t>(rs[i].QueueSeq), rs[i]));
    }
    std::list<CRequest> out;
    out.push_back(Request("stale"));
    q.CollectForSession({}, out);
    EXPECT_TRUE(out.empty());

    q.RemoveTransaction(2);
    q.CollectForSession({5, 2, 1, 42, 4, 6, 3}, out);
    std::vector<std::string> got;
    for (const CRequest& r : out) got.push_back(r.ClientDesc);
    EXPECT_EQ(got, (std::vector<std::string>{"c0", "c2", "c4"}));
}

// The entries' bytes are counted as they come, change and go; past the bound
// a request finds no room, unless the queue is empty.
TEST(TransactionQueue, HasRoomForKeepsTheEntriesBytesBelowTheirBound)
{
    TransactionQueue q;
    EXPECT_EQ(q.MaxHeldBytes(), TransactionQueue::kMaxHeldBytes);
    CRequest big = Request("a");
    big.UserTraceData.assign(40000, 't');
    const std::size_t bigBytes = TransactionQueue::HeldBytes(big);
    EXPECT_GE(bigBytes, 40000 + sizeof(CRequest));
    q.SetMaxHeldBytes(2 * bigBytes + bigBytes / 2);

    EXPECT_TRUE(q.HasRoomFor(big));
    CRequest huge = Request("h");
    huge.UserTraceData.assign(10 * bigBytes, 't');
    EXPECT_TRUE(q.HasRoomFor(huge)) << "an empty queue takes any request";
    q.Enqueue(big);
    EXPECT_FALSE(q.HasRoomFor(huge));
    CRequest second = big;
    q.Enqueue(second);
    EXPECT_EQ(q.HeldBytesNow(), 2 * bigBytes);
    EXPECT_FALSE(q.HasRoomFor(big));
    EXPECT_TRUE(q.HasRoomFor(Request("small")));

    // An entry that grows on its way (the host's reply) counts its growth.
    second.HostReply.assign(30000, 'r');
    ASSERT_TRUE(q.UpdateTransaction(static_cast<std::uint32_t>(second.QueueSeq), second));
    EXPECT_GE(q.HeldBytesNow(), 2 * bigBytes + 29000);
    CRequest middling = Request("m");
    middling.UserTraceData.assign(TransactionQueue::kAlwaysRoomBytes, 't');
    EXPECT_FALSE(q.HasRoomFor(middling));
    // A sale's size finds room all the same: big requests that fill the
    // queue do not shut the other lanes out.
    CRequest sale = Request("sale");
    sale.UserTraceData.assign(200, 't');
    sale.RequestText.assign(1500, 'q');
    EXPECT_LE(TransactionQueue::HeldBytes(sale), TransactionQueue::kAlwaysRoomBytes);
    EXPECT_TRUE(q.HasRoomFor(sale));

    ASSERT_TRUE(q.RemoveTransaction(static_cast<std::uint32_t>(big.QueueSeq)));
    EXPECT_GE(q.HeldBytesNow(), bigBytes + 29000);
    EXPECT_LT(q.HeldBytesNow(), bigBytes + 40000);
    EXPECT_TRUE(q.HasRoomFor(Request("small")));
    EXPECT_FALSE(q.HasRoomFor(big));
    q.ClearQueue();
    EXPECT_EQ(q.HeldBytesNow(), 0u);
}

// The bytes behind the queue's bound, along every road an entry takes: what
// it holds is counted while it is there (at least its texts, at most twice
// the most they held: a record written over keeps its buffers), and nothing
// of it once it has left. An entry that is never touched waits beside it,
// so a count that is off shows before the queue is empty.
TEST(TransactionQueue, HeldBytesFollowEveryRoadOfAnEntryBackToZero)
{
    enum class Step {
        InProgress,
        Answer,
        Shrink,
        NoReply,
        Cancel,
        Deliver,
        Remove,
        RemoveSettlement,
        LateAnswer,
        Clear
    };
    const struct {
        const char* name;
        int disposition;
        std::vector<Step> steps;
    } cases[] = {
        {"never updated", CRequest::DispProcess, {Step::Remove}},
        {"answered", CRequest::DispProcess, {Step::InProgress, Step::Answer, Step::Deliver, Step::Remove}},
        {"answered and shrunk",
         CRequest::DispProcess,
         {Step::InProgress, Step::Answer, Step::Shrink, Step::Answer, Step::Shrink, Step::Deliver, Step::Remove}},
        {"no reply", CRequest::DispProcess, {Step::InProgress, Step::NoReply, Step::Deliver, Step::Remove}},
        {"cancelled by an abort", CRequest::DispProcess, {Step::Cancel, Step::Deliver, Step::Remove}},
        {"abort item", CRequest::DispAbort, {Step::Deliver, Step::Remove}},
        {"settlement",
         CRequest::DispBatchClose,
         {Step::InProgress, Step::Answer, Step::Deliver, Step::RemoveSettlement}},
        {"settlement removed by number", CRequest::DispBatchClose, {Step::InProgress, Step::Remove}},
        // The session stopped waiting and removed it; the worker's answer
        // comes after.
        {"timed out", CRequest::DispProcess, {Step::InProgress, Step::Remove, Step::LateAnswer}},
        {"cleared", CRequest::DispProcess, {Step::InProgress, Step::Answer, Step::Clear}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransactionQueue q;
        CRequest bystander = Request("10.0.0.2:0002");
        bystander.RequestText.assign(1000, 'b');
        // The queue keeps a copy as fresh as this one.
        const std::size_t bystanderBytes = TransactionQueue::HeldBytes(CRequest(bystander));
        ASSERT_EQ(q.Enqueue(bystander), TransactionQueue::kQueued);
        EXPECT_EQ(q.HeldBytesNow(), bystanderBytes);

        const bool settlement = c.disposition == CRequest::DispBatchClose;
        CRequest entry = Request("10.0.0.1:0001", settlement ? TranCodes::BatchClose : TranCodes::Sale, c.disposition);
        entry.UserTraceData.assign(20000, 't');
        entry.RequestText.assign(1500, 'q');
        entry.EMVData.assign(300, 'e');
        ASSERT_EQ(settlement ? q.EnqueueSettlement(entry) : q.Enqueue(entry), TransactionQueue::kQueued);
        const auto seq = static_cast<std::uint32_t>(entry.QueueSeq);
        std::size_t most = TransactionQueue::HeldBytes(CRequest(entry));
        EXPECT_EQ(q.HeldBytesNow(), bystanderBytes + most);

        bool there = true;
        bool cleared = false;
        for (Step step : c.steps) {
            switch (step) {
                case Step::InProgress:
                    entry.QueueStatus = CRequest::StatusInProgress;
                    entry.HostRequest.assign(3000, 'h');
                    break;
                case Step::Answer:
                    entry.QueueStatus = CRequest::StatusReplied;
                    entry.HostReply.assign(30000, 'r');
                    entry.ResponseText.assign(2000, 's');
                    entry.WireResponse.assign(2500, 'w');
                    break;
                case Step::Shrink:
                    // The dial road's retry: the reply goes, the request stays.
                    entry.QueueStatus = CRequest::StatusDialPending;
                    entry.HostReply.clear();
                    entry.ResponseText.clear();
                    entry.WireResponse.clear();
                    break;
                case Step::NoReply:
                    entry.QueueStatus = CRequest::StatusNoReply;
                    entry.ErrorText.assign(40, 'x');
                    break;
                case Step::Cancel:
                    entry.QueueStatus = CRequest::StatusCancelled;
                    break;
                case Step::Deliver:
                    entry.QueueStatus = CRequest::StatusDelivered;
                    break;
                case Step::LateAnswer:
                    entry.QueueStatus = CRequest::StatusReplied;
                    entry.HostReply.assign(30000, 'r');
                    break;
                default:
                    break;
            }
            switch (step) {
                case Step::Remove:
                    EXPECT_TRUE(q.RemoveTransaction(seq));
                    there = false;
                    break;
                case Step::RemoveSettlement:
                    EXPECT_TRUE(q.RemoveSettlement(seq));
                    there = false;
                    break;
                case Step::Clear:
                    q.ClearQueue();
                    there = false;
                    cleared = true;
                    break;
                default:
                    EXPECT_EQ(q.UpdateTransaction(seq, entry), there);
                    break;
            }
            const std::size_t held = q.HeldBytesNow();
            if (cleared) {
                EXPECT_EQ(held, 0u);
            } else if (!there) {
                EXPECT_EQ(held, bystanderBytes);
            } else {
                const std::size_t now = TransactionQueue::HeldBytes(CRequest(entry));
                most = std::max(most, now);
                EXPECT_GE(held, bystanderBytes + now);
                EXPECT_LE(held, bystanderBytes + 2 * most);
            }
        }
        if (!cleared) {
            EXPECT_TRUE(q.RemoveTransaction(static_cast<std::uint32_t>(bystander.QueueSeq)));
        }
        EXPECT_EQ(q.HeldBytesNow(), 0u);
        EXPECT_EQ(q.QueuedCount(), 0);
        EXPECT_FALSE(q.IsSettlementPending());
    }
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

// With a limit, the queued entries beyond it are left out, but not those an
// abort item of their client cancels: the processing thread never starts
// more than its room of workers, and applies every abort.
TEST(TransactionQueue, SnapshotWorkLeavesOutTheQueuedEntriesBeyondItsLimitThatNoAbortCancels)
{
    TransactionQueue q;
    std::vector<CRequest> rs = {Request("a"), Request("a"), Request("b"),
                                Request("c"), Request("b"), Request("b", TranCodes::Sale, CRequest::DispAbort),
                                Request("b"), Request("c")};
    for (CRequest& r : rs) ASSERT_EQ(q.Enqueue(r), TransactionQueue::kQueued);
    // 2 is in progress and not counted.
    rs[1].QueueStatus = CRequest::StatusInProgress;
    ASSERT_TRUE(q.UpdateTransaction(2, rs[1]));
    const struct {
        std::size_t limit;
        std::vector<int> seqs;
    } cases[] = {
        {0, {3, 5, 6}},
        {2, {1, 3, 5, 6}},
        {3, {1, 3, 4, 5, 6}},
        {6, {1, 3, 4, 5, 6, 7, 8}},
        {static_cast<std::size_t>(-1), {1, 3, 4, 5, 6, 7, 8}},
    };
    for (const auto& c : cases) {
        std::list<CRequest> work;
        q.SnapshotWork(work, c.limit);
        std::vector<int> got;
        for (const CRequest& r : work) got.push_back(r.QueueSeq);
        EXPECT_EQ(got, c.seqs) << "limit " << c.limit;
    }
}

// Memory goes back to the system only once the queue has drained from high,
// for a while, and at most once a second: ordinary traffic never pays for it.
TEST(TransactionQueue, FreedMemoryGoesBackOnlyAfterTheQueueDrainedFromHigh)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own heap";
#endif
    // Blocks below the size the C library maps on its own, freed between
    // live ones: they stay in the arena.
    std::vector<std::unique_ptr<char[]>> kept;
    {
        std::vector<std::unique_ptr<char[]>> freed;
        for (int i = 0; i < 256; ++i) {
            freed.emplace_back(new char[64 * 1024]);
            std::memset(freed.back().get(), 1, 64 * 1024);
            kept.emplace_back(new char[64]);
        }
    }
    TransactionQueue q;
    EXPECT_FALSE(q.ReturnFreedMemory()) << "nothing drained yet";

    // A little traffic drains the queue again and again: nothing is due.
    for (int i = 0; i < 3; ++i) {
        CRequest r = Request("small");
        q.Enqueue(r);
        q.RemoveTransaction(static_cast<std::uint32_t>(r.QueueSeq));
    }
    EXPECT_EQ(q.MemoryReturns(), 0u);

    // Then more than the mark, drained to a quarter: the removal that got
    // there gave the memory back.
    std::vector<std::uint32_t> seqs;
    while (q.HeldBytesNow() <= TransactionQueue::kReturnAfterBytes) {
        CRequest r = Request("big");
        r.UserTraceData.assign(512 * 1024, 't');
        q.Enqueue(r);
        seqs.push_back(static_cast<std::uint32_t>(r.QueueSeq));
    }
    for (std::size_t i = 0; i + 1 < seqs.size(); ++i) {
        q.RemoveTransaction(seqs[i]);
        if (i + 1 < seqs.size() / 2) {
            EXPECT_EQ(q.MemoryReturns(), 0u) << "the queue still holds much";
        }
    }
    EXPECT_EQ(q.MemoryReturns(), 1u);
    EXPECT_FALSE(q.ReturnFreedMemory()) << "at most once a second";
}

}  // namespace
