#include "platform/Seal.h"

#include <sys/mman.h>
#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace zx
{
namespace
{

constexpr std::size_t kPadSize = 4096;

// Fills the pad from the kernel's random source; false when it gave less.
bool FillRandom(unsigned char* pad)
{
    std::size_t got = 0;
    while (got < kPadSize) {
        const ssize_t n = ::getrandom(pad + got, kPadSize - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (got == kPadSize)
        return true;
    // A kernel without the call: the device gives the same bytes.
    std::FILE* device = std::fopen("/dev/urandom", "rbe");
    if (device == nullptr)
        return false;
    got += std::fread(pad + got, 1, kPadSize - got, device);
    std::fclose(device);
    return got == kPadSize;
}

struct Pad {
    unsigned char* bytes = nullptr;
    SealPadState state = SealPadState::Ordinary;
};

const Pad& ThePad()
{
    static const Pad pad = [] {
        // Only when the system refuses a page of its own does the pad stand
        // in ordinary memory: sealing then still keeps the secret out of a
        // plain search, though not out of a core file.
        static unsigned char fallback[kPadSize];
        Pad made;
        void* page = ::mmap(nullptr, kPadSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page != MAP_FAILED && ::madvise(page, kPadSize, MADV_DONTDUMP) == 0) {
            made.bytes = static_cast<unsigned char*>(page);
            made.state = ::mlock(page, kPadSize) == 0 ? SealPadState::Protected : SealPadState::Unguarded;
        } else {
            if (page != MAP_FAILED)
                ::munmap(page, kPadSize);
            made.bytes = fallback;
        }
        if (!FillRandom(made.bytes)) {
            // No random source at all: the address of the page and the clock
            // of the moment are all there is; better than no pad.
            std::uint64_t mix = reinterpret_cast<std::uintptr_t>(made.bytes) ^
                                static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            for (std::size_t i = 0; i < kPadSize; ++i) {
                mix = mix * 6364136223846793005ull + 1442695040888963407ull;
                made.bytes[i] ^= static_cast<unsigned char>(mix >> 56);
            }
        }
        return made;
    }();
    return pad;
}

}  // namespace

SealPadState PrepareSealPad()
{
    return ThePad().state;
}

const void* SealPadAddress()
{
    return ThePad().bytes;
}

void SealBytes(char* bytes, std::size_t count)
{
    const unsigned char* pad = ThePad().bytes;
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(bytes[i] ^ pad[i % kPadSize]);
}

std::string Sealed(std::string text)
{
    SealBytes(text.data(), text.size());
    return text;
}

}  // namespace zx
