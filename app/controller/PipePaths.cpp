/*
 * Builds the status pipe's names and socket address, and opens and checks the folder its socket
 * lives in. FullPipeName makes the prefixed pipe name and PipeFileName turns it back into a single
 * file name. PipeSocketPath joins the working folder, the pipe folder and that file name, and
 * MakePipeAddress turns such a path into a socket address. OpenPipeFolder makes or opens the pipe
 * folder and judges it through its descriptor, logging each refusal.
 */
#include "app/controller/PipePaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "app/controller/ShellTexts.h"
#include "foundation/CLogFile.h"
#include "foundation/TextHelpers.h"
#include "platform/SystemError.h"

namespace
{
constexpr std::size_t kMaxPipeNameLength = 255;
}  // namespace

std::string PipeErrorText(int error)
{
    // The system's text without the CR LF the Windows message table gives.
    const std::string text = TrimTrailingLineEnds(zx::PlatformErrorText(error));
    // When the platform gives no text for the number, the number itself is the text, so a log line
    // never ends in an empty cause.
    return text.empty() ? std::to_string(error) : text;
}

std::string FullPipeName(const std::string& name)
{
    std::string full = ShellTexts::kPipeNamePrefix + name;
    // The limit counts the 9-character prefix, so at most 246 characters of the name survive; a
    // 300-character name keeps its first 246.
    if (full.size() > kMaxPipeNameLength)
        full.resize(kMaxPipeNameLength);
    return full;
}

std::string PipeFileName(const std::string& name)
{
    // The full name always begins with the prefix and is never cut shorter than it, so removing
    // the prefix's length leaves exactly the kept part of the name.
    std::string file = FullPipeName(name).substr(std::strlen(ShellTexts::kPipeNamePrefix));
    for (char& c : file)
        if (c == '/' || c == '\\' || c == '\0')
            c = '_';
    // Neither the folder itself nor its parent.
    if (file.empty() || file == "." || file == "..")
        file = std::string(file.size() + 1, '_');
    // An empty result becomes "_", "." becomes "__" and ".." becomes "___", each one character
    // longer, so the file can never name the folder or its parent.
    return file;
}

std::string PipeSocketPath(const std::string& workingFolder, const std::string& name)
{
    return workingFolder + "/" + ShellTexts::kPipeFolder + "/" + PipeFileName(name);
}

bool MakePipeAddress(const std::string& path, sockaddr_un& address, socklen_t& length)
{
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    // A file path, NUL-terminated within the address.
    if (path.empty() || path.size() + 1 > sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    // The length covers the family field, the path and its NUL; the address was zeroed above, so
    // that NUL is already there.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

bool IsPipePeerAllowed(uid_t peerUid, uid_t serverUid)
{
    return peerUid == serverUid || peerUid == 0;
}

zx::UniqueFd OpenPipeFolder(CLogFile& log)
{
    const char* folder = ShellTexts::kPipeFolder;
    // An existing folder is accepted here; whether it is fit is judged below on what the
    // descriptor opens.
    if (::mkdir(folder, 0700) != 0 && errno != EEXIST) {
        WriteLog(log, ShellTexts::kLogPipeFolderRefused, folder, PipeErrorText(errno).c_str());
        return zx::UniqueFd();
    }
    // O_NOFOLLOW fails a link with ELOOP and O_DIRECTORY fails a non-folder with ENOTDIR; both are
    // logged as the same refusal.
    zx::UniqueFd fd(::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsValid()) {
        const int error = errno;
        WriteLog(log, ShellTexts::kLogPipeFolderRefused, folder,
                 (error == ELOOP || error == ENOTDIR) ? ShellTexts::kPipeFolderIsLink : PipeErrorText(error).c_str());
        return fd;
    }
    struct stat st {
    };
    std::string why;
    if (::fstat(fd.Get(), &st) != 0)
        why = PipeErrorText(errno);
    else if (st.st_uid != ::geteuid())
        why = FormatText(ShellTexts::kPipeFolderNotOwned, static_cast<unsigned>(st.st_uid),
                         static_cast<unsigned>(::geteuid()));
    else if ((st.st_mode & 07777) != 0700)
        why = FormatText(ShellTexts::kPipeFolderMode, static_cast<unsigned>(st.st_mode & 07777));
    if (!why.empty()) {
        // The descriptor is closed, so the caller receives an invalid one on any refusal.
        fd.Reset();
        WriteLog(log, ShellTexts::kLogPipeFolderRefused, folder, why.c_str());
    }
    return fd;
}
