#pragma once
// Where the host request builders and the reply parser get their sequence
// and batch numbers. The builders never touch the sequence or batch files
// themselves: the caller hands them a source, the files in production and a
// counter in memory in tests that only need some numbers.

#include <string>

class SynchroBatch;
class SynchroStanFile;

class IHostNumberSource
{
public:
    virtual ~IHostNumberSource() = default;

    // The batch number for a transaction request (close-time check, a new
    // batch opened when none is open); `opened` tells that a new batch was
    // opened. False when the batch exists only in memory, with the reason in
    // `errorText`: a request numbered in it could be numbered again after a
    // restart.
    virtual bool TransactionBatchNumber(std::string& batchNo, bool& opened, std::string& errorText) = 0;
    // The batch number as it stands, for batch requests and completion
    // advices; nothing changes.
    virtual std::string StoredBatchNumber() = 0;
    // The next STAN and the next HostSeqNo, each stored before it is given;
    // false when it could not be stored, with the reason (naming the file)
    // in `errorText`.
    virtual bool NextStan(int& stan, std::string& errorText) = 0;
    virtual bool NextHostSeqNo(int& seqNo, std::string& errorText) = 0;
    // The next HostSeqNo will be 1: a new batch was opened.
    virtual void RestartHostSeqNo() = 0;
    // Marks the batch closed after the host accepted a BatchClose.
    virtual bool CloseBatch() = 0;
};

// The numbers kept in the sequence and batch files of the working folder.
class SynchroHostNumbers : public IHostNumberSource
{
public:
    // Both objects must outlive this one.
    SynchroHostNumbers(SynchroStanFile& stans, SynchroBatch& batch) : stans_(stans), batch_(batch) {}

    bool TransactionBatchNumber(std::string& batchNo, bool& opened, std::string& errorText) override;
    std::string StoredBatchNumber() override;
    bool NextStan(int& stan, std::string& errorText) override;
    bool NextHostSeqNo(int& seqNo, std::string& errorText) override;
    void RestartHostSeqNo() override;
    bool CloseBatch() override;

private:
    SynchroStanFile& stans_;
    SynchroBatch& batch_;
};

// The process-wide source: the process-wide sequence and batch objects.
IHostNumberSource& GetHostNumbers();
