#pragma once
// Messages and questions for the operator. The windowed shell installs a
// presenter (the progress and message dialog); headless, or in service mode
// (silent), nothing is shown and a question takes its default answer, so the
// server never waits for a person who is not there.

#include <string>

class CLogFile;

// Dialog answer codes of the platform.
inline constexpr int IDOK = 1;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

class IUserMessagePresenter
{
public:
    virtual ~IUserMessagePresenter() = default;
    virtual void Show(const std::string& text, unsigned timeoutMs) = 0;
    // Returns IDYES or IDNO; `defaultAnswer` is one of them.
    virtual int Ask(const std::string& text, int defaultAnswer, unsigned timeoutMs) = 0;
};

// The presenter lives for the whole process once installed; nullptr removes it.
void SetUserMessagePresenter(IUserMessagePresenter* presenter);

// Logs the text as one entry (as data, never as a format) into `logFile`
// (null: the process log) when `log` is set; shows it unless `silent`.
void ShowMessage(const std::string& text, bool log, bool silent, unsigned timeoutMs = 0, CLogFile* logFile = nullptr);
// Silent, or without a presenter: the default answer at once. Never logged.
int AskUser(const std::string& text, bool silent, int defaultAnswer, unsigned timeoutMs = 0);
