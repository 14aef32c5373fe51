#pragma once
// The return-code table: the only vocabulary of error answers a POS client
// sees. Every refusal or failure stores a code; this table gives its text.

#include <string>

// Every return code the system stores, named after what it tells the client.
// A plain enum with a fixed int type inside a namespace, for the same reason
// as TranCodes: CRequest::ReturnCode stays an int that takes these names.
namespace ReturnCodes
{
enum ReturnCode : int {
    CardTypeNotAccepted = 100,
    // A fresh record's code: no step has stored one yet. It has no text.
    NotSet = 1000,
    GeneralFailure = 1001,
    // Intake starts from this code and keeps it when every check passes; the
    // session answers only a refused request, so a client never hears it then.
    InvalidCommandFormat = 1003,
    InsufficientFields = 1004,
    HostApiNotInitialized = 1006,
    NoReply = 1007,  // the host did not answer in time
    Cancelled = 1010,
    EmptyCommand = 1011,
    HostReplyTooShort = 4001,
    HostReplyKindUnknown = 4002,
    // Answered with the failing step's own text (CRequest::ErrorText): a
    // link, connection or merchant-setting error.
    LinkOrSettingError = 4003,
    WeakEncryption = 4004,
    ClearText = 4005,
    OldClient = 4006,
    UnrecognizedFormat = 4010,
    DecryptFailed = 4011,
    BatchInProgress = 4015,
    InvalidCheckDigit = 4017,
    MerchantIdMissing = 4018,
    TStreamMissing = 4019,
    EncryptFailed = 4020,
    MagneticEntryRequired = 4021,
    InvoiceNoMissing = 4022,
    RefNoMissing = 4023,
    WorkerNotStarted = 4024,
    MicrMissing = 4025,
    ShuttingDown = 4027,
    CategoryNotSupported = 4029,
    PinPadSerialNoMissing = 4030,
    MajorCardsOnly = 4040,
    SendToPort9000 = 4101,
    SendToPort9100 = 4102,
    UpgradeRequired = 4201,  // ClientID missing: a client too old to send it
    EmvNotEnabled = 4301,
    // What a code without a text is answered as.
    Undefined = 8888,

    // Field validation codes: answered "Invalid Field - " and the field name.
    InvalidTranType = 100201,
    InvalidOperatorId = 100202,
    InvalidMemo = 100203,
    InvalidAccountNumber = 100204,
    InvalidExpirationDate = 100205,
    InvalidAuthCode = 100206,
    InvalidReferenceNumber = 100207,
    InvalidAuthAmount = 100208,
    InvalidCashBackAmount = 100209,
    InvalidGratuityAmount = 100210,
    InvalidPurchaseAmount = 100211,
    InvalidMagStripe = 100212,
    InvalidPinBlock = 100213,
    InvalidDervdKey = 100214,
    InvalidStateCode = 100215,
    InvalidDateOfBirth = 100216,
    InvalidCheckType = 100217,
    InvalidRoutingNo = 100218,
    InvalidTranCode = 100219,
    InvalidMerchantId = 100220,
    InvalidTStream = 100221,
    InvalidBatchNumber = 100222,
    InvalidBatchItemCount = 100223,
    InvalidMicrInputType = 100224,
    InvalidDriversLicense = 100225,
    InvalidSequenceNo = 100226,
    InvalidCardType = 100228,
    InvalidVoucherNo = 100229,
    InvalidTaxAmount = 100230,
    InvalidMacValue = 100231,
    InvalidAccountSelection = 100232,
    InvalidSequenceNoOther = 100233,  // the same field name as 100226
    InvalidItemCode = 100239,
    InvalidItemQuantity = 100240,
    InvalidUnitCost = 100241,
    InvalidTerminalId = 100242,
    InvalidPinPadSerialNo = 100243,
    InvalidTotalItemCost = 100244,
    InvalidEmvEntrySource = 100245,
    InvalidOriginalTranCode = 100246,
    InvalidPrescriptionAmount = 100248,
    InvalidVisionAmount = 100249,
    InvalidDentalAmount = 100250,
    InvalidClinicalAmount = 100251,
    InvalidEncryptedFormat = 100252,
    InvalidAccountSource = 100253,
    InvalidEncryptedBlock = 100254,
    InvalidEncryptedKey = 100255,
    InvalidFrequency = 100256,
    InvalidLaneId = 100257,
};
}  // namespace ReturnCodes

// Field validation codes lie strictly between these two.
inline constexpr int kFieldCodeBelow = 100200;
inline constexpr int kFieldCodeAbove = 100258;

struct ReturnCodeAnswer {
    int Code = 0;      // the code as answered (8888 for a code without a text)
    std::string Text;  // the text as answered
};

// The table's own text for a code, or nullptr when it has none. 4003 has
// none here: its text is the transaction's error text.
const char* ReturnCodeTableText(int code);

// The code and text a client receives for `code`: 4003 answers errorText,
// field codes get "Invalid Field - " before their field name, and a code
// without a text becomes 8888 "Error to be defined.".
ReturnCodeAnswer ResolveReturnCode(int code, const std::string& errorText);
