#pragma once
// Memory for keys that no core file carries: the library's secure heap, one
// arena mapped at first use, advised out of core dumps (MADV_DONTDUMP) and
// locked in memory where the user's limit allows it, so it is never swapped
// either. Once the arena exists the library keeps the RSA private key's
// numbers in it by itself; the key material (login key texts, BDKs) and the
// symmetric keys' bytes go there through CKeyAllocator, as far as the rule
// below lets them.
//
// The arena is shared with the TLS library, which takes pieces of it for
// every host connection and every new thread's random generator; when it
// finds none, handshakes and random bytes fail for everyone. So the keys of
// requests never fill it. Long-lived keys (the login keys, the key material),
// made at start, take it whenever it has room. A per-request key (a
// client's session key and its copies in the queue) takes it only while the
// arena keeps kKeyArenaMargin bytes free for the library; beyond that it
// goes to ordinary memory, wiped all the same when freed, whatever the
// number of requests. Neither kind fails for want of the arena: a key
// allocation fails only when ordinary memory is out too, and then
// CKeyAllocator throws std::bad_alloc as any container would; a session key
// turns that into a failed import or an empty copy, never a key half made
// or left over from before. The process is not dumpable anyway
// (platform/ProcessHardening.h) unless a test machine allows core dumps.

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

enum class KeyMemoryState {
    Ordinary = 0,   // no arena: key bytes are in ordinary memory
    Protected = 1,  // arena left out of core dumps, locked in memory
    Unguarded = 2,  // arena set up, but the system refused one of its guards (the
                    // lock, a guard page or the advice to leave it out of dumps)
};

// How long a key lives, which decides how much of the arena it may take.
enum class KeyLife {
    LongLived = 0,   // from start to stop: the arena whenever it has room
    PerRequest = 1,  // one request's: the arena only above the library's margin
};

// The arena, a power of two as the library wants. A thread that draws random
// numbers holds a piece of it for its whole life, not for a moment: the
// library's random generators of that thread, made at its first draw and
// freed only when the thread ends (measured on the library in use, see
// tests/crypto/key_memory_test.cpp). 256 bytes for public random bytes
// alone; 512 once the thread also imports a session key or makes a TLS
// handshake, as every session thread (its greeting's challenge, then its
// requests' keys) and every worker (one host exchange each) does. An open
// host connection adds 32 bytes. So 200 session threads hold 100 KB, and
// with the 256 workers the processing thread runs at most, 236 KB in all:
// the margin leaves some 276 KB, room for about 550 more such threads.
inline constexpr std::size_t kKeyArenaSize = 1024 * 1024;
inline constexpr std::size_t kKeyArenaMargin = 512 * 1024;

// Sets up the arena on the first call; every call returns that call's outcome.
KeyMemoryState PrepareKeyMemory();

// A piece of key memory: from the arena when the key's life allows it (see
// above), else from ordinary memory; null only when ordinary memory is out
// too. Freed pieces are wiped, in the arena or not.
void* AllocateKeyMemory(std::size_t bytes, KeyLife life = KeyLife::LongLived);
void FreeKeyMemory(void* piece, std::size_t bytes);

// For tests only: the next `count` key allocations fail as if no memory were
// left. Nothing in the server calls it; at 0 (the start) none fails.
void FailKeyAllocationsForTest(unsigned count);

// Carries the life of the keys it holds: a copy of a container keeps its
// source's life.
template <typename T>
struct CKeyAllocator {
    using value_type = T;
    CKeyAllocator() = default;
    explicit CKeyAllocator(KeyLife keyLife) : life(keyLife) {}
    template <typename U>
    CKeyAllocator(const CKeyAllocator<U>& other) : life(other.life)
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        void* p = AllocateKeyMemory(n * sizeof(T), life);
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) { FreeKeyMemory(p, n * sizeof(T)); }

    // Any piece may be freed through any of them: FreeKeyMemory finds where
    // it lives.
    template <typename U>
    bool operator==(const CKeyAllocator<U>&) const
    {
        return true;
    }

    KeyLife life = KeyLife::LongLived;
};

using CKeyText = std::basic_string<char, std::char_traits<char>, CKeyAllocator<char>>;
using CKeyBytes = std::vector<std::uint8_t, CKeyAllocator<std::uint8_t>>;

// One object in key memory, destroyed and wiped with its box.
template <typename T>
struct CKeyBoxDelete {
    void operator()(T* object) const
    {
        object->~T();
        CKeyAllocator<T>().deallocate(object, 1);
    }
};
template <typename T>
using CKeyBox = std::unique_ptr<T, CKeyBoxDelete<T>>;

template <typename T>
CKeyBox<T> MakeKeyBox()
{
    T* place = CKeyAllocator<T>().allocate(1);
    return CKeyBox<T>(new (place) T{});
}
