#pragma once
// Pieces shared by the host request builders: the head of a transaction
// request, the code tables, the void rule and the tail pieces that several
// builders send. Internal to the host message folder.

#include <initializer_list>
#include <string>

#include "hostmsg/HostMessages.h"
#include "transaction/CRequest.h"

// What the host messages use from outside this folder: the merchant
// parameters and the answer builders. Kept in one place so the builders and
// the parser reach them no other way.
#include "config/CParmSettingsStore.h"

namespace hostsources
{
using ::ReadMerchantParm;
// Has the record build its answer to a parsed reply (FinalizeResponse), or
// the error answer for the ReturnCode it holds (BuildErrorResponse),
// logging into `log` (null: the process log).
void AnswerReply(CRequest& request, CLogFile* log);
void AnswerUnknownReply(CRequest& request, CLogFile* log);
}  // namespace hostsources

// The codes of a transaction request head that differ per builder.
struct HostHeadCodes {
    std::string tranType;              // 2 characters
    std::string cardType;              // 2 characters
    std::string entryMode;             // 1 character
    std::string requestClass;          // 1 character
    bool setHostTranTypeCode = false;  // credit, EMV, FSA and voice keep it for the reply
};

// The outcome of the void rule for a void tran code.
struct VoidDecision {
    bool isVoid = false;        // refers to the voided transaction
    std::string tranType;       // the void's transaction type code
    std::string hostReference;  // field 1 of AcqRefData
};

// Positions 60 to 63 of a void: the client's RefNo as sent, a shorter one
// left-padded with '0'. Intake refuses a void whose RefNo is longer.
std::string VoidRefNoField(const std::string& refNo);

// Applies the void rule to the record's AcqRefData. A void of a voice
// authorisation or capture is no void: ForceCompletion is set and the result
// says "not a void" with type code "04".
VoidDecision DecideVoid(CRequest& request);

// Positions 0 to 31 of every request: industry code, message format, link,
// version, MERCHANT ID, TERMINAL ID and CHECK DIGIT.
std::string MerchantHeadStart(const CRequest& request);

// Writes the 84-character head of a transaction request into HostRequest,
// drawing the batch number, the STAN and the request's own number. With a
// void decision that is a void, positions 60 to 75 refer to the voided
// transaction. False when a sequence number could not be stored (see
// RefuseUnstoredNumber): the request must not be sent.
bool BuildTransactionHead(CRequest& request, IHostNumberSource& numbers, const HostHeadCodes& codes,
                          const VoidDecision* voidDecision);

// Leaves the record with nothing to send, marked SequenceNotStored, with the
// sequence file's error text in ErrorText. Returns false for the builder to
// pass on.
bool RefuseUnstoredNumber(CRequest& request, const std::string& errorText);

// Card type code of credit, EMV, FSA and voice requests.
std::string CreditCardTypeCode(const CRequest& request);
// Entry mode of credit, FSA, voice and EBT requests.
std::string SwipeEntryMode(const CRequest& request);
// Entry mode of EMV requests.
std::string EmvEntryMode(const CRequest& request);
// Transaction type code of a tran code without the void rule; "" for a void
// tran code or one without a host message.
std::string TranTypeCodeFor(const CRequest& request);

// The tail pieces with one FS between each two; an empty piece leaves two
// FS adjacent, a last empty piece ends the tail with FS.
std::string JoinTailPieces(std::initializer_list<std::string> pieces);

// Tail pieces.
std::string CardPiece(const CRequest& request);       // Track2, or keyed card
std::string KeyedCardPiece(const CRequest& request);  // AcctNo "=" YYMM
std::string CashBackPiece(const CRequest& request);   // 8 digits, or ""
std::string AvsBlock(const CRequest& request);        // 34 characters, or ""
std::string PartialAuthFlag(const CRequest& request);
std::string EmvSupportFlag();
std::string PinField(const CRequest& request);  // 36 characters

// The host's amount fields carry eight digits of cents.
bool TotalFitsHostAmount(const CRequest& request);

// The builders BuildHostRequest dispatches to, by TranCode.
bool BuildCreditHostRequest(CRequest& request, IHostNumberSource& numbers);  // 1-4, 6-9, 11, 12
bool BuildEmvRequest(CRequest& request, IHostNumberSource& numbers);         // 56-60, 62, 65
bool BuildFsaRequest(CRequest& request, IHostNumberSource& numbers);         // 10
bool BuildVoiceAuthRequest(CRequest& request, IHostNumberSource& numbers);   // 5
bool BuildDebitRequest(CRequest& request, IHostNumberSource& numbers);       // 14, 15
bool BuildEbtRequest(CRequest& request, IHostNumberSource& numbers);         // 30-32, 34, 36
bool BuildBatchHostRequest(CRequest& request, IHostNumberSource& numbers);   // 18, 19
