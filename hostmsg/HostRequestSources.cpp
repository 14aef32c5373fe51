#include "config/CParmSettingsStore.h"
#include "foundation/TextHelpers.h"
#include "hostmsg/HostMsgTexts.h"
#include "hostmsg/HostNumbers.h"
#include "hostmsg/HostRequestParts.h"
#include "hostmsg/SynchroBatch.h"
#include "hostmsg/SynchroStanFile.h"

// The sequence and batch files report and log their failures themselves.
// A sequence number is only used once it is stored, and a batch number only
// once the batch file holds it: the bookkeeping keeps an unstored batch in
// memory, and a restart would number that batch's requests again.

bool SynchroHostNumbers::TransactionBatchNumber(std::string& batchNo, bool& opened, std::string& errorText)
{
    bool stored = false;
    batchNo = batch_.GetBatchNumber(opened, false, false, &stored);
    if (!stored)
        errorText = FormatText(kBatchNotStored, kBatchFileName, batchNo.c_str());
    return stored;
}

std::string SynchroHostNumbers::StoredBatchNumber()
{
    bool changed = false;
    return batch_.GetBatchNumber(changed, true, false);
}

namespace
{
// The file's text names no file; the refusal says which one failed.
bool NamedFailure(bool stored, const char* fileName, std::string& errorText)
{
    if (!stored)
        errorText = std::string(fileName) + ": " + errorText;
    return stored;
}
}  // namespace

bool SynchroHostNumbers::NextStan(int& stan, std::string& errorText)
{
    bool stored = false;
    stan = stans_.NextPrimaryStan(errorText, kMaximumStan, &stored);
    return NamedFailure(stored, kPrimaryStanFileName, errorText);
}

bool SynchroHostNumbers::NextHostSeqNo(int& seqNo, std::string& errorText)
{
    bool stored = false;
    seqNo = stans_.NextSecondaryStan(errorText, kMaximumStan, &stored);
    return NamedFailure(stored, kSecondaryStanFileName, errorText);
}

void SynchroHostNumbers::RestartHostSeqNo()
{
    stans_.ResetSecondaryStan();
}

bool SynchroHostNumbers::CloseBatch()
{
    return batch_.CloseBatch();
}

IHostNumberSource& GetHostNumbers()
{
    static SynchroHostNumbers numbers(GetSynchroStanFile(), GetSynchroBatch());
    return numbers;
}

namespace hostsources
{

void AnswerReply(CRequest& request, CLogFile* log)
{
    request.FinalizeResponse("", log);
}

void AnswerUnknownReply(CRequest& request, CLogFile* log)
{
    request.BuildErrorResponse(log);
}

}  // namespace hostsources
