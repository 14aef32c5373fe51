#pragma once
// Memory for keys that no core file carries: the library's secure heap, one
// arena mapped at first use, advised out of core dumps (MADV_DONTDUMP) and
// locked in memory where the user's limit allows it, so it is never swapped
// either. Once the arena exists the library keeps the RSA private key's
// numbers in it by itself; the key material (login key texts, BDKs) and every
// symmetric key's bytes go there through CKeyAllocator.
//
// The arena has a fixed size. When it is full, or the system refuses it, key
// bytes go to ordinary memory, wiped all the same when freed: a key never
// fails for want of the arena, and the process is not dumpable anyway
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

// Sets up the arena on the first call; every call returns that call's outcome.
KeyMemoryState PrepareKeyMemory();

// A piece of key memory: from the arena, else from ordinary memory; null only
// when neither has room. Freed pieces are wiped, in the arena or not.
void* AllocateKeyMemory(std::size_t bytes);
void FreeKeyMemory(void* piece, std::size_t bytes);

template <typename T>
struct CKeyAllocator {
    using value_type = T;
    CKeyAllocator() = default;
    template <typename U>
    CKeyAllocator(const CKeyAllocator<U>&)
    {
    }

    T* allocate(std::size_t n)
    {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T))
            throw std::bad_array_new_length();
        void* p = AllocateKeyMemory(n * sizeof(T));
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) { FreeKeyMemory(p, n * sizeof(T)); }

    template <typename U>
    bool operator==(const CKeyAllocator<U>&) const
    {
        return true;
    }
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
