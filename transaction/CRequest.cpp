#include "transaction/CRequest.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/Constants.h"
#include "foundation/LogMasking.h"
#include "transaction/TransactionTexts.h"

CRequest::CRequest()
{
    TranCodeText = TranCodeName(0);
}

CRequest::CRequest(const CRequest& other)
    : CRequestHead(other),
      CRequestCardGroup(other),
      CRequestAmountGroup(other),
      CRequestLaneGroup(other),
      CRequestHostResults(other),
      CRequestClientTotals(other),
      CRequestTail(other)
{
}

CRequest& CRequest::operator=(const CRequest& other)
{
    if (this == &other) {
        return *this;
    }
    static_cast<CRequestHead&>(*this) = other;
    static_cast<CRequestCardGroup&>(*this) = other;
    static_cast<CRequestAmountGroup&>(*this) = other;
    static_cast<CRequestLaneGroup&>(*this) = other;
    static_cast<CRequestHostResults&>(*this) = other;
    static_cast<CRequestClientTotals&>(*this) = other;
    static_cast<CRequestTail&>(*this) = other;
    return *this;
}

std::string CRequest::StripAmount(const std::string& amount)
{
    // An absent amount counts as ".00".
    if (amount.empty()) {
        return "00";
    }
    std::string cents;
    cents.reserve(amount.size());
    for (char c : amount) {
        if (c != '.' && c != '-' && c != '+') {
            cents += c;
        }
    }
    return cents;
}

namespace
{

// The number of the first `count` characters, read as atoi reads them (the
// caller has made sure the text starts with a digit).
long PrefixNumber(const std::string& text, std::size_t count)
{
    long value = 0;
    for (std::size_t i = 0; i < count && i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            break;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

bool Within(long value, long low, long high)
{
    return value >= low && value <= high;
}

}  // namespace

std::string CRequest::CardTypeFromAccount(const std::string& account)
{
    if (account.empty()) {
        return CardTypeNames::Other;
    }
    const std::size_t length = account.size();
    const long l2 = PrefixNumber(account, 2);
    const long l4 = PrefixNumber(account, 4);
    const long l6 = PrefixNumber(account, 6);
    // Only the row of the first digit is tried: a number that fails its
    // row's test is "OTHER", it does not fall through to another row.
    switch (account[0]) {
        case '2':
            if (length == 16 && l6 >= 222100 && l6 < 272100) {
                return CardTypeNames::MC;
            }
            break;
        case '3':
            if (length == 15) {
                if (l2 == 34 || l2 == 37) {
                    return CardTypeNames::Amex;
                }
            } else if (length == 14) {
                if (l2 == 36) {
                    return CardTypeNames::Dcvr;
                }
            } else if (length == 16) {
                if ((l4 >= 3000 && l4 < 3100) || Within(l4, 3528, 3589) || (l4 >= 3800 && l4 < 4000)) {
                    return CardTypeNames::Dcvr;
                }
            }
            break;
        case '4':
            if (length == 13 || length == 16 || length == 19) {
                return CardTypeNames::Visa;
            }
            break;
        case '5':
            if (length == 16) {
                return CardTypeNames::MC;
            }
            break;
        case '6':
            if (length >= 16 && length <= 19 &&
                (Within(l6, 601100, 601199) || Within(l6, 640000, 659999) || Within(l6, 622126, 622925) ||
                 Within(l6, 624000, 626999) || Within(l6, 628200, 628899))) {
                return CardTypeNames::Dcvr;
            }
            break;
        default:
            break;
    }
    return CardTypeNames::Other;
}

bool CRequest::LuhnCheck(const std::string& account)
{
    return ::LuhnCheck(account);
}

std::string CRequest::TranCodeName(int tranCode)
{
    // A name may serve several numbers (credit, debit, EBT and check sales
    // are all "Sale"); 16 and 17 are named although intake never sets them.
    switch (tranCode) {
        case 1:
        case 14:
        case 30:
        case 32:
        case 40:
        case 41:
            return TranCodeNames::Sale;
        case 2:
        case 15:
        case 31:
            return TranCodeNames::Return;
        case 3:
            return TranCodeNames::VoidSale;
        case 4:
            return TranCodeNames::VoidReturn;
        case 5:
            return TranCodeNames::VoiceAuth;
        case 6:
        case 16:
            return TranCodeNames::PreAuth;
        case 7:
            return TranCodeNames::AuthOnly;
        case 8:
            return TranCodeNames::ZeroAuth;
        case 9:
        case 17:
            return TranCodeNames::PreAuthCapture;
        case 10:
            return TranCodeNames::FSASale;
        case 11:
            return TranCodeNames::ReverseFSASale;
        case 12:
        case 36:
            return TranCodeNames::Balance;
        case 18:
            return AdminTranCodeNames::BatchSummary;
        case 19:
            return AdminTranCodeNames::BatchClose;
        case 34:
            return TranCodeNames::Voucher;
        case 54:
            return AdminTranCodeNames::EMVParamDownload;
        case 56:
            return EmvTranCodeNames::EMVSale;
        case 57:
            return EmvTranCodeNames::EMVReturn;
        case 58:
            return EmvTranCodeNames::EMVVoidSale;
        case 59:
            return EmvTranCodeNames::EMVVoidReturn;
        case 60:
            return EmvTranCodeNames::EMVVoiceAuth;
        case 62:
            return EmvTranCodeNames::EMVZeroAuth;
        case 65:
            return EmvTranCodeNames::EMVChipOverrideSale;
        case 66:
            return EmvTranCodeNames::EMVTimeoutReversal;
        case 900:
            return AdminTranCodeNames::ServerVersion;
        case 901:
            return AdminTranCodeNames::GetZentraxParms;
        default:
            return kInvalidTranCodeName;
    }
}

bool CRequest::IsVoidTranCode(int tranCode)
{
    switch (tranCode) {
        case 3:
        case 4:
        case 11:  // VoidSale, VoidReturn, ReverseFSASale
        case 58:
        case 59:
        case 65:  // EMVVoidSale, EMVVoidReturn, EMVChipOverrideSale
            return true;
        default:
            return false;
    }
}

std::string CRequest::FormatLaneNumber() const
{
    const std::string lastTwo = LaneID.size() > 2 ? LaneID.substr(LaneID.size() - 2) : LaneID;
    // Two characters cannot overflow atoi.
    int lane = std::atoi(lastTwo.c_str());
    if (lane < 1 || lane > 99) {
        lane = 1;
    }
    char text[8];
    std::snprintf(text, sizeof text, "%02d", lane);
    return text;
}

void CRequest::LoadEmvParameters()
{
    EmvParams.LoadBuiltIn();
}
