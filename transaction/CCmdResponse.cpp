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

// The length of the well-formed UTF-8 character that starts at `at`, or 0
// when the bytes there are none (a stray continuation byte, a cut or overlong
// sequence, a surrogate, a code point past U+10FFFF) or the character is
// U+FFFE or U+FFFF, which XML does not allow.
std::size_t Utf8CharLength(const std::string& text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    if (lead == 0xEF && byte(at + 1) == 0xBF && (byte(at + 2) == 0xBE || byte(at + 2) == 0xBF)) {
        return 0;
    }
    return length;
}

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
    return FillTemplate(kCmdResponseElementTemplate, {ResponseOrigin, ReturnCodeText, CmdStatus, TextResponse,
                                                      EscapeXmlText(UserTraceData), extraXml});
}

std::string CCmdResponse::FormatDocument(const std::string& extraXml) const
{
    std::string document = kXmlDeclarationLine;
    document += kRStreamOpenLine;
    document += FormatElement(extraXml);
    document += kRStreamCloseLine;
    return document;
}

std::string EscapeXmlText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x80) {
            const std::size_t length = Utf8CharLength(text, at);
            if (length == 0) {
                out += kXmlReplacementChar;
                ++at;
            } else {
                out.append(text, at, length);
                at += length;
            }
            continue;
        }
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
            case '\t':
            case '\r':
            case '\n':
                out += static_cast<char>(c);
                break;
            default:
                out += c < 0x20 || c == 0x7F ? kXmlReplacementChar : static_cast<char>(c);
                break;
        }
        ++at;
    }
    return out;
}

std::string MakeXmlElement(const std::string& name, const std::string& value, int tabs, bool lineEnd)
{
    if (value.empty()) {
        return std::string();
    }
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
