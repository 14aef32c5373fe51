#include "transaction/ReturnCodes.h"

#include <algorithm>
#include <iterator>

#include "transaction/ResponseTexts.h"

namespace
{

struct CodeText {
    int Code;
    const char* Text;
};

// Sorted by code. Texts stand exactly as clients match them.
constexpr CodeText kReturnCodes[] = {
    {100, "Card Type Not Accepted"},
    {1001, "General Failure."},
    {1003, "Invalid Command Format."},
    {1004, "Insufficient Fields "},
    {1006, "WorldPay API Not Initialized."},
    {1007, "Timeout on Response"},
    {1010, "User Abort."},
    {1011, "Empty command string."},
    {4001, "WorldPay Response Length Error(too short)."},
    {4002, "Unable to parse response from WorldPay(Tran Type not distinguishable)."},
    {4004, "Weak Encryption Request NOT supported."},
    {4005, "Clear Text Request NOT supported."},
    {4006, "Old Client NOT Supported"},
    {4010, "Unrecognized Request Format."},
    {4011, "Error occured while decrypting request."},
    {4015, "Batch Settlement in Progress."},
    {4017, "Invalid Check Digit. Check Acct Number."},
    {4018, "Merchant ID Missing."},
    {4019, "TStream Type Missing."},
    {kEncryptFailedCode, kEncryptFailedText},
    {4021, "Data MUST BE Magnetically Entered."},
    {4022, "Invoice Number Missing."},
    {4023, "Reference Number Missing."},
    {4024, "Internal Server Error - Auth Thread Failed to Start Retry Trans/Restart Zentrax!"},
    {4025, "Data MUST BE MICR ID."},
    {4027, "Zentrax is Being Requested to ShutDown Restart Zentrax!"},
    {4029, "Merchant Category does not support this Transaction!"},
    {4030, "Pin Pad Serial Number Missing"},
    {4040, "Only Major Credit Cards Accepted."},
    {4101, "This TranType MUST BE sent to Port 9000."},
    {4102, "This TranType MUST BE sent to Port 9100."},
    {4201, "Tervocom Upgrade Required"},
    {4301, "EMV is Not Enabled"},
    // Field validation codes: the answer puts "Invalid Field - " first.
    {100201, "Transaction Type"},
    {100202, "Operator Id"},
    {100203, "Memo"},
    {100204, "Account Number"},
    {100205, "Expiration Date"},
    {100206, "Auth Code"},
    {100207, "Reference Number"},
    {100208, "Auth Amount"},
    {100209, "Cash Back Amount"},
    {100210, "Gratuity Amount"},
    {100211, "Purchase Amount"},
    {100212, "Mag Stripe"},
    {100213, "Pin Block"},
    {100214, "DervdKey"},
    {100215, "State Code"},
    {100216, "Date of Birth"},
    {100217, "CheckType"},
    {100218, "Routing #"},
    {100219, "Invalid TranCode."},
    {100220, "Merchant ID."},
    {100221, "TStream Type."},
    {100222, "Batch Number"},
    {100223, "Batch Item Count."},
    {100224, "MICR Input Type"},
    {100225, "Driver's License"},
    {100226, "Sequence Number"},
    {100228, "Card Type"},
    {100229, "Voucher No"},
    {100230, "Tax Amount"},
    {100231, "MAC Value"},
    {100232, "Account Selection"},
    {100233, "Sequence Number"},
    {100239, "Item Code"},
    {100240, "Item Quantity"},
    {100241, "Unit Cost"},
    {100242, "Invalid Field TerminalID"},
    {100243, "Pin Pad Serial Number"},
    {100244, "Total Item Cost"},
    {100245, "EMV Entry Data Source"},
    {100246, "Invalid Original TranCode."},
    {100248, "Prescription Amount"},
    {100249, "Vision Amount"},
    {100250, "Dental Amount"},
    {100251, "Clinical/Other Amount"},
    {100252, "Encrypted Format"},
    {100253, "Account Source"},
    {100254, "Encrypted Block"},
    {100255, "Encrypted Key"},
    {100256, "Frequency"},
    {100257, "Lane ID"},
};

// The lookup is a binary search: keep the table in code order.
constexpr bool TableIsSorted()
{
    for (std::size_t i = 1; i < std::size(kReturnCodes); ++i) {
        if (kReturnCodes[i - 1].Code >= kReturnCodes[i].Code) {
            return false;
        }
    }
    return true;
}
static_assert(TableIsSorted(), "return codes out of order");

}  // namespace

const char* ReturnCodeTableText(int code)
{
    auto it = std::lower_bound(std::begin(kReturnCodes), std::end(kReturnCodes), code,
                               [](const CodeText& entry, int value) { return entry.Code < value; });
    if (it == std::end(kReturnCodes) || it->Code != code) {
        return nullptr;
    }
    return it->Text;
}

ReturnCodeAnswer ResolveReturnCode(int code, const std::string& errorText)
{
    ReturnCodeAnswer answer;
    answer.Code = code;
    if (code == kErrorTextReturnCode) {
        answer.Text = errorText;
    } else if (const char* text = ReturnCodeTableText(code)) {
        answer.Text = text;
    } else {
        answer.Code = kUndefinedReturnCode;
        answer.Text = kUndefinedCodeText;
    }
    if (answer.Code > kFieldCodeBelow && answer.Code < kFieldCodeAbove) {
        answer.Text = kInvalidFieldPrefix + answer.Text;
    }
    return answer;
}
