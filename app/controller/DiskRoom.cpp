/*
 * At start, compares free space against the log's reserve and tries to store the longest sequence
 * number; later, it installs a hook that turns each of the log's shortfall reports into a line for
 * the print function.
 */
#include "app/controller/DiskRoom.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "app/controller/OwnFiles.h"
#include "app/controller/ShellTexts.h"
#include "foundation/CLogFile.h"
#include "foundation/TextHelpers.h"
#include "hostmsg/SynchroStanFile.h"
#include "platform/Files.h"

namespace diskroom
{
namespace
{

// Whole KiB, rounded down: 1536 bytes gives 1.
unsigned long long KiB(std::uint64_t bytes)
{
    return static_cast<unsigned long long>(bytes / 1024);
}

}  // namespace

bool CheckAtStart(std::string* notice, std::string* refusal)
{
    notice->clear();
    std::uint64_t freeBytes = 0;
    std::uint64_t totalBytes = 0;
    // When the space cannot be read, no notice is given and the check goes straight on to the
    // sequence file.
    if (zx::FileSystemSpace(".", freeBytes, totalBytes)) {
        const std::uint64_t reserve = LogReserveFor(totalBytes);
        if (freeBytes < reserve)
            *notice = FormatText(ShellTexts::kDiskBelowReserve, ownfiles::WorkingFolderName().c_str(), KiB(freeBytes),
                                 KiB(reserve));
    }
    // The longest number the file holds, as a sale stores it: what fits
    // now fits a sale's number, whichever file it goes to.
    const std::string longest = zx::ToTextMode(FormatText("%d\r\n", kMaximumStan));
    // On success the refusal is left untouched; only the notice was cleared above.
    if (zx::CanReplaceFile(kPrimaryStanFileName, longest))
        return true;
    *refusal = FormatText(ShellTexts::kLogStateNotStorable, ShellTexts::kStateFileLabel, kPrimaryStanFileName,
                          std::strerror(errno));
    return false;
}

void TellShortfalls(CLogFile& log, std::function<void(const std::string&)> print, bool toldAlready)
{
    // An empty print clears the log's hook instead of installing one that would call nothing.
    if (!print) {
        log.SetShortfallNotice({}, false);
        return;
    }
    const std::string folder = ownfiles::WorkingFolderName();
    log.SetShortfallNotice(
        [print = std::move(print), folder](const LogShortfall& s) {
            // s.first picks the opening line; the later reports also give how many entries were
            // left out.
            print(s.first ? FormatText(ShellTexts::kLogShortfallBegun, folder.c_str(), KiB(s.freeBytes), KiB(s.reserve))
                          : FormatText(ShellTexts::kLogShortfallGoesOn, static_cast<unsigned long long>(s.leftOut),
                                       folder.c_str(), KiB(s.freeBytes), KiB(s.reserve)));
        },
        toldAlready);
}

}  // namespace diskroom
