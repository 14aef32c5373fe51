#include "foundation/LogMasking.h"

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

// EMV tags that carry the card number or track data: the application PAN,
// track 1 and track 2 equivalents, contactless track 2, the tracks'
// discretionary data, and the expiry date.
constexpr MaskRule kEmvCardTags[] = {
    {"5A", MaskAccount}, {"57", MaskAll},   {"56", MaskAll},   {"9F6B", MaskAll},
    {"9F1F", MaskAll},   {"9F20", MaskAll}, {"5F24", MaskAll},
};

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// EMVData: tag:value items separated by '|'; a tag may stand between blanks.
void MaskEmvData(std::string& text, std::size_t from, std::size_t to)
{
    std::size_t start = from;
    while (start < to) {
        std::size_t end = text.find('|', start);
        if (end == std::string::npos || end > to)
            end = to;
        const std::size_t colon = text.find(':', start);
        if (colon != std::string::npos && colon < end) {
            const std::string_view tag = TrimBlanks(std::string_view(text).substr(start, colon - start));
            for (const MaskRule& rule : kEmvCardTags) {
                if (SameIgnoringCase(tag, rule.name)) {
                    rule.mask(text, colon + 1, end);
                    break;
                }
            }
        }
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

// Outside the hex text of a key or checksum, a digit run is taken for a card
// number. Inside one (hex letters on both sides, and long) it is not.
bool InsideHexText(const std::string& line, std::size_t from, std::size_t to)
{
    if (from == 0 || to >= line.size() || !IsHexLetter(line[from - 1]) || !IsHexLetter(line[to]))
        return false;
    while (from > 0 && IsHex(line[from - 1])) --from;
    while (to < line.size() && IsHex(line[to])) ++to;
    return to - from >= kMinHexText;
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
    std::size_t i = 0;
    while (i < line.size()) {
        if (!IsAsciiDigit(line[i])) {
            ++i;
            continue;
        }
        const std::size_t from = i;
        while (i < line.size() && IsAsciiDigit(line[i])) ++i;
        const std::size_t length = i - from;
        if (length < kCardMin || length > kCardMax)
            continue;
        if (!LuhnCheck(std::string_view(line).substr(from, length)) || InsideHexText(line, from, i))
            continue;
        for (std::size_t k = from; k < i - kKeepLast; ++k) line[k] = kMask;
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
