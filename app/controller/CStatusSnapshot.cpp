/*
 * Every accessor holds the one mutex for a single copy, so the pipe's thread always gets a whole
 * title or list, never a half-replaced one.
 */
#include "app/controller/CStatusSnapshot.h"

#include "app/controller/ShellTexts.h"

CStatusSnapshot::CStatusSnapshot() : title_(ShellTexts::kFrameTitle) {}

void CStatusSnapshot::SetTitle(const std::string& title)
{
    std::lock_guard<std::mutex> guard(lock_);
    title_ = title;
}

void CStatusSnapshot::SetTrafficLines(const std::deque<std::string>& lines)
{
    std::lock_guard<std::mutex> guard(lock_);
    lines_ = lines;
}

std::string CStatusSnapshot::Title() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return title_;
}

std::deque<std::string> CStatusSnapshot::TrafficLines() const
{
    std::lock_guard<std::mutex> guard(lock_);
    // Returned by value, so the caller reads it after the lock is released.
    return lines_;
}
