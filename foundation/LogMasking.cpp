#include "foundation/LogMasking.h"

#include <algorithm>
#include <cstdio>

#include "foundation/Controls.h"
#include "foundation/TextHelpers.h"

namespace
{

constexpr char kMask = 'X';
// Card numbers have 13 to 19 digits.
constexpr std::size_t kCardMin = 13;
constexpr std::size_t kCardMax = 19;
constexpr std::size_t kKeepLast = 4;
// Track data (a card number, a separator, the expiry, the service code and
// the discretionary data) holds at most 38 characters; a hex text this long
// or longer is a key, a checksum or a cryptogram.
constexpr std::size_t kMinHexText = 40;
// After a track's separator: at least the expiry (YYMM).
constexpr std::size_t kTrackExpiryDigits = 4;
constexpr std::size_t kTrack1NameMax = 26;

bool IsHexLetter(char c)
{
    return (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool IsHex(char c)
{
    return IsAsciiDigit(c) || IsHexLetter(c);
}

char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    }
    return true;
}

// The characters the wire formats frame with: they stay as they are, since
// the log writer finds key texts, challenges and encrypted bodies by them.
bool IsFraming(char c)
{
    return c == kSTX || c == kETX || c == kFS || c == kRS || c == kUS || c == kDC1 || c == kDC2;
}

bool IsControl(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 || u == 0x7F) && !IsFraming(c);
}

void AppendEscaped(std::string& out, char c)
{
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    out += escaped;
}

// ---- the key rules ------------------------------------------------------------

void MaskAll(std::string& text, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i) text[i] = kMask;
}

// Track data: only the '=' separators and the four characters before the
// first one (the end of the card number) stay readable.
void MaskTrack(std::string& text, std::size_t from, std::size_t to)
{
    std::size_t q = text.find('=', from);
    if (q == std::string::npos || q > to)
        q = to;
    const std::size_t keepFrom = q - from > kKeepLast ? q - kKeepLast : from;
    for (std::size_t i = from; i < to; ++i) {
        if (text[i] != '=' && (i < keepFrom || i >= q))
            text[i] = kMask;
    }
}

void MaskAccount(std::string& text, std::size_t from, std::size_t to)
{
    text.replace(from, to - from, MaskAccountNumber(text.substr(from, to - from)));
}

// A key (or tag) and how its value is masked.
struct MaskRule {
    std::string_view name;
    void (*mask)(std::string&, std::size_t, std::size_t);
};

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool AllHex(std::string_view text)
{
    for (const char c : text) {
        if (!IsHex(c))
            return false;
    }
    return true;
}

// EMVData shows the values of these tags only: what the terminal makes of
// the sale (amounts, date and time, type, currencies, country, its results,
// capabilities, serial number, entry mode and random number) and what the
// chip says of its application in general (identifier, profile, version,
// usage control, counter, cryptogram kind, the PAN's sequence number). None
// of them names a card or its holder, and they are what a decline is read
// by. Every other tag is masked, unknown and proprietary ones included: the
// card number, tracks, name, expiry, the tracks' discretionary data, and the
// card's and issuer's own data (cryptogram, IAD, issuer authentication,
// customer exclusive data), which no reader of the log needs.
constexpr std::string_view kEmvShownTags[] = {
    "9F02", "9F03", "9A",   "9F21", "9C",   "5F2A", "9F1A", "9F3C",  // amounts, date, time, type, currencies
    "95",   "9B",   "9F34", "9F37", "8A",   "9F5B",                  // results, random number, response code
    "9F33", "9F40", "9F35", "9F1E", "9F09", "9F39", "9F53", "9F41",  // the terminal and its counter
    "4F",   "84",   "9F06", "82",   "9F36", "9F27", "9F07", "5F34",  // the application, the PAN's sequence
};

bool IsEmvTag(std::string_view tag)
{
    return (tag.size() == 2 || tag.size() == 4 || tag.size() == 6) && AllHex(tag);
}

bool IsShownEmvTag(std::string_view tag)
{
    for (const std::string_view shown : kEmvShownTags) {
        if (SameIgnoringCase(tag, shown))
            return true;
    }
    return false;
}

