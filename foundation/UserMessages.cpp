/*
 * Keeps one operator-message presenter in an atomic pointer that any thread may replace.
 * ShowMessage writes the log entry before it looks at `silent`, so a silent message is still
 * logged. AskUser never logs and falls back to the default answer.
 */
#include "foundation/UserMessages.h"

#include <atomic>

#include "foundation/CLogFile.h"

namespace
{
std::atomic<IUserMessagePresenter*> g_presenter{nullptr};
}

void SetUserMessagePresenter(IUserMessagePresenter* presenter)
{
    g_presenter.store(presenter);
}

void ShowMessage(const std::string& text, bool log, bool silent, unsigned timeoutMs, CLogFile* logFile)
{
    if (log)
        WriteLog(LogOrProcessLog(logFile), "%s", text.c_str());
    if (silent)
        return;
    if (IUserMessagePresenter* p = g_presenter.load())
        p->Show(text, timeoutMs);
}

int AskUser(const std::string& text, bool silent, int defaultAnswer, unsigned timeoutMs)
{
    if (silent)
        return defaultAnswer;
    IUserMessagePresenter* p = g_presenter.load();
    return p ? p->Ask(text, defaultAnswer, timeoutMs) : defaultAnswer;
}
