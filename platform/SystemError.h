#pragma once
#include <string>

namespace zx
{

// The system's message text for an error number, ended with CR LF as the
// Windows message table gives it; "" when the system has no text for it.
std::string PlatformErrorText(int errorNumber);

}  // namespace zx
