#pragma once
// A secret that must stay in ordinary memory for as long as the process runs
// (the lane password the logins are checked against) is kept sealed: XORed
// with a random pad that lives in one page of its own, mapped apart from the
// heap, advised out of core dumps (MADV_DONTDUMP) and locked in memory where
// the user's limit allows, so it is never swapped either. A core file, or a
// heap page that leaves the process by any other road, then holds the sealed
// bytes without the pad, which are noise. The secret is opened into a text
// only for the moment it is compared.
//
// Sealing and opening are the same operation: the byte at position i of a
// value is XORed with the pad byte i (the pad is a page long; a longer value
// wraps round it). The pad is made once, at the first call, and never
// changes, so equal secrets give equal sealed bytes and can be compared
// without being opened.

#include <cstddef>
#include <string>

namespace zx
{

enum class SealPadState {
    Ordinary = 0,   // the system refused the page: the pad is in ordinary memory
    Protected = 1,  // the page is left out of core dumps and locked in memory
    Unguarded = 2,  // the page is out of core dumps, but could not be locked
};

// Makes the pad on the first call; every call returns that call's outcome.
SealPadState PrepareSealPad();

// Where the pad lives, for a check of its mapping.
const void* SealPadAddress();

// Seals `count` bytes at `bytes` in place, or opens sealed ones.
void SealBytes(char* bytes, std::size_t count);

// The text with each byte sealed (or opened): a copy, the given text is left
// as it was.
std::string Sealed(std::string text);

}  // namespace zx
