#pragma once
// What the server keeps in its working folder is its own: the folders that
// hold its keys, logs and reports, the key file and the key container. A
// folder another user can write lets that user put links or files of their
// own in the server's place (its exchange key, its log, its state files); a
// key file others can read gives its keys away. The server refuses to start
// on such a folder, as careful daemons do with their own files.

#include <sys/types.h>

#include <string>
#include <vector>

namespace ownfiles
{

// Checks, in the working folder (the current one): the working folder,
// keys/, CORVANA_LOGS/ and PARAM_LOADS/ must be owned by the process's
// effective user and writable by nobody else, and none of the three may be
// a symbolic link (a folder that does not exist yet is fine: the server makes
// it owner-only); the key file, the key container and the parameter store,
// where they exist, must be regular files of that user that nobody else can
// read or write; zentrax.ini, where it exists, a regular file of that user
// or root that nobody else can write (and, root's, that user can read);
// every folder on the key file's way that user's or root's, no link, that
// nobody else can write; the lanes file and the state files (sequence,
// batch, close time), where they exist, regular files of that user that it
// can open for reading and writing. None of these files may be longer than
// its reader takes. False with the
// reason (a whole log line, naming the folder or file and its owner, mode or
// length) at the first that is not. `logFolderFit` says whether the working
// folder and CORVANA_LOGS/ passed, so that the reason may be written to the
// daily log.
bool CheckOwnFiles(std::string* reason, bool* logFolderFit);

// Whether the process's user owns the working folder. A run of any other
// user (root's, most often) would leave files of that user's there, lock
// files included, that the owner's next start cannot open; it is refused
// before it makes anything. False with the reason: `lead` (whose run is
// refused), the folder, its owner, the user running this, and `args` as
// the owner would run them.
bool RunByFolderOwner(const char* lead, const std::vector<std::string>& args, std::string* reason);

// A user as the refusals name it: its name and number, or the number alone.
std::string UserShown(uid_t uid);

// The first two of those checks only: whether a refused start may write its
// reason to the daily log. False with the reason when it may not.
bool LogFolderFit(std::string* reason);

// The working folder's full name, for a text that names it ("." says
// nothing in a log or a journal).
std::string WorkingFolderName();

// Removes the abandoned temporaries of the server's own state files (the
// sequence, batch, parameter and lane files, the key container) from the
// working folder and keys/; a file of another name is never touched.
// Returns how many went.
int RemoveAbandonedStateTemporaries();

}  // namespace ownfiles
