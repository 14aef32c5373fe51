/*
 * Reads and writes the small state files that the batch and sequence bookkeeping keep.
 * LoadStateFile creates a missing file with its initial text, reads the whole file and converts it
 * from text mode. It reports a file that cannot be opened and one that fails while being read with
 * different texts. StoreStateFile and StoreStateFiles convert the text to text mode and replace
 * the files through the platform's atomic write. ReadLine splits the text that was read into
 * lines, and Report sets the caller's error text and logs it.
 */
#include "hostmsg/SynchroFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/CLogFile.h"
#include "platform/Files.h"

namespace synchro
{

namespace
{
// Cause codes of the class library's file exception, which the system's
// exception texts carry.
enum FileCause {
    kGenericException = 1,
    kFileNotFound = 2,
    kBadPath = 3,
    kTooManyOpenFiles = 4,
    kAccessDenied = 5,
    kInvalidFile = 6,
    kHardIO = 10,
    kDiskFull = 13,
};

// Maps an errno value to a cause code for the exception texts: ENOSPC and EDQUOT both give 13, and
// any errno not listed gives 1.
int CauseOf(int e)
{
    switch (e) {
        case ENOENT:
            return kFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
            return kBadPath;
        case EMFILE:
        case ENFILE:
            return kTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
            return kAccessDenied;
        case EBADF:
            return kInvalidFile;
        case EIO:
            return kHardIO;
        case ENOSPC:
        case EDQUOT:
            return kDiskFull;
        default:
            return kGenericException;
    }
}

FileFault FaultOf(const std::string& native, int e)
{
    FileFault fault;
    fault.cause = CauseOf(e);
    fault.osError = e;
    // The detail is the native path followed by the system's text for the error, and it only goes
    // into the log through Report.
    fault.detail = native + ": " + std::strerror(e);
    return fault;
}

enum class ReadResult { Ok, OpenFailed, ReadFailed };

// The platform's whole-file read, with its step kept: a file that cannot be
// opened and a file that fails while being read are reported differently.
ReadResult ReadBytes(const std::string& native, std::string* bytes, FileFault* fault)
{
    zx::FileReadStep step = zx::FileReadStep::Open;
    const int error = zx::ReadWholeFile(native, bytes, true, &step, kMaxStateFileBytes);
    if (error == 0)
        return ReadResult::Ok;
    *fault = FaultOf(native, error);
    // Only a failure whose step is still Open counts as an open failure; any other step is
    // reported as a failure while reading.
    return step == zx::FileReadStep::Open ? ReadResult::OpenFailed : ReadResult::ReadFailed;
}
}  // namespace

bool LoadStateFile(const std::string& name, const std::string& initialText, const StateFileTexts& texts,
                   std::string* text, std::string& errorText, CLogFile* log)
{
    std::string detail;
    // A missing file is created first, so a first run reads the initial state instead of failing;
    // a file that exists is never rewritten here.
    if (!zx::FileExists(name) && !zx::WriteTextFileAtomic(name, initialText, zx::kOwnerOnlyFileMode, &detail)) {
        Report(errorText, texts.createFailed, detail, log);
        return false;
    }
    std::string bytes;
    FileFault fault;
    switch (ReadBytes(zx::NativePath(name), &bytes, &fault)) {
        case ReadResult::OpenFailed:
            Report(errorText, texts.openReadFailed, fault.detail, log);
            return false;
        case ReadResult::ReadFailed:
            Report(errorText, texts.fileException(fault), fault.detail, log);
            return false;
        case ReadResult::Ok:
            break;
    }
    *text = zx::FromTextMode(bytes);
    return true;
}

bool HoldsUnreadState(const std::string& name)
{
    struct stat st {
    };
    // lstat does not follow links, so a link counts as holding state even when its target is gone;
    // a missing path or a directory gives false.
    return ::lstat(zx::NativePath(name).c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
}

bool StoreStateFile(const std::string& name, const std::string& text, const char* failedText, std::string& errorText,
                    CLogFile* log)
{
    std::size_t failed = 0;
    // Which file failed is not passed on, since there is only one.
    return StoreStateFiles({{name, text}}, failedText, errorText, &failed, log);
}

bool StoreStateFiles(const std::vector<std::pair<std::string, std::string>>& files, const char* failedText,
                     std::string& errorText, std::size_t* failed, CLogFile* log)
{
    std::vector<zx::FileReplacement> replacements;
    for (const auto& [name, text] : files) replacements.push_back({name, zx::ToTextMode(text)});
    std::string detail;
    if (!zx::WriteFilesAtomic(replacements, zx::kOwnerOnlyFileMode, failed, &detail)) {
        Report(errorText, failedText, detail, log);
        return false;
    }
    return true;
}

bool ReadLine(const std::string& text, std::size_t& pos, std::string* line)
{
    // For "A\nB\n" the calls give "A" (pos 2), then "B" (pos 4), then false: a final newline
    // yields no empty last line.
    if (pos >= text.size())
        return false;
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos)
        end = text.size();
    *line = text.substr(pos, end - pos);
    pos = end + 1;
    return true;
}

void Report(std::string& errorText, const std::string& text, const std::string& detail, CLogFile* log)
{
    errorText = text;
    // The error text gets only the message; the detail goes only to the log.
    if (detail.empty())
        WriteLog(LogOrProcessLog(log), "%s", text.c_str());
    else
        WriteLog(LogOrProcessLog(log), "%s (%s)", text.c_str(), detail.c_str());
}

}  // namespace synchro
