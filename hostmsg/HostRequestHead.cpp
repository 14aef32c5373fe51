// The dispatcher of the host request builders and what they share: the
// transaction request head with its code tables, the void rule and the tail
// pieces that several builders send.

#include <ctime>

#include "config/ParmNumbers.h"
#include "foundation/CLogFile.h"
#include "foundation/Constants.h"
#include "foundation/Controls.h"
#include "hostmsg/HostFields.h"
#include "hostmsg/HostMsgTexts.h"
#include "hostmsg/HostRequestParts.h"
#include "platform/Clock.h"
#include "transaction/IntakeTexts.h"

namespace
{

constexpr std::size_t kStanWidth = 4;
constexpr std::size_t kAmountWidth = 8;
// Characters 12 to 23 of the host reference hold the voided transaction's date and time, which is
// why ReferenceWithTypeCode keeps at least 24 characters.
constexpr std::size_t kVoidDateTimeStart = 12;
constexpr std::size_t kVoidDateTimeWidth = 12;
constexpr std::size_t kPinKeyWidth = 20;

int MerchantCategory()
{
    // Categories 3 and 4 are the only values the code tables below treat specially.
    return LeadingInt(hostsources::ReadMerchantParm(ParmNumbers::MerchantCategory));
}

// The tran codes whose request carries the transaction head and amount.
bool HasTransactionHead(int tranCode)
{
    // Only these codes have their total checked against kMaxTotalCents in BuildHostRequest; batch,
    // check and EMV-parameter requests are not checked.
    switch (tranCode) {
        case TranCodes::Sale:
        case TranCodes::Return:
        case TranCodes::VoidSale:
        case TranCodes::VoidReturn:
        case TranCodes::VoiceAuth:
        case TranCodes::PreAuth:
        case TranCodes::AuthOnly:
        case TranCodes::ZeroAuth:
        case TranCodes::PreAuthCapture:
        case TranCodes::FSASale:
        case TranCodes::ReverseFSASale:
        case TranCodes::Balance:
        case TranCodes::DebitSale:
        case TranCodes::DebitReturn:
        case TranCodes::EbtFoodstampSale:
        case TranCodes::EbtFoodstampReturn:
        case TranCodes::EbtCashSale:
        case TranCodes::EbtVoucher:
        case TranCodes::EbtBalance:
        case TranCodes::EMVSale:
        case TranCodes::EMVReturn:
        case TranCodes::EMVVoidSale:
        case TranCodes::EMVVoidReturn:
        case TranCodes::EMVVoiceAuth:
        case TranCodes::EMVZeroAuth:
        case TranCodes::EMVChipOverrideSale:
            return true;
        default:
            return false;
    }
}

// YYMMDD and HHMMSS of one reading of the clock.
std::string HostDate(const std::tm& local)
{
    // tm_year counts from 1900 and % 100 keeps the last two digits of the year. tm_mon counts from
    // 0, hence the + 1.
    return FormatText("%02d%02d%02d", (local.tm_year + 1900) % 100, local.tm_mon + 1, local.tm_mday);
}

std::string HostTime(const std::tm& local)
{
    return FormatText("%02d%02d%02d", local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

// ---------------------------------------------------------------------------
// Head codes and merchant parameters

std::string GetIndustryCode()
{
    // Category 4 selects the LE industry code; every other category selects LG.
    return MerchantCategory() == 4 ? HostCodes::IndustryLE : HostCodes::IndustryLG;
}

std::string GetCategoryCode()
{
    // 3 gives direct marketing, 4 gives e-commerce, and any other value gives retail.
    switch (MerchantCategory()) {
        case 3:
            return kCategoryDirectMarketing;
        case 4:
            return kCategoryEcommerce;
        default:
            return kCategoryRetail;
    }
}

std::string GetTerminalTypeCode(int tranCode)
{
    // The order matters. Category 3 or 4 outranks the customer-activated flag, and that flag
    // outranks the PIN-pad codes of debit and EBT requests.
    const int category = MerchantCategory();
    if (category == 3 || category == 4)
        return kTerminalTypeUnattendedOrRemote;
    if (GetCustomerActivated() == "Y")
        return kTerminalTypeCustomerActivated;
    switch (tranCode) {
        case TranCodes::DebitSale:
        case TranCodes::DebitReturn:
        case TranCodes::DebitPreAuthCapture:
        case TranCodes::EbtFoodstampSale:
        case TranCodes::EbtFoodstampReturn:
        case TranCodes::EbtCashSale:
        case TranCodes::EbtVoucher:
        case TranCodes::EbtBalance:
            return kTerminalTypePinPad;
        default:
            return kTerminalTypeStandard;
    }
}

std::string GetCheckDigit()
{
    return hostsources::ReadMerchantParm(ParmNumbers::CheckDigit);
}

std::string GetCustomerActivated()
{
    return hostsources::ReadMerchantParm(ParmNumbers::CustomerActivated);
}

std::string CreditCardTypeCode(const CRequest& request)
{
    const std::string& type = request.CardType;
    if (type == CardTypeNames::Visa)
        return HostCodes::CardTypeVisa;
    if (type == CardTypeNames::MC)
        return HostCodes::CardTypeMC;
    if (type == CardTypeNames::Amex)
        return HostCodes::CardTypeAmex;
    if (type == CardTypeNames::Dcvr)
        return SafeMid(request.AcctNo, 0, 6) == "601104" ? HostCodes::CardTypeDcvr601104 : HostCodes::CardTypeDcvr;
    if (type == CardTypeNames::Dclb)
        return HostCodes::CardTypeDclb;
    if (type == CardTypeNames::Jcb)
        return HostCodes::CardTypeJcb;
    return HostCodes::CardTypeVisa;
}

std::string SwipeEntryMode(const CRequest& request)
{
    // Keyed gives mode 0, swiped gives 2, and swiped contactless gives 3.
    if (!request.Swiped)
        return HostCodes::EntryMode0;
    return request.Contactless ? HostCodes::EntryMode3 : HostCodes::EntryMode2;
}

std::string EmvEntryMode(const CRequest& request)
{
    const std::string& source = request.EMVEntrySource;
    const bool contactless = request.Contactless;
    // A chip read gives 4, or 7 when contactless. A contactless request gives 3 for both
    // magnetic-stripe sources.
    if (source == EmvEntrySourceNames::ChipRead)
        return contactless ? HostCodes::EntryMode7 : HostCodes::EntryMode4;
    if (source == EmvEntrySourceNames::ChipFallBackMag)
        return contactless ? HostCodes::EntryMode3 : HostCodes::EntryMode5;
    if (source == EmvEntrySourceNames::MagStripe)
        return contactless ? HostCodes::EntryMode3 : HostCodes::EntryMode2;
    // The fall-backs to manual entry, and every other source ("Manual"
    // among them), are keyed entries. Sending no character at all would move
    // every later head position one place left, which the host cannot read.
    return HostCodes::EntryMode0;
}

std::string TranTypeCodeFor(const CRequest& request)
{
    // Cash back above zero changes only the debit sale and EBT cash sale codes. Any code not
    // listed, voids among them, gives an empty type code.
    const bool cashBack = AmountToCents(request.CashBack) > 0;
    switch (request.TranCode) {
        case TranCodes::Sale:
        case TranCodes::FSASale:
        case TranCodes::EMVSale:
            return HostCodes::TranType01;
        case TranCodes::Return:
        case TranCodes::EMVReturn:
            return HostCodes::TranType04;
        case TranCodes::VoiceAuth:
        case TranCodes::PreAuthCapture:
        case TranCodes::EMVVoiceAuth:
            return HostCodes::TranType03;
        case TranCodes::PreAuth:
        case TranCodes::AuthOnly:
        case TranCodes::ZeroAuth:
        case TranCodes::EMVZeroAuth:
            return HostCodes::TranType02;
        case TranCodes::Balance:
            return HostCodes::TranType09;
        case TranCodes::DebitSale:
            return cashBack ? HostCodes::DebitTranType12 : HostCodes::DebitTranType11;
        case TranCodes::DebitReturn:
            return HostCodes::DebitTranType17;
        case TranCodes::EbtFoodstampSale:
        case TranCodes::EbtVoucher:
            return HostCodes::EbtTranType21;
        case TranCodes::EbtFoodstampReturn:
            return HostCodes::EbtTranType26;
        case TranCodes::EbtCashSale:
            return cashBack ? HostCodes::EbtTranType22 : HostCodes::EbtTranType21b;
        case TranCodes::EbtBalance:
            return HostCodes::EbtTranType27;
        default:
            return "";
    }
}

// ---------------------------------------------------------------------------
// Void rule

std::string VoidRefNoField(const std::string& refNo)
{
    // The host looks the voided transaction up by these characters, so they
    // are never read as a number: letters, '_' and blanks stay. Only the
    // field's width is kept should a longer one get past intake.
    const std::size_t width = CRequest::kVoidRefNoWidth;
    // A shorter value is left-padded with '0' to the width, and a longer one keeps its first width
    // characters.
    if (refNo.size() >= width)
        return refNo.substr(0, width);
    return std::string(width - refNo.size(), '0') + refNo;
}

VoidDecision DecideVoid(CRequest& request)
{
    CFieldMap parts;
    // Field 1 is the host reference and field 2 the voided type code. A type code that is not two
    // characters long, as when the separator is missing, is taken as a sale (01).
    SplitFields(kReferenceSeparator, request.AcqRefData, parts);
    std::string voided = GetField(parts, 2);
    if (voided.size() != 2)
        voided = HostCodes::TranType01;

    VoidDecision decision;
    decision.isVoid = true;
    decision.hostReference = GetField(parts, 1);
    // Sale (01) is voided by 05, preauth (02) by 08 and return (04) by 06. Any other two-character
    // code except the force code gets 05.
    if (voided == HostCodes::TranType01)
        decision.tranType = HostCodes::TranType05;
    else if (voided == HostCodes::TranType02)
        decision.tranType = HostCodes::TranType08;
    else if (voided == HostCodes::TranType04)
        decision.tranType = HostCodes::TranType06;
    else if (voided == kVoidedForceCode) {
        // A voice authorisation or capture is undone by a new transaction
        // that the host settles through the completion advice.
        decision.isVoid = false;
        // Because isVoid is false, BuildTransactionHead numbers this request afresh from the
        // sequence and the clock. Setting ForceCompletion changes the request itself, not only the
        // returned decision.
        decision.tranType = HostCodes::TranType04;
        decision.hostReference.clear();
        request.ForceCompletion = true;
    } else {
        decision.tranType = HostCodes::TranType05;
    }
    return decision;
}

// ---------------------------------------------------------------------------
// Head

std::string MerchantHeadStart(const CRequest& request)
{
    // The head opens with the industry code, the fixed format, link and version texts, the
    // merchant and terminal IDs, and the check digit.
    return GetIndustryCode() + kHeadFormat + kHeadLinkIp + kHeadVersion + request.GetMerchantId() +
           request.GetTerminalId() + GetCheckDigit();
}

bool RefuseUnstoredNumber(CRequest& request, const std::string& errorText)
{
    // Clearing HostRequest leaves no partly built request to send. Returning false lets each
    // builder return this result directly.
    request.HostRequest.clear();
    request.SequenceNotStored = true;
    request.ErrorText = errorText;
    return false;
}

bool BuildTransactionHead(CRequest& request, IHostNumberSource& numbers, const HostHeadCodes& codes,
                          const VoidDecision* voidDecision)
{
    // The first request of a new batch carries sequence number 1.
    bool opened = false;
    std::string batchNo;
    std::string errorText;
    // The batch number comes first because opening a new batch must restart the HostSeqNo before
    // one is taken, so the first request of the batch gets 1.
    if (!numbers.TransactionBatchNumber(batchNo, opened, errorText))
        return RefuseUnstoredNumber(request, errorText);
    if (opened)
        numbers.RestartHostSeqNo();
    int stanNumber = 0;
    int seqNumber = 0;
    // The STAN is taken before the HostSeqNo. If the STAN cannot be stored, the HostSeqNo is not
    // advanced.
    if (!numbers.NextStan(stanNumber, errorText) || !numbers.NextHostSeqNo(seqNumber, errorText))
        return RefuseUnstoredNumber(request, errorText);
    const std::string stan = ZeroPadInt(stanNumber, kStanWidth);
    // For example, 37 becomes "0037".
    request.HostSeqNo = ZeroPadInt(seqNumber, kStanWidth);

    std::string& out = request.HostRequest;
    out = MerchantHeadStart(request);
    out += request.FormatLaneNumber();
    out += stan;
    out += codes.tranType;
    // HostTranTypeCode is set only when the codes ask for it; ReferenceWithTypeCode appends it to
    // the reference of an approval.
    if (codes.setHostTranTypeCode)
        request.HostTranTypeCode = codes.tranType;
    out += codes.cardType;
    out += codes.entryMode;
    out += codes.requestClass;
    out += GetCategoryCode();
    out += GetTerminalTypeCode(request.TranCode);
    out += kHeadFiller;
    out += batchNo;

    if (voidDecision != nullptr && voidDecision->isVoid) {
        // The host finds the voided transaction by its number, date and time;
        // each keeps its width, so a short or missing value cannot move the
        // amount out of its place.
        request.HostSeqNo = VoidRefNoField(request.RefNo);
        out += request.HostSeqNo;
        std::string when = SafeMid(voidDecision->hostReference, kVoidDateTimeStart, kVoidDateTimeWidth);
        // A shorter piece from a short reference is filled out with '0' to 12 characters.
        when.append(kVoidDateTimeWidth - when.size(), '0');
        out += when;
    } else {
        out += request.HostSeqNo;
        // Date and time come from one clock reading, so they cannot fall on either side of
        // midnight.
        const std::tm local = zx::GetClock().LocalNow();
        out += HostDate(local);
        out += HostTime(local);
    }
    // The total was checked against kMaxTotalCents before building, so padding it to 8 cuts
    // nothing off.
    out += ZeroPadLeft(request.TotalAmount, kAmountWidth);
    return true;
}

// ---------------------------------------------------------------------------
// Tail pieces

std::string JoinTailPieces(std::initializer_list<std::string> pieces)
{
    std::string tail;
    bool first = true;
    // The FS goes between pieces only. An empty piece still gets its separator, so {"A", "", "B"}
    // gives A FS FS B.
    for (const std::string& piece : pieces) {
        if (!first)
            tail += kFS;
        tail += piece;
        first = false;
    }
    return tail;
}

std::string KeyedCardPiece(const CRequest& request)
{
    // The expiry travels as YYMM: its last two characters, then its first
    // two, so a date of another length gives what those two rules give.
    const std::string& date = request.ExpDate;
    // For example, "1226" gives "26" + "12" = "2612".
    const std::string lastTwo = date.size() > 2 ? date.substr(date.size() - 2) : date;
    return request.AcctNo + kTrackSeparator + lastTwo + SafeMid(date, 0, 2);
}

std::string CardPiece(const CRequest& request)
{
    return request.Swiped ? request.Track2 : KeyedCardPiece(request);
}

std::string CashBackPiece(const CRequest& request)
{
    // With no cash back the piece is empty.
    return AmountToCents(request.CashBack) > 0 ? ZeroPadLeft(request.CashBack, kAmountWidth) : "";
}

std::string AvsBlock(const CRequest& request)
{
    // When neither ZIP nor CVV was given, the whole block is left out.
    if (!request.ZipGiven && !request.CvvGiven)
        return "";
    std::string zip = request.Zip;
    if (zip.size() == 5)
        zip += kZipPlus4Filler;
    std::string cvv;
    const std::string& data = request.CVVData;
    // The CVV is sent only when it was given and is three or four digits; otherwise its four
    // places stay blank.
    if (request.CvvGiven && (data.size() == 3 || data.size() == 4) &&
        data.find_first_not_of("0123456789") == std::string::npos)
        cvv = data;
    return kAvsBlockMark + PadRight(request.Address, 20) + PadRight(zip, 9) + PadRight(cvv, 4);
}

std::string PartialAuthFlag(const CRequest& request)
{
    return request.PartialAuthAllowed ? kPartialAuthAllowed : kPartialAuthNotAllowed;
}

std::string EmvSupportFlag()
{
    // A parameter that LeadingInt reads as 0 selects the no-EMV flag.
    return LeadingInt(hostsources::ReadMerchantParm(ParmNumbers::EmvSupport)) == 0 ? kNoEmvSupportFlag
                                                                                   : kEmvSupportFlag;
}

std::string PinField(const CRequest& request)
{
    std::string key = request.DervdKey;
    // A key shorter than 20 characters is left-filled with 'F', and a longer one is kept as it is.
    // The PIN block follows the key.
    if (key.size() < kPinKeyWidth)
        key.insert(0, kPinKeyWidth - key.size(), 'F');
    return key + request.PINBlock;
}

bool TotalFitsHostAmount(const CRequest& request)
{
    // TotalAmount is compared as whole cents through LeadingInt.
    return LeadingInt(request.TotalAmount) <= kMaxTotalCents;
}

// ---------------------------------------------------------------------------
// Dispatcher

bool BuildHostRequest(CRequest& request, IHostNumberSource& numbers, CLogFile* log)
{
    // The flag is reset on every build, so an earlier refusal does not carry over.
    request.SequenceNotStored = false;
    if (HasTransactionHead(request.TranCode) && !TotalFitsHostAmount(request)) {
        // Cutting the total to the field's width would ask the host for a
        // different amount than the customer agreed to.
        WriteLog(LogOrProcessLog(log), kLogTotalTooLarge, request.TranCodeText.c_str(), request.TotalAmount.c_str());
        // It returns false before any sequence or batch number is taken, so no STAN is used up.
        return false;
    }
    switch (request.TranCode) {
        case TranCodes::Sale:
        case TranCodes::Return:
        case TranCodes::VoidSale:
        case TranCodes::VoidReturn:
        case TranCodes::PreAuth:
        case TranCodes::AuthOnly:
        case TranCodes::ZeroAuth:
        case TranCodes::PreAuthCapture:
        case TranCodes::ReverseFSASale:
        case TranCodes::Balance:
            return BuildCreditHostRequest(request, numbers);
        case TranCodes::VoiceAuth:
            return BuildVoiceAuthRequest(request, numbers);
        case TranCodes::FSASale:
            return BuildFsaRequest(request, numbers);
        case TranCodes::DebitSale:
        case TranCodes::DebitReturn:
            return BuildDebitRequest(request, numbers);
        case TranCodes::BatchSummary:
        case TranCodes::BatchClose:
            return BuildBatchHostRequest(request, numbers);
        case TranCodes::EbtFoodstampSale:
        case TranCodes::EbtFoodstampReturn:
        case TranCodes::EbtCashSale:
        case TranCodes::EbtVoucher:
        case TranCodes::EbtBalance:
            return BuildEbtRequest(request, numbers);
        case TranCodes::EMVSale:
        case TranCodes::EMVReturn:
        case TranCodes::EMVVoidSale:
        case TranCodes::EMVVoidReturn:
        case TranCodes::EMVVoiceAuth:
        case TranCodes::EMVZeroAuth:
        case TranCodes::EMVChipOverrideSale:
            return BuildEmvRequest(request, numbers);
        case TranCodes::PersonalCheckSale:
        case TranCodes::CompanyCheckSale:
            // Check sales succeed without building a request. An EMV parameter download only sets
            // the reply kind the parser answers successfully. An unknown code returns false.
            return true;
        case TranCodes::EMVParamDownload:
            request.ReplyKind = CRequest::ReplyEmvParams;
            return true;
        default:
            return false;
    }
}
