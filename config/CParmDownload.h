#pragma once
// A parameter reply text: FS-separated key=value records. Record "500" is the
// header, "510" the error record, every other key is a parameter number with
// the value "<unused>|<type code>|<min len>|<max len>|<value>". A sound reply
// carries each of the 24 parameters once; applying it replaces the held set
// and the stored text as a whole. One object per reply.

#include <string>

#include "config/CParmSettings.h"

class CParmSettingsStore;

class CParmDownload
{
public:
    // The reply is checked against, and applied to, this holder; the default
    // is the process-wide one.
    CParmDownload();
    explicit CParmDownload(CParmSettingsStore& store);
    virtual ~CParmDownload();

    // Parses and checks the reply. True: the output map holds the 24
    // validated parameters. False: the output map is empty, and either
    // GetErrorValue (the reply's own error) or GetErrorMessage says why. The
    // output set's version is not touched.
    bool Parse(const std::string& reply, CParmSettings& out);
    // Parses the reply and, when it is sound, makes it the held set and the
    // stored text. False with the failure text otherwise; nothing changes.
    bool Apply(const std::string& reply, std::string* failureText);

    const std::string& GetHeaderValue() const { return headerValue_; }
    const std::string& GetErrorValue() const { return errorValue_; }
    const std::string& GetErrorMessage() const { return errorMessage_; }

private:
    CParmSettingsStore& store_;
    std::string headerValue_;
    std::string errorValue_;
    std::string errorMessage_;
};
