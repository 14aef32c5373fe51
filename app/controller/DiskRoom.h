#pragma once
// The free space of the working folder's disk, said where the operator
// looks. The daily log leaves a reserve of free space for the state files
// and, while it keeps it, writes nothing, not even that it writes nothing;
// a sale whose sequence number cannot be stored is refused. So the start
// says on standard error when the disk is below the log's reserve, refuses
// to start when a sequence number cannot be stored at all, and a running
// server says when its log begins to leave entries out (and again, at most
// once an hour, while it goes on doing so).

#include <functional>
#include <string>

class CLogFile;

namespace diskroom
{

// Checks the disk of the working folder (the current one). `notice` is the
// line that says its free space is below the log's reserve, "" when it is
// not. False with `refusal` (a whole log line naming the file and the
// cause) when the sequence file cannot take a number now; the file itself
// is left as it is.
bool CheckAtStart(std::string* notice, std::string* refusal);

// From now on `print` is told, once and then at most once an hour, when
// `log` leaves entries out for its reserve. `toldAlready`: the start's
// notice has said so. An empty `print` stops the telling.
void TellShortfalls(CLogFile& log, std::function<void(const std::string&)> print, bool toldAlready);

}  // namespace diskroom
