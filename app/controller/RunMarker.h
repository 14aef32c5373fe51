#pragma once
// The marker of a running server: an empty file in the working folder that
// a start makes once it runs (the lock held, the folder checked, the start
// no longer refused) and an ordered stop removes. A start that finds it
// knows the last run was killed, crashed or lost its power: a sale it had
// sent to the host may then lack its answer and its completion advice.
// Only the holder of the single-instance lock makes, reads or removes it.

#include <string>

namespace runmarker
{

// In the working folder.
inline constexpr char kRunMarkerFileName[] = "zentrax.running";

// Whether a marker (or anything of its name) is there.
bool Found();

// Makes it anew, owner-only and empty, and makes it durable; what was
// there under its name goes first. False with the cause.
bool Make(std::string* err);

// Removes it, durably; nothing when it is not there.
void Remove();

}  // namespace runmarker
