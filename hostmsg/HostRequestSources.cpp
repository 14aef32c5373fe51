#include "hostmsg/HostRequestParts.h"

#include "config/CParmSettingsStore.h"

// NOT YET WIRED: the sequence and batch files (SynchroStanFile, SynchroBatch) and the answer builders
// (FinalizeResponse, BuildErrorResponse) are being built alongside; until
// they land these give empty values and zero numbers and build no answer.

namespace hostsources {

std::string ParmValue(int number)
{
    return GetParmSettingsStore().GetCopy().GetParms().GetValue(number);
}

std::string TransactionBatchNumber(bool& opened)
{
    opened = false;
    return "";
}

std::string StoredBatchNumber()
{
    return "";
}

int NextStan()
{
    return 0;
}

int NextHostSeqNo()
{
    return 0;
}

void RestartHostSeqNo() {}

bool CloseBatch()
{
    return false;
}

void AnswerReply(CRequest& /*request*/) {}

void AnswerUnknownReply(CRequest& /*request*/) {}

}  // namespace hostsources
