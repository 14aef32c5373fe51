#pragma once
// The one list of pending transactions between the client sessions, the
// WorldPay processing thread with its workers, and the dial-backup link.
//
// Nobody shares a CRequest in memory: every operation copies whole records
// in or out under the queue's lock, and each entry's QueueStatus decides
// which party may write it (the processing thread: queued entries and abort
// items; a worker: its own entry while it is in progress; the dial-backup
// link: dial-pending entries; the session: finished entries).
//
// A batch close is exclusive: from the moment it is queued until its entry
// leaves the queue, no new request is accepted, and the processing thread
// starts it only once it is the last entry left.
//
// Nobody needs to poll it: an entry may carry its session's waker, set when
// the entry reaches a status its session acts on, and the work event is set
// whenever an entry is added or removed, for the processing thread.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Event.h"
#include "platform/Thread.h"
#include "transaction/CRequest.h"

class TransactionQueue
{
public:
    // Results of Enqueue and EnqueueSettlement.
    static constexpr int kQueued = 0;
    static constexpr int kSettlementPending = 2;  // answered 4015 by the session
    // Sequence numbers run from 1 to this value and wrap back to 1.
    static constexpr std::uint32_t kMaxQueueSeq = 999999;

    // An event the session waits on; shared, so an entry left behind by a
    // session that has ended can still set it harmlessly.
    using Waker = std::shared_ptr<zx::CEvent>;

    TransactionQueue() = default;
    // Numbering continues after `lastSeq` (a restarted count for tests).
    explicit TransactionQueue(std::uint32_t lastSeq) : lastSeq_(lastSeq) {}
    virtual ~TransactionQueue() = default;
    TransactionQueue(const TransactionQueue&) = delete;
    TransactionQueue& operator=(const TransactionQueue&) = delete;

    // Appends a copy with the next sequence number, which is also written
    // into the caller's QueueSeq. kSettlementPending (nothing changes) while
    // a batch close waits.
    // The waker, when given, is set each time the entry reaches a status
    // its session acts on (ConcernsSession).
    int Enqueue(CRequest& request, Waker waker = nullptr);
    // The same for the BatchClose request, which starts the settlement hold.
    // kSettlementPending when a batch close already waits.
    int EnqueueSettlement(CRequest& request, Waker waker = nullptr);

    // The statuses a session acts on: the finished ones it answers, and
    // delivered (an abort item the processing thread has applied), which it
    // removes.
    static bool ConcernsSession(int queueStatus);
    // Auto reset; set when an entry is added or removed (a batch close may
    // be alone now). The processing thread waits on it.
    zx::CEvent& WorkEvent() { return work_; }

    // Copies of every entry in queue order.
    void SnapshotQueue(std::list<CRequest>& out);
    // Copies, in queue order, of what the processing thread acts on: queued
    // entries and abort items. The rest is in the hands of workers, the
    // dial link or sessions, and copying it every cycle is waste.
    void SnapshotWork(std::list<CRequest>& out);
    // Copies, in queue order, of the entries whose QueueSeq is in `seqs`.
    void CollectForSession(const std::vector<std::uint32_t>& seqs, std::list<CRequest>& out);
    // The entry with the number copied into `request`; false (the record
    // untouched) when there is none.
    bool FindTransaction(std::uint32_t seq, CRequest& request);
    // Replaces the whole entry with a copy of `request`; false when absent.
    bool UpdateTransaction(std::uint32_t seq, const CRequest& request);
    // Removes the entry; false when absent. Removing the batch close's entry
    // this way also ends the settlement hold, so a session that drops its
    // entries cannot leave the queue refusing every request for good.
    bool RemoveTransaction(std::uint32_t seq);
    // Removes the batch close's entry and ends the settlement hold; false
    // (the hold stays) when absent.
    bool RemoveSettlement(std::uint32_t seq);
    // Empties the queue and ends the hold; the numbering goes on.
    void ClearQueue();
    // Ends the hold without removing anything: used when the hold no longer
    // matches what is in the queue.
    void ClearSettlementPending();
    // The same, only while the hold is still the one that entry number
    // `holdSeq` set: a batch close queued since then keeps its own hold.
    // True when the hold was ended.
    bool ClearSettlementPending(std::uint32_t holdSeq);
    // Copies of every entry in queue order and, in the same step, the number
    // of the entry that set the hold (0 when no batch close is pending), so
    // that the two always agree.
    std::uint32_t SnapshotSettlement(std::list<CRequest>& out);

    // Read without the lock: for display and the session's "Queued" notice.
    int QueuedCount() const { return queuedCount_.load(); }
    bool IsSettlementPending();

    // The number given most recently (0 before the first).
    std::uint32_t LastQueueSeq();

private:
    struct Entry {
        CRequest request;
        Waker waker;
    };
    int Append(CRequest& request, Waker waker);
    std::list<Entry>::iterator Find(std::uint32_t seq);
    bool RemoveAt(std::uint32_t seq, bool clearHold);

    std::mutex lock_;
    std::list<Entry> entries_;
    zx::CEvent work_{zx::CEvent::AutoReset};
    std::uint32_t lastSeq_ = 0;
    std::atomic<int> queuedCount_{0};
    bool settlementPending_ = false;
    // The number of the entry that holds the settlement (0: none).
    std::uint32_t settlementSeq_ = 0;
};

// The process-wide queue.
TransactionQueue& GetTransactionQueue();
