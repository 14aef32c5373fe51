#pragma once
// Small text, amount and error-text helpers. None keeps state or fails: a
// short text, an absent field or key gives the empty text, and an amount
// text that is not a number gives the value of its leading digits.

#include <cstdarg>
#include <cstdint>
#include <map>
#include <string>

// printf into a text. Outside text only ever travels as a "%s" argument.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Fields of a separated text, numbered from 1.
using CFieldMap = std::map<unsigned, std::string>;
using CStringMap = std::map<std::string, std::string>;

// The piece of `count` characters from `start` (0-based), cut short at the
// end of the text; "" when start is at or past the end.
std::string SafeMid(const std::string& text, std::size_t start, std::size_t count);
std::string SafeMidFrom(const std::string& text, std::size_t start);
// The first / last `count` characters; the whole text when it is shorter.
std::string LeftChars(const std::string& text, std::size_t count);
std::string RightChars(const std::string& text, std::size_t count);

// Fills `fields` with the separated fields of `text`: each separator ends a
// field (an empty one too); a non-empty tail is the last field. False, with
// the map empty, for an empty text.
bool SplitFields(char separator, const std::string& text, CFieldMap& fields);
std::string GetField(const CFieldMap& fields, unsigned number);
std::string LookupString(const CStringMap& map, const std::string& key);

std::string IntToString(long long value);
// The leading decimal number of a text as atoi reads it: leading blanks and
// one sign skipped, reading stops at the first other character, no digits
// give 0. Values past the int range stop at its limits.
int LeadingInt(const std::string& text);
// Exactly `width` characters: blank-padded on the right, or cut.
std::string PadRight(const std::string& text, std::size_t width);
std::string UnderscoresToSpaces(std::string text);
// The text without the blanks at its end (tabs and line ends stay).
std::string TrimTrailingBlanks(std::string text);
// The text without the CR and LF characters at its end.
std::string TrimTrailingLineEnds(std::string text);
// '0' to '9', whatever the locale says.
inline bool IsAsciiDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}
std::string SpacesToUnderscores(std::string text);

// Amounts: dollars with two decimals as text ('12.34'), cents as a signed
// 32-bit number.
bool IsAmount2(const std::string& text);
// Reads cents; past the 32-bit range the value stops at its limit.
std::int32_t AmountToCents(const std::string& text);
std::string NormalizeAmount(const std::string& text);
std::string CentsToAmount(std::int32_t cents);

// The system's message text for an error number (CR LF included), or "".
std::string GetSystemErrorText(int errorNumber);
