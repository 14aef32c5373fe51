#include "crypto/KeyMemory.h"

namespace
{
// Room for the RSA pair's numbers, the key material and the session keys of
// a few thousand requests in flight (16 bytes each); a power of two, as the
// library wants.
constexpr std::size_t kArenaSize = 256 * 1024;
constexpr std::size_t kSmallestPiece = 16;
}  // namespace

KeyMemoryState PrepareKeyMemory()
{
    static const KeyMemoryState state = [] {
        switch (CRYPTO_secure_malloc_init(kArenaSize, kSmallestPiece)) {
            case 1:
                return KeyMemoryState::Protected;
            case 2:
                return KeyMemoryState::Unguarded;
            default:
                return KeyMemoryState::Ordinary;
        }
    }();
    return state;
}
