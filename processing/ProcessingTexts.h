#pragma once
// Every text the transaction processing writes to the log, shows the
// operator or leaves in a transaction's error text. Formats name what fills
// them. The quoted host-side texts stay as the support staff know them.

namespace proctext
{

// Processor start-up.
inline constexpr const char* kThreadNotStarted =
    "The WorldPay Processing Processing thread could NOT be started.\r\nThis error is FATAL!";
inline constexpr const char* kStartupConnectFailed = "Failed to Connect to WorldPay!\n";

// Host exchange (error text, client).
inline constexpr const char* kLogResponse = "RESPONSE from WORLDPAY ->[%s] for %s";
inline constexpr const char* kTruncatedReply = "{Truncated}";
inline constexpr const char* kLogExchangeFailed = "RESPONSE from WORLDPAY INTERFACE (No Reversal Attempt)->[%s] for %s";
inline constexpr const char* kLogNoConnection = "RESPONSE from WORLDPAY INTERFACE ->[%s] for %s";

// Completion advice (client; disposition and client).
inline constexpr const char* kLogNoCompletion = "No Completion Sent on this Transaction for %s";
inline constexpr const char* kLogCompletionNoConnect = "Failed to Connect Sending Completion for %s";
inline constexpr const char* kLogCompletionSent = "Completion [%s] Sent on this Transaction for %s";
inline constexpr const char* kCompleted = "COMPLETED";
inline constexpr const char* kReplyNotReceived = "REPLY NOT RECVD";

// A transaction whose TranCode has no host message: it is answered at once
// with this text (return code 4003) instead of being sent to the host
// (TranCode, then TranCode and client).
inline constexpr const char* kNoHostMessage = "No WorldPay host message exists for this transaction (TranCode %d)";
inline constexpr const char* kLogNoHostMessage =
    "No WorldPay host message for TranCode %d - not sent, answered as failed for %s";
// An EMVTimeoutReversal has no host message either; it is answered at once
// as timed out, with no reversal needed (client).
inline constexpr const char* kLogTimeoutReversalAnswered =
    "EMVTimeoutReversal not sent to WorldPay - answered Timeout-NoNeedToReverse for %s";

// A transaction whose sequence number could not be stored: it is answered at
// once with this text (return code 4003) and never sent (TranCode, the
// sequence file's text, client).
inline constexpr const char* kSequenceNotStored =
    "Sequence number could not be stored - transaction not sent to WorldPay";
inline constexpr const char* kLogSequenceNotStored =
    "Sequence number could not be stored for TranCode %d (%s) - not sent, answered as failed for %s";

// The batch close hold no longer matches the queue (TranCode, client).
inline constexpr const char* kLogBadBatchItem =
    "Batch in Progress - Bad List Item (TranCode %d for %s) - batch close hold cleared, server keeps running";

// Worker ceiling (ceiling).
inline constexpr const char* kLogWorkerCeiling =
    "WorldPay workers at their limit of %u - further transactions wait in the queue";

// Shut-down waits (running workers).
inline constexpr const char* kLogWorkersStillRunning =
    "WorldPay processing stop: %u worker(s) still running after the stop wait - waiting for them to end";

// Dial road (client).
inline constexpr const char* kDialLinkNotRunning = "Dial backup is not running - transaction not sent";
inline constexpr const char* kLogDialLinkGone = "Dial backup stopped while a transaction waited on it for %s";
inline constexpr const char* kLogDialEntryGone = "Dial transaction left the queue while waiting for dial backup for %s";

}  // namespace proctext
