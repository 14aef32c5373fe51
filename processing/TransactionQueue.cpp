#include "processing/TransactionQueue.h"

#include <algorithm>

bool TransactionQueue::ConcernsSession(int queueStatus)
{
    switch (queueStatus) {
        case CRequest::StatusCancelled:
        case CRequest::StatusNoReply:
        case CRequest::StatusFailed:
        case CRequest::StatusNotStarted:
        case CRequest::StatusDelivered:
        case CRequest::StatusReplied:
        case CRequest::StatusDialReplied:
            return true;
        default:
            return false;
    }
}

int TransactionQueue::Append(CRequest& request, Waker waker)
{
    lastSeq_ = lastSeq_ >= kMaxQueueSeq ? 1 : lastSeq_ + 1;
    request.QueueSeq = static_cast<int>(lastSeq_);
    entries_.push_back(Entry{request, std::move(waker)});
    queuedCount_.store(static_cast<int>(entries_.size()));
    work_.Set();
    return kQueued;
}

int TransactionQueue::Enqueue(CRequest& request, Waker waker)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (settlementPending_)
        return kSettlementPending;
    return Append(request, std::move(waker));
}

int TransactionQueue::EnqueueSettlement(CRequest& request, Waker waker)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (settlementPending_)
        return kSettlementPending;
    settlementPending_ = true;
    Append(request, std::move(waker));
    settlementSeq_ = lastSeq_;
    return kQueued;
}

void TransactionQueue::SnapshotQueue(std::list<CRequest>& out)
{
    std::lock_guard<std::mutex> lock(lock_);
    out.clear();
    for (const Entry& entry : entries_) out.push_back(entry.request);
}

void TransactionQueue::SnapshotWork(std::list<CRequest>& out)
{
    std::lock_guard<std::mutex> lock(lock_);
    out.clear();
    for (const Entry& entry : entries_) {
        const CRequest& r = entry.request;
        if (r.QueueStatus == CRequest::StatusQueued || r.Disposition == CRequest::DispAbort)
            out.push_back(r);
    }
}

void TransactionQueue::CollectForSession(const std::vector<std::uint32_t>& seqs, std::list<CRequest>& out)
{
    std::lock_guard<std::mutex> lock(lock_);
    out.clear();
    if (seqs.empty())
        return;
    for (const Entry& entry : entries_) {
        if (out.size() >= seqs.size())
            break;
        if (std::find(seqs.begin(), seqs.end(), static_cast<std::uint32_t>(entry.request.QueueSeq)) != seqs.end())
            out.push_back(entry.request);
    }
}

std::list<TransactionQueue::Entry>::iterator TransactionQueue::Find(std::uint32_t seq)
{
    return std::find_if(entries_.begin(), entries_.end(), [seq](const Entry& e) {
        return e.request.QueueSeq >= 0 && static_cast<std::uint32_t>(e.request.QueueSeq) == seq;
    });
}

bool TransactionQueue::FindTransaction(std::uint32_t seq, CRequest& request)
{
    std::lock_guard<std::mutex> lock(lock_);
    auto it = Find(seq);
    if (it == entries_.end())
        return false;
    request = it->request;
    return true;
}

bool TransactionQueue::UpdateTransaction(std::uint32_t seq, const CRequest& request)
{
    std::lock_guard<std::mutex> lock(lock_);
    auto it = Find(seq);
    if (it == entries_.end())
        return false;
    const bool wake =
        it->waker && request.QueueStatus != it->request.QueueStatus && ConcernsSession(request.QueueStatus);
    it->request = request;
    if (wake)
        it->waker->Set();
    return true;
}

bool TransactionQueue::RemoveAt(std::uint32_t seq, bool clearHold)
{
    std::lock_guard<std::mutex> lock(lock_);
    auto it = Find(seq);
    if (it == entries_.end())
        return false;
    entries_.erase(it);
    queuedCount_.store(static_cast<int>(entries_.size()));
    if (clearHold || (settlementPending_ && seq == settlementSeq_)) {
        settlementPending_ = false;
        settlementSeq_ = 0;
    }
    work_.Set();
    return true;
}

bool TransactionQueue::RemoveTransaction(std::uint32_t seq)
{
    return RemoveAt(seq, false);
}

bool TransactionQueue::RemoveSettlement(std::uint32_t seq)
{
    return RemoveAt(seq, true);
}

void TransactionQueue::ClearQueue()
{
    std::lock_guard<std::mutex> lock(lock_);
    entries_.clear();
    queuedCount_.store(0);
    settlementPending_ = false;
    settlementSeq_ = 0;
}

void TransactionQueue::ClearSettlementPending()
{
    std::lock_guard<std::mutex> lock(lock_);
    settlementPending_ = false;
    settlementSeq_ = 0;
}

bool TransactionQueue::ClearSettlementPending(std::uint32_t holdSeq)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (!settlementPending_ || settlementSeq_ != holdSeq)
        return false;
    settlementPending_ = false;
    settlementSeq_ = 0;
    return true;
}

std::uint32_t TransactionQueue::SnapshotSettlement(std::list<CRequest>& out)
{
    std::lock_guard<std::mutex> lock(lock_);
    out.clear();
    for (const Entry& entry : entries_) out.push_back(entry.request);
    return settlementPending_ ? settlementSeq_ : 0;
}

bool TransactionQueue::IsSettlementPending()
{
    std::lock_guard<std::mutex> lock(lock_);
    return settlementPending_;
}

std::uint32_t TransactionQueue::LastQueueSeq()
{
    std::lock_guard<std::mutex> lock(lock_);
    return lastSeq_;
}

TransactionQueue& GetTransactionQueue()
{
    static TransactionQueue queue;
    return queue;
}
