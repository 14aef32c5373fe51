#pragma once
// File access shared by the sequence, batch and last-check files: small
// state files in the working folder, read the way the Windows runtime reads
// a text-mode file and replaced atomically, with failures told apart the way
// the system reports them (cannot open, or a file fault with a cause code).

#include <cstddef>
#include <string>

namespace synchro {

enum class ReadResult { Ok, OpenFailed, ReadFailed };

// Why a read failed after the file was opened: the cause code of the file
// fault (the codes of the Windows class library's file exception) and the
// system error number.
struct FileFault {
    int cause = 0;
    int osError = 0;
    std::string detail;
};

// The whole file with CR LF turned back into "\n".
ReadResult ReadStateText(const std::string& name, std::string* text, FileFault* fault);

// Replaces the file with the text written through text mode.
bool WriteStateText(const std::string& name, const std::string& text, std::string* detail);

bool StateFileExists(const std::string& name);

// One line as the runtime's line reader hands it out: the text up to "\n"
// (not included); false at the end of the text with nothing left to read.
bool ReadLine(const std::string& text, std::size_t& pos, std::string* line);

// Leading decimal number of a text the way atoi/atol read it: blanks, an
// optional sign, digits; 0 when there is none. Clamped to the int range.
int LeadingInt(const std::string& text);

// printf-style formatting into a text, for the texts that carry numbers.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Logs a reported error text, with the system's detail when there is one.
void LogFileError(const std::string& text, const std::string& detail);

}  // namespace synchro
