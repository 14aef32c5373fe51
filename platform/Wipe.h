#pragma once
// Overwriting card data and secrets before their memory is given back. A
// freed buffer keeps its bytes until something else happens to reuse it, so
// a text that held a card number is zeroed first, whole buffer included: a
// shorter value assigned later, or clear(), leaves the old tail in place. The
// zeroing goes through explicit_bzero, which the compiler may not drop as a
// store to memory that is about to die.

#include <cstddef>
#include <string>

namespace zx
{

// Zeroes `count` bytes at `bytes`.
void WipeBytes(void* bytes, std::size_t count);

// Zeroes the text's whole buffer (its capacity, not only its size) and leaves
// it empty; the buffer stays the text's own, so the next value reuses it.
void WipeText(std::string& text);

// Appends to a text that holds secrets. When the buffer must grow, the bytes
// move to a new buffer twice the size and the old one is wiped before it is
// freed, which std::string's own growth does not do.
void AppendWiping(std::string& text, const char* bytes, std::size_t count);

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
