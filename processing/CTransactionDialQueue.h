#pragma once
// The transaction queue as the dial-backup link reads and writes it: the
// link takes copies of the StatusDialPending entries and writes each one
// back whole, with StatusDialDone or StatusDialFailed.

#include "links/CDialBackup.h"
#include "processing/TransactionQueue.h"

class CTransactionDialQueue : public IDialQueue
{
public:
    explicit CTransactionDialQueue(TransactionQueue& queue) : queue_(queue) {}
    void SnapshotQueue(std::list<CRequest>& entries) override { queue_.SnapshotQueue(entries); }
    bool UpdateTransaction(std::uint32_t queueSeq, const CRequest& request) override
    {
        return queue_.UpdateTransaction(queueSeq, request);
    }

private:
    TransactionQueue& queue_;
};