// One item of EMVData. Only a tag, ':' and the tag's data as hex or decimal
// text is an item: anything else (another separator than '|', a raw TLV
// string, free text) may hold card data anywhere and is masked whole.
void MaskEmvItem(std::string& text, std::size_t from, std::size_t to)
{
    const std::string_view item = std::string_view(text).substr(from, to - from);
    if (TrimBlanks(item).empty())
        return;
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos || !IsEmvTag(TrimBlanks(item.substr(0, colon))) ||
        !AllHex(item.substr(colon + 1))) {
        MaskAll(text, from, to);
        return;
    }
    const std::string_view tag = TrimBlanks(item.substr(0, colon));
    if (IsShownEmvTag(tag))
        return;
    // The card number keeps its last four digits, as AcctNo does.
    if (SameIgnoringCase(tag, "5A"))
        MaskAccount(text, from + colon + 1, to);
    else
        MaskAll(text, from + colon + 1, to);
}

// EMVData: tag:value items separated by '|'; a tag may stand between blanks.
void MaskEmvData(std::string& text, std::size_t from, std::size_t to)
{
    std::size_t start = from;
    while (start < to) {
        std::size_t end = text.find('|', start);
        if (end == std::string::npos || end > to)
            end = to;
        MaskEmvItem(text, start, end);
        start = end + 1;
    }
}

// Where a key's value ends: at the next item, and in a document also where
// the value's element closes or its line ends.
constexpr char kValueEnds[] = {kFS, '\0'};
constexpr char kDocumentValueEnds[] = {kFS, '<', '\r', '\n', '\0'};

constexpr MaskRule kCardKeys[] = {
    {"Track2=", MaskTrack}, {"AcctNo=", MaskAccount},    {"ExpDate=", MaskAll},     {"CVVData=", MaskAll},
    {"PINBlock=", MaskAll}, {"FleetPINBlock=", MaskAll}, {"EMVData=", MaskEmvData},
};

// Masks every value of a card key, however often it is repeated. A key is
// found as plain text in any letter case wherever it stands, inside another
// item's name or value too ("XAcctNo=", "Memo=acctno="): a text that looks
// like a card item is masked rather than risk a card number in the log. The
// value runs to the first of `ends` or the end of the text. AcctNo and
// ExpDate are masked even beside a Track2: clients send both.
void MaskCardKeys(std::string& text, std::string_view ends)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        for (const MaskRule& rule : kCardKeys) {
            if (!SameIgnoringCase(std::string_view(text).substr(i, rule.name.size()), rule.name))
                continue;
            const std::size_t from = i + rule.name.size();
            std::size_t to = text.find_first_of(ends, from);
            if (to == std::string::npos)
                to = text.size();
            rule.mask(text, from, to);
            break;
        }
    }
}

// ---- runs that look like card data ---------------------------------------------

std::size_t HexRunStart(const std::string& line, std::size_t at)
{
    while (at > 0 && IsHex(line[at - 1])) --at;
    return at;
}

std::size_t HexRunEnd(const std::string& line, std::size_t at)
{
    while (at < line.size() && IsHex(line[at])) ++at;
    return at;
}

std::size_t DigitsAt(const std::string& line, std::size_t at)
{
    std::size_t n = 0;
    while (at + n < line.size() && IsAsciiDigit(line[at + n])) ++n;
    return n;
}

// Every character of [from, to) but the four digits of a card number that
// end at `keepEnd` becomes 'X'.
void MaskAllBut(std::string& line, std::size_t from, std::size_t to, std::size_t keepEnd)
{
    for (std::size_t i = from; i < to; ++i) {
        if (i + kKeepLast < keepEnd || i >= keepEnd)
            line[i] = kMask;
    }
}

// Whether [from, to) stands in a long hex text. It looks no further than
// that length either way, so a text of many digit runs costs no more than
// its length.
bool InLongHexText(const std::string& line, std::size_t from, std::size_t to)
{
    std::size_t length = to - from;
    for (std::size_t i = from; i > 0 && length < kMinHexText && IsHex(line[i - 1]); --i) ++length;
    for (std::size_t i = to; i < line.size() && length < kMinHexText && IsHex(line[i]); ++i) ++length;
    return length >= kMinHexText;
}

// Outside the hex text of a key or checksum, a digit run is taken for a card
// number. Inside one (hex letters on both sides, and long) it is not.
bool InsideHexText(const std::string& line, std::size_t from, std::size_t to)
{
    if (from == 0 || to >= line.size() || !IsHexLetter(line[from - 1]) || !IsHexLetter(line[to]))
        return false;
    return InLongHexText(line, from, to);
}

