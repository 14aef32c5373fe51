#include "crypto/KeyMemory.h"

#include <mutex>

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
#if defined(ZX_FUZZ_BUILD)
    // The fuzz programs look for leaks after every input, while the library
    // keeps pointers to some of its own objects (its random generators'
    // state) only in the arena, which is mapped outside the heap and not
    // searched for them: those objects would look lost. Their keys stay in
    // ordinary memory.
    return KeyMemoryState::Ordinary;
#else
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
#endif
}

namespace
{

// The library locks its arena itself, but the race checker of the sanitizer
// builds cannot see inside the library: without a lock of our own, a piece
// one thread frees and the next is given looks shared between them. The
// library's lock serialises these calls anyway, so this one costs nothing
// more than its own uncontended take.
std::mutex& KeyMemoryLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

void* AllocateKeyMemory(std::size_t bytes)
{
    PrepareKeyMemory();
    std::lock_guard<std::mutex> hold(KeyMemoryLock());
    void* piece = OPENSSL_secure_malloc(bytes);
    return piece != nullptr ? piece : OPENSSL_malloc(bytes);
}

void FreeKeyMemory(void* piece, std::size_t bytes)
{
    std::lock_guard<std::mutex> hold(KeyMemoryLock());
    OPENSSL_secure_clear_free(piece, bytes);
}
