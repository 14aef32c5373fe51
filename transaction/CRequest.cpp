/*
 * Gives the request record its own behaviour beyond its field groups: copying and destroying it
 * with the secret texts zeroed, and lookups on plain values. These turn an amount into its digits,
 * an account number's prefix and length into a card type, and a transaction code into its name or
 * a void test, and make a two-digit lane text. ClearHostResponse resets the host results while
 * keeping the loaded EMV parameter tables.
 */
#include "transaction/CRequest.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "foundation/Constants.h"
#include "foundation/LogMasking.h"
#include "platform/Wipe.h"
#include "transaction/TranCodes.h"
#include "transaction/TransactionTexts.h"

CRequest::CRequest()
{
    // The name comes from TranCodeName, so a new request's text is whatever that lookup gives for
    // None.
    TranCodeText = TranCodeName(TranCodes::None);
}

// Copies each of the seven groups through its own copy constructor. Both copies are wiped when
// destroyed.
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

CRequest::~CRequest()
{
    Wipe();
}

// Zeroes, through zx::WipeText, the texts that can carry card, key, PIN or host message data. A
// new field holding such data has to be added to this list to be wiped too.
void CRequest::Wipe()
{
    for (std::string* text :
         {&SessionKeyHex, &ImportedKeyHex, &RequestText, &Track2,      &AcctNo,  &ExpDate,     &CardType, &StateCode,
          &RoutingNo,     &SequenceNo,     &PINBlock,    &DervdKey,    &Name,    &Address,     &Zip,      &CustomerCode,
          &AcqRefData,    &CVVData,        &EMVAppID,    &EMVPANSeqNo, &EMVData, &HostRequest, &HostReply}) {
        zx::WipeText(*text);
    }
}

CRequest& CRequest::operator=(const CRequest& other)
{
    // Self-assignment must return early, since Wipe would otherwise zero the source before it is
    // copied.
    if (this == &other) {
        return *this;
    }
    // A shorter value would be written over the front of the old one only.
    Wipe();
    // Assigned group by group, in the same order as the copy constructor.
    static_cast<CRequestHead&>(*this) = other;
    static_cast<CRequestCardGroup&>(*this) = other;
    static_cast<CRequestAmountGroup&>(*this) = other;
    static_cast<CRequestLaneGroup&>(*this) = other;
    static_cast<CRequestHostResults&>(*this) = other;
    static_cast<CRequestClientTotals&>(*this) = other;
    static_cast<CRequestTail&>(*this) = other;
    return *this;
}

// Removes every '.', '-' and '+' and keeps all other characters. "12.34" gives "1234" and "-5.00"
// gives "500", so the sign is lost.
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
    // Stops at the first non-digit or at the end of the text. So "4a11" with count 4 gives 4, and
    // "37" with count 6 gives 37.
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
    // For "5105105105105100", l2 is 51, l4 is 5105 and l6 is 510510. A short number gives a short
    // prefix, so "37" gives an l6 of 37.
    const long l2 = PrefixNumber(account, 2);
    const long l4 = PrefixNumber(account, 4);
    const long l6 = PrefixNumber(account, 6);
    // Only the row of the first digit is tried: a number that fails its
    // row's test is "OTHER", it does not fall through to another row.
    switch (account[0]) {
        case '2':
            // A 16-digit number starting 222100 is MC; one starting 272100 is not.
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
                // A 16-digit number starting with 3 passes with a four-digit prefix in 3000 to
                // 3099, 3528 to 3589 or 3800 to 3999, so "3530" followed by twelve digits is Dcvr.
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
    // The global qualifier is needed, because the bare name would find this member and call
    // itself.
    return ::LuhnCheck(account);
}

