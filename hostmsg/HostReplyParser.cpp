// Reads the WorldPay host's reply back into the transaction record and has
// the record build its client answer.

#include "foundation/CLogFile.h"
#include "foundation/Constants.h"
#include "foundation/Controls.h"
#include "hostmsg/HostFields.h"
#include "hostmsg/HostMsgTexts.h"
#include "hostmsg/HostRequestParts.h"

namespace
{

// The reference given back with an approval: the host's reference data,
// never shorter than the 24 characters a void sends back in its place, then
// the type code the void rule needs.
std::string ReferenceWithTypeCode(const std::string& hostReference, const std::string& tranTypeCode)
{
    const std::string reference = hostReference.size() < 24 ? std::string(24, ' ') : hostReference;
    return reference + kReferenceSeparator + tranTypeCode;
}

std::string WithoutLeadingZeros(const std::string& digits)
{
    const std::size_t first = digits.find_first_not_of('0');
    if (first != std::string::npos)
        return digits.substr(first);
    // An all-zero amount stays a number of cents.
    return digits.empty() ? digits : "0";
}

std::string IssuerDataElement(const char* tag, const std::string& value)
{
    return FormatText("%s%02x%s", tag, static_cast<unsigned>(value.size() / 2), value.c_str());
}

}  // namespace

void CRequest::ParseHostResponse()
{
    AdminSuccess = false;
    Approved = false;
    Captured = false;

    const char separators[] = {kFS, kETX, '\0'};
    CFieldMap fields;
    SplitResponseFields(HostReply, separators, fields);
    const std::string head = GetField(fields, 1);
    auto at = [&head](std::size_t position, std::size_t width) { return SafeMid(head, position, width); };

    switch (ReplyKind) {
        case ReplyAuth: {
            const std::string code = at(84, 4);
            const bool partial = code == kReplyPartialApproved && PartialAuthAllowed;
            if (code == kReplyApproved || code == kReplyApprovedNoCapture || partial) {
                if (partial)
                    PartialApproved = true;
                Approved = true;
                Captured = TranCode != 7;  // AuthOnly holds the funds without capture
                HostAuthCode = GetField(fields, 3);
                HostAcqRefData = ReferenceWithTypeCode(GetField(fields, 2), HostTranTypeCode);
                if (partial)
                    TotalAmount = WithoutLeadingZeros(at(76, 8));
                HostRefNo = HostSeqNo;
                const std::string balance = SafeMid(GetField(fields, 5), 13, 8);
                if (TranCode == 12 && !balance.empty())
                    Balance = NormalizeAmount(WithoutLeadingZeros(balance));
            }
            HostResponseText = at(88, 16);
            if (ZipGiven)
                HostAvsResult = SafeMid(GetField(fields, 5), 1, 1);
            if (CvvGiven)
                HostCvvResult = SafeMid(GetField(fields, 5), 2, 1);
            EmvResult.clear();
            const std::pair<unsigned, const char*> issuerFields[] = {
                {9, kIssuerTagAuthData}, {10, kIssuerTagScript71}, {11, kIssuerTagScript72}};
            for (const auto& [number, tag] : issuerFields) {
                const std::string value = GetField(fields, number);
                if (!value.empty())
                    EmvResult += IssuerDataElement(tag, value);
            }
            break;
        }
        case ReplyVoiceForce:
            // A capture is accepted by being uploaded; there is no approval code.
            HostResponseText = at(60, 16);
            if (SafeMid(HostResponseText, 0, 8) == kReplyUploaded) {
                HostResponseText = kReplyApprovedText;
                Approved = true;
                Captured = true;
            } else {
                HostResponseText = at(88, 16);
            }
            HostAcqRefData = ReferenceWithTypeCode(HostAcqRefData, HostTranTypeCode);
            break;
        case ReplyDebit:
        case ReplyEbt: {
            const std::string code = at(84, 4);
            if (code == kReplyApproved || (code == kReplyBalanceApproved && TranCode == 36)) {
                Approved = true;
                Captured = TranCode != 36;  // a balance inquiry moves no money
                HostAuthCode = GetField(fields, 3);
                HostAcqRefData = GetField(fields, 2);
                if (PartialAuthAllowed)
                    TotalAmount = WithoutLeadingZeros(at(76, 8));
            }
            const std::string balances = GetField(fields, 5);
            if (ReplyKind == ReplyEbt && SafeMid(balances, 0, 1) == kEbtVoucherMark) {
                FoodBalance = FormatHostAmountField(SafeMid(balances, 13, 8));
                CashBalance = FormatHostAmountField(SafeMid(balances, 21, 8));
                Balance = CardType == EbtCardTypes::Foodstamp ? FoodBalance : CashBalance;
            }
            HostResponseText = at(88, 16);
            break;
        }
        case ReplyBatch: {
            const bool close = TranCode == 19;
            AdminResponseText = close ? at(60, 16) : at(64, 16);
            std::size_t start = close ? 76 : 115;
            long itemCount = 0;
            std::int64_t netCents = 0;
            for (std::size_t group = 0; group < 3; ++group, start += 27) {
                const std::string count = FormatHostNumberField(at(start, 3));
                const std::string purchase = FormatHostAmountField(at(start + 3, 8));
                const std::string refund = FormatHostAmountField(at(start + 11, 8));
                const std::string net = FormatHostAmountField(at(start + 19, 8));
                HostTotals[group * 4 + 0] = count;
                HostTotals[group * 4 + 1] = purchase;
                HostTotals[group * 4 + 2] = refund;
                HostTotals[group * 4 + 3] = net;
                itemCount += LeadingInt(count);
                netCents += static_cast<std::int64_t>(AmountToCents(purchase)) - AmountToCents(refund);
            }
            HostBatchItemCount = std::to_string(itemCount);
            HostNetBatchTotal = CentsToAmount(static_cast<std::int32_t>(netCents));

            bool accepted = false;
            if (close) {
                for (const char* answer : kBatchClosedAnswers)
                    accepted = accepted || AdminResponseText.find(answer) != std::string::npos;
            } else {
                accepted = AdminResponseText.find(kBatchSummaryAnswer) != std::string::npos;
            }
            if (accepted) {
                if (close)
                    hostsources::CloseBatch();
                AdminSuccess = true;
            }
            HostBatchNo = at(51, 9);
            if (close)
                HostControlNo = at(92, 10);
            break;
        }
        case ReplyEmvParams:
            AdminSuccess = true;
            AdminResponseText = kEmvParamsSuccess;
            break;
        default:
            WriteLog(GetLogFile(), kLogUnknownReplyKind, static_cast<int>(ReplyKind), TranCodeText.c_str());
            ReturnCode = 4002;
            hostsources::AnswerUnknownReply(*this);
            return;
    }
    hostsources::AnswerReply(*this);
}

void CRequest::ClearHostResponse()
{
    Approved = false;
    Captured = false;
    AdminSuccess = false;
    CEmvParamTables params = std::move(EmvParams);
    static_cast<CRequestHostResults&>(*this) = CRequestHostResults();
    EmvParams = std::move(params);
}
