/*
 * Maps a stored return code to the code and text a client is answered with. A constexpr table
 * pairs each code with its text, and a compile-time check keeps it in strictly increasing code
 * order. ReturnCodeTableText finds a code's row by binary search. ResolveReturnCode calls it, then
 * applies three rules: 4003 takes the caller's error text, a code with no row becomes 8888, and
 * field validation codes get the field prefix.
 */
#include "transaction/ReturnCodes.h"

#include <algorithm>
#include <iterator>

#include "transaction/ResponseTexts.h"

namespace
{

// One table row. Text points to a literal or a constant usable in a constexpr table, so the
// pointer handed out by the lookup stays valid for the whole run.
struct CodeText {
    int Code;
    const char* Text;
};

// Sorted by code. Texts stand exactly as clients match them.
constexpr CodeText kReturnCodes[] = {
    {ReturnCodes::CardTypeNotAccepted, "Card Type Not Accepted"},
    {ReturnCodes::GeneralFailure, "General Failure."},
    {ReturnCodes::InvalidCommandFormat, "Invalid Command Format."},
    {ReturnCodes::InsufficientFields, "Insufficient Fields "},
    {ReturnCodes::HostApiNotInitialized, "WorldPay API Not Initialized."},
    {ReturnCodes::NoReply, "Timeout on Response"},
    {ReturnCodes::Cancelled, "User Abort."},
    {ReturnCodes::EmptyCommand, "Empty command string."},
    {ReturnCodes::HostReplyTooShort, "WorldPay Response Length Error(too short)."},
    {ReturnCodes::HostReplyKindUnknown, "Unable to parse response from WorldPay(Tran Type not distinguishable)."},
    {ReturnCodes::WeakEncryption, "Weak Encryption Request NOT supported."},
    {ReturnCodes::ClearText, "Clear Text Request NOT supported."},
    {ReturnCodes::OldClient, "Old Client NOT Supported"},
    {ReturnCodes::UnrecognizedFormat, "Unrecognized Request Format."},
    {ReturnCodes::DecryptFailed, "Error occured while decrypting request."},
    {ReturnCodes::BatchInProgress, "Batch Settlement in Progress."},
    {ReturnCodes::InvalidCheckDigit, "Invalid Check Digit. Check Acct Number."},
    {ReturnCodes::MerchantIdMissing, "Merchant ID Missing."},
    {ReturnCodes::TStreamMissing, "TStream Type Missing."},
    {ReturnCodes::EncryptFailed, kEncryptFailedText},
    {ReturnCodes::MagneticEntryRequired, "Data MUST BE Magnetically Entered."},
    {ReturnCodes::InvoiceNoMissing, "Invoice Number Missing."},
    {ReturnCodes::RefNoMissing, "Reference Number Missing."},
    {ReturnCodes::WorkerNotStarted, "Internal Server Error - Auth Thread Failed to Start Retry Trans/Restart Zentrax!"},
    {ReturnCodes::MicrMissing, "Data MUST BE MICR ID."},
    {ReturnCodes::ShuttingDown, "Zentrax is Being Requested to ShutDown Restart Zentrax!"},
    {ReturnCodes::CategoryNotSupported, "Merchant Category does not support this Transaction!"},
    {ReturnCodes::PinPadSerialNoMissing, "Pin Pad Serial Number Missing"},
    {ReturnCodes::MajorCardsOnly, "Only Major Credit Cards Accepted."},
    {ReturnCodes::SendToPort9000, "This TranType MUST BE sent to Port 9000."},
    {ReturnCodes::SendToPort9100, "This TranType MUST BE sent to Port 9100."},
    {ReturnCodes::UpgradeRequired, "Tervocom Upgrade Required"},
    {ReturnCodes::EmvNotEnabled, "EMV is Not Enabled"},
    // Field validation codes: the answer puts "Invalid Field - " first.
    {ReturnCodes::InvalidTranType, "Transaction Type"},
    {ReturnCodes::InvalidOperatorId, "Operator Id"},
    {ReturnCodes::InvalidMemo, "Memo"},
    {ReturnCodes::InvalidAccountNumber, "Account Number"},
    {ReturnCodes::InvalidExpirationDate, "Expiration Date"},
    {ReturnCodes::InvalidAuthCode, "Auth Code"},
    {ReturnCodes::InvalidReferenceNumber, "Reference Number"},
    {ReturnCodes::InvalidAuthAmount, "Auth Amount"},
    {ReturnCodes::InvalidCashBackAmount, "Cash Back Amount"},
    {ReturnCodes::InvalidGratuityAmount, "Gratuity Amount"},
    {ReturnCodes::InvalidPurchaseAmount, "Purchase Amount"},
    {ReturnCodes::InvalidMagStripe, "Mag Stripe"},
    {ReturnCodes::InvalidPinBlock, "Pin Block"},
    {ReturnCodes::InvalidDervdKey, "DervdKey"},
    {ReturnCodes::InvalidStateCode, "State Code"},
    {ReturnCodes::InvalidDateOfBirth, "Date of Birth"},
    {ReturnCodes::InvalidCheckType, "CheckType"},
    {ReturnCodes::InvalidRoutingNo, "Routing #"},
    {ReturnCodes::InvalidTranCode, "Invalid TranCode."},
    {ReturnCodes::InvalidMerchantId, "Merchant ID."},
    {ReturnCodes::InvalidTStream, "TStream Type."},
    {ReturnCodes::InvalidBatchNumber, "Batch Number"},
    {ReturnCodes::InvalidBatchItemCount, "Batch Item Count."},
    {ReturnCodes::InvalidMicrInputType, "MICR Input Type"},
    {ReturnCodes::InvalidDriversLicense, "Driver's License"},
    {ReturnCodes::InvalidSequenceNo, "Sequence Number"},
    {ReturnCodes::InvalidCardType, "Card Type"},
    {ReturnCodes::InvalidVoucherNo, "Voucher No"},
    {ReturnCodes::InvalidTaxAmount, "Tax Amount"},
    {ReturnCodes::InvalidMacValue, "MAC Value"},
    {ReturnCodes::InvalidAccountSelection, "Account Selection"},
    {ReturnCodes::InvalidSequenceNoOther, "Sequence Number"},
    {ReturnCodes::InvalidItemCode, "Item Code"},
    {ReturnCodes::InvalidItemQuantity, "Item Quantity"},
    {ReturnCodes::InvalidUnitCost, "Unit Cost"},
    {ReturnCodes::InvalidTerminalId, "Invalid Field TerminalID"},
    {ReturnCodes::InvalidPinPadSerialNo, "Pin Pad Serial Number"},
    {ReturnCodes::InvalidTotalItemCost, "Total Item Cost"},
    {ReturnCodes::InvalidEmvEntrySource, "EMV Entry Data Source"},
    {ReturnCodes::InvalidOriginalTranCode, "Invalid Original TranCode."},
    {ReturnCodes::InvalidPrescriptionAmount, "Prescription Amount"},
    {ReturnCodes::InvalidVisionAmount, "Vision Amount"},
    {ReturnCodes::InvalidDentalAmount, "Dental Amount"},
    {ReturnCodes::InvalidClinicalAmount, "Clinical/Other Amount"},
    {ReturnCodes::InvalidEncryptedFormat, "Encrypted Format"},
    {ReturnCodes::InvalidAccountSource, "Account Source"},
    {ReturnCodes::InvalidEncryptedBlock, "Encrypted Block"},
    {ReturnCodes::InvalidEncryptedKey, "Encrypted Key"},
    {ReturnCodes::InvalidFrequency, "Frequency"},
    {ReturnCodes::InvalidLaneId, "Lane ID"},
};

// The lookup is a binary search: keep the table in code order.
constexpr bool TableIsSorted()
{
    // Starting at 1 compares each row with the one before it. A table with fewer than two rows
    // passes trivially.
    for (std::size_t i = 1; i < std::size(kReturnCodes); ++i) {
        // Using >= rather than > also rejects a repeated code. A duplicate would make the binary
        // search find either row. Two rows may share a text, as 100226 and 100233 do, but never a
        // code.
        if (kReturnCodes[i - 1].Code >= kReturnCodes[i].Code) {
            return false;
        }
    }
    return true;
}
// A row added out of order fails the build here instead of making lookups quietly miss.
static_assert(TableIsSorted(), "return codes out of order");

}  // namespace

