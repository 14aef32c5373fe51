// Every block the process gives back to the heap is zeroed first, whoever
// allocated it: the server's own texts (a request, a host message, a frame,
// a key file's values), the C++ library's, the TLS library's (its record
// buffers, its numbers), Qt's and the C library's own (stdio buffers). A
// freed block keeps its bytes until the heap happens to hand it out again,
// so without this a card number, a track or a password outlives the text
// that held it, in the process's memory and in any core file.
//
// One replacement at the bottom, instead of a wipe at every place that holds
// something secret, is what keeps it true when code changes: operator delete
// (all its forms) and the TLS library's frees end in free(), and so do
// realloc's moves, so replacing free and realloc covers them all. The blocks
// still come from the C library's allocator (its __libc_ entry points).
//
// This file replaces C library functions for the whole program, so it is
// linked into the server program alone, never into a library. Sanitizer
// builds keep the sanitizer's own allocator, which must see every free:
// there the file is empty, and the wipes of its callers are all there is.

#include <errno.h>
#include <malloc.h>
#include <string.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZX_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZX_SANITIZER_HEAP 1
#endif
#endif

#if !defined(ZX_SANITIZER_HEAP)

extern "C" {

// The C library's allocator itself, under the names it exports for
// allocators that wrap it.
void* __libc_malloc(std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void __libc_free(void* block);

void free(void* block) noexcept
{
    if (block == nullptr)
        return;
    // The whole block, slack included: a text that shrank left its old tail
    // there.
    ::explicit_bzero(block, ::malloc_usable_size(block));
    __libc_free(block);
}

void* realloc(void* block, std::size_t size) noexcept
{
    if (block == nullptr)
        return __libc_malloc(size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    const std::size_t usable = ::malloc_usable_size(block);
    if (size <= usable) {
        // Shrinking stays in place; the tail the heap may take back is
        // zeroed first.
        ::explicit_bzero(static_cast<char*>(block) + size, usable - size);
        return __libc_realloc(block, size);
    }
    // Growing: a new block, and the old one wiped as it goes (the C
    // library's own move would free it with the bytes in it).
    void* grown = __libc_malloc(size);
    if (grown == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    ::memcpy(grown, block, usable);
    free(block);
    return grown;
}

void* reallocarray(void* block, std::size_t count, std::size_t size) noexcept
{
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, bytes);
}

}  // extern "C"

#endif
