#pragma once
// Key texts are never stored whole: each is assembled at run time from a
// stored piece and a mask, and the login key texts are then spread into a
// key buffer before they are hashed.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The characters of `text`, in order, whose mask byte is not 1. A character
// past the end of a shorter mask has no mask byte and is kept.
std::string SelectKeyChars(std::string_view text, std::span<const std::uint8_t> mask);
// The same into *out (emptied first), a text of any allocator: key memory for
// the key material. Room for the whole text is made first, so no buffer
// outgrown on the way is freed with part of a key in it.
template <typename Text>
void SelectKeyChars(std::string_view text, std::span<const std::uint8_t> mask, Text* out)
{
    out->clear();
    out->reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i < mask.size() && mask[i] == 1)
            continue;
        out->push_back(text[i]);
    }
}

// The longest login key text the key buffer takes.
inline constexpr std::size_t kLoginKeyBufferSize = 100;

// The key buffer of a login key text: 100 bytes, zero-filled, byte i =
// character i + 2 (even i) or + 1 (odd i) modulo 256, a 0 stored as 1. Only
// the first text.size() bytes are hashed. False (buffer untouched) for a text
// longer than the buffer.
bool TransformLoginKeyText(std::string_view text, std::vector<std::uint8_t>* buffer);
