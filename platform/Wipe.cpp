#include "platform/Wipe.h"

#include <string.h>

#include <algorithm>

namespace zx
{

void WipeBytes(void* bytes, std::size_t count)
{
    if (bytes != nullptr && count != 0)
        ::explicit_bzero(bytes, count);
}

void WipeText(std::string& text)
{
    // Growing to the capacity never reallocates; it makes every byte of the
    // buffer part of the text, so all of it can be zeroed through data().
    text.resize(text.capacity());
    WipeBytes(text.data(), text.size());
    text.clear();
}

void AppendWiping(std::string& text, const char* bytes, std::size_t count)
{
    if (text.size() + count > text.capacity()) {
        std::string grown;
        grown.reserve(std::max(text.size() + count, 2 * text.capacity()));
        grown.append(text);
        WipeText(text);
        text.swap(grown);
    }
    text.append(bytes, count);
}

}  // namespace zx
