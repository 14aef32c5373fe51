#include "app/controller/RunMarker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Files.h"
#include "platform/UniqueFd.h"

namespace runmarker
{
namespace
{

// The marker's coming and going survives a power cut only once the folder
// that names it is on the disk.
bool SyncWorkingFolder()
{
    const zx::UniqueFd folder(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.IsValid() && ::fsync(folder.Get()) == 0;
}

}  // namespace

bool Found()
{
    struct stat st {
    };
    return ::lstat(kRunMarkerFileName, &st) == 0;
}

bool Make(std::string* err)
{
    // A new file of the server's own, never one a link points to: a file
    // left under the name (another user's, say) goes first.
    if (::unlink(kRunMarkerFileName) != 0 && errno != ENOENT) {
        *err = std::strerror(errno);
        return false;
    }
    const zx::UniqueFd marker(
        ::open(kRunMarkerFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, zx::kOwnerOnlyFileMode));
    if (!marker.IsValid() || ::fsync(marker.Get()) != 0 || !SyncWorkingFolder()) {
        *err = std::strerror(errno);
        return false;
    }
    return true;
}

void Remove()
{
    if (::unlink(kRunMarkerFileName) == 0)
        SyncWorkingFolder();
}

}  // namespace runmarker
