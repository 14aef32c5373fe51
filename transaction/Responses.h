#pragma once
// Free functions of the answers to POS clients.

#include <string>

#include "foundation/LogMasking.h"  // MaskAccountNumber, MaskExpiryDate

class CCaPublicKey;
class CEmvTerminalParams;
class CLogFile;
class CRequest;

// The numbered EMV elements of one CA key (PKeyRID<n> ... PKeyMOD<n>) and of
// one terminal-parameter record (EMVParamsRid<n> ... , never ReservedText),
// each at one tab without a line end, empty values left out: the run stands
// on one line, as clients read it.
std::string CaKeyXmlRun(const CCaPublicKey& key, const std::string& suffix);
std::string TerminalParamsXmlRun(const CEmvTerminalParams& record, const std::string& suffix);

// Writes the EMV parameter report of the transaction's EmvParams for the
// current merchant and terminal ids (merchant parameters 1 and 2, each read
// from the held parameter set as it stands). False when the report could not
// be written; the download answer never depends on it.
bool WriteEmvParamReport(const CRequest& transaction);

// The line an approval that will never reach its client leaves for the
// operator (kLogApprovalUndeliverable): the lane, the masked account, the
// host's references, the tran code and amount, and `reason`. Written even
// once the disk is down to the log's reserve, within the depth such lines
// have there.
void LogApprovalToVoid(const CRequest& transaction, CLogFile& log, const char* reason);
