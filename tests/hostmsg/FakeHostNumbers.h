#pragma once
// Sequence and batch numbers counted in memory, for the host message tests
// that need numbers but not the files behind them. Each operation is
// counted, and each can be made to refuse as a file that cannot be written
// would.

#include <string>

#include "hostmsg/HostNumbers.h"

namespace hostmsgtest
{

class FakeHostNumbers : public IHostNumberSource
{
public:
    // The last numbers handed out and the batch as it stands.
    int stan = 0;
    int seqNo = 0;
    std::string batchNo = "260314003";
    bool batchOpen = true;
    std::string nextBatchNo = "260314004";  // the batch a closed one is followed by

    // A non-empty text makes that operation refuse with it.
    std::string refuseBatch;
    std::string refuseStan;
    std::string refuseSeqNo;

    int closes = 0;
    int restarts = 0;

    bool TransactionBatchNumber(std::string& number, bool& opened, std::string& errorText) override
    {
        opened = !batchOpen;
        if (opened) {
            batchNo = nextBatchNo;
            batchOpen = true;
        }
        number = batchNo;
        errorText = refuseBatch;
        return refuseBatch.empty();
    }
    std::string StoredBatchNumber() override { return batchNo; }
    bool NextStan(int& number, std::string& errorText) override { return Next(stan, refuseStan, number, errorText); }
    bool NextHostSeqNo(int& number, std::string& errorText) override
    {
        return Next(seqNo, refuseSeqNo, number, errorText);
    }
    void RestartHostSeqNo() override
    {
        seqNo = 0;
        ++restarts;
    }
    bool CloseBatch() override
    {
        batchOpen = false;
        ++closes;
        return true;
    }

private:
    static bool Next(int& last, const std::string& refusal, int& number, std::string& errorText)
    {
        errorText = refusal;
        if (!refusal.empty()) {
            number = 0;
            return false;
        }
        number = ++last;
        return true;
    }
};

}  // namespace hostmsgtest