// Returns nullptr for any code without a row. This includes NotSet (1000) and LinkOrSettingError
// (4003), which are deliberately absent.
const char* ReturnCodeTableText(int code)
{
    // The comparator orders a row against a bare int, so no search key row has to be built. The
    // result is the first row whose code is not less than the one sought.
    auto it = std::lower_bound(std::begin(kReturnCodes), std::end(kReturnCodes), code,
                               [](const CodeText& entry, int value) { return entry.Code < value; });
    // lower_bound only gives the insertion point. For code 1002 it stops on the 1003 row, so an
    // exact match must be checked before the text is used.
    if (it == std::end(kReturnCodes) || it->Code != code) {
        return nullptr;
    }
    return it->Text;
}

// The returned Code can differ from the argument: only an unknown code is rewritten, to 8888.
ReturnCodeAnswer ResolveReturnCode(int code, const std::string& errorText)
{
    ReturnCodeAnswer answer;
    answer.Code = code;
    // 4003 is checked before the table lookup because it has no row. Its text comes from errorText
    // unchanged, even when errorText is empty.
    if (code == ReturnCodes::LinkOrSettingError) {
        answer.Text = errorText;
    } else if (const char* text = ReturnCodeTableText(code)) {
        answer.Text = text;
    } else {
        // Codes with no text, such as NotSet, are answered as Undefined. Code and text are
        // replaced together so the client never sees a code paired with the fallback text.
        answer.Code = ReturnCodes::Undefined;
        answer.Text = kUndefinedCodeText;
    }
    // This tests the code after resolution. 8888 and 4003 fall outside the open range
    // 100200–100258, so only codes 100201 through 100257 get the prefix. For example, 100204
    // resolves to "Account Number" and is answered as kInvalidFieldPrefix followed by "Account
    // Number".
    if (answer.Code > kFieldCodeBelow && answer.Code < kFieldCodeAbove) {
        // The prefix is added once, after the text has been chosen, so table texts for field codes
        // hold only the field name.
        answer.Text = kInvalidFieldPrefix + answer.Text;
    }
    return answer;
}
