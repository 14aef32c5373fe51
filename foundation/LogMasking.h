#pragma once
// Card data and control characters out of the daily log. Every text that
// came from a client or the host is passed through MaskForLog (or, for an
// XML document built around such texts, MaskDocumentForLog) before it is
// logged; the log writer itself masks card-number runs on every line, so a
// card number that reaches a line by another road is still caught.

#include <string>
#include <string_view>

// The mod-10 check of a card number; an empty text or one with a non-digit
// fails.
bool LuhnCheck(std::string_view digits);

// Every character but the last four turned into 'X'; four characters or
// fewer come back unchanged.
std::string MaskAccountNumber(const std::string& account);

// 'X' as many times as the text has characters: of an expiry date only its
// length shows.
std::string MaskExpiryDate(const std::string& expiry);

// The digits at the start (head) or at the end (tail) of a logged text
// become 'X': where a longer text was cut there, they may be a piece of a
// card number that no rule can recognise.
void MaskEdgeDigits(std::string& text, bool head, bool tail);

// Outside text as it may be logged:
// - the values of the card keys (Track2=, AcctNo=, ExpDate=, CVVData=,
//   PINBlock=, FleetPINBlock=), found wherever they stand and in any letter
//   case; of EMVData= only the values of tags known to hold no card data
//   show, and only in its list form (tag:value items separated by '|'):
//   every other value, every other item and every other form is masked;
// - whatever looks like a card number or a track under any key
//   (MaskCardNumbers);
// - every control character except the framing characters of the wire
//   formats (STX, ETX, FS, RS, US, DC1, DC2) written as "\xHH", so no outside
//   text can start a line of its own in the log.
// A text without card data or control characters comes back unchanged.
std::string MaskForLog(std::string_view text);

// The same for an XML document of this server (one element per line ended
// by CR LF, indented with tabs) whose values hold outside text: the line ends
// and indents of the document stay, a CR, LF or TAB inside a value does not,
// and a key's value also ends where the value's element closes.
std::string MaskDocumentForLog(std::string_view document);

// What looks like a card number or track data, wherever it stands, keeps only
// the card number's last four digits:
// - a track: 13 or more digits, '=' or 'D' (a chip's track image, in any
//   letter case) and at least four more digits, with the rest of the track
//   and the whole hex text it stands in; track 1 ('^', the holder's name,
//   '^', the expiry...) with the name and the rest;
// - a chip's TLV item of the card number (tag 5A, length, BCD digits), with
//   the whole hex text it stands in;
// - a run of 13 to 19 digits that passes the check-digit test, and a longer
//   run, not part of a hex value, with 13 or more digits after its leading
//   zeros;
// except that inside a long hex text (a key, a checksum, a cryptogram) the
// last two rules do not apply and a chip track is taken only behind its tag.
void MaskCardNumbers(std::string& line);
