/*
 * Assembles key texts: a form of the character selection that returns its result, and the
 * spreading of a login key text into its zero-filled key buffer.
 */
#include "crypto/KeyText.h"

std::string SelectKeyChars(std::string_view text, std::span<const std::uint8_t> mask)
{
    std::string out;
    SelectKeyChars(text, mask, &out);
    return out;
}

bool TransformLoginKeyText(std::string_view text, std::vector<std::uint8_t>* buffer)
{
    if (text.size() > kLoginKeyBufferSize)
        return false;
    buffer->assign(kLoginKeyBufferSize, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned add = i % 2 == 0 ? 2 : 1;
        // A byte of 0xFF at an odd index plus 1 wraps to 0 and is stored as 1.
        auto b = static_cast<std::uint8_t>((static_cast<unsigned char>(text[i]) + add) & 0xFF);
        (*buffer)[i] = b == 0 ? 1 : b;
    }
    return true;
}