std::size_t HexValue(const std::string& line, std::size_t at)
{
    const auto nibble = [&](char c) -> std::size_t {
        return IsAsciiDigit(c) ? static_cast<std::size_t>(c - '0') : static_cast<std::size_t>(Upper(c) - 'A' + 10);
    };
    return nibble(line[at]) * 16 + nibble(line[at + 1]);
}

// A chip's TLV data holds the card number under tag 5A: the tag, its length
// (6 to 10 bytes) and the number in BCD, 'F' after an odd count of digits.
// The end of the number, or 0 when no such item starts at `at`.
std::size_t TlvCardNumberEnd(const std::string& line, std::size_t at)
{
    if (at + 4 > line.size() || line[at] != '5' || Upper(line[at + 1]) != 'A' || !IsHex(line[at + 2]) ||
        !IsHex(line[at + 3]))
        return 0;
    const std::size_t bytes = HexValue(line, at + 2);
    const std::size_t value = at + 4;
    if (bytes < 6 || bytes > 10 || value + 2 * bytes > line.size())
        return 0;
    const std::size_t digits = std::min(DigitsAt(line, value), 2 * bytes);
    for (std::size_t i = value + digits; i < value + 2 * bytes; ++i) {
        if (Upper(line[i]) != 'F')
            return 0;
    }
    return digits >= kCardMin - 1 ? value + digits : 0;
}

// In a long hex text (a key, a cryptogram) a run of digits, 'D' and digits
// is no proof of a track: there the chip's track 2 image is taken only
// behind its tag (57 or 9F6B) and length, the card number right after them.
bool BehindTrackTag(const std::string& line, std::size_t from, std::size_t to)
{
    if (!InLongHexText(line, from, to))
        return true;
    for (std::size_t pan = kCardMin - 1; pan <= kCardMax; ++pan) {
        if (to < from + pan + 2)
            break;
        const std::size_t length = to - pan - 2;
        if (length >= 2 && line[length - 2] == '5' && line[length - 1] == '7' && length - 2 >= from)
            return true;
        if (length >= 4 && length == from && SameIgnoringCase(std::string_view(line).substr(length - 4, 4), "9F6B"))
            return true;
    }
    return false;
}

// A track: at least 13 digits (the card number, perhaps behind the header of
// a TLV item), the separator ('=' on a stripe, 'D' in a chip's track image)
// and at least the expiry's four digits. The whole hex text it stands in
// goes, but the card number's last four digits: after a chip track come the
// card's other TLV items. No check digit is asked for: the shape is proof
// enough, and some cards (fleet, private label) have none. Returns where
// the masked part ends, or `from` when no track starts there.
std::size_t MaskTrackRun(std::string& line, std::size_t from, std::size_t to)
{
    if (to - from < kCardMin || to >= line.size() || DigitsAt(line, to + 1) < kTrackExpiryDigits)
        return from;
    const char separator = line[to];
    if (separator == '=') {
        MaskAllBut(line, HexRunStart(line, from), to, to);
        std::size_t end = to + 1;
        for (; end < line.size() && (IsHex(line[end]) || line[end] == '='); ++end) {
            if (line[end] != '=')
                line[end] = kMask;
        }
        return end;
    }
    if (Upper(separator) != 'D' || !BehindTrackTag(line, from, to))
        return from;
    const std::size_t end = HexRunEnd(line, to);
    MaskAllBut(line, HexRunStart(line, from), end, to);
    return end;
}

// Track 1: the card number, '^', the holder's name (up to 26 characters),
// '^', then the expiry and the rest. The name and what follows it go.
std::size_t MaskTrack1Run(std::string& line, std::size_t from, std::size_t to)
{
    if (to - from < kCardMin || to >= line.size() || line[to] != '^')
        return from;
    const std::size_t nameEnd = std::min(line.size(), to + 2 + kTrack1NameMax);
    std::size_t name = to + 1;
    while (name < nameEnd && line[name] != '^' && !IsControl(line[name]) && !IsFraming(line[name])) ++name;
    if (name == nameEnd || line[name] != '^' || DigitsAt(line, name + 1) < kTrackExpiryDigits)
        return from;
    MaskAllBut(line, from, to, to);
    MaskAll(line, to + 1, name);
    std::size_t end = name + 1;
    for (; end < line.size() && (IsAsciiDigit(line[end]) || (Upper(line[end]) >= 'A' && Upper(line[end]) <= 'Z'));
         ++end)
        line[end] = kMask;
    return end;
}

