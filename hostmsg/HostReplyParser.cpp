// Reads the WorldPay host's reply back into the transaction record and has
// the record build its client answer.

#include "foundation/CLogFile.h"
#include "foundation/Constants.h"
#include "foundation/Controls.h"
#include "hostmsg/HostFields.h"
#include "hostmsg/HostMessages.h"
#include "hostmsg/HostMsgTexts.h"
#include "hostmsg/HostReplyLayout.h"
#include "hostmsg/HostRequestParts.h"

namespace
{

// The reference given back with an approval: the host's reference data,
// never shorter than the 24 characters a void sends back in its place, then
// the type code the void rule needs.
std::string ReferenceWithTypeCode(const std::string& hostReference, const std::string& tranTypeCode)
{
    // A reference shorter than 24 characters is replaced whole by 24 blanks rather than padded,
    // because DecideVoid later reads the voided date and time from characters 12 to 23 of it. The
    // type code follows kReferenceSeparator, the same separator DecideVoid splits AcqRefData at.
    const std::string reference = hostReference.size() < 24 ? std::string(24, ' ') : hostReference;
    return reference + kReferenceSeparator + tranTypeCode;
}

// For example, "00001250" gives "1250", "0000" gives "0" and an empty string stays empty.
std::string WithoutLeadingZeros(const std::string& digits)
{
    const std::size_t first = digits.find_first_not_of('0');
    if (first != std::string::npos)
        return digits.substr(first);
    // An all-zero amount stays a number of cents.
    return digits.empty() ? digits : "0";
}

// The value is hex text, so half its length is its byte count, written as two lowercase hex digits
// between tag and value. For example, a 16-character value gives "08", and an odd length rounds
// down.
std::string IssuerDataElement(const char* tag, const std::string& value)
{
    return FormatText("%s%02x%s", tag, static_cast<unsigned>(value.size() / 2), value.c_str());
}

// The reply split at its separators, with the head's fields at hand.
class ReplyFields
{
public:
    // The reply is cut at both FS and ETX, so the last field ends before the ETX. The head is kept
    // apart because its fields are read by position, not by number.
    explicit ReplyFields(const std::string& reply)
    {
        const char separators[] = {kFS, kETX, '\0'};
        SplitResponseFields(reply, separators, fields_);
        head_ = GetField(fields_, 1);
    }
    std::string Head(HeadField field) const { return SafeMid(head_, field.position, field.width); }
    // A head field counted from `start`.
    std::string Head(std::size_t start, HeadField field) const
    {
        // The offset lets the totals loop read each 27-character group with the same in-group
        // layout. For example, the Purchase of group 1 of a BatchClose reply starts at 76 + 27 + 3
        // = 106.
        return SafeMid(head_, start + field.position, field.width);
    }
    std::string Field(unsigned number) const { return GetField(fields_, number); }
    std::string Piece(unsigned number, TailPiece piece) const
    {
        return SafeMid(GetField(fields_, number), piece.position, piece.width);
    }

private:
    CFieldMap fields_;
    std::string head_;
};

void ReadAuthReply(CRequest& request, const ReplyFields& reply)
{
    using L = AuthReplyLayout;
    const std::string code = reply.Head(L::ResponseCode);
    // A partial-approval code counts only when the request allowed partial authorisation.
    // Otherwise it is a decline, and the flags stay as ParseHostResponse cleared them.
    const bool partial = code == kReplyPartialApproved && request.PartialAuthAllowed;
    if (code == kReplyApproved || code == kReplyApprovedNoCapture || partial) {
        if (partial)
            request.PartialApproved = true;
        request.Approved = true;
        request.Captured = request.TranCode != TranCodes::AuthOnly;  // AuthOnly holds the funds without capture
        request.HostAuthCode = reply.Field(ReplyFieldNo::AuthCode);
        // The type code is stored with the reference so that a later void of this transaction can
        // choose its void type from it.
        request.HostAcqRefData = ReferenceWithTypeCode(reply.Field(ReplyFieldNo::Reference), request.HostTranTypeCode);
        if (partial)
            request.TotalAmount = WithoutLeadingZeros(reply.Head(L::ApprovedAmount));
        // This is the number BuildTransactionHead put in the head, which for a void is the voided
        // reference number.
        request.HostRefNo = request.HostSeqNo;
        const std::string balance = reply.Piece(ReplyFieldNo::AdditionalData, L::Balance);
        // A balance is set only for a Balance request whose additional-data field reaches position
        // 13.
        if (request.TranCode == TranCodes::Balance && !balance.empty())
            request.Balance = NormalizeAmount(WithoutLeadingZeros(balance));
    }
    // The response text, AVS and CVV results are read on declines as well as approvals.
    request.HostResponseText = reply.Head(L::ResponseText);
    if (request.ZipGiven)
        request.HostAvsResult = reply.Piece(ReplyFieldNo::AdditionalData, L::AvsResult);
    if (request.CvvGiven)
        request.HostCvvResult = reply.Piece(ReplyFieldNo::AdditionalData, L::CvvResult);
    // EmvResult is rebuilt from fields 9, 10 and 11 in that order. Empty fields are skipped, so a
    // reply without them leaves it empty.
    request.EmvResult.clear();
    const std::pair<unsigned, const char*> issuerFields[] = {{ReplyFieldNo::IssuerAuthData, kIssuerTagAuthData},
                                                             {ReplyFieldNo::IssuerScript71, kIssuerTagScript71},
                                                             {ReplyFieldNo::IssuerScript72, kIssuerTagScript72}};
    for (const auto& [number, tag] : issuerFields) {
        const std::string value = reply.Field(number);
        if (!value.empty())
            request.EmvResult += IssuerDataElement(tag, value);
    }
}

void ReadVoiceForceReply(CRequest& request, const ReplyFields& reply)
{
    using L = VoiceForceReplyLayout;
    // A capture is accepted by being uploaded; there is no approval code.
    request.HostResponseText = reply.Head(L::UploadText);
    // Only the first eight characters of the upload text are compared. On a match the host's text
    // is replaced by the approved text; otherwise the text at position 88 is used.
    if (SafeMid(request.HostResponseText, 0, 8) == kReplyUploaded) {
        request.HostResponseText = kReplyApprovedText;
        request.Approved = true;
        request.Captured = true;
    } else {
        request.HostResponseText = reply.Head(L::ResponseText);
    }
    // No reply field is read here. The request's own HostAcqRefData gets the type code appended,
    // and a short one becomes 24 blanks first.
    request.HostAcqRefData = ReferenceWithTypeCode(request.HostAcqRefData, request.HostTranTypeCode);
}

void ReadDebitReply(CRequest& request, const ReplyFields& reply)
{
    using L = DebitReplyLayout;
    const std::string code = reply.Head(L::ResponseCode);
    // The balance-approved code is accepted only for an EbtBalance request, and the plain approved
    // code is accepted for every debit or EBT request.
    if (code == kReplyApproved || (code == kReplyBalanceApproved && request.TranCode == TranCodes::EbtBalance)) {
        request.Approved = true;
        request.Captured = request.TranCode != TranCodes::EbtBalance;  // a balance inquiry moves no money
        request.HostAuthCode = reply.Field(ReplyFieldNo::AuthCode);
        // Unlike an authorisation reply, the reference is stored without a type code.
        request.HostAcqRefData = reply.Field(ReplyFieldNo::Reference);
        // When partial authorisation is allowed, the total is replaced by the approved amount on
        // every approval, not only on a partial one.
        if (request.PartialAuthAllowed)
            request.TotalAmount = WithoutLeadingZeros(reply.Head(L::ApprovedAmount));
    }
    // Balances are read only for EBT replies whose additional data begins with the voucher mark.
    // Balance takes the food balance for a Foodstamp card and the cash balance for any other.
    if (request.ReplyKind == CRequest::ReplyEbt &&
        reply.Piece(ReplyFieldNo::AdditionalData, L::VoucherMark) == kEbtVoucherMark) {
        request.FoodBalance = FormatHostAmountField(reply.Piece(ReplyFieldNo::AdditionalData, L::FoodBalance));
        request.CashBalance = FormatHostAmountField(reply.Piece(ReplyFieldNo::AdditionalData, L::CashBalance));
        request.Balance = request.CardType == EbtCardTypes::Foodstamp ? request.FoodBalance : request.CashBalance;
    }
    request.HostResponseText = reply.Head(L::ResponseText);
}

// The host's totals into HostTotals, with the item count and net total.
void ReadBatchTotals(CRequest& request, const ReplyFields& reply, std::size_t start)
{
    using L = BatchReplyLayout;
    // The item count sums the three group counts. The net total sums purchase minus refund per
    // group, so the host's Net fields are stored but not added.
    long itemCount = 0;
    std::int64_t netCents = 0;
    // Each group is 27 characters past the last. For example, a BatchSummary reads groups at 115,
    // 142 and 169, filling HostTotals slots 0–3, 4–7 and 8–11.
    for (std::size_t group = 0; group < L::TotalsGroups; ++group, start += L::TotalsGroupWidth) {
        const std::string count = FormatHostNumberField(reply.Head(start, L::Count));
        const std::string purchase = FormatHostAmountField(reply.Head(start, L::Purchase));
        const std::string refund = FormatHostAmountField(reply.Head(start, L::Refund));
        const std::string net = FormatHostAmountField(reply.Head(start, L::Net));
        request.HostTotals[group * 4 + 0] = count;
        request.HostTotals[group * 4 + 1] = purchase;
        request.HostTotals[group * 4 + 2] = refund;
        request.HostTotals[group * 4 + 3] = net;
        itemCount += LeadingInt(count);
        netCents += static_cast<std::int64_t>(AmountToCents(purchase)) - AmountToCents(refund);
    }
    request.HostBatchItemCount = std::to_string(itemCount);
    request.HostNetBatchTotal = CentsToAmount(static_cast<std::int32_t>(netCents));
}

void ReadBatchReply(CRequest& request, const ReplyFields& reply, IHostNumberSource& numbers)
{
    using L = BatchReplyLayout;
    const bool close = request.TranCode == TranCodes::BatchClose;
    request.AdminResponseText = reply.Head(close ? L::CloseText : L::SummaryText);
    ReadBatchTotals(request, reply, close ? L::CloseTotalsStart : L::SummaryTotalsStart);

    bool accepted = false;
    if (close) {
        // A BatchClose is accepted when any of the close answers appears anywhere in the text. A
        // BatchSummary needs its one answer.
        for (const char* answer : kBatchClosedAnswers)
            accepted = accepted || request.AdminResponseText.find(answer) != std::string::npos;
    } else {
        accepted = request.AdminResponseText.find(kBatchSummaryAnswer) != std::string::npos;
    }
    if (accepted) {
        // Only an accepted BatchClose marks the batch closed, so the next transaction request
        // opens a new batch. CloseBatch's result is not looked at.
        if (close)
            numbers.CloseBatch();
        request.AdminSuccess = true;
    }
    // The batch number, and for a close the control number, are read whether or not the host
    // accepted.
    request.HostBatchNo = reply.Head(L::BatchNo);
    if (close)
        request.HostControlNo = reply.Head(L::ControlNo);
}

}  // namespace

