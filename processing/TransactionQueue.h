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
//
// What its requests hold is bounded: besides each lane's count of waiting
// requests (the session's), the bytes of all entries together stay below
// kMaxHeldBytes (HasRoomFor, asked before a request is accepted), and once
// a queue that held many drains, the memory they took goes back to the
// system (ReturnFreedMemory).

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
    // dial link or sessions, and copying it every cycle is waste. Of the
    // queued entries only the first `maxQueued` are copied, and beyond them
    // those an abort item of their client, later in the queue, cancels: the
    // processing thread cannot start more workers than its ceiling lets it,
    // and the queue may hold thousands of waiting requests.
    void SnapshotWork(std::list<CRequest>& out, std::size_t maxQueued = static_cast<std::size_t>(-1));
    // Copies, in queue order, of the entries whose QueueSeq is in `seqs` and
    // whose status the session acts on (ConcernsSession): a waiting entry is
    // not copied, so a session holds no second copy of what its lane waits
    // for.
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

    // The bytes the entries may hold together. A sale's entry holds some
    // 4 KB while it waits and 6 KB once answered (measured), so 200 lanes
    // selling one sale at a time hold some 1.2 MB, and 200 lanes each with
    // all 33 of its places taken some 40 MB; only requests of tens of KB get
    // here (some 2,200 with traces of 26 KB).
    static constexpr std::size_t kMaxHeldBytes = 64u * 1024 * 1024;
    // A request no bigger than this always finds room: the lanes' 33 places
    // each bound what such requests hold (200 lanes, some 105 MB at most),
    // and a lane sending big requests cannot shut the other lanes' sales out
    // of a queue it has filled.
    static constexpr std::size_t kAlwaysRoomBytes = 16u * 1024;
    // What an entry of this request holds: the record and its texts.
    static std::size_t HeldBytes(const CRequest& request);
    // Whether the request fits below kMaxHeldBytes beside the entries now
    // held (an empty queue takes any, and any queue one of at most
    // kAlwaysRoomBytes). Asked before the "Queued" notice;
    // another session may queue in between, so the bound is met to within
    // one request per session.
    bool HasRoomFor(const CRequest& request);
    // The bytes the entries hold now.
    std::size_t HeldBytesNow();
    // The bound HasRoomFor keeps to: kMaxHeldBytes unless set (tests).
    std::size_t MaxHeldBytes() const { return maxHeldBytes_.load(); }
    void SetMaxHeldBytes(std::size_t bytes) { maxHeldBytes_.store(bytes); }

    // Read without the lock: for display and the session's "Queued" notice.
    int QueuedCount() const { return queuedCount_.load(); }
    bool IsSettlementPending();

    // The number given most recently (0 before the first).
    std::uint32_t LastQueueSeq();

    // Handing memory back. Each thread that handled requests (sessions, the
    // processing thread, workers) leaves the blocks it freed in its own heap
    // arena, which the C library keeps for that arena's next use and returns
    // only from the arena's very top: after thousands of big requests, almost
    // all of it stays. Once the queue has held more than kReturnAfterBytes
    // and has drained to a quarter of its highest since, the queue's calls
    // (outside its lock; the processing thread makes one at least every 50
    // ms) give the arenas' free pages back to the system, at most once per
    // kReturnPeriodMs for kReturnWindowMs: the sessions and workers of those
    // requests end within that window and free theirs as well. Ordinary
    // traffic never gets there (200 lanes hold some 1.2 MB), and is not held
    // up by it: under 200 selling lanes the arenas keep up to 44 MB free,
    // and giving that back holds each arena's lock for up to 60 ms
    // (measured), so a trim now and then would cost every lane.
    static constexpr std::size_t kReturnAfterBytes = 16u * 1024 * 1024;
    static constexpr long long kReturnPeriodMs = 1000;
    static constexpr long long kReturnWindowMs = 10000;
    // Below this much kept free, giving back is not worth its walk.
    static constexpr std::size_t kReturnFreedAbove = 4u * 1024 * 1024;
    // Gives the arenas' free pages back when due (see above); true when it
    // did.
    bool ReturnFreedMemory();
    // How often it did.
    unsigned MemoryReturns() const { return memoryReturns_.load(); }

private:
    struct Entry {
        CRequest request;
        Waker waker;
        std::size_t bytes;  // HeldBytes(request)
    };
    int Append(CRequest& request, Waker waker);
    std::list<Entry>::iterator Find(std::uint32_t seq);
    bool RemoveAt(std::uint32_t seq, bool clearHold);
    // Under the lock, after entries went: starts the window of giving
    // memory back when the queue drained from high.
    void NoteDrain();

    std::mutex lock_;
    std::list<Entry> entries_;
    zx::CEvent work_{zx::CEvent::AutoReset};
    std::uint32_t lastSeq_ = 0;
    std::atomic<int> queuedCount_{0};
    std::size_t heldBytes_ = 0;  // of every entry
    std::atomic<std::size_t> maxHeldBytes_{kMaxHeldBytes};
    // The most heldBytes_ reached since the queue last drained from high.
    std::size_t heldHigh_ = 0;
    // Until when memory is given back, and when it was last (steady ms).
    std::atomic<long long> returnDueUntil_{0};
    std::atomic<long long> lastReturn_{0};
    std::atomic<unsigned> memoryReturns_{0};
    bool settlementPending_ = false;
    // The number of the entry that holds the settlement (0: none).
    std::uint32_t settlementSeq_ = 0;
};

// The process-wide queue.
TransactionQueue& GetTransactionQueue();
