#pragma once
// Overwriting card data and secrets before their memory is given back. A
// freed buffer keeps its bytes until something else happens to reuse it, so
// a text that held a card number is zeroed first, whole buffer included: a
// shorter value assigned later, or clear(), leaves the old tail in place. The
// zeroing goes through explicit_bzero, which the compiler may not drop as a
// store to memory that is about to die.

#include <algorithm>
#include <cstddef>
#include <string>

namespace zx
{

// Zeroes `count` bytes at `bytes`.
void WipeBytes(void* bytes, std::size_t count);

// Zeroes the text's whole buffer (its capacity, not only its size) and leaves
// it empty; the buffer stays the text's own, so the next value reuses it.
// Any std::basic_string (a text with an allocator of its own too).
template <typename Text>
void WipeText(Text& text)
{
    // Growing to the capacity never reallocates; it makes every byte of the
    // buffer part of the text, so all of it can be zeroed through data().
    text.resize(text.capacity());
    WipeBytes(text.data(), text.size() * sizeof(typename Text::value_type));
    text.clear();
}

// Appends to a text that holds secrets. When the buffer must grow, the bytes
// move to a new buffer twice the size and the old one is wiped before it is
// freed, which std::string's own growth does not do.
template <typename Text>
void AppendWiping(Text& text, const typename Text::value_type* bytes, std::size_t count)
{
    if (text.size() + count > text.capacity()) {
        Text grown(text.get_allocator());
        grown.reserve(std::max(text.size() + count, 2 * text.capacity()));
        grown.append(text);
        WipeText(text);
        text.swap(grown);
    }
    text.append(bytes, count);
}

// Wipes a text when the scope ends, whatever way it ends.
class CWipeOnExit
{
public:
    explicit CWipeOnExit(std::string& text) : text_(text) {}
    ~CWipeOnExit() { WipeText(text_); }
    CWipeOnExit(const CWipeOnExit&) = delete;
    CWipeOnExit& operator=(const CWipeOnExit&) = delete;

private:
    std::string& text_;
};

}  // namespace zx
