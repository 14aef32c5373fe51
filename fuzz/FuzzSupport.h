#pragma once
// What every fuzz target shares: the input as text, a log that keeps nothing,
// and a private working folder for the files the code under test writes.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/CLogFile.h"

namespace zxfuzz
{

inline std::string Text(const std::uint8_t* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Millions of runs would otherwise queue millions of lines.
class CDiscardLog : public CLogFile
{
public:
    void AddLine(std::string) override {}
};

// Enters a fresh temporary folder once per process, so state files the code
// writes never land in the tree, and stops the process log.
inline void EnterWorkFolder()
{
    static const bool entered = [] {
        // In memory where the machine has it: every state file write syncs.
        char inMemory[] = "/dev/shm/zxfuzz-XXXXXX";
        char onDisk[] = "/tmp/zxfuzz-XXXXXX";
        const char* dir = ::mkdtemp(inMemory);
        if (dir == nullptr)
            dir = ::mkdtemp(onDisk);
        if (dir == nullptr || ::chdir(dir) != 0)
            std::abort();
        // The process log keeps nothing either: millions of queued lines
        // would cost memory and send the leak check scanning after every run.
        GetLogFile().Stop();
        return true;
    }();
    (void)entered;
}

// Fails the run: a property the code promises does not hold.
[[noreturn]] inline void Violated()
{
    std::abort();
}

}  // namespace zxfuzz
