/*
 * Keeps the traffic list newest first and cuts it back when it overflows; also stamps each line
 * with the local time and maps the four traffic messages to their texts.
 */
#include "app/controller/CTrafficList.h"

#include <ctime>

#include "app/controller/ShellTexts.h"
#include "foundation/TextHelpers.h"
#include "platform/Clock.h"
#include "platform/WindowMessages.h"

bool CTrafficList::Add(const std::string& line)
{
    lines_.push_front(line);
    // A full list of 50 becomes 51 with this line, which is over kMaxLines, so it keeps only the
    // 25 newest at the front; up to 50 lines nothing is cut.
    if (lines_.size() <= kMaxLines)
        return false;
    lines_.resize(kKeptLines);
    return true;
}

std::string MakeTrafficLine(const std::string& text)
{
    // tm_mon counts from 0, hence the +1; tm_year counts from 1900, and % 100 keeps its last two
    // digits.
    std::tm now = zx::GetClock().LocalNow();
    // "[%m/%d/%y %H:%M:%S] ": two-digit year, as the operators know it.
    return FormatText(ShellTexts::kTrafficStamp, now.tm_mon + 1, now.tm_mday, now.tm_year % 100, now.tm_hour,
                      now.tm_min, now.tm_sec) +
           text;
}

const char* TrafficText(unsigned msg)
{
    switch (msg) {
        case zx::WM_TRAFFIC_IP_SEND:
            return ShellTexts::kTrafficIpSend;
        case zx::WM_TRAFFIC_IP_REPLY:
            return ShellTexts::kTrafficIpReply;
        case zx::WM_TRAFFIC_DIAL_SEND:
            return ShellTexts::kTrafficDialSend;
        case zx::WM_TRAFFIC_DIAL_REPLY:
            return ShellTexts::kTrafficDialReply;
        default:
            return nullptr;
    }
}
