#pragma once
// File access shared by the sequence, batch and last-check files: small
// state files in the working folder, created with their initial text when
// missing, read the way the Windows runtime reads a text-mode file, and
// replaced atomically. Each failure is reported with the file's own text
// and logged with the system's detail into the log the caller passes (null:
// the process log).
//
// Bad file content is handled where it is read (numbers through LeadingInt,
// which never throws): none of the state file code throws but an allocation
// failure, which is no file fault and is left to end the process rather than
// be reported as one.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "foundation/TextHelpers.h"

class CLogFile;

namespace synchro
{

// The longest state file that is read. What the server writes is at most 19
// bytes (a batch file: nine digits, "CLOSED", two CR LF); a kilobyte leaves
// room for any hand edit of one, and a longer file (a runaway writer, a
// sparse file claiming gigabytes) is one that cannot be read rather than
// one that takes the process's memory.
inline constexpr std::size_t kMaxStateFileBytes = 1024;

// Why a read failed after the file was opened: the cause code of the file
// fault (the codes of the Windows class library's file exception) and the
// system error number.
struct FileFault {
    int cause = 0;
    int osError = 0;
    std::string detail;
};

// The texts one kind of state file reports.
struct StateFileTexts {
    const char* createFailed;
    const char* openReadFailed;
    // The file fault text, filled with the fault's cause and error number.
    std::string (*fileException)(const FileFault& fault);
};

// Creates the file with `initialText` (through text mode) when it does not
// exist, then reads it whole with CR LF turned back into "\n". False with
// the error text set and logged.
bool LoadStateFile(const std::string& name, const std::string& initialText, const StateFileTexts& texts,
                   std::string* text, std::string& errorText, CLogFile* log);

// Whether a state file that could not be read is there all the same as a
// file that may hold the state (a regular file, or a link in its place):
// such a file must not be replaced by state made up without it.
bool HoldsUnreadState(const std::string& name);

// Replaces the file with the text written through text mode. False with
// `failedText` set as the error text and logged.
bool StoreStateFile(const std::string& name, const std::string& text, const char* failedText, std::string& errorText,
                    CLogFile* log);

// Replaces several files (name, text) together, each written through text
// mode, with one fsync of the folder for all of them. False with
// `failedText` set as the error text and logged, and `failed` the index of
// the file that could not take its text.
bool StoreStateFiles(const std::vector<std::pair<std::string, std::string>>& files, const char* failedText,
                     std::string& errorText, std::size_t* failed, CLogFile* log);

// One line as the runtime's line reader hands it out: the text up to "\n"
// (not included); false at the end of the text with nothing left to read.
bool ReadLine(const std::string& text, std::size_t& pos, std::string* line);

using ::LeadingInt;

// Sets the error text and logs it, with the system's detail when there is one.
void Report(std::string& errorText, const std::string& text, const std::string& detail, CLogFile* log);

}  // namespace synchro
