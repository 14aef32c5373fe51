#pragma once
// Files as the system expects them: names relative to the working folder
// with backslashes as separators, Windows text mode (each "\n" written as
// CR LF, CR LF read back as "\n"), and state files replaced atomically so a
// crash never leaves one empty or half written.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/UniqueFd.h"

namespace zx
{

// What the server writes holds keys, passwords, transaction traffic and
// counters that others must neither read nor alter: its folders and files are
// for the owner alone, whatever umask the process was started with.
inline constexpr mode_t kOwnerOnlyFolderMode = 0700;
inline constexpr mode_t kOwnerOnlyFileMode = 0600;

// "CORVANA_LOGS\KPX01012026.log" -> "CORVANA_LOGS/KPX01012026.log".
std::string NativePath(std::string_view path);

// The bytes an ordinary user may still write on the file system that holds
// `path` (taken as it stands), and the file system's size; false when they
// cannot be read.
bool FileSystemSpace(const std::string& path, std::uint64_t& freeBytes, std::uint64_t& totalBytes);

// Text-mode conversions. Writing turns every "\n" into "\r\n", so a text that
// already ends in "\r\n" lands as "\r\r\n"; reading drops the "\r" before
// each "\n" (one per line end, as the Windows runtime does).
std::string ToTextMode(std::string_view text);
std::string FromTextMode(std::string_view bytes);

// The one whole-file read of the process. `path` is taken as it stands (no
// separator conversion). Returns 0 with the bytes, or the errno of the
// failure with `bytes` untouched; `failedAt` (when given) says whether the
// file could not be opened or failed once open. With `regularOnly` the file
// is opened without waiting for a writer and without following a symbolic
// link (ELOOP), and anything but a regular file fails once open (EISDIR for a
// folder, else EINVAL), so a link, fifo or device planted in a file's place
// can neither hand the reader another file nor hang or flood it. What was
// read of a file that then failed is wiped, as is the read buffer: key files
// pass through here. A file longer than `maxBytes` fails with EFBIG, and no
// more than `maxBytes` and one byte of it are ever read: a key or settings
// file is a few KB, and one that claims gigabytes (a sparse file, a runaway
// writer) must not take the process's memory with it.
enum class FileReadStep { Open, Read };
// Every read names its bound: no file is read without one. (No limit at
// all is for checks that read nothing, such as a folder's.)
inline constexpr std::size_t kNoFileSizeLimit = static_cast<std::size_t>(-1);
int ReadWholeFile(const std::string& path, std::string* bytes, bool regularOnly, FileReadStep* failedAt,
                  std::size_t maxBytes);

// A whole-file read of any file (a pipe an operator names too) by the
// system's file name, of no more than `maxBytes`. False with the error text
// when the file cannot be read.
bool ReadFileBytes(const std::string& path, std::string* bytes, std::size_t maxBytes, std::string* err = nullptr);
// The same for the server's own files (state files, key files): only a
// regular file, never one a symbolic link points to, and none longer than
// `maxBytes` (the error text then says the limit). On failure errno holds
// the cause.
bool ReadOwnFileBytes(const std::string& path, std::string* bytes, std::string* err, std::size_t maxBytes);
bool ReadOwnTextFile(const std::string& path, std::string* text, std::string* err, std::size_t maxBytes);

// Replaces the file atomically: a temporary file in the same folder, fsync,
// rename, fsync of the folder. The bytes on disk are exactly `bytes`. The
// temporary is always a new file (never one that is there already, nor a
// link's target), locked by its writer until it has been renamed. A folder
// that cannot be opened or synced fails the replacement: the new content is
// in place but may not survive a crash. On failure errno holds the cause.
bool WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode, std::string* err = nullptr);
// Several files replaced as WriteFileAtomic does, with one fsync per folder
// for all of them: every temporary file is written and fsynced before the
// first rename. On failure `failed` (when given) is the index of the file that
// failed and `err` names it; the files before it in the list may already
// have been replaced, the others are untouched (when a folder's fsync failed,
// `failed` is the first file of that folder and every file may be replaced).
struct FileReplacement {
    std::string path;
    std::string bytes;
};
bool WriteFilesAtomic(const std::vector<FileReplacement>& files, mode_t mode, std::size_t* failed = nullptr,
                      std::string* err = nullptr);
// Whether the file could take `bytes` now: the temporary file a
// replacement writes is written, fsynced and removed again, and the file
// itself is left alone. False with errno and `err` (the file's name and the
// cause) as a failed replacement would have them (a full disk: ENOSPC).
bool CanReplaceFile(const std::string& path, std::string_view bytes, std::string* err = nullptr);
// The same after the text-mode conversion.
bool WriteTextFileAtomic(const std::string& path, std::string_view text, mode_t mode, std::string* err = nullptr);

// The fsync of a folder after the renames into it, for tests that need a
// file system which cannot make a replacement durable: returns 0 or the
// errno of the failed open or fsync. Null (the default) is the real one.
using FolderSync = int (*)(const std::string& folder);
void SetFolderSync(FolderSync sync);

// Removes from `folder` the temporary files of the atomic replacement that a
// process left when it died between writing one and renaming it. Only
// temporaries of the named `files` (names within the folder) are looked at,
// and only those whose writer's lock can be taken go: a writer that still
// runs, in this process namespace or another, keeps its file. Each crash at
// the wrong moment would otherwise leave one more file behind for good.
// Returns how many went.
int RemoveAbandonedTemporaries(const std::string& folder, const std::vector<std::string>& files);

bool FileExists(const std::string& path);
// Creates one folder, owner-only; true when it exists afterwards. A folder
// of the server's user that already exists and that group or others may use
// is made owner-only; one of another user, or one a link points to, keeps
// its mode.
bool CreateFolder(const std::string& path, std::string* err = nullptr);

// A text-mode file opened for appending, created owner-only when missing.
// With `exclusive`, the open fails while another opener holds the file (the
// Windows share mode "none"). Only a regular file is opened: a link in its
// place fails (ELOOP), anything else but a regular file fails without
// waiting (a fifo with no reader ENXIO, with one EINVAL), so that a fifo or
// device planted in a log's place can never hold its writer in open().
class CTextFile
{
public:
    CTextFile() = default;
    ~CTextFile();
    CTextFile(const CTextFile&) = delete;
    CTextFile& operator=(const CTextFile&) = delete;

    bool OpenAppend(const std::string& path, bool exclusive, std::string* err = nullptr);
    // Writes the text with "\n" turned into CR LF; loops over short writes.
    bool Write(std::string_view text, std::string* err = nullptr);
    void Close();
    bool IsOpen() const { return fd_.IsValid(); }

private:
    UniqueFd fd_;
};

}  // namespace zx
