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
// writes never land in the tree.
inline void EnterWorkFolder()
{
    static const bool entered = [] {
        char pattern[] = "/tmp/zxfuzz-XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        if (dir == nullptr || ::chdir(dir) != 0)
            std::abort();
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
