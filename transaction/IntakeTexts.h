#pragma once
// Texts, request keys and return codes of request intake. The shared request
// vocabulary lives in foundation/Constants.h; what stands here is what only
// intake reads or answers.

// The first part of the session's request log line for an envelope of mode 'Z'.
inline constexpr const char* kZModeLogPrefix = "Request +>";

// Answered with return code 4003 when the merchant's setting leaves the batch
// close to the host.
inline constexpr const char* kBatchCloseNotAllowedText =
    "Merchant setting does not allow Merchant Initiated Batch Close.";

// Envelope mode characters, the character right after the first FS.
namespace EnvelopeModes
{
inline constexpr char Encrypted = '2';
inline constexpr char EncryptedM = 'M';
inline constexpr char EncryptedLogged = 'Z';
inline constexpr char Abort = 'A';
inline constexpr char ClearText = '0';
inline constexpr char OldClient = '1';
inline constexpr char WeakEncryption = 'E';
}  // namespace EnvelopeModes

// Values of the request key "MICR".
namespace MicrSources
{
inline constexpr const char* Reader = "Reader";
inline constexpr const char* Keyed = "Keyed";
}  // namespace MicrSources

// Request keys that only intake reads.
namespace IntakeKeys
{
inline constexpr const char* VSPActivation = "VSPActivation";
}  // namespace IntakeKeys

// Client batch totals of a BatchClose, in the order the host message sends
// them; the counts are kept as received, the amounts as cents.
namespace ClientTotalKeys
{
inline constexpr const char* CreditCount = "CreditCount";
inline constexpr const char* CreditPurchaseAmount = "CreditPurchaseAmount";
inline constexpr const char* CreditReturnAmount = "CreditReturnAmount";
inline constexpr const char* NetCreditAmount = "NetCreditAmount";
inline constexpr const char* DebitCount = "DebitCount";
inline constexpr const char* DebitPurchaseAmount = "DebitPurchaseAmount";
inline constexpr const char* DebitReturnAmount = "DebitReturnAmount";
inline constexpr const char* NetDebitAmount = "NetDebitAmount";
inline constexpr const char* EBTCount = "EBTCount";
inline constexpr const char* EBTPurchaseAmount = "EBTPurchaseAmount";
inline constexpr const char* EBTReturnAmount = "EBTReturnAmount";
inline constexpr const char* NetEBTAmount = "NetEBTAmount";
inline constexpr const char* NetBatchTotal = "NetBatchTotal";
}  // namespace ClientTotalKeys

// Return codes that intake stores; their texts are in the answer table.
namespace IntakeCodes
{
inline constexpr int Accepted = 1003;      // kept by a request that passed every check
inline constexpr int SettingError = 4003;  // answered with ErrorText
inline constexpr int WeakEncryption = 4004;
inline constexpr int ClearText = 4005;
inline constexpr int OldClient = 4006;
inline constexpr int UnrecognizedFormat = 4010;
inline constexpr int DecryptFailed = 4011;
inline constexpr int InvalidCheckDigit = 4017;
inline constexpr int MerchantIdMissing = 4018;
inline constexpr int TStreamMissing = 4019;
inline constexpr int InvoiceNoMissing = 4022;
inline constexpr int RefNoMissing = 4023;
inline constexpr int MicrMissing = 4025;
inline constexpr int MajorCardsOnly = 4040;
inline constexpr int UpgradeRequired = 4201;  // ClientID missing: a client too old to send it
inline constexpr int EmvNotEnabled = 4301;
inline constexpr int TranType = 100201;
inline constexpr int AccountNumber = 100204;
inline constexpr int ExpirationDate = 100205;
inline constexpr int AuthCode = 100206;
inline constexpr int ReferenceNumber = 100207;
inline constexpr int AuthAmount = 100208;
inline constexpr int CashBackAmount = 100209;
inline constexpr int GratuityAmount = 100210;
inline constexpr int PurchaseAmount = 100211;
inline constexpr int MagStripe = 100212;
inline constexpr int PinBlock = 100213;
inline constexpr int DervdKey = 100214;
inline constexpr int StateCode = 100215;
inline constexpr int RoutingNo = 100218;
inline constexpr int TranCode = 100219;
inline constexpr int TStream = 100221;
inline constexpr int MicrInputType = 100224;
inline constexpr int SequenceNo = 100226;
inline constexpr int CardType = 100228;
inline constexpr int VoucherNo = 100229;
inline constexpr int TaxAmount = 100230;
inline constexpr int TerminalId = 100242;
inline constexpr int EmvEntrySource = 100245;
inline constexpr int OriginalTranCode = 100246;
inline constexpr int PrescriptionAmount = 100248;
inline constexpr int VisionAmount = 100249;
inline constexpr int DentalAmount = 100250;
inline constexpr int ClinicalAmount = 100251;
inline constexpr int EncryptedFormat = 100252;
inline constexpr int EncryptedBlock = 100254;
inline constexpr int EncryptedKey = 100255;
inline constexpr int LaneId = 100257;
}  // namespace IntakeCodes

// The largest transaction total the host message's 8-digit amount field can
// carry, in cents.
inline constexpr long kMaxTotalCents = 99999999;
