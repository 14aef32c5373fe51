#pragma once
// Every text the WorldPay host message folder reports or logs, in one place.
// The texts are the system's own, spelling and punctuation included: the
// support staff search the daily log for them.

// Sequence number files.
inline constexpr char kStanCreateFailed[] = "Synchronized Stan File Does Not Exist and Creation Failed...";
inline constexpr char kStanOpenReadFailed[] = "Synchronized Stan File Exists but could not be opened for reading...";
inline constexpr char kStanReadFailed[] = "Could Not Read From Synchronized Stan File...";
inline constexpr char kStanOpenWriteFailed[] = "Synchronized Stan File could not be opened for writing...";
// Filled with the file error's cause code and the system error number.
inline constexpr char kStanFileException[] = "Synchronized Stan File Exception [%d},[%d]...";
inline constexpr char kStanCycleTakenOver[] = "Numbering cycle was taken over before its numbers were stored...";

// Batch file. Its reading texts are those of the sequence files.
inline constexpr char kBatchCreateFailed[] = "Synchronized Batch File Does Not Exist and Creation Failed...";
inline constexpr char kBatchOpenReadFailed[] = "Synchronized Stan File Exists but could not be opened for reading...";
inline constexpr char kBatchReadFailed[] = "Could Not Read From Synchronized Stan File...";
inline constexpr char kBatchNoBadLength[] =
    "BatchNo Read From Synchronized Stan File but is of incorrect Length. using newly generated ..";
inline constexpr char kBatchStatusBad[] =
    "BatchStatus Read From Synchronized Stan File but is incorrect set using 'closed'..";
inline constexpr char kBatchOpenWriteFailed[] = "Synchronized Batch No File could not be opened for writing...";
inline constexpr char kBatchFileException[] = "Synchronized Batch No File Exception [%d},[%d]...";

// Last close-time check file.
inline constexpr char kLastCreateFailed[] = "Last Date/Time Does Not Exist and Creation Failed...";
inline constexpr char kLastOpenReadFailed[] = "Last Date/Time File Exists but could not be opened for reading...";
inline constexpr char kLastReadFailed[] = "Could Not Read From Last Date/Time File...";
inline constexpr char kLastOpenWriteFailed[] = "Last Date/Time File could not be opened for writing...";
inline constexpr char kLastFileException[] = "Last Date/Time File Exception [%d},[%d]...";

// Log lines of the batch bookkeeping that the texts above do not cover.
inline constexpr char kBatchKeptInMemory[] = "Batch %s %s kept in memory until the batch file can be written";
inline constexpr char kBatchClosedByHostTime[] = "Batch %s closed at host close time %s";
// The batch file is there but cannot be read (file name): the batch it holds
// is unknown, and is neither replaced nor numbered in until it can be read.
inline constexpr char kBatchFileNotReplaced[] =
    "%s cannot be read: it is not replaced, and no request is numbered until it can be read";
// Why a transaction request was not built while the batch exists only in
// memory (file name, batch number).
inline constexpr char kBatchNotStored[] = "%s: Batch %s could not be stored";

// ---------------------------------------------------------------------------
// Fixed pieces of the WorldPay host requests and replies, and the log lines
// of the request builders and the reply parser. The host matches requests by
// position and reads these pieces literally, so each stands here exactly as
// the host expects it, trailing blanks included.

// Head of every request: the message format after the industry code.
inline constexpr char kHeadFormat[] = "08A";
inline constexpr char kHeadLinkIp[] = "4";  // the dial link puts "1" here
inline constexpr char kHeadVersion[] = "11";
inline constexpr char kHeadFiller[] = "N0000";

// Request class: a new authorisation, or the capture of one obtained earlier.
inline constexpr char kRequestClassAuth[] = "3";
inline constexpr char kRequestClassCapture[] = "4";
inline constexpr char kRequestClassBatch[] = "2";
inline constexpr char kRequestClassAdvice[] = "6";  // the completion advice

// Category and terminal type codes.
inline constexpr char kCategoryRetail[] = "0";
inline constexpr char kCategoryDirectMarketing[] = "1";
inline constexpr char kCategoryEcommerce[] = "7";
inline constexpr char kTerminalTypeUnattendedOrRemote[] = "4";
inline constexpr char kTerminalTypeCustomerActivated[] = "3";
inline constexpr char kTerminalTypePinPad[] = "2";
inline constexpr char kTerminalTypeStandard[] = "1";

// Tail pieces.
inline constexpr char kTrackSeparator[] = "=";
inline constexpr char kAvsBlockMark[] = "A";
inline constexpr char kZipPlus4Filler[] = "9999";
inline constexpr char kPinPresentFlag[] = "D";
inline constexpr char kEbtVoucherMark[] = "E";
inline constexpr char kPartialAuthAllowed[] = "1";
inline constexpr char kPartialAuthNotAllowed[] = "0";
inline constexpr char kNoEmvSupportFlag[] = "7";
inline constexpr char kEmvSupportFlag[] = "9";
inline constexpr char kVoiceAuthFlag[] = "3";
inline constexpr char kHealthcareMark[] = "S";
inline constexpr char kHealthcarePrescription[] = ":U";
inline constexpr char kHealthcareVision[] = ":V";
inline constexpr char kHealthcareClinical[] = ":W";
inline constexpr char kHealthcareDental[] = ":X";
// Sent instead of a reference when the terminal's stand-in processing
// declined the card (VSPActivation above 1).
inline constexpr char kVspDeclined[] = "Denied Transaction            ";
inline constexpr char kVspCode0941[] = "0941  ";
inline constexpr char kVspCode0942[] = "0942  ";

// Batch requests.
inline constexpr char kBatchLane[] = "01";
inline constexpr char kBatchSummaryCode[] = "61000";
inline constexpr char kBatchCloseCode[] = "64000";
inline constexpr char kBatchCodeZero[] = "0";
inline constexpr char kVendorTrailer[] = "ZNTXHOST0001CORVANA1";

// The voided transaction's type code at the end of AcqRefData: a void of a
// voice authorisation or capture ("03") is sent as a new transaction.
inline constexpr char kReferenceSeparator = '|';
inline constexpr char kVoidedForceCode[] = "03";

// Host replies.
inline constexpr char kReplyApproved[] = "0000";
inline constexpr char kReplyPartialApproved[] = "0010";
inline constexpr char kReplyApprovedNoCapture[] = "0011";
inline constexpr char kReplyBalanceApproved[] = "0100";
inline constexpr char kReplyUploaded[] = "UPLOADED";
inline constexpr char kReplyApprovedText[] = "APPROVED";
inline constexpr char kEmvParamsSuccess[] = "SUCCESS";
inline constexpr char kBatchClosedAnswers[][17] = {"BATCH CLOSED", "BTCH PREV CLOSED", "OUT OF BALANCE"};
inline constexpr char kBatchSummaryAnswer[] = "HOST TOTALS";
inline constexpr char kIssuerTagAuthData[] = "91";
inline constexpr char kIssuerTagScript71[] = "71";
inline constexpr char kIssuerTagScript72[] = "72";

// Log lines of the request builders and the reply parser.
inline constexpr char kLogTotalTooLarge[] =
    "Host request not built for %s: total of %s cents does not fit the host's amount field";
inline constexpr char kLogUnknownReplyKind[] = "Host reply of unknown kind %d for %s answered with %d";
