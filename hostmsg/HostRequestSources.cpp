#include "hostmsg/HostRequestParts.h"

#include "config/CParmSettingsStore.h"
#include "hostmsg/SynchroBatch.h"
#include "hostmsg/SynchroStanFile.h"

namespace hostsources {

// The sequence and batch files report their failures themselves; a number
// that could not be stored is still sent, so the error texts are not read.

std::string TransactionBatchNumber(bool& opened)
{
    return GetSynchroBatch().GetBatchNumber(opened, false, false);
}

std::string StoredBatchNumber()
{
    bool changed = false;
    return GetSynchroBatch().GetBatchNumber(changed, true, false);
}

int NextStan()
{
    std::string errorText;
    return GetSynchroStanFile().NextPrimaryStan(errorText, kMaximumStan);
}

int NextHostSeqNo()
{
    std::string errorText;
    return GetSynchroStanFile().NextSecondaryStan(errorText, kMaximumStan);
}

void RestartHostSeqNo()
{
    GetSynchroStanFile().ResetSecondaryStan();
}

bool CloseBatch()
{
    return GetSynchroBatch().CloseBatch();
}

void AnswerReply(CRequest& request)
{
    request.FinalizeResponse("");
}

void AnswerUnknownReply(CRequest& request)
{
    request.BuildErrorResponse();
}

}  // namespace hostsources
