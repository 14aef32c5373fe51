#include "platform/ProcessHardening.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zx
{

bool CoreDumpsAllowed()
{
    const char* value = std::getenv(kAllowCoreDumpsVariable);
    return value != nullptr && std::strcmp(value, kAllowCoreDumpsOn) == 0;
}

bool KeepMemoryOutOfCoreDumps(std::string* err)
{
    if (CoreDumpsAllowed())
        return true;
    // The hard limit too: nothing later in the process (a library, a plug-in)
    // can raise the soft limit again.
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0 || ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        const int error = errno;
        char text[256];
        std::snprintf(text, sizeof text, kCoreDumpsNotTurnedOff, std::strerror(error));
        *err = text;
        return false;
    }
    return true;
}

}  // namespace zx
