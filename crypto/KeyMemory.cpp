#include "crypto/KeyMemory.h"

#include <openssl/err.h>

#include <atomic>
#include <mutex>

namespace
{
static_assert(kKeyArenaMargin < kKeyArenaSize, "the margin leaves room for keys");
constexpr std::size_t kSmallestPiece = 16;

std::atomic<unsigned>& FailuresAhead()
{
    static std::atomic<unsigned> failures{0};
    return failures;
}

// True, one fewer to go, while a test has asked for failures.
bool TakeFailure()
{
    std::atomic<unsigned>& failures = FailuresAhead();
    unsigned ahead = failures.load(std::memory_order_relaxed);
    while (ahead > 0 && !failures.compare_exchange_weak(ahead, ahead - 1, std::memory_order_relaxed)) {
    }
    return ahead > 0;
}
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
        switch (CRYPTO_secure_malloc_init(kKeyArenaSize, kSmallestPiece)) {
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

// Whether a piece of this size and life may come from the arena now. The
// library's smallest piece is 16 bytes and every piece a power of two: the
// arena holds the rounded size.
bool ArenaAllows(std::size_t bytes, KeyLife life)
{
    if (life == KeyLife::LongLived)
        return true;
    std::size_t rounded = kSmallestPiece;
    while (rounded < bytes && rounded <= kKeyArenaSize) rounded *= 2;
    const std::size_t used = CRYPTO_secure_used();
    return used <= kKeyArenaSize && rounded <= kKeyArenaSize - used &&
           kKeyArenaSize - used - rounded >= kKeyArenaMargin;
}

}  // namespace

void* AllocateKeyMemory(std::size_t bytes, KeyLife life)
{
    if (TakeFailure())
        return nullptr;
    const bool arena = PrepareKeyMemory() != KeyMemoryState::Ordinary;
    std::lock_guard<std::mutex> hold(KeyMemoryLock());
    void* piece = nullptr;
    if (arena && ArenaAllows(bytes, life)) {
        // A full arena leaves an error on this thread's queue, where the
        // next TLS call on the thread would take it for its own failure.
        ERR_set_mark();
        piece = OPENSSL_secure_malloc(bytes);
        ERR_pop_to_mark();
    }
    return piece != nullptr ? piece : OPENSSL_malloc(bytes);
}

void FreeKeyMemory(void* piece, std::size_t bytes)
{
    std::lock_guard<std::mutex> hold(KeyMemoryLock());
    OPENSSL_secure_clear_free(piece, bytes);
}

void FailKeyAllocationsForTest(unsigned count)
{
    FailuresAhead().store(count, std::memory_order_relaxed);
}