std::string CRequest::TranCodeName(int tranCode)
{
    // A name may serve several numbers (credit, debit, EBT and check sales
    // are all "Sale"); 16 and 17 are named although intake never sets them.
    switch (tranCode) {
        case TranCodes::Sale:
        case TranCodes::DebitSale:
        case TranCodes::EbtFoodstampSale:
        case TranCodes::EbtCashSale:
        case TranCodes::PersonalCheckSale:
        case TranCodes::CompanyCheckSale:
            return TranCodeNames::Sale;
        case TranCodes::Return:
        case TranCodes::DebitReturn:
        case TranCodes::EbtFoodstampReturn:
            return TranCodeNames::Return;
        case TranCodes::VoidSale:
            return TranCodeNames::VoidSale;
        case TranCodes::VoidReturn:
            return TranCodeNames::VoidReturn;
        case TranCodes::VoiceAuth:
            return TranCodeNames::VoiceAuth;
        case TranCodes::PreAuth:
        case TranCodes::DebitPreAuth:
            return TranCodeNames::PreAuth;
        case TranCodes::AuthOnly:
            return TranCodeNames::AuthOnly;
        case TranCodes::ZeroAuth:
            return TranCodeNames::ZeroAuth;
        case TranCodes::PreAuthCapture:
        case TranCodes::DebitPreAuthCapture:
            return TranCodeNames::PreAuthCapture;
        case TranCodes::FSASale:
            return TranCodeNames::FSASale;
        case TranCodes::ReverseFSASale:
            return TranCodeNames::ReverseFSASale;
        case TranCodes::Balance:
        case TranCodes::EbtBalance:
            return TranCodeNames::Balance;
        case TranCodes::BatchSummary:
            return AdminTranCodeNames::BatchSummary;
        case TranCodes::BatchClose:
            return AdminTranCodeNames::BatchClose;
        case TranCodes::EbtVoucher:
            return TranCodeNames::Voucher;
        case TranCodes::EMVParamDownload:
            return AdminTranCodeNames::EMVParamDownload;
        case TranCodes::EMVSale:
            return EmvTranCodeNames::EMVSale;
        case TranCodes::EMVReturn:
            return EmvTranCodeNames::EMVReturn;
        case TranCodes::EMVVoidSale:
            return EmvTranCodeNames::EMVVoidSale;
        case TranCodes::EMVVoidReturn:
            return EmvTranCodeNames::EMVVoidReturn;
        case TranCodes::EMVVoiceAuth:
            return EmvTranCodeNames::EMVVoiceAuth;
        case TranCodes::EMVZeroAuth:
            return EmvTranCodeNames::EMVZeroAuth;
        case TranCodes::EMVChipOverrideSale:
            return EmvTranCodeNames::EMVChipOverrideSale;
        case TranCodes::EMVTimeoutReversal:
            return EmvTranCodeNames::EMVTimeoutReversal;
        case TranCodes::ServerVersion:
            return AdminTranCodeNames::ServerVersion;
        case TranCodes::GetZentraxParms:
            return AdminTranCodeNames::GetZentraxParms;
        default:
            return kInvalidTranCodeName;
    }
}

// Only the six codes listed count as voids; every other code, unknown ones included, does not.
bool CRequest::IsVoidTranCode(int tranCode)
{
    switch (tranCode) {
        case TranCodes::VoidSale:
        case TranCodes::VoidReturn:
        case TranCodes::ReverseFSASale:
        case TranCodes::EMVVoidSale:
        case TranCodes::EMVVoidReturn:
        case TranCodes::EMVChipOverrideSale:
            return true;
        default:
            return false;
    }
}

std::string CRequest::FormatLaneNumber() const
{
    // Only the last two characters count: "Lane07" gives "07", "5" gives "5" and "100" gives "00".
    const std::string lastTwo = LaneID.size() > 2 ? LaneID.substr(LaneID.size() - 2) : LaneID;
    // Two characters cannot overflow atoi.
    int lane = std::atoi(lastTwo.c_str());
    // Zero, a non-numeric tail (atoi gives 0) or a negative one becomes lane 1, so "100" and "ab"
    // both give "01". Every lane comes out as two digits, so 5 gives "05".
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

void CRequest::ClearHostResponse()
{
    Approved = false;
    Captured = false;
    AdminSuccess = false;
    // EmvParams is moved out before the reset and back after it, so the request ends the call
    // holding the same tables it had before.
    CEmvParamTables params = std::move(EmvParams);
    // The assignment below writes empty texts over the old ones, which
    // leaves their old bytes where they were: past the new end of a short
    // text's storage inside the record, in the buffer a long one keeps. The
    // host request and reply carry the card, so they are zeroed first; the
    // other results are codes and numbers of the host's.
    zx::WipeText(HostRequest);
    zx::WipeText(HostReply);
    // Every other host result takes the value a default CRequestHostResults holds.
    static_cast<CRequestHostResults&>(*this) = CRequestHostResults();
    EmvParams = std::move(params);
}
