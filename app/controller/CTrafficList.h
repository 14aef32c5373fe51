#pragma once
// The lines of the traffic list, newest first. The list keeps at most 50
// lines: the 51st cuts it back to the 25 newest, so the window never grows a
// long history (the daily log has it). Never saved.

#include <cstddef>
#include <deque>
#include <string>

class CTrafficList
{
public:
    static constexpr std::size_t kMaxLines = 50;
    static constexpr std::size_t kKeptLines = 25;

    // Puts the line at the top. True when the list was cut back.
    bool Add(const std::string& line);
    const std::deque<std::string>& Lines() const { return lines_; }
    std::size_t Count() const { return lines_.size(); }

private:
    std::deque<std::string> lines_;
};

// "[%m/%d/%y %H:%M:%S] " of the process clock followed by the text.
std::string MakeTrafficLine(const std::string& text);
// The text of a traffic message (WM_TRAFFIC_IP_SEND to WM_TRAFFIC_DIAL_REPLY),
// or nullptr for any other message.
const char* TrafficText(unsigned msg);
