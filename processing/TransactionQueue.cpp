/*
 * Keeps the pending transactions in one mutex-guarded list of entries, each a copy of a CRequest
 * with its session's waker and its measured size. Every public call takes the lock, copies whole
 * records in or out, and keeps the running byte total, the sequence counter, the published queued
 * count and the settlement hold in step with the list. Removals and clears call NoteDrain under
 * the lock, which may open a window for handing memory back. The snapshot, collect and remove
 * calls then run ReturnFreedMemory after the lock is released, so the trim never runs while the
 * queue's lock is held.
 */
#include "processing/TransactionQueue.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>

namespace
{

// Steady-clock milliseconds, so the return window and period do not jump when the wall clock is
// changed.
long long SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool TransactionQueue::ConcernsSession(int queueStatus)
{
    // StatusQueued and other in-progress statuses are not listed, so an entry still waiting or
    // being worked on never wakes its session.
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

std::size_t TransactionQueue::HeldBytes(const CRequest& request)
{
    // The texts that grow with what the lane sent or the host answered; the
    // many short ones fit in the record itself. The list node comes on top.
    const std::string* texts[] = {
        &request.SessionKeyHex, &request.ImportedKeyHex, &request.UserTraceData, &request.RequestText,
        &request.WireResponse,  &request.ResponseText,   &request.EMVData,       &request.HostRequest,
        &request.HostReply,     &request.Memo,           &request.AcqRefData,    &request.ErrorText,
    };
    // Record plus the list node's two links; capacity rather than size is counted, since that is
    // what each string has allocated.
    std::size_t bytes = sizeof(Entry) + 2 * sizeof(void*);
    for (const std::string* text : texts) bytes += text->capacity();
    return bytes;
}

bool TransactionQueue::HasRoomFor(const CRequest& request)
{
    const std::size_t bytes = HeldBytes(request);
    // Small requests return before taking the lock at all.
    if (bytes <= kAlwaysRoomBytes)
        return true;
    std::lock_guard<std::mutex> lock(lock_);
    const std::size_t bound = maxHeldBytes_.load();
    // Written as a subtraction so the sum cannot overflow, and heldBytes_ is checked first because
    // always-room requests can push it past the bound. Example: bound 64 MB, 63 MB held, a 2 MB
    // request: 2 MB > 1 MB, so there is no room.
    return entries_.empty() || (heldBytes_ <= bound && bytes <= bound - heldBytes_);
}

void TransactionQueue::NoteDrain()
{
    // Opens the window only when the high mark reached 16 MB and the queue has fallen to a quarter
    // of it. Example: high 20 MB, now 5 MB: the window opens, and heldHigh_ becomes 5 MB, so it
    // cannot open again until the queue climbs past 16 MB anew.
    if (heldHigh_ < kReturnAfterBytes || heldBytes_ > heldHigh_ / 4)
        return;
    heldHigh_ = heldBytes_;
    returnDueUntil_.store(SteadyMs() + kReturnWindowMs);
}

std::size_t TransactionQueue::HeldBytesNow()
{
    std::lock_guard<std::mutex> lock(lock_);
    return heldBytes_;
}

bool TransactionQueue::ReturnFreedMemory()
{
    const long long now = SteadyMs();
    if (now >= returnDueUntil_.load())
        return false;
    long long last = lastReturn_.load();
    // Of several callers within one period, only the one whose compare-exchange succeeds goes on
    // to trim; the others return false.
    if (now - last < kReturnPeriodMs || !lastReturn_.compare_exchange_strong(last, now))
        return false;
    // What every arena keeps free, in its chunks and at its top.
    if (mallinfo2().fordblks < kReturnFreedAbove)
        return false;
    // The whole free pages inside the arenas too, not only their tops: the
    // blocks freed by thousands of requests lie between live ones. The
    // blocks were wiped as they were freed (platform/heap/WipingHeap.cpp);
    // the pages the system takes back come back zeroed.
    malloc_trim(0);
    // Counted only when malloc_trim actually ran.
    ++memoryReturns_;
    return true;
}

int TransactionQueue::Append(CRequest& request, Waker waker)
{
    // Wraps from 999999 to 1, never to 0, which callers read as "none".
    lastSeq_ = lastSeq_ >= kMaxQueueSeq ? 1 : lastSeq_ + 1;
    request.QueueSeq = static_cast<int>(lastSeq_);
    entries_.push_back(Entry{request, std::move(waker), 0});
    // Measured on the stored copy, since its string capacities are what the queue actually holds.
    entries_.back().bytes = HeldBytes(entries_.back().request);
    heldBytes_ += entries_.back().bytes;
    heldHigh_ = std::max(heldHigh_, heldBytes_);
    queuedCount_.store(static_cast<int>(entries_.size()));
    // Wakes the processing thread to look at the new entry.
    work_.Set();
    return kQueued;
}

int TransactionQueue::Enqueue(CRequest& request, Waker waker)
{
    std::lock_guard<std::mutex> lock(lock_);
    // Checked under the same lock as the append, so no request can slip in once a batch close
    // holds the queue.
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
    // The number Append has just given the batch close.
    settlementSeq_ = lastSeq_;
    return kQueued;
}

void TransactionQueue::SnapshotQueue(std::list<CRequest>& out)
{
    std::lock_guard<std::mutex> lock(lock_);
    out.clear();
    for (const Entry& entry : entries_) out.push_back(entry.request);
}

void TransactionQueue::SnapshotWork(std::list<CRequest>& out, std::size_t maxQueued)
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        out.clear();
        // The clients with an abort item after each entry, from the back.
        std::vector<const std::string*> aborting;
        // Pointers into entries_ stay valid because the whole scan runs under the lock.
        std::vector<bool> cancelled(entries_.size(), false);
        std::size_t at = entries_.size();
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            --at;
            const CRequest& r = it->request;
            if (r.Disposition == CRequest::DispAbort) {
                aborting.push_back(&r.ClientDesc);
                continue;
            }
            // Example: [A sale, B sale, A abort]: scanning from the back, A's abort is seen first,
            // so A's sale is marked cancelled and B's is not.
            cancelled[at] = std::any_of(aborting.begin(), aborting.end(),
                                        [&r](const std::string* client) { return *client == r.ClientDesc; });
        }
        std::size_t queued = 0;
        at = 0;
        for (const Entry& entry : entries_) {
            const CRequest& r = entry.request;
            // Abort items are excluded, so they never use up the maxQueued places.
            const bool isQueued = r.QueueStatus == CRequest::StatusQueued && r.Disposition != CRequest::DispAbort;
            // Example with maxQueued 1: [A queued, B queued, B abort] copies A (first place), B
            // (cancelled by its later abort) and the abort item.
            if (r.Disposition == CRequest::DispAbort || (isQueued && (queued < maxQueued || cancelled[at])))
                out.push_back(r);
            if (isQueued)
                ++queued;
            ++at;
        }
    }
    ReturnFreedMemory();
}

