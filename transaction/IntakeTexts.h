#pragma once
// Texts and request keys of request intake. The shared request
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

// The largest transaction total the host message's 8-digit amount field can
// carry, in cents.
inline constexpr long kMaxTotalCents = 99999999;
