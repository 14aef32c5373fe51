#pragma once
// What the host message folder offers: the WorldPay host request of a
// transaction record, the head codes the completion advice shares, and the
// reading of the host's reply back into the record. Sequence and batch
// numbers come from the source the caller passes in.

#include <string>

#include "hostmsg/HostNumbers.h"
#include "transaction/CRequest.h"

class CLogFile;

// Builds the WorldPay host request of the record's TranCode into HostRequest
// (and sets HostSeqNo, HostTranTypeCode and ReplyKind). False when the
// TranCode has no host message, or when the total does not fit the host's
// eight-digit amount field; the record is then left as it was. Also false
// when a sequence number could not be stored: HostRequest is then empty and
// SequenceNotStored set. Check sales (40, 41) and EMVParamDownload (54) build
// nothing and return true. Every build draws new sequence numbers from
// `numbers` and may open a new batch. A refused total is logged into `log`
// (null: the process log).
bool BuildHostRequest(CRequest& request, IHostNumberSource& numbers, CLogFile* log = nullptr);

// The 546-character EMV data block from EMVData; "" without EMVData.
std::string BuildEmvDataBlock(const CRequest& request);

// Head codes, also used by the completion advice. Each reads the merchant
// parameters from the held set as it stands.
std::string GetIndustryCode();                  // "LE" or "LG"
std::string GetCategoryCode();                  // "0", "1" or "7"
std::string GetTerminalTypeCode(int tranCode);  // "1" to "4"
// Merchant parameters 3 and 6 (MERCHANT ID and TERMINAL ID, parameters 1
// and 2, stand with the record's answers).
std::string GetCheckDigit();
std::string GetCustomerActivated();

// Reads HostReply by ReplyKind into the host results and has the answer
// built (WireResponse); an unknown kind is answered with HostReplyKindUnknown
// (4002), logged into `log` (null: the process log). A BatchClose the host
// accepted closes the batch of `numbers`.
void ParseHostResponse(CRequest& request, IHostNumberSource& numbers, CLogFile* log = nullptr);
