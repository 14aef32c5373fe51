#pragma once
// What the managing application may ask about the window: the main window's
// title and the traffic list's lines, newest first. The user-interface thread
// writes a copy here each time it changes either; the status pipe's thread
// reads copies. So a query never waits for the user-interface thread, which
// may be busy for long starting or stopping the interfaces, and stopping the
// pipe from that thread can never wait on a query that waits on it.

#include <deque>
#include <mutex>
#include <string>

class CStatusSnapshot
{
public:
    // The frame's own title until the controller sets one.
    CStatusSnapshot();

    void SetTitle(const std::string& title);
    void SetTrafficLines(const std::deque<std::string>& lines);

    std::string Title() const;
    std::deque<std::string> TrafficLines() const;

private:
    mutable std::mutex lock_;
    std::string title_;
    std::deque<std::string> lines_;
};
