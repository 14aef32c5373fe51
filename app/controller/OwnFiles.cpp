#include "app/controller/OwnFiles.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "hostmsg/SynchroFiles.h"
#include "hostmsg/SynchroStanFile.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/UniqueFd.h"

namespace ownfiles
{
namespace
{

// What one entry of the working folder must be. A folder must be shut to
// others' writing; a key file or the parameter store (regular files) to any
// use by others; the settings file, which names the key file and the
// devices, shut to others' writing and may also be root's (an installer's),
// then readable by the server's user; a state file (the sequence, batch and
// close-time files, the lanes file), which the server reads and replaces
// (owner-only), must be a regular file of the server's user that it can
// open for reading and writing, shut to others' writing (one others may
// read, left by an earlier run, is made owner-only at its next write). A folder on the
// key file's way may also be root's (a system folder), shut to others'
// writing.
enum class Kind { Folder, KeyFile, Settings, State, KeyFolder };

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
    const bool folder = kind == Kind::Folder || kind == Kind::KeyFolder;
    if (!folder && !S_ISREG(st.st_mode)) {
        *reason = FormatText(ShellTexts::kLogOwnNotAFile, label, shown.c_str());
        return false;
    }
    const uid_t me = ::geteuid();
    const bool rootsToo = kind == Kind::Settings || kind == Kind::KeyFolder;
    if (st.st_uid != me && !(rootsToo && st.st_uid == 0)) {
        *reason = FormatText(rootsToo ? ShellTexts::kLogSettingsOtherOwner : ShellTexts::kLogOwnOtherOwner, label,
                             shown.c_str(), static_cast<unsigned>(st.st_uid), static_cast<unsigned>(me));
        return false;
    }
    const unsigned mode = static_cast<unsigned>(st.st_mode & 07777);
    // The server's user reads a settings file of root's as one of the
    // others: shut to their writing, open to their reading (0644).
    const bool ofRoot = kind == Kind::Settings && st.st_uid != me;
    const mode_t shut = kind == Kind::KeyFile ? mode_t{077} : mode_t{022};
    if ((st.st_mode & shut) != 0) {
        *reason = FormatText(kind == Kind::KeyFolder                         ? ShellTexts::kLogKeyFolderOpen
                             : folder                                        ? ShellTexts::kLogFolderOpen
                             : ofRoot                                        ? ShellTexts::kLogSettingsOfRootOpen
                             : kind == Kind::Settings || kind == Kind::State ? ShellTexts::kLogSettingsOpen
                                                                             : ShellTexts::kLogKeyOpen,
                             label, shown.c_str(), mode);
        return false;
    }
    if (ofRoot && ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) {
        *reason =
            FormatText(ShellTexts::kLogSettingsOfRootUnreadable, label, shown.c_str(), mode, static_cast<unsigned>(me));
        return false;
    }
    if (!folder && static_cast<std::uintmax_t>(st.st_size) > maxBytes) {
        *reason = FormatText(ShellTexts::kLogOwnTooLong, label, shown.c_str(),
                             static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(maxBytes));
        return false;
    }
    if (kind == Kind::State) {
        // Read and replaced while the server sells: one it cannot open now
        // would have every sale refused, or its content replaced unread.
        const zx::UniqueFd file(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!file.IsValid()) {
            *reason = FormatText(ShellTexts::kLogStateNotOpenable, label, shown.c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

// The names of a path, without the empty ones and ".".
std::vector<std::string> NamesOf(const std::string& path)
{
    std::vector<std::string> names;
    for (std::size_t at = 0; at <= path.size();) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        std::string name = path.substr(at, slash - at);
        if (!name.empty() && name != ".")
            names.push_back(std::move(name));
        at = slash + 1;
    }
    return names;
}

// The folders a key file named by the settings lies in: each one's owner
// could swap the key file or plant a link in its place, so each must be the
// server's user's or root's, shut to others' writing and no link, as a
// careful SSH server checks the folders above a key file. A key file named
// within the working folder (a relative name without "..") is checked from
// there down, the working folder having its own rule; any other from "/"
// down, so a folder others may write, a sticky one such as /tmp included,
// is refused. A folder that does not exist passes: the missing key file is
// the crypto start's to report.
bool CheckKeyFileFolders(const std::string& keyFile, std::string* reason)
{
    const std::string path = zx::NativePath(keyFile);
    std::vector<std::string> names = NamesOf(path);
    if (names.empty())
        return true;
    names.pop_back();  // the key file itself
    bool absolute = path[0] == '/';
    if (!absolute && std::find(names.begin(), names.end(), "..") != names.end()) {
        std::vector<std::string> above = NamesOf(WorkingFolderName());
        names.insert(names.begin(), above.begin(), above.end());
        absolute = true;
    }
    std::vector<std::string> folders;
    if (absolute)
        folders.push_back("/");
    std::string folder = absolute ? "" : ".";
    for (const std::string& name : names) {
        folder += "/" + name;
        folders.push_back(absolute ? folder : folder.substr(2));
    }
    for (const std::string& each : folders) {
        if (!CheckOne(each, ShellTexts::kKeyFolderLabel, Kind::KeyFolder, reason))
            return false;
    }
    return true;
}

CKeyContainer Container()
{
    return CKeyContainer(CCryptoSetup().containerFolder, CCryptoProvider::kContainerName);
}

// The user's name, "" when the user database has none for it.
std::string UserName(uid_t uid)
{
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr)
        return "";
    return found->pw_name;
}

// One argument as a shell reads it back: as it stands when it holds nothing
// the shell would take apart, else in single quotes.
std::string ShellWord(const std::string& arg)
{
    if (!arg.empty() && arg.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                              "_@%+=:,./-") == std::string::npos)
        return arg;
    std::string quoted = "'";
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

std::string UserShown(uid_t uid)
{
    const std::string name = UserName(uid);
    return name.empty() ? FormatText(ShellTexts::kUserUnnamed, static_cast<unsigned>(uid))
                        : FormatText(ShellTexts::kUserNamed, name.c_str(), static_cast<unsigned>(uid));
}

bool RunByFolderOwner(const char* lead, const std::vector<std::string>& args, std::string* reason)
{
    struct stat st {
    };
    // A folder that cannot be examined is the own files' check to report.
    const uid_t me = ::geteuid();
    if (::stat(".", &st) != 0 || st.st_uid == me)
        return true;
    const std::string owner = UserName(st.st_uid);
    std::string command = owner.empty() ? FormatText(ShellTexts::kRunAsUnnamed, static_cast<unsigned>(st.st_uid),
                                                     static_cast<unsigned>(st.st_gid))
                                        : FormatText(ShellTexts::kRunAsNamed, owner.c_str());
    for (const std::string& arg : args) command += " " + ShellWord(arg);
    *reason = FormatText(ShellTexts::kFolderOfAnotherUser, lead, WorkingFolderName().c_str(),
                         UserShown(st.st_uid).c_str(), UserShown(me).c_str(), command.c_str());
    return false;
}

std::string WorkingFolderName()
{
    std::vector<char> buf(4096);
    return ::getcwd(buf.data(), buf.size()) != nullptr ? std::string(buf.data()) : std::string(".");
}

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
    if (!CheckOne(keys, ShellTexts::kFolderLabel, Kind::Folder, reason) ||
        !CheckOne(kEmvReportFolder, ShellTexts::kFolderLabel, Kind::Folder, reason) ||
        !CheckKeyFileFolders(CKeyMaterial::ConfiguredPath(), reason) ||
        !CheckOne(CKeyMaterial::ConfiguredPath(), ShellTexts::kKeyFileLabel, Kind::KeyFile, reason,
                  CKeyMaterial::kMaxFileBytes) ||
        !CheckOne(Container().Path(), ShellTexts::kKeyContainerLabel, Kind::KeyFile, reason,
                  CKeyContainer::kMaxFileBytes) ||
        !CheckOne(kParmStoreFileName, ShellTexts::kParmStoreLabel, Kind::KeyFile, reason, kMaxParmStoreBytes) ||
        !CheckOne(kLanesFileName, ShellTexts::kLanesFileLabel, Kind::State, reason, kMaxLanesFileBytes))
        return false;
    // Each state file that is there must be one the server can read and
    // replace: a sale it cannot number is refused, and a batch file it
    // cannot read would be replaced by a new batch.
    for (const char* state : {kPrimaryStanFileName, kSecondaryStanFileName, kBatchFileName, kLastDateTimeFileName}) {
        if (!CheckOne(state, ShellTexts::kStateFileLabel, Kind::State, reason, synchro::kMaxStateFileBytes))
            return false;
    }
    return true;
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
