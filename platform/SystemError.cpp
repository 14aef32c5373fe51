#include "platform/SystemError.h"

#include <cstring>

namespace zx
{

std::string PlatformErrorText(int errorNumber)
{
    char buf[256];
    // GNU strerror_r: returns a pointer that may or may not be buf.
    const char* text = strerror_r(errorNumber, buf, sizeof buf);
    if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0)
        return "";
    return std::string(text) + "\r\n";
}

}  // namespace zx
