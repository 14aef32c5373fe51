#pragma once
// The host side of the server. One processing thread watches the
// transaction queue (woken when an entry is added or removed or a worker
// ends, and at least once per poll period), applies abort requests, has each newly queued transaction's host
// request built and starts one worker thread for it; the batch close is
// started alone once it is the last entry left. A worker takes the IP road
// (exchange and completion advice) or hands the transaction to the
// dial-backup link, then writes the finished record back into the queue,
// where its client session finds it.
//
// Threads: Start, Stop, GetErrorText and the destructor belong to the
// user-interface thread. Workers use only what they are given a share of.
// The processor owns every worker thread and joins it: the processing thread
// joins those that have ended at each cycle, and Stop joins the rest, so
// none outlives the processor, the queue, the endpoint pair or the security
// interface.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Event.h"
#include "platform/Thread.h"
#include "processing/HostExchange.h"
#include "processing/TransactionQueue.h"
#include "processing/WorkerTicketList.h"

// Time limits and the worker ceiling; tests shorten the waits.
struct ProcessorSettings {
    // The longest sleep of the processing thread between cycles: it wakes at
    // once when an entry is added or removed or a worker ends.
    std::uint32_t pollMs = 50;
    std::uint32_t replyWaitMs = 35000;  // one host reply
    std::uint32_t stopWaitMs = 20000;   // Stop's wait before it reports stragglers
    std::uint32_t stopStepMs = 500;     // Stop's sleep between looks
    std::uint32_t dialPollMs = 250;     // a dial-road worker's look at the queue
    std::uint32_t dialRetryDelayMs = 1000;
    // How long a completion advice's connect, handshake, send and reply
    // wait may still run, together, once it has seen the stop. Stop waits
    // at most the send and reply waits of a request the host already has,
    // a name lookup and this.
    std::uint32_t adviceStopGraceMs = 30000;
    // At most this many workers run at once; further transactions wait in
    // the queue until one ends. Far above what 200 lanes need.
    std::size_t workerCeiling = 256;
};

class CWorldPayProcessor
{
public:
    // On the process-wide queue, endpoint pair, security interface and host
    // numbers.
    CWorldPayProcessor();
    // On the given objects, which must outlive the processor; the processor,
    // its workers and their host links log into `log` (null: the process log).
    CWorldPayProcessor(TransactionQueue& queue, CHostAddressList& hosts, const SecurityInterface& security,
                       const ProcessorSettings& settings = ProcessorSettings(),
                       IHostNumberSource& numbers = GetHostNumbers(), CLogFile* log = nullptr);
    // Runs Stop.
    virtual ~CWorldPayProcessor();
    CWorldPayProcessor(const CWorldPayProcessor&) = delete;
    CWorldPayProcessor& operator=(const CWorldPayProcessor&) = delete;

    // Starts the processing thread and waits, pumping window messages,
    // until it runs (true) or its start-up connection test failed (false,
    // GetErrorText says why).
    bool Start();
    // Stops new work, waits for the workers and ends the processing thread;
    // every worker thread has been joined when it returns. Safe to call
    // again and after a failed Start.
    void Stop();
    std::string GetErrorText() const;
    // Under the last start failure, for an operator: each host endpoint the
    // connection test tried, its port and the system's error text ("; "
    // between them); "" when the test failed otherwise or passed.
    std::string GetErrorCause() const;

    // Running workers (outstanding tickets).
    std::size_t RunningWorkers() const;
    // Polling cycles the processing thread has finished, over every Start.
    std::uint64_t CyclesRun() const { return cyclesRun_.load(); }
    const ProcessorSettings& GetSettings() const { return settings_; }

    // What every worker shares; held by the processor and by each worker.
    struct WorkerShared {
        TransactionQueue* queue = nullptr;
        HostLinkContext link;
        ProcessorSettings settings;
        WorkerTicketList tickets;
        // Set by each worker as it ends; the processing thread waits on it.
        zx::CEvent workerEnded{zx::CEvent::AutoReset};
    };

private:
    void Run();
    bool RunStartupTest();
    // One polling cycle's steps, on the cycle's snapshot.
    void ApplyCancelItems(std::list<CRequest>& snapshot);
    void StartTransactionWorkers(std::list<CRequest>& snapshot);
    void HandleBatchItem(std::list<CRequest>& snapshot);
    // Builds the host requests of the snapshot's copies of queued entries,
    // in order, numbering them in one cycle of the sequence files, then
    // starts a worker for each. Entries beyond the worker ceiling stay
    // queued for a later cycle.
    void StartWorkers(const std::vector<CRequest*>& entries);
    // How many more workers the ceiling lets start now.
    std::size_t WorkerRoom() const;
    // Starts the worker of one built entry, or answers it when it is not to
    // be sent.
    void StartWorker(CRequest& request);
    void SetErrorText(const std::string& text);
    // Joins the worker threads whose bodies have returned (all of them with
    // `all`, waiting for those that still run).
    void JoinWorkers(bool all);

    ProcessorSettings settings_;
    std::shared_ptr<WorkerShared> shared_;

    mutable std::mutex errorLock_;
    std::string errorText_;
    std::string errorCause_;
    zx::CEvent running_{zx::CEvent::ManualReset};
    zx::CEvent startFailed_{zx::CEvent::AutoReset};
    // Manual reset, so that a Stop called while Start still waits ends that
    // wait as well as the polling loop.
    zx::CEvent stop_{zx::CEvent::ManualReset};
    std::shared_ptr<zx::CSuspendedThread> thread_;
    bool ceilingLogged_ = false;  // processing thread only
    std::atomic<std::uint64_t> cyclesRun_{0};
    // Started by the processing thread; joined by it or by Stop.
    std::mutex workersLock_;
    std::list<zx::CSuspendedThread> workers_;
};

// A worker's record: the transaction, its ticket and the shared part.
struct WorkerBlock {
    CRequest request;
    std::uint32_t ticket = 0;
    std::shared_ptr<CWorldPayProcessor::WorkerShared> shared;
};

// One worker thread's body: runs the transaction, writes it back into the
// queue and releases the ticket.
void TransactionWorkerProc(WorkerBlock block);

// The transaction's road: EMV parameters without the host, IP exchange and
// completion advice, or dial backup. Works on the worker's own copy; the
// IP exchange's result (true for the other roads).
bool ProcessTransaction(CRequest& request, CWorldPayProcessor::WorkerShared& shared);
