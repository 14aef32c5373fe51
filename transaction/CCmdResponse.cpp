/*
 * Writes the CmdResponse element, and the RStream document around it, from five text members.
 * BuildDocument and BuildElement first store the code, status, text and trace through SetValues,
 * then format from the members. The object therefore keeps the last values afterwards, and
 * FormatDocument or FormatElement can be called again on their own. Templates are filled by plain
 * substitution with no length bound, and the escaping helpers write markup entities or replacement
 * bytes in place of characters.
 */
#include "transaction/CCmdResponse.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>

#include "transaction/ResponseTexts.h"

const char* const CmdStatusTexts[4] = {kStatusApproved, kStatusDeclined, kStatusSuccess, kStatusError};

namespace
{

// Fills each "%s" of the template with the next value, as sprintf would,
// but without a length limit: trace texts and error texts come from outside.
std::string FillTemplate(std::string_view format, std::initializer_list<std::string_view> values)
{
    // Values go in by position: with format "a%sb%s" and only {"X"}, the result is "aXb%s". Values
    // left over once the "%s" marks run out are dropped.
    std::string out;
    out.reserve(format.size() + 256);
    auto next = values.begin();
    std::size_t pos = 0;
    while (pos < format.size()) {
        std::size_t mark = format.find("%s", pos);
        if (mark == std::string_view::npos || next == values.end()) {
            out.append(format.substr(pos));
            break;
        }
        out.append(format.substr(pos, mark - pos));
        out.append(*next++);
        pos = mark + 2;
    }
    return out;
}

// Any letter other than the three known ones, the empty text included, gives the fourth word.
std::string StatusTextFor(const std::string& letter)
{
    if (letter == kStatusLetterApproved) {
        return CmdStatusTexts[0];
    }
    if (letter == kStatusLetterDeclined) {
        return CmdStatusTexts[1];
    }
    if (letter == kStatusLetterSuccess) {
        return CmdStatusTexts[2];
    }
    return CmdStatusTexts[3];
}

}  // namespace

CCmdResponse::CCmdResponse()
    : ResponseOrigin(kOriginServer),
      ReturnCodeText(kDefaultReturnCodeText),
      CmdStatus(kDefaultCmdStatus),
      TextResponse(kDefaultTextResponse)
{
}

void CCmdResponse::SetValues(int code, const std::string& statusLetter, const std::string& responseText,
                             const std::string& traceData)
{
    char digits[16];
    // Six digits, zero padded: code 42 becomes "000042". The width counts a minus sign, so -5
    // gives "-00005". Sixteen bytes hold any int.
    std::snprintf(digits, sizeof digits, "%06d", code);
    ReturnCodeText = digits;
    TextResponse = responseText;
    CmdStatus = StatusTextFor(statusLetter);
    UserTraceData = traceData;
}

std::string CCmdResponse::BuildDocument(int code, const std::string& statusLetter, const std::string& responseText,
                                        const std::string& traceData, const std::string& extraXml)
{
    SetValues(code, statusLetter, responseText, traceData);
    return FormatDocument(extraXml);
}

std::string CCmdResponse::BuildElement(int code, const std::string& statusLetter, const std::string& responseText,
                                       const std::string& traceData, const std::string& extraXml)
{
    SetValues(code, statusLetter, responseText, traceData);
    return FormatElement(extraXml);
}

std::string CCmdResponse::FormatElement(const std::string& extraXml) const
{
    // The order of these six values must match the order of the "%s" marks in the element
    // template.
    return FillTemplate(kCmdResponseElementTemplate, {ResponseOrigin, ReturnCodeText, CmdStatus, TextResponse,
                                                      EscapeXmlMarkup(UserTraceData), extraXml});
}

std::string CCmdResponse::FormatDocument(const std::string& extraXml) const
{
    std::string document = kXmlDeclarationLine;
    document += kRStreamOpenLine;
    document += FormatElement(extraXml);
    document += kRStreamCloseLine;
    return document;
}

std::string EscapeXmlMarkup(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += kXmlAmpersand;
                break;
            case '<':
                out += kXmlLessThan;
                break;
            case '>':
                out += kXmlGreaterThan;
                break;
            default:
                out += c;
                break;
        }
    }
    return out;
}

std::string EscapeXmlText(const std::string& text)
{
    std::string clean = text;
    for (char& c : clean) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Replacement happens in place, one byte for one, so the length is kept before the markup
        // characters are expanded.
        if ((byte < 0x20 && c != '\t' && c != '\r' && c != '\n') || byte == 0x7F) {
            c = kXmlReplacementChar;
        }
    }
    return EscapeXmlMarkup(clean);
}

std::string MakeXmlElement(const std::string& name, const std::string& value, int tabs, bool lineEnd)
{
    if (value.empty()) {
        return std::string();
    }
    // A negative tabs count gives no indentation.
    std::string element(tabs > 0 ? static_cast<std::size_t>(tabs) : 0, '\t');
    element += '<';
    element += name;
    element += '>';
    element += EscapeXmlText(value);
    element += "</";
    element += name;
    element += '>';
    if (lineEnd) {
        element += "\r\n";
    }
    return element;
}
