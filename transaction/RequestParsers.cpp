// The parsers of each request kind: credit, EMV credit, PIN debit, EBT,
// check authorisation and admin requests. Each reads the request's items in
// a fixed order and stops at the first failing check; POS clients rely on
// that order to learn which field to correct first.

#include <array>
#include <cstdlib>
#include <iterator>
#include <string>

#include "config/CParmSettingsStore.h"
#include "config/ParmNumbers.h"
#include "foundation/Constants.h"
#include "foundation/TextHelpers.h"
#include "platform/Wipe.h"
#include "transaction/CRequest.h"
#include "transaction/CRequestMap.h"
#include "transaction/IntakeTexts.h"
#include "transaction/RequestWidths.h"
#include "transaction/ReturnCodes.h"
#include "transaction/TranCodes.h"

namespace F = RequestFieldNames;
namespace W = RequestWidths;

namespace
{

struct NamedTranCode {
    const char* name;
    TranCodes::TranCode number;
};

constexpr NamedTranCode kCreditTranCodes[] = {
    {TranCodeNames::Sale, TranCodes::Sale},
    {TranCodeNames::Return, TranCodes::Return},
    {TranCodeNames::VoidSale, TranCodes::VoidSale},
    {TranCodeNames::VoidReturn, TranCodes::VoidReturn},
    {TranCodeNames::VoiceAuth, TranCodes::VoiceAuth},
    {TranCodeNames::PreAuth, TranCodes::PreAuth},
    {TranCodeNames::AuthOnly, TranCodes::AuthOnly},
    {TranCodeNames::ZeroAuth, TranCodes::ZeroAuth},
    {TranCodeNames::PreAuthCapture, TranCodes::PreAuthCapture},
    {TranCodeNames::FSASale, TranCodes::FSASale},
    {TranCodeNames::ReverseFSASale, TranCodes::ReverseFSASale},
    {TranCodeNames::Balance, TranCodes::Balance},
};

constexpr NamedTranCode kEmvTranCodes[] = {
    {EmvTranCodeNames::EMVSale, TranCodes::EMVSale},
    {EmvTranCodeNames::EMVReturn, TranCodes::EMVReturn},
    {EmvTranCodeNames::EMVVoidSale, TranCodes::EMVVoidSale},
    {EmvTranCodeNames::EMVVoidReturn, TranCodes::EMVVoidReturn},
    {EmvTranCodeNames::EMVVoiceAuth, TranCodes::EMVVoiceAuth},
    {EmvTranCodeNames::EMVAdjust, TranCodes::EMVAdjust},
    {EmvTranCodeNames::EMVZeroAuth, TranCodes::EMVZeroAuth},
    {EmvTranCodeNames::EMVOfflineDeclinedSale, TranCodes::EMVOfflineDeclinedSale},
    {EmvTranCodeNames::EMVChipOverrideSale, TranCodes::EMVChipOverrideSale},
    {EmvTranCodeNames::EMVTimeoutReversal, TranCodes::EMVTimeoutReversal},
};

// The transactions an EMVTimeoutReversal may reverse.
constexpr NamedTranCode kReversibleTranCodes[] = {
    {EmvTranCodeNames::EMVSale, TranCodes::EMVSale},
    {EmvTranCodeNames::EMVReturn, TranCodes::EMVReturn},
    {EmvTranCodeNames::EMVVoidSale, TranCodes::EMVVoidSale},
    {EmvTranCodeNames::EMVVoidReturn, TranCodes::EMVVoidReturn},
    {EmvTranCodeNames::EMVVoiceAuth, TranCodes::EMVVoiceAuth},
    {EmvTranCodeNames::EMVOfflineApprovedSale, TranCodes::EMVOfflineApprovedSale},
    {EmvTranCodeNames::EMVChipOverrideSale, TranCodes::EMVChipOverrideSale},
};

constexpr NamedTranCode kDebitTranCodes[] = {
    {TranCodeNames::Sale, TranCodes::DebitSale},
    {TranCodeNames::Return, TranCodes::DebitReturn},
};

constexpr NamedTranCode kFoodstampTranCodes[] = {
    {TranCodeNames::Sale, TranCodes::EbtFoodstampSale},
    {TranCodeNames::Return, TranCodes::EbtFoodstampReturn},
    {TranCodeNames::Voucher, TranCodes::EbtVoucher},
    {TranCodeNames::Balance, TranCodes::EbtBalance},
};

constexpr NamedTranCode kEbtCashTranCodes[] = {
    {TranCodeNames::Sale, TranCodes::EbtCashSale},
    {TranCodeNames::Balance, TranCodes::EbtBalance},
};

// The number of a TranCode value in a table; None when missing or unknown.
template <std::size_t N>
int LookupTranCode(const NamedTranCode (&table)[N], const std::string* name)
{
    if (!name) {
        return TranCodes::None;
    }
    for (const NamedTranCode& entry : table) {
        if (*name == entry.name) {
            return entry.number;
        }
    }
    return TranCodes::None;
}

bool Refuse(CRequest& request, int code)
{
    request.ReturnCode = code;
    return false;
}

// Cents of a bounded amount text (IsAmount2 allows at most eight digits).
long Cents(const std::string& cents)
{
    return std::strtol(cents.c_str(), nullptr, 10);
}

// An optional amount: when present it must have two decimals and is kept as
// cents in `target`. Returns 0 or `code`.
int ReadOptionalAmount(const CRequest::CRequestMap& fields, const char* key, int code, std::string& target)
{
    const std::string* value = fields.Find(key);
    if (!value) {
        return 0;
    }
    if (!IsAmount2(*value)) {
        return code;
    }
    target = CRequest::StripAmount(*value);
    return 0;
}

int ReadRequiredAmount(const CRequest::CRequestMap& fields, const char* key, int code, std::string& target)
{
    if (!fields.Has(key)) {
        return code;
    }
    return ReadOptionalAmount(fields, key, code, target);
}

// A transaction total must be above zero and fit the host message's 8-digit
// amount field: a larger sum of purchase, gratuity and cash back would reach
// the host cut to its last eight digits, so it is refused as a bad total.
int CheckTotal(long total)
{
    return total <= 0 || total > kMaxTotalCents ? ReturnCodes::InvalidAuthAmount : 0;
}

// Stores the sum of the amounts as the total ("%d") and checks it.
int StoreTotal(CRequest& request, long total)
{
    request.TotalAmount = IntToString(total);
    return CheckTotal(total);
}

// Only blanks: a tab or line end around the card number is not padding, and
// the card text keeps it (the card type and check digit then refuse it).
std::string TrimBlanks(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    const std::size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// The card: Track2 when present (the card is swiped), else AcctNo. The track
// is kept as received; the card text loses its outer blanks.
int ReadCardText(CRequest& request, const CRequest::CRequestMap& fields, std::string& cardText)
{
    if (const std::string* track2 = fields.Find(F::Track2)) {
        request.Swiped = true;
        if (track2->size() > W::kMaxTrack2Length) {
            return ReturnCodes::InvalidMagStripe;
        }
        request.Track2 = *track2;
        cardText = TrimBlanks(*track2);
        return 0;
    }
    const std::string* acctNo = fields.Find(F::AcctNo);
    if (!acctNo) {
        return ReturnCodes::InvalidAccountNumber;
    }
    cardText = TrimBlanks(*acctNo);
    return 0;
}

// Keyed expiry and the AVS data of the credit parsers.
int ReadExpiryAndZip(CRequest& request, const CRequest::CRequestMap& fields)
{
    if (!request.Swiped) {
        const std::string* expDate = fields.Find(F::ExpDate);
        if (!expDate || expDate->size() != W::kExpDateLength) {
            return ReturnCodes::InvalidExpirationDate;
        }
    }
    if (const std::string* zip = fields.Find(F::Zip)) {
        request.Zip = LeftChars(*zip, W::kZip);
        if (!request.Zip.empty()) {
            request.ZipGiven = true;
        }
        request.Address = LeftChars(fields.Get(F::Address), W::kAddress);
    }
    return 0;
}

// Tax (with the customer code that goes with it), cash back and a valid
// Authorize, as both credit parsers read them.
int ReadTaxCashBackAuthorize(CRequest& request, const CRequest::CRequestMap& fields)
{
    if (fields.Has(F::Tax)) {
        if (const int code = ReadOptionalAmount(fields, F::Tax, ReturnCodes::InvalidTaxAmount, request.Tax)) {
            return code;
        }
        request.TaxGiven = true;
        if (const std::string* customerCode = fields.Find(F::CustomerCode)) {
            request.CustomerCode = RightChars(*customerCode, W::kCustomerCode);
        }
    }
    if (const int code =
            ReadOptionalAmount(fields, F::CashBack, ReturnCodes::InvalidCashBackAmount, request.CashBack)) {
        return code;
    }
    // An Authorize that is not an amount is ignored here; only PreAuth and
    // AuthOnly need it, and they test it again.
    const std::string* authorize = fields.Find(F::Authorize);
    if (authorize && IsAmount2(*authorize)) {
        request.Authorize = CRequest::StripAmount(*authorize);
    }
    return 0;
}

// Account number and expiry from the card text. A track carries its expiry
// as YYMM after the '='; the host wants MMYY.
void SetAccountFromCard(CRequest& request, const std::string& cardText, const std::string& keyedExpiry)
{
    request.AcctNo = cardText;
    request.ExpDate = request.Swiped ? std::string() : keyedExpiry;
    if (!request.Swiped) {
        return;
    }
    const std::size_t separator = cardText.find('=');
    if (separator == std::string::npos) {
        return;
    }
    if (cardText.size() > separator + 4) {
        request.ExpDate = cardText.substr(separator + 3, 2) + cardText.substr(separator + 1, 2);
    }
    // In place: the track text the account was copied from first stays in
    // the record's own buffer, where the record's wipe reaches it.
    request.AcctNo.resize(separator);
}

// The card type of a credit account; only the major brands are accepted.
int CheckCreditCard(const CRequest& request, std::string& cardType)
{
    cardType = CRequest::CardTypeFromAccount(request.AcctNo);
    if (cardType == CardTypeNames::Other) {
        return ReturnCodes::MajorCardsOnly;
    }
    if (!CRequest::LuhnCheck(request.AcctNo)) {
        return ReturnCodes::InvalidCheckDigit;
    }
    return 0;
}

// The purchase-based total of the credit parsers: Purchase required and an
// amount (but for a credit Balance), optional Gratuity, plus the cash back.
int ReadPurchaseTotal(CRequest& request, const CRequest::CRequestMap& fields, bool purchaseMayBeAnyText)
{
    const std::string* purchase = fields.Find(F::Purchase);
    if (!purchase) {
        return ReturnCodes::InvalidPurchaseAmount;
    }
    if (!purchaseMayBeAnyText && !IsAmount2(*purchase)) {
        return ReturnCodes::InvalidPurchaseAmount;
    }
    request.Purchase = CRequest::StripAmount(*purchase);
    if (const int code =
            ReadOptionalAmount(fields, F::Gratuity, ReturnCodes::InvalidGratuityAmount, request.Gratuity)) {
        return code;
    }
    if (purchaseMayBeAnyText) {
        return 0;  // the caller replaces the amounts of a balance request
    }
    return StoreTotal(request, Cents(request.CashBack) + Cents(request.Purchase) + Cents(request.Gratuity));
}

// Invoice, the reference data of a void, and the CVV and AVS values.
void ReadReferenceData(CRequest& request, const CRequest::CRequestMap& fields)
{
    if (const std::string* invoiceNo = fields.Find(F::InvoiceNo)) {
        request.InvoiceNo = RightChars(*invoiceNo, W::kCardInvoiceNo);
    }
    if (const std::string* acqRefData = fields.Find(F::AcqRefData)) {
        request.AcqRefData = UnderscoresToSpaces(*acqRefData);
    }
    if (const std::string* cvvData = fields.Find(F::CVVData)) {
        request.CVVData = *cvvData;
        request.CvvGiven = true;
    }
    if (const std::string* cvvResult = fields.Find(F::CVVResult)) {
        request.HostCvvResult = *cvvResult;
    }
    if (const std::string* avsResult = fields.Find(F::AVSResult)) {
        request.HostAvsResult = *avsResult;
    }
}

// A PIN block and the key serial number it was made under.
int ReadPinBlock(CRequest& request, const CRequest::CRequestMap& fields)
{
    const std::string* pinBlock = fields.Find(F::PINBlock);
    if (!pinBlock || pinBlock->size() != W::kPinBlockLength) {
        return ReturnCodes::InvalidPinBlock;
    }
    const std::string* dervdKey = fields.Find(F::DervdKey);
    if (!dervdKey || dervdKey->size() < W::kMinDervdKeyLength || dervdKey->size() > W::kMaxDervdKeyLength) {
        return ReturnCodes::InvalidDervdKey;
    }
    request.PINBlock = *pinBlock;
    request.DervdKey = *dervdKey;
    return 0;
}

// A void names the transaction it undoes by the RefNo the client got back;
// the host message has room for four characters of it, and a longer one
// cannot be sent without changing it, so such a void is refused.
int CheckVoidRefNo(const CRequest::CRequestMap& fields, int tranCode)
{
    const std::string* refNo = fields.Find(F::RefNo);
    if (CRequest::IsVoidTranCode(tranCode) && refNo && refNo->size() > CRequest::kVoidRefNoWidth) {
        return ReturnCodes::InvalidReferenceNumber;
    }
    return 0;
}

void SetTranCode(CRequest& request, int tranCode)
{
    request.TranCode = tranCode;
    request.TranCodeText = CRequest::TranCodeName(tranCode);
}

// The steps the credit and EMV credit parsers share, and those of each.

// A request that moves no money: the total and purchase go to the host as
// zero and the client's cash back is dropped.
void SetZeroAmounts(CRequest& request, const char* gratuity)
{
    request.TotalAmount = "0";
    request.Purchase = "0";
    request.Gratuity = gratuity;
    request.CashBack.clear();
}

// The FSA amounts of a credit request, each optional.
int ReadFsaAmounts(CRequest& request, const CRequest::CRequestMap& fields)
{
    const struct {
        const char* key;
        int code;
        std::string& target;
    } fsaAmounts[] = {
        {F::FSAPrescription, ReturnCodes::InvalidPrescriptionAmount, request.FSAPrescription},
        {F::FSAVision, ReturnCodes::InvalidVisionAmount, request.FSAVision},
        {F::FSADental, ReturnCodes::InvalidDentalAmount, request.FSADental},
        {F::FSAClinical, ReturnCodes::InvalidClinicalAmount, request.FSAClinical},
    };
    for (const auto& fsa : fsaAmounts) {
        if (const int code = ReadOptionalAmount(fields, fsa.key, fsa.code, fsa.target)) {
            return code;
        }
    }
    return 0;
}

// The card keys both credit parsers read before the amounts: the card, the
// keyed expiry and AVS data, the FSA amounts (credit only, checked before
// the card's length), then tax, cash back and Authorize.
int ReadCreditCardKeys(CRequest& request, const CRequest::CRequestMap& fields, bool readsFsaAmounts,
                       std::string& cardText)
{
    if (const int code = ReadCardText(request, fields, cardText)) {
        return code;
    }
    if (const int code = ReadExpiryAndZip(request, fields)) {
        return code;
    }
    if (readsFsaAmounts) {
        if (const int code = ReadFsaAmounts(request, fields)) {
            return code;
        }
    }
    if (cardText.size() < W::kMinCardTextLength) {
        return ReturnCodes::InvalidAccountNumber;
    }
    return ReadTaxCashBackAuthorize(request, fields);
}

// The amounts of a credit request by its tran code.
int ReadCreditAmounts(CRequest& request, const CRequest::CRequestMap& fields, int tranCode)
{
    if (tranCode == TranCodes::PreAuth || tranCode == TranCodes::AuthOnly) {
        // PreAuth and AuthOnly ask for the Authorize amount, not the purchase.
        const std::string* authorize = fields.Find(F::Authorize);
        if (!authorize || !IsAmount2(*authorize)) {
            return ReturnCodes::InvalidAuthAmount;
        }
        request.TotalAmount = CRequest::StripAmount(*authorize);
        if (const int code =
                ReadOptionalAmount(fields, F::Purchase, ReturnCodes::InvalidPurchaseAmount, request.Purchase)) {
            return code;
        }
        if (const int code =
                ReadOptionalAmount(fields, F::Gratuity, ReturnCodes::InvalidGratuityAmount, request.Gratuity)) {
            return code;
        }
        return CheckTotal(Cents(request.TotalAmount));
    }
    if (tranCode == TranCodes::ZeroAuth) {
        SetZeroAmounts(request, "");
        return 0;
    }
    const bool balance = tranCode == TranCodes::Balance;
    if (const int code = ReadPurchaseTotal(request, fields, balance)) {
        return code;
    }
    if (balance) {
        SetZeroAmounts(request, "");
    }
    return 0;
}

// Account and expiry from the card text, then the card's brand and check
// digit.
int ReadCreditAccount(CRequest& request, const CRequest::CRequestMap& fields, const std::string& cardText,
                      std::string& cardType)
{
    SetAccountFromCard(request, cardText, fields.Get(F::ExpDate));
    return CheckCreditCard(request, cardType);
}

// The approval code a credit void, voice authorisation or capture must
// name, and the void's reference.
int ReadCreditAuthCode(CRequest& request, const CRequest::CRequestMap& fields, int tranCode)
{
    const std::string* authCode = fields.Find(F::AuthCode);
    const bool authCodeNeeded = tranCode == TranCodes::VoidSale || tranCode == TranCodes::VoiceAuth ||
                                tranCode == TranCodes::PreAuthCapture || tranCode == TranCodes::ReverseFSASale;
    if (authCodeNeeded && (!authCode || authCode->empty())) {
        return ReturnCodes::InvalidAuthCode;
    }
    request.AuthCode = authCode ? LeftChars(*authCode, W::kAuthCode) : std::string();
    return CheckVoidRefNo(fields, tranCode);
}

// The tran code an EMVTimeoutReversal reverses.
int ReadOriginalTranCode(CRequest& request, const CRequest::CRequestMap& fields)
{
    const int original = LookupTranCode(kReversibleTranCodes, fields.Find(F::OriginalTranCode));
    if (original == TranCodes::None) {
        return ReturnCodes::InvalidOriginalTranCode;
    }
    request.OriginalTranCode = original;
    return 0;
}

// The approval code and reference number the EMV voids, voice
// authorisations and adjustments must name.
int ReadEmvAuthCodeAndRefNo(CRequest& request, const CRequest::CRequestMap& fields, int tranCode)
{
    if (const std::string* authCode = fields.Find(F::AuthCode)) {
        request.AuthCode = RightChars(*authCode, W::kAuthCode);
    }
    if ((tranCode == TranCodes::EMVVoidSale || tranCode == TranCodes::EMVVoiceAuth ||
         tranCode == TranCodes::EMVChipOverrideSale) &&
        request.AuthCode.empty()) {
        return ReturnCodes::InvalidAuthCode;
    }
    // The EMV host messages carry the reference number exactly as the client
    // sent it, underscores included.
    if (const std::string* refNo = fields.Find(F::RefNo)) {
        request.RefNo = LeftChars(*refNo, W::kRefNo);
    }
    if ((tranCode == TranCodes::EMVVoidSale || tranCode == TranCodes::EMVVoidReturn ||
         tranCode == TranCodes::EMVAdjust || tranCode == TranCodes::EMVChipOverrideSale) &&
        request.RefNo.empty()) {
        return ReturnCodes::InvalidReferenceNumber;
    }
    return CheckVoidRefNo(fields, tranCode);
}

// The last step of both credit parsers once every check passed.
void AcceptCreditRequest(CRequest& request, const CRequest::CRequestMap& fields, int tranCode,
                         const std::string& cardType)
{
    ReadReferenceData(request, fields);
    SetTranCode(request, tranCode);
    request.CardType = cardType;
}

// The amounts of an EBT request; a balance inquiry reads none and leaves
// the total empty.
int ReadEbtAmounts(CRequest& request, const CRequest::CRequestMap& fields, int tranCode)
{
    if (tranCode == TranCodes::EbtBalance) {
        return 0;
    }
    if (const int code =
            ReadRequiredAmount(fields, F::Purchase, ReturnCodes::InvalidPurchaseAmount, request.Purchase)) {
        return code;
    }
    if (fields.Has(F::CashBack)) {
        // Cash back comes only off the cash benefit.
        if (tranCode != TranCodes::EbtCashSale) {
            return ReturnCodes::InvalidCashBackAmount;
        }
        if (const int code =
                ReadOptionalAmount(fields, F::CashBack, ReturnCodes::InvalidCashBackAmount, request.CashBack)) {
            return code;
        }
    }
    return StoreTotal(request, Cents(request.Purchase) + Cents(request.CashBack));
}

// What authorises an EBT request: the PIN, or for a voucher (a sale
// authorised by voice) the voice approval and the paper voucher's number.
int ReadEbtAuthorisation(CRequest& request, const CRequest::CRequestMap& fields, int tranCode)
{
    if (tranCode != TranCodes::EbtVoucher) {
        return ReadPinBlock(request, fields);
    }
    const std::string* authCode = fields.Find(F::AuthCode);
    if (!authCode) {
        return ReturnCodes::InvalidAuthCode;
    }
    request.AuthCode = LeftChars(*authCode, W::kAuthCode);
    const std::string* voucherNo = fields.Find(F::VoucherNo);
    if (!voucherNo) {
        return ReturnCodes::InvalidVoucherNo;
    }
    request.VoucherNo = *voucherNo;
    return 0;
}

}  // namespace

bool CRequest::ParseCreditFields(const CRequestMap& fields)
{
    Swiped = false;
    ZipGiven = false;
    TaxGiven = false;

    const int tranCode = LookupTranCode(kCreditTranCodes, fields.Find(F::TranCode));
    if (tranCode == TranCodes::None) {
        return Refuse(*this, ReturnCodes::InvalidTranCode);
    }
    std::string cardText;
    const zx::CWipeOnExit wipeCard(cardText);
    if (const int code = ReadCreditCardKeys(*this, fields, /*readsFsaAmounts=*/true, cardText)) {
        return Refuse(*this, code);
    }
    if (const int code = ReadCreditAmounts(*this, fields, tranCode)) {
        return Refuse(*this, code);
    }
    std::string cardType;
    if (const int code = ReadCreditAccount(*this, fields, cardText, cardType)) {
        return Refuse(*this, code);
    }
    if (const int code = ReadCreditAuthCode(*this, fields, tranCode)) {
        return Refuse(*this, code);
    }
    AcceptCreditRequest(*this, fields, tranCode, cardType);
    return true;
}

bool CRequest::ParseEmvFields(const CRequestMap& fields)
{
    const std::string* entrySource = fields.Find(F::EMVEntrySource);
    if (!entrySource) {
        return Refuse(*this, ReturnCodes::InvalidEmvEntrySource);
    }
    EMVEntrySource = *entrySource;
    if (const std::string* value = fields.Find(F::EMVData)) {
        EMVData = *value;
    }
    if (const std::string* value = fields.Find(EmvFieldNames::EMVAppID)) {
        EMVAppID = *value;
    }
    if (const std::string* value = fields.Find(EmvFieldNames::EMVTSCounter)) {
        EMVTSCounter = *value;
    }
    if (const std::string* value = fields.Find(EmvFieldNames::EMVPANSeqNo)) {
        EMVPANSeqNo = *value;
    }
    if (const std::string* value = fields.Find(F::PinPadSerialNo)) {
        PinPadSerialNo = *value;
    }
    return true;
}

bool CRequest::ParseEmvCreditFields(const CRequestMap& fields)
{
    Swiped = false;
    ZipGiven = false;
    TaxGiven = false;

    const int tranCode = LookupTranCode(kEmvTranCodes, fields.Find(F::TranCode));
    if (tranCode == TranCodes::None) {
        return Refuse(*this, ReturnCodes::InvalidTranCode);
    }
    if (tranCode == TranCodes::EMVTimeoutReversal) {
        if (const int code = ReadOriginalTranCode(*this, fields)) {
            return Refuse(*this, code);
        }
    }
    std::string cardText;
    const zx::CWipeOnExit wipeCard(cardText);
    if (const int code = ReadCreditCardKeys(*this, fields, /*readsFsaAmounts=*/false, cardText)) {
        return Refuse(*this, code);
    }

    if (tranCode == TranCodes::EMVZeroAuth) {
        // The EMV zero-amount request sends a zero gratuity, unlike ZeroAuth.
        SetZeroAmounts(*this, "0");
    } else if (const int code = ReadPurchaseTotal(*this, fields, false)) {
        return Refuse(*this, code);
    }
    std::string cardType;
    if (const int code = ReadCreditAccount(*this, fields, cardText, cardType)) {
        return Refuse(*this, code);
    }
    // Chip cards may carry an online PIN; its key serial number must come
    // with it.
    if (fields.Has(F::PINBlock)) {
        if (const int code = ReadPinBlock(*this, fields)) {
            return Refuse(*this, code);
        }
    }
    if (const int code = ReadEmvAuthCodeAndRefNo(*this, fields, tranCode)) {
        return Refuse(*this, code);
    }
    AcceptCreditRequest(*this, fields, tranCode, cardType);
    return true;
}

bool CRequest::ParseDebitFields(const CRequestMap& fields)
{
    const int tranCode = LookupTranCode(kDebitTranCodes, fields.Find(F::TranCode));
    if (tranCode == TranCodes::None) {
        return Refuse(*this, ReturnCodes::InvalidTranCode);
    }
    // PIN debit cards must be swiped.
    const std::string* track2 = fields.Find(F::Track2);
    if (!track2 || track2->size() < W::kMinDebitTrack2Length || track2->size() > W::kMaxTrack2Length) {
        return Refuse(*this, ReturnCodes::InvalidMagStripe);
    }
    Swiped = true;
    if (const int code = ReadRequiredAmount(fields, F::Purchase, ReturnCodes::InvalidPurchaseAmount, Purchase)) {
        return Refuse(*this, code);
    }
    if (const int code = ReadOptionalAmount(fields, F::Gratuity, ReturnCodes::InvalidGratuityAmount, Gratuity)) {
        return Refuse(*this, code);
    }
    if (const int code = ReadOptionalAmount(fields, F::CashBack, ReturnCodes::InvalidCashBackAmount, CashBack)) {
        return Refuse(*this, code);
    }
    // The debit host message has seven digits for the cash back.
    if (CashBack.size() > W::kDebitCashBackDigits) {
        return Refuse(*this, ReturnCodes::InvalidCashBackAmount);
    }
    if (const int code = StoreTotal(*this, Cents(Purchase) + Cents(Gratuity) + Cents(CashBack))) {
        return Refuse(*this, code);
    }
    if (const int code = ReadPinBlock(*this, fields)) {
        return Refuse(*this, code);
    }
    const std::size_t separator = track2->find('=');
    if (separator != std::string::npos) {
        AcctNo = track2->substr(0, separator);
    }
    Track2 = *track2;
    SetTranCode(*this, tranCode);
    CardType = CardTypeNames::Debit;
    ReplyKind = ReplyDebit;
    return true;
}

bool CRequest::ParseEbtFields(const CRequestMap& fields)
{
    const std::string* tranCodeName = fields.Find(F::TranCode);
    if (!tranCodeName) {
        return Refuse(*this, ReturnCodes::InvalidTranCode);
    }
    const std::string* cardType = fields.Find(F::CardType);
    const bool foodstamp = cardType && *cardType == EbtCardTypes::Foodstamp;
    const bool cash = cardType && *cardType == EbtCardTypes::Cash;
    if (!foodstamp && !cash) {
        return Refuse(*this, ReturnCodes::InvalidCardType);
    }
    const int tranCode =
        foodstamp ? LookupTranCode(kFoodstampTranCodes, tranCodeName) : LookupTranCode(kEbtCashTranCodes, tranCodeName);
    if (tranCode == TranCodes::None) {
        return Refuse(*this, ReturnCodes::InvalidTranCode);
    }

    std::string cardText;
    const zx::CWipeOnExit wipeCard(cardText);
    if (const int code = ReadCardText(*this, fields, cardText)) {
        return Refuse(*this, code);
    }
    // A keyed EBT card without an expiry goes to the host with the
    // processor's "no expiry" date.
    std::string expiry = W::kEbtNoExpiryDate;
    if (!Swiped) {
        if (const std::string* expDate = fields.Find(F::ExpDate)) {
            if (expDate->size() != W::kExpDateLength) {
                return Refuse(*this, ReturnCodes::InvalidExpirationDate);
            }
            expiry = *expDate;
        }
    }
    if (cardText.size() < W::kMinCardTextLength) {
        return Refuse(*this, ReturnCodes::InvalidAccountNumber);
    }

    if (const int code = ReadEbtAmounts(*this, fields, tranCode)) {
        return Refuse(*this, code);
    }
    if (const int code = ReadEbtAuthorisation(*this, fields, tranCode)) {
        return Refuse(*this, code);
    }

    SetAccountFromCard(*this, cardText, expiry);
    SetTranCode(*this, tranCode);
    CardType = *cardType;
    return true;
}

bool CRequest::ParseCheckFields(const CRequestMap& fields)
{
    const std::string* tranCodeName = fields.Find(F::TranCode);
    if (!tranCodeName || *tranCodeName != TranCodeNames::Sale) {
        return Refuse(*this, ReturnCodes::InvalidTranCode);
    }
    std::string checkType = CheckTypeNames::PersonalCheck;
    if (const std::string* cardType = fields.Find(F::CardType)) {
        if (*cardType != CheckTypeNames::PersonalCheck && *cardType != CheckTypeNames::CompanyCheck) {
            return Refuse(*this, ReturnCodes::InvalidCardType);
        }
        checkType = *cardType;
    }
    CardType = checkType;
    const int tranCode =
        checkType == CheckTypeNames::CompanyCheck ? TranCodes::CompanyCheckSale : TranCodes::PersonalCheckSale;

    const std::string* micr = fields.Find(F::MICR);
    if (!micr) {
        return Refuse(*this, ReturnCodes::MicrMissing);
    }
    if (*micr == MicrSources::Reader) {
        Swiped = true;
        MicrSource = 0;
    } else if (*micr == MicrSources::Keyed) {
        MicrSource = 1;
    } else {
        return Refuse(*this, ReturnCodes::InvalidMicrInputType);
    }

    const std::string* routingNo = fields.Find(F::RoutingNo);
    if (!routingNo || routingNo->size() != W::kRoutingNoLength) {
        return Refuse(*this, ReturnCodes::InvalidRoutingNo);
    }
    RoutingNo = *routingNo;
    const std::string* acctNo = fields.Find(F::AcctNo);
    if (!acctNo) {
        return Refuse(*this, ReturnCodes::InvalidAccountNumber);
    }
    AcctNo = *acctNo;
    const std::string* sequenceNo = fields.Find(F::SequenceNo);
    if (!sequenceNo) {
        return Refuse(*this, ReturnCodes::InvalidSequenceNo);
    }
    SequenceNo = LeftChars(*sequenceNo, W::kSequenceNo);
    const std::string* stateCode = fields.Find(F::StateCode);
    if (!stateCode || stateCode->size() != W::kStateCodeLength) {
        return Refuse(*this, ReturnCodes::InvalidStateCode);
    }
    StateCode = *stateCode;

    if (const int code = ReadRequiredAmount(fields, F::Purchase, ReturnCodes::InvalidPurchaseAmount, Purchase)) {
        return Refuse(*this, code);
    }
    TotalAmount = Purchase;
    if (const int code = CheckTotal(Cents(TotalAmount))) {
        return Refuse(*this, code);
    }

    if (const std::string* refNo = fields.Find(F::RefNo)) {
        RefNo = UnderscoresToSpaces(LeftChars(*refNo, W::kRefNo));
    }
    if (const std::string* invoiceNo = fields.Find(F::InvoiceNo)) {
        InvoiceNo = LeftChars(*invoiceNo, W::kCheckInvoiceNo);
    }
    SetTranCode(*this, tranCode);
    return true;
}

bool CRequest::ParseAdminFields(const CRequestMap& fields)
{
    const std::string* tranCodeName = fields.Find(F::TranCode);
    if (!tranCodeName) {
        return Refuse(*this, ReturnCodes::InvalidTranCode);
    }
    const std::string& name = *tranCodeName;
    // These four may come without a TranType; every other admin request
    // must name itself "Administrative".
    const bool tranTypeOptional = name == AdminTranCodeNames::BatchSummary || name == AdminTranCodeNames::BatchClose ||
                                  name == AdminTranCodeNames::ServerVersion || name == AdminTranCodeNames::KeyChange;
    if (!tranTypeOptional && fields.Get(F::TranType) != TranTypeNames::Administrative) {
        return Refuse(*this, ReturnCodes::InvalidTranCode);
    }

    int tranCode = TranCodes::None;
    if (name == AdminTranCodeNames::BatchSummary) {
        tranCode = TranCodes::BatchSummary;
        ReplyKind = ReplyBatch;
    } else if (name == AdminTranCodeNames::BatchClose) {
        // With the host closing the batch at its close time, a close asked
        // for by the lane would cut the host's batch in two.
        if (ReadMerchantParm(ParmNumbers::BatchCloseOption) == "Y") {
            ErrorText = kBatchCloseNotAllowedText;
            return Refuse(*this, ReturnCodes::LinkOrSettingError);
        }
        Disposition = DispBatchClose;
        tranCode = TranCodes::BatchClose;
        ReplyKind = ReplyBatch;
        const struct {
            const char* key;
            bool amount;
        } totals[] = {
            {ClientTotalKeys::CreditCount, false},       {ClientTotalKeys::CreditPurchaseAmount, true},
            {ClientTotalKeys::CreditReturnAmount, true}, {ClientTotalKeys::NetCreditAmount, true},
            {ClientTotalKeys::DebitCount, false},        {ClientTotalKeys::DebitPurchaseAmount, true},
            {ClientTotalKeys::DebitReturnAmount, true},  {ClientTotalKeys::NetDebitAmount, true},
            {ClientTotalKeys::EBTCount, false},          {ClientTotalKeys::EBTPurchaseAmount, true},
            {ClientTotalKeys::EBTReturnAmount, true},    {ClientTotalKeys::NetEBTAmount, true},
        };
        static_assert(std::size(totals) == std::tuple_size_v<decltype(ClientTotals)>);
        for (std::size_t i = 0; i < ClientTotals.size(); ++i) {
            if (const std::string* value = fields.Find(totals[i].key)) {
                ClientTotals[i] = totals[i].amount ? StripAmount(*value) : *value;
            }
        }
        if (const std::string* netTotal = fields.Find(ClientTotalKeys::NetBatchTotal)) {
            ClientNetBatchTotal = RightChars(*netTotal, W::kNetBatchTotal);
        }
    } else if (name == AdminTranCodeNames::ServerVersion) {
        tranCode = TranCodes::ServerVersion;
    } else if (name == AdminTranCodeNames::EMVParamDownload) {
        tranCode = TranCodes::EMVParamDownload;
    } else if (name == AdminTranCodeNames::GetZentraxParms) {
        tranCode = TranCodes::GetZentraxParms;
    } else {
        // KeyChange included: the server offers no key change.
        return Refuse(*this, ReturnCodes::InvalidTranCode);
    }
    SetTranCode(*this, tranCode);
    return true;
}