void ParseHostResponse(CRequest& request, IHostNumberSource& numbers, CLogFile* log)
{
    // The three flags are cleared first, so each ends true only if the chosen reader sets it. An
    // EMV-parameter reply is not read at all.
    request.AdminSuccess = false;
    request.Approved = false;
    request.Captured = false;

    const ReplyFields reply(request.HostReply);
    switch (request.ReplyKind) {
        case CRequest::ReplyAuth:
            ReadAuthReply(request, reply);
            break;
        case CRequest::ReplyVoiceForce:
            ReadVoiceForceReply(request, reply);
            break;
        case CRequest::ReplyDebit:
        case CRequest::ReplyEbt:
            ReadDebitReply(request, reply);
            break;
        case CRequest::ReplyBatch:
            ReadBatchReply(request, reply, numbers);
            break;
        case CRequest::ReplyEmvParams:
            request.AdminSuccess = true;
            request.AdminResponseText = kEmvParamsSuccess;
            break;
        // An unknown reply kind sets the return code, logs it and answers through
        // AnswerUnknownReply. It returns without AnswerReply.
        default:
            request.ReturnCode = ReturnCodes::HostReplyKindUnknown;
            WriteLog(LogOrProcessLog(log), kLogUnknownReplyKind, static_cast<int>(request.ReplyKind),
                     request.TranCodeText.c_str(), request.ReturnCode);
            hostsources::AnswerUnknownReply(request, log);
            return;
    }
    hostsources::AnswerReply(request, log);
}
