#include "app/controller/OwnFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "app/controller/ShellTexts.h"
#include "config/CParmSettingsStore.h"
#include "config/LanesInfo.h"
#include "crypto/CCryptoProvider.h"
#include "crypto/CKeyContainer.h"
#include "crypto/CKeyMaterial.h"
#include "emv/EmvReportTexts.h"
#include "foundation/CLogFile.h"
#include "foundation/TextHelpers.h"
#include "hostmsg/SynchroBatch.h"
#include "hostmsg/SynchroStanFile.h"
#include "platform/Files.h"
#include "platform/IniFile.h"

namespace ownfiles
{
namespace
{

// What one entry of the working folder must be. A folder must be shut to
// others' writing; a key file or the parameter store (regular files) to any
// use by others; the settings file, which names the key file and the
// devices, shut to others' writing and may also be root's (an installer's).
enum class Kind { Folder, KeyFile, Settings };

// The working folder's own name, for the reason: "." says nothing in a log.
std::string WorkingFolderName()
{
    std::vector<char> buf(4096);
    return ::getcwd(buf.data(), buf.size()) != nullptr ? std::string(buf.data()) : std::string(".");
}

// One folder or file of the server. Missing is fine. Otherwise it must not
// be a link, must belong to the server's user and must be shut to others.
// A file longer than `maxBytes` is refused before anyone reads it.
bool CheckOne(const std::string& path, const char* label, Kind kind, std::string* reason,
              std::size_t maxBytes = zx::kNoFileSizeLimit)
{
    const std::string shown = path == "." ? WorkingFolderName() : path;
    struct stat st {
    };
    if (::lstat(path.c_str(), &st) != 0) {
        const int e = errno;
        if (e == ENOENT)
            return true;
        *reason = FormatText(ShellTexts::kLogOwnNotExamined, label, shown.c_str(), std::strerror(e));
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        *reason = FormatText(ShellTexts::kLogOwnIsLink, label, shown.c_str());
        return false;
    }
    // A file in a folder's place is not refused here: it only fails what
    // needs the folder (without a log folder the start goes on unlogged).
    const bool folder = kind == Kind::Folder;
    if (!folder && !S_ISREG(st.st_mode)) {
        *reason = FormatText(ShellTexts::kLogOwnNotAFile, label, shown.c_str());
        return false;
    }
    const uid_t me = ::geteuid();
    if (st.st_uid != me && !(kind == Kind::Settings && st.st_uid == 0)) {
        *reason =
            FormatText(kind == Kind::Settings ? ShellTexts::kLogSettingsOtherOwner : ShellTexts::kLogOwnOtherOwner,
                       label, shown.c_str(), static_cast<unsigned>(st.st_uid), static_cast<unsigned>(me));
        return false;
    }
    const mode_t others = st.st_mode & (kind == Kind::KeyFile ? mode_t{077} : mode_t{022});
    if (others != 0) {
        *reason = FormatText(folder                   ? ShellTexts::kLogFolderOpen
                             : kind == Kind::Settings ? ShellTexts::kLogSettingsOpen
                                                      : ShellTexts::kLogKeyOpen,
                             label, shown.c_str(), static_cast<unsigned>(st.st_mode & 07777));
        return false;
    }
    if (!folder && static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        *reason = FormatText(ShellTexts::kLogOwnTooLong, label, shown.c_str(),
                             static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(maxBytes));
        return false;
    }
    return true;
}

CKeyContainer Container()
{
    return CKeyContainer(CCryptoSetup().containerFolder, CCryptoProvider::kContainerName);
}

}  // namespace

bool LogFolderFit(std::string* reason)
{
    return CheckOne(".", ShellTexts::kWorkingFolderLabel, Kind::Folder, reason) &&
           CheckOne(kLogFolder, ShellTexts::kFolderLabel, Kind::Folder, reason);
}

bool CheckOwnFiles(std::string* reason, bool* logFolderFit)
{
    *logFolderFit = LogFolderFit(reason);
    if (!*logFolderFit)
        return false;
    // The settings first: they name the key file checked after them.
    if (!CheckOne(zx::kSettingsFileName, ShellTexts::kSettingsFileLabel, Kind::Settings, reason,
                  zx::kMaxSettingsFileBytes))
        return false;
    const std::string keys = CCryptoSetup().containerFolder;
    return CheckOne(keys, ShellTexts::kFolderLabel, Kind::Folder, reason) &&
           CheckOne(kEmvReportFolder, ShellTexts::kFolderLabel, Kind::Folder, reason) &&
           CheckOne(CKeyMaterial::ConfiguredPath(), ShellTexts::kKeyFileLabel, Kind::KeyFile, reason,
                    CKeyMaterial::kMaxFileBytes) &&
           CheckOne(Container().Path(), ShellTexts::kKeyContainerLabel, Kind::KeyFile, reason,
                    CKeyContainer::kMaxFileBytes) &&
           CheckOne(kParmStoreFileName, ShellTexts::kParmStoreLabel, Kind::KeyFile, reason);
}

int RemoveAbandonedStateTemporaries()
{
    const CKeyContainer container = Container();
    const std::string containerPath = container.Path();
    const std::string containerFolder = CCryptoSetup().containerFolder;
    const std::string containerName = containerPath.substr(containerFolder.size() + 1);
    return zx::RemoveAbandonedTemporaries(".", {kPrimaryStanFileName, kSecondaryStanFileName, kBatchFileName,
                                                kLastDateTimeFileName, kParmStoreFileName, kLanesFileName}) +
           zx::RemoveAbandonedTemporaries(containerFolder, {containerName});
}

}  // namespace ownfiles
