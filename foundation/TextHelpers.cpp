/*
 * Turns printf formats, separated fields and amount texts into plain strings, with no state kept
 * between calls. AmountToCents and NormalizeAmount share one cleaning step, CleanAmount, which
 * drops blanks, takes 'C' or '-' as the minus sign and fixes the decimals at two before removing
 * the point. CentsToAmount prints the cents and sends them through NormalizeAmount, so both
 * directions format alike.
 */
#include "foundation/TextHelpers.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/SystemError.h"

std::string FormatTextV(const char* format, va_list args)
{
    va_list copy;
    // vsnprintf uses up a va_list, so the sizing pass runs on a copy and `args` stays fresh for
    // the real write.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (n > 0) {
        // One extra byte for the NUL that vsnprintf writes; the text is cut back to n afterwards.
        // A zero or negative n gives "".
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<std::size_t>(n));
    }
    return text;
}

std::string FormatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = FormatTextV(format, args);
    va_end(args);
    return text;
}

std::string SafeMid(const std::string& text, std::size_t start, std::size_t count)
{
    if (start >= text.size())
        return "";
    return text.substr(start, count);
}

std::string SafeMidFrom(const std::string& text, std::size_t start)
{
    if (start >= text.size())
        return "";
    return text.substr(start);
}

std::string LeftChars(const std::string& text, std::size_t count)
{
    return text.substr(0, count);
}

std::string RightChars(const std::string& text, std::size_t count)
{
    return text.size() <= count ? text : text.substr(text.size() - count);
}

bool SplitFields(char separator, const std::string& text, CFieldMap& fields)
{
    fields.clear();
    if (text.empty())
        return false;
    unsigned number = 1;
    std::string pending;
    // Example with ',' and "a,,b,": field 1 "a", field 2 "", field 3 "b", and the empty tail adds
    // no field 4.
    for (char c : text) {
        if (c == separator) {
            fields[number++] = pending;
            pending.clear();
        } else {
            pending.push_back(c);
        }
    }
    if (!pending.empty())
        fields[number] = pending;
    return true;
}

std::string GetField(const CFieldMap& fields, unsigned number)
{
    auto it = fields.find(number);
    return it == fields.end() ? std::string() : it->second;
}

std::string LookupString(const CStringMap& map, const std::string& key)
{
    auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
}

std::string IntToString(long long value)
{
    return std::to_string(value);
}

int LeadingInt(const std::string& text)
{
    // strtoll already stops at the long long limits; the checks below narrow that to int.
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

std::string PadRight(const std::string& text, std::size_t width)
{
    // Cut first, so `width - out.size()` can never go below zero.
    std::string out = text.substr(0, width);
    out.append(width - out.size(), ' ');
    return out;
}

std::string TrimTrailingBlanks(std::string text)
{
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string TrimTrailingLineEnds(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string UnderscoresToSpaces(std::string text)
{
    for (char& c : text) {
        if (c == '_')
            c = ' ';
    }
    return text;
}

std::string SpacesToUnderscores(std::string text)
{
    for (char& c : text) {
        if (c == ' ')
            c = '_';
    }
    return text;
}

bool IsAmount2(const std::string& text)
{
    std::size_t len = text.size();
    // Three to nine characters, at most eight when a '-' appears anywhere, with the only point
    // third from the end: "12.34" and "-1234.56" pass, "-12345.67" fails.
    if (len < 3 || len > 9)
        return false;
    if (text.find('-') != std::string::npos && len > 8)
        return false;
    if (text[len - 3] != '.')
        return false;
    int points = 0;
    for (char c : text) {
        if (c == '.')
            ++points;
        else if (c != '-' && !std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return points == 1;
}

namespace
{
std::string RemoveAll(const std::string& text, char c)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch != c)
            out.push_back(ch);
    }
    return out;
}

// Steps shared by AmountToCents and NormalizeAmount: blanks, sign marks and
// the decimals made exactly two, then the point removed.
std::string CleanAmount(const std::string& text, bool* negative, bool emptyAsZero)
{
    std::string t = RemoveAll(text, ' ');
    *negative = false;
    if (t.find('C') != std::string::npos) {
        t = RemoveAll(t, 'C');
        *negative = true;
    }
    if (t.find('-') != std::string::npos) {
        t = RemoveAll(t, '-');
        *negative = true;
    }
    t = RemoveAll(t, '+');
    // With emptyAsZero an empty text becomes ".00", which ends as "00".
    if (t.empty() && emptyAsZero)
        t = ".00";
    std::size_t point = t.find('.');
    if (point != std::string::npos) {
        std::size_t following = t.size() - point - 1;
        if (following < 2)
            t.append(2 - following, '0');
        else if (following > 2)
            t.resize(point + 3);
    }
    return RemoveAll(t, '.');
}
}  // namespace

std::int32_t AmountToCents(const std::string& text)
{
    bool negative = false;
    std::string digits = CleanAmount(text, &negative, true);
    // Range-checked: the leading digits are read with saturation at the
    // 32-bit limits instead of overflowing.
    long long value = 0;
    // The negative limit is 2147483648, so that its negation is exactly the int32 minimum.
    const long long limit = negative ? -static_cast<long long>(std::numeric_limits<std::int32_t>::min())
                                     : std::numeric_limits<std::int32_t>::max();
    for (char c : digits) {
        // Reading stops at the first non-digit. Without a point the digits are already cents: "12"
        // gives 12.
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        value = value * 10 + (c - '0');
        if (value > limit) {
            value = limit;
            break;
        }
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::string NormalizeAmount(const std::string& text)
{
    bool negative = false;
    std::string t = CleanAmount(text, &negative, false);
    while (t.size() < 3) t.insert(t.begin(), '0');
    t.insert(t.size() - 2, ".");
    if (negative)
        t.insert(t.begin(), '-');
    return t;
}

std::string CentsToAmount(std::int32_t cents)
{
    // Sixteen bytes hold "-2147483648" and its NUL.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", cents);
    return NormalizeAmount(buf);
}

std::string GetSystemErrorText(int errorNumber)
{
    return zx::PlatformErrorText(errorNumber);
}
