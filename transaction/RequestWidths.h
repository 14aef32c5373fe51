#pragma once
// The widths and lengths the request parsers hold the request's keys to:
// how much of a key is kept (a cut) and what length a key must have (a
// check). Each cut is the room the key has in the host message or the log
// line it goes to; the checks refuse what the host could not take.

#include <cstddef>

namespace RequestWidths
{

// Keys every request may carry.
inline constexpr std::size_t kOperatorText = 20;  // OperatorID, ShiftID, TerminalName: kept from the left
inline constexpr std::size_t kMemo = 40;
inline constexpr std::size_t kName = 30;
inline constexpr std::size_t kLaneId = 4;            // the last four characters of ClientID or LaneID
inline constexpr std::size_t kTerminalIdLength = 3;  // the terminal of a category 5 merchant

// The three cuts of InvoiceNo: every transaction keeps its last 25
// characters; a card request keeps its last 6, the room of the card host
// message; a check keeps its first 16, the room of the check message.
inline constexpr std::size_t kInvoiceNo = 25;
inline constexpr std::size_t kCardInvoiceNo = 6;
inline constexpr std::size_t kCheckInvoiceNo = 16;

// RefNo, kept from the left.
inline constexpr std::size_t kRefNo = 16;

// The card.
inline constexpr std::size_t kMaxTrack2Length = 37;      // the longest track 2 of the card standard
inline constexpr std::size_t kMinDebitTrack2Length = 8;  // a debit track with room for its account
inline constexpr std::size_t kMinCardTextLength = 8;     // the shortest card text of a credit or EBT card
inline constexpr std::size_t kExpDateLength = 4;         // MMYY
inline constexpr char kEbtNoExpiryDate[] = "1249";       // the processor's "no expiry" of a keyed EBT card
inline constexpr std::size_t kZip = 9;                   // kept from the left
inline constexpr std::size_t kAddress = 20;              // kept from the left
inline constexpr std::size_t kCustomerCode = 17;         // kept from the right
inline constexpr std::size_t kAuthCode = 6;              // the host's approval code
inline constexpr std::size_t kDebitCashBackDigits = 7;   // the debit host message's cash back field
inline constexpr std::size_t kPinBlockLength = 16;       // 8 bytes in hex
inline constexpr std::size_t kMinDervdKeyLength = 16;    // the key serial number, without its leading Fs
inline constexpr std::size_t kMaxDervdKeyLength = 20;

// The check.
inline constexpr std::size_t kRoutingNoLength = 9;
inline constexpr std::size_t kSequenceNo = 10;  // kept from the left
inline constexpr std::size_t kStateCodeLength = 2;

// The batch close's net total the client counted, kept from the right.
inline constexpr std::size_t kNetBatchTotal = 11;

}  // namespace RequestWidths