void TransactionQueue::CollectForSession(const std::vector<std::uint32_t>& seqs, std::list<CRequest>& out)
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        out.clear();
        std::size_t seen = 0;
        for (const Entry& entry : entries_) {
            // Stops once every requested number has been met; waiting matches count towards this
            // even though they are not copied.
            if (seen >= seqs.size())
                break;
            if (std::find(seqs.begin(), seqs.end(), static_cast<std::uint32_t>(entry.request.QueueSeq)) == seqs.end())
                continue;
            ++seen;
            if (ConcernsSession(entry.request.QueueStatus))
                out.push_back(entry.request);
        }
    }
    ReturnFreedMemory();
}

std::list<TransactionQueue::Entry>::iterator TransactionQueue::Find(std::uint32_t seq)
{
    return std::find_if(entries_.begin(), entries_.end(), [seq](const Entry& e) {
        // A negative QueueSeq never matches; the cast happens only after that check.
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
    // Set only on a change into a status the session acts on; rewriting the same status does not
    // wake it again.
    const bool wake =
        it->waker && request.QueueStatus != it->request.QueueStatus && ConcernsSession(request.QueueStatus);
    it->request = request;
    const std::size_t bytes = HeldBytes(it->request);
    // Updates usually grow an entry (a reply added), so the high mark is raised here as well as in
    // Append.
    heldBytes_ = heldBytes_ - it->bytes + bytes;
    heldHigh_ = std::max(heldHigh_, heldBytes_);
    it->bytes = bytes;
    // Set after the record is replaced, so the woken session finds the new copy.
    if (wake)
        it->waker->Set();
    return true;
}

bool TransactionQueue::RemoveAt(std::uint32_t seq, bool clearHold)
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        auto it = Find(seq);
        if (it == entries_.end())
            return false;
        heldBytes_ -= it->bytes;
        entries_.erase(it);
        NoteDrain();
        queuedCount_.store(static_cast<int>(entries_.size()));
        // The hold also ends when the removed entry is the one that set it.
        if (clearHold || (settlementPending_ && seq == settlementSeq_)) {
            settlementPending_ = false;
            settlementSeq_ = 0;
        }
        work_.Set();
    }
    ReturnFreedMemory();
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
    heldBytes_ = 0;
    // With nothing held, this opens the return window if the queue had reached 16 MB; the trim
    // itself waits for the next snapshot, collect or remove call.
    NoteDrain();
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
    // 0 cannot be mistaken for a real entry, since numbering never gives 0.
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
    // A function-local static: built on first use, and that construction is thread-safe under
    // C++11.
    static TransactionQueue queue;
    return queue;
}
