/*
 * Builds the fixed-width pieces of host requests and reads host replies. ZeroPadLeft and
 * PadEmvTagValue fill numbers and EMV tag values to their slot widths. ParseEmvTags turns EMVData
 * into the tag map that PadEmvTagValue reads. SplitResponseFields numbers reply fields for the
 * Format helpers to tidy.
 */
#include "hostmsg/HostFields.h"

std::string ZeroPadLeft(const std::string& text, std::size_t width)
{
    // A text without a leading number is sent as zeros rather than as
    // whatever characters it holds.
    if (LeadingInt(text) == 0)
        return std::string(width, '0');
    // A text longer than the width keeps its tail: "123456789" at width 4 gives "6789".
    std::string padded = std::string(width, '0') + text;
    return padded.substr(padded.size() - width);
}

std::string ZeroPadInt(long long value, std::size_t width)
{
    return ZeroPadLeft(std::to_string(value), width);
}

std::string PadEmvTagValue(const CStringMap& tags, const std::string& tag, std::size_t width, char kind)
{
    const std::string value = LookupString(tags, tag);
    if (kind == 'N') {
        // Numeric tags skip the LeadingInt check, so a missing tag gives all zeros. A 9F02 value
        // of "1234" at width 12 gives "000000001234".
        std::string padded = std::string(width, '0') + value;
        return padded.substr(padded.size() - width);
    }
    if (kind == 'S')
        return PadRight(value, width);
    return "";
}

CStringMap ParseEmvTags(const std::string& emvData)
{
    CStringMap tags;
    std::string item;
    auto store = [&tags](const std::string& text) {
        const std::size_t colon = text.find(':');
        if (colon != std::string::npos)
            tags[text.substr(0, colon)] = text.substr(colon + 1);
    };
    for (char c : emvData) {
        if (c == '|') {
            store(item);
            item.clear();
        } else {
            item.push_back(c);
        }
    }
    // The item after the last '|' is stored here. An empty EMVData leaves the map empty.
    store(item);
    return tags;
}

bool SplitResponseFields(const std::string& text, const std::string& separators, CFieldMap& fields)
{
    if (separators.empty()) {
        // With no separators, any non-empty text becomes the single field 1.
        fields.clear();
        if (text.empty())
            return false;
        fields[1] = text;
        return true;
    }
    // Every separator of the set ends a field alike.
    std::string unified = text;
    // Each separator is mapped to the first one, so SplitFields splits on a single character.
    for (char& c : unified) {
        if (separators.find(c) != std::string::npos)
            c = separators[0];
    }
    return SplitFields(separators[0], unified, fields);
}

std::string FormatHostAmountField(const std::string& digits)
{
    const std::size_t first = digits.find_first_not_of('0');
    // An all-zero field has no digit to keep, so NormalizeAmount receives the empty text.
    return NormalizeAmount(first == std::string::npos ? std::string() : digits.substr(first));
}

std::string FormatHostNumberField(const std::string& digits)
{
    // A field without a leading number gives "0".
    return std::to_string(LeadingInt(digits));
}