// A digit run longer than any card number may hold one glued to other
// digits: it goes when at least a card number's length of it follows its
// first significant digit (a zero-padded amount keeps its zeros and stays).
// Beside a hex letter it is part of a hex value (a key, a challenge), where
// a card number comes only with its tag, which the other rules find.
bool HoldsCardNumber(const std::string& line, std::size_t from, std::size_t to)
{
    if ((from > 0 && IsHexLetter(line[from - 1])) || (to < line.size() && IsHexLetter(line[to])))
        return false;
    std::size_t first = from;
    while (first < to && line[first] == '0') ++first;
    return to - first >= kCardMin;
}

// The document's own spacing between two elements: after a '>', an optional
// CR LF and the next element's indent, then its '<', the end of the document
// or its frame's ETX. Returns the position after the spacing, or `at` when
// what stands at `at` is not such spacing.
std::size_t DocumentSpacing(std::string_view text, std::size_t at)
{
    if (at == 0 || text[at - 1] != '>')
        return at;
    std::size_t next = at;
    if (text.substr(next, 2) == "\r\n")
        next += 2;
    while (next < text.size() && text[next] == '\t') ++next;
    if (next != at && (next == text.size() || text[next] == '<' || text[next] == kETX))
        return next;
    return at;
}

std::string Mask(std::string_view text, bool document)
{
    std::string masked(text);
    MaskCardKeys(masked, document ? kDocumentValueEnds : kValueEnds);
    MaskCardNumbers(masked);

    std::string out;
    out.reserve(masked.size());
    std::size_t i = 0;
    while (i < masked.size()) {
        if (document) {
            const std::size_t next = DocumentSpacing(masked, i);
            if (next != i) {
                out.append(masked, i, next - i);
                i = next;
                continue;
            }
        }
        const char c = masked[i++];
        if (IsControl(c))
            AppendEscaped(out, c);
        else
            out += c;
    }
    return out;
}

}  // namespace

bool LuhnCheck(std::string_view digits)
{
    if (digits.empty())
        return false;
    int total = 0;
    bool doubled = false;
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        // A non-digit could otherwise pass the check by its character code.
        if (!IsAsciiDigit(*it))
            return false;
        int value = *it - '0';
        if (doubled) {
            value *= 2;
            if (value > 9)
                value -= 9;  // the sum of its two digits
        }
        total += value;
        doubled = !doubled;
    }
    return total % 10 == 0;
}

std::string MaskAccountNumber(const std::string& account)
{
    if (account.size() <= kKeepLast)
        return account;
    return std::string(account.size() - kKeepLast, kMask) + account.substr(account.size() - kKeepLast);
}

std::string MaskExpiryDate(const std::string& expiry)
{
    return std::string(expiry.size(), kMask);
}

void MaskEdgeDigits(std::string& text, bool head, bool tail)
{
    if (head) {
        for (std::size_t i = 0; i < text.size() && IsAsciiDigit(text[i]); ++i) text[i] = kMask;
    }
    if (tail) {
        for (std::size_t i = text.size(); i > 0 && IsAsciiDigit(text[i - 1]); --i) text[i - 1] = kMask;
    }
}

void MaskCardNumbers(std::string& line)
{
    for (std::size_t i = 0; i + 4 <= line.size();) {
        const std::size_t end = TlvCardNumberEnd(line, i);
        if (end == 0) {
            ++i;
            continue;
        }
        const std::size_t runEnd = HexRunEnd(line, end);
        MaskAllBut(line, HexRunStart(line, i), runEnd, end);
        i = runEnd;
    }
    std::size_t i = 0;
    while (i < line.size()) {
        if (!IsAsciiDigit(line[i])) {
            ++i;
            continue;
        }
        const std::size_t from = i;
        while (i < line.size() && IsAsciiDigit(line[i])) ++i;
        std::size_t end = MaskTrackRun(line, from, i);
        if (end == from)
            end = MaskTrack1Run(line, from, i);
        if (end != from) {
            i = end;
            continue;
        }
        const std::size_t length = i - from;
        if (length < kCardMin)
            continue;
        const bool card = length <= kCardMax
                              ? LuhnCheck(std::string_view(line).substr(from, length)) && !InsideHexText(line, from, i)
                              : HoldsCardNumber(line, from, i);
        if (card)
            MaskAllBut(line, from, i, i);
    }
}

std::string MaskForLog(std::string_view text)
{
    return Mask(text, false);
}

std::string MaskDocumentForLog(std::string_view document)
{
    return Mask(document, true);
}
