#pragma once
// The server's memory holds card numbers, tracks, CVV values, PIN blocks and
// the keys that protect them. A core file or a debugger attached by another
// process of the same user would carry all of it off the machine, so the
// process closes both ways at start: it is not dumpable (no core file, no
// ptrace attach by others, its /proc/<pid> entries owned by root) and its
// core size limit, soft and hard, is 0.
//
// A test machine that needs cores to debug a crash sets the environment
// switch ZENTRAX_ALLOW_CORE_DUMPS=1: the process then stays dumpable and keeps
// the core limit it was started with. Never set it where real cards pass.

#include <string>

namespace zx
{

inline constexpr char kAllowCoreDumpsVariable[] = "ZENTRAX_ALLOW_CORE_DUMPS";
// What the switch must hold to take effect; any other value is ignored.
inline constexpr char kAllowCoreDumpsOn[] = "1";
inline constexpr char kCoreDumpsNotTurnedOff[] = "Start refused: core dumps could not be turned off: %s";

// True when the environment switch allows core dumps.
bool CoreDumpsAllowed();

// Makes the process non-dumpable and its core limit 0, unless the switch
// allows core dumps. False with the reason (kCoreDumpsNotTurnedOff filled)
// when the system refuses either step; the caller must not serve then.
bool KeepMemoryOutOfCoreDumps(std::string* err);

}  // namespace zx
