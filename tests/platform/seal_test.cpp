#include "platform/Seal.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace
{

// The VmFlags of the mapping that holds `address` in this process's smaps;
// "" when none holds it.
std::string FlagsOfMappingAt(const void* address)
{
    const auto at = reinterpret_cast<unsigned long>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long from = 0, to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 && line.find(':') > 8)
            inside = from <= at && at < to;
        else if (inside && line.rfind("VmFlags:", 0) == 0)
            return line;
    }
    return "";
}

TEST(Seal, SealingTwiceGivesTheValueBackAndTheSealedBytesAreNotIt)
{
    for (const std::string value : {std::string("Qz7#lanePw"), std::string(""), std::string(5000, 'a')}) {
        const std::string sealed = zx::Sealed(value);
        ASSERT_EQ(sealed.size(), value.size());
        EXPECT_EQ(zx::Sealed(sealed), value);
        if (!value.empty())
            EXPECT_NE(sealed, value);
        // One pad for the process: equal values seal alike, so a sealed
        // value can be compared without being opened.
        EXPECT_EQ(zx::Sealed(value), sealed);
    }
    std::string inPlace = "s3cret pass";
    zx::SealBytes(inPlace.data(), inPlace.size());
    EXPECT_EQ(inPlace, zx::Sealed("s3cret pass"));
    zx::SealBytes(inPlace.data(), inPlace.size());
    EXPECT_EQ(inPlace, "s3cret pass");
}

TEST(Seal, ThePadIsLeftOutOfCoreDumps)
{
    const zx::SealPadState state = zx::PrepareSealPad();
    ASSERT_NE(state, zx::SealPadState::Ordinary) << "the system refused a page of its own for the pad";
    const std::string flags = FlagsOfMappingAt(zx::SealPadAddress());
    EXPECT_NE(flags.find(" dd"), std::string::npos) << flags;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers' mlock reports success and locks nothing.
    if (state == zx::SealPadState::Protected)
        EXPECT_NE(flags.find(" lo"), std::string::npos) << flags;
#endif
}

}  // namespace
