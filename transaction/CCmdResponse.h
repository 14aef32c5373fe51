#pragma once
// The CmdResponse element that opens every answer a POS client receives:
// where the answer comes from, a six-digit return code, a status word, a text
// and the client's own trace text echoed back. Clients parse these answers
// with fixed expectations, so every byte of the two templates counts.
//
// XML here is only written, never parsed: values go in as they are, with no
// escaping and no trimming.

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
    // lines (two tabs, one element, CR LF each) and goes in exactly as given.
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

// One element: `tabs` tab characters, <name>value</name>, and CR LF when
// lineEnd is set. An empty value gives the empty text: the element is left
// out altogether, tabs and line end included.
std::string MakeXmlElement(const std::string& name, const std::string& value, int tabs, bool lineEnd);
