#pragma once
// The CmdResponse element that opens every answer a POS client receives:
// where the answer comes from, a six-digit return code, a status word, a text
// and the client's own trace text echoed back. Clients parse these answers
// with fixed expectations, so every byte of the two templates counts.
//
// XML here is only written, never parsed, but clients parse it: text from
// outside (the host's fields, the request's values) goes in through
// EscapeXmlText and the client's trace text through EscapeXmlMarkup, so that
// no such text can end an element or open one of its own. The server's own texts go in as they are: the login
// answers carry their RS and US separators inside TextResponse.

#include <string>

// "Approved", "Declined", "Success" and "Error", the status words written for
// the letters "A", "D", "S" and anything else.
extern const char* const CmdStatusTexts[4];

class CCmdResponse
{
public:
    CCmdResponse();
    virtual ~CCmdResponse() = default;

    // The whole RStream document: declaration, RStream, this element, the
    // closing RStream line. For error answers, session notices and the 4020
    // fall-back.
    std::string BuildDocument(int code, const std::string& statusLetter, const std::string& responseText,
                              const std::string& traceData, const std::string& extraXml);
    // The CmdResponse element alone, ended by the CR LF of its closing line;
    // the caller writes the declaration, RStream and its body around it.
    std::string BuildElement(int code, const std::string& statusLetter, const std::string& responseText,
                             const std::string& traceData, const std::string& extraXml);

    // Fill the two templates from the members. extraXml is already complete
    // lines (two tabs, one element, CR LF each) and goes in exactly as given;
    // so does TextResponse: a caller whose text comes from outside escapes it.
    // UserTraceData is always the client's and goes through EscapeXmlMarkup
    // here; the member keeps the text as given.
    std::string FormatDocument(const std::string& extraXml) const;
    std::string FormatElement(const std::string& extraXml) const;

    std::string ResponseOrigin;  // "Server" unless the caller assigns another
    std::string ReturnCodeText;  // "%06d" of the code
    std::string CmdStatus;
    std::string TextResponse;
    std::string UserTraceData;

private:
    void SetValues(int code, const std::string& statusLetter, const std::string& responseText,
                   const std::string& traceData);
};

// Text from outside with its markup characters "&", "<" and ">" written as
// &amp;, &lt; and &gt;, every other byte as it is: the client's trace text,
// which lanes expect back byte for byte, control bytes included.
std::string EscapeXmlMarkup(const std::string& text);

// Outside text made safe as the content of an element: the markup characters
// as EscapeXmlMarkup writes them, and every control byte but tab, CR and LF
// (DEL too) as one '?', which keeps the value's length. Bytes from 0x80 up
// come out unchanged: lanes and hosts send Latin-1 as well as UTF-8, and
// their text comes back as they sent it. Quotes stay as they are: no value is
// ever written inside an attribute.
std::string EscapeXmlText(const std::string& text);

// One element: `tabs` tab characters, <name>value</name>, and CR LF when
// lineEnd is set, the value escaped with EscapeXmlText. An empty value gives
// the empty text: the element is left out altogether, tabs and line end
// included.
std::string MakeXmlElement(const std::string& name, const std::string& value, int tabs, bool lineEnd);
