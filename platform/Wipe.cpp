/*
 * Zeroes a buffer through explicit_bzero, skipping a null pointer or a zero count.
 */
#include "platform/Wipe.h"

#include <string.h>

namespace zx
{

void WipeBytes(void* bytes, std::size_t count)
{
    if (bytes != nullptr && count != 0)
        ::explicit_bzero(bytes, count);
}

}  // namespace zx
