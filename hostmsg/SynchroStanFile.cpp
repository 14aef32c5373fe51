#include "hostmsg/SynchroStanFile.h"

#include <cstdint>

#include "foundation/TextHelpers.h"
#include "hostmsg/HostMsgTexts.h"
#include "hostmsg/SynchroFiles.h"

namespace {
// What a newly created file holds. The line already ends in CR LF and goes
// through text mode, so the file holds the digit followed by CR CR LF, as
// the files written by earlier versions of the program do.
constexpr char kNewStanFileText[] = "0\r\n";

// The number after `stored`, restarting at 1 above the maximum. The
// comparison is unsigned, so a stored negative number below -1 restarts at 1
// too.
int Following(int stored, int maximum)
{
    long long next = static_cast<long long>(stored) + 1;
    if (static_cast<std::uint32_t>(next) > static_cast<std::uint32_t>(maximum))
        return 1;
    return static_cast<int>(next);
}

std::string StanFileException(const synchro::FileFault& fault)
{
    return FormatText(kStanFileException, fault.cause, fault.osError);
}

const synchro::StateFileTexts kStanFileTexts = {kStanCreateFailed, kStanOpenReadFailed, StanFileException};
}  // namespace

int SynchroStanFile::NextPrimaryStan(std::string& errorText, int maximum, bool* stored)
{
    return NextFileStan(PrimaryStan, errorText, maximum, -1, stored);
}

int SynchroStanFile::NextSecondaryStan(std::string& errorText, int maximum, bool* stored)
{
    return NextFileStan(SecondaryStan, errorText, maximum, -1, stored);
}

bool SynchroStanFile::ResetSecondaryStan()
{
    std::string errorText;
    bool stored = false;
    NextFileStan(SecondaryStan, errorText, kMaximumStan, 0, &stored);
    return stored;
}

int SynchroStanFile::NextFileStan(StanFile file, std::string& errorText, int maximum, int forcedValue, bool* stored)
{
    zx::CSingleLock hold(lock_);
    errorText.clear();
    bool written = false;
    int value = 0;
    try {
        value = NextFileStanLocked(file, errorText, maximum, forcedValue, written);
    } catch (...) {
        synchro::Report(errorText, kStanUnknownException, "");
        written = false;
    }
    if (stored)
        *stored = written;
    return written ? value : 0;
}

int SynchroStanFile::NextFileStanLocked(StanFile file, std::string& errorText, int maximum, int forcedValue,
                                        bool& stored)
{
    stored = false;
    const std::string name = file == PrimaryStan ? kPrimaryStanFileName : kSecondaryStanFileName;
    std::string text;
    if (!synchro::LoadStateFile(name, kNewStanFileText, kStanFileTexts, &text, errorText))
        return 0;

    int last = 0;
    std::size_t pos = 0;
    std::string line;
    if (synchro::ReadLine(text, pos, &line)) {
        last = synchro::LeadingInt(line);
    } else {
        // An empty file would otherwise hand out 0 on every call and stay
        // empty, so every host request would carry "0000" until someone
        // mended the file. It is reported and counted as 0, so the file
        // heals with this call.
        synchro::Report(errorText, kStanReadFailed, name);
    }

    const int value = forcedValue != -1 ? forcedValue : Following(last, maximum);
    // Stored before it is handed out: a number that only lived in memory
    // would be handed out again after a restart.
    if (!synchro::StoreStateFile(name, FormatText("%d\r\n", value), kStanOpenWriteFailed, errorText))
        return 0;
    stored = true;
    return value;
}

SynchroStanFile& GetSynchroStanFile()
{
    static SynchroStanFile file;
    return file;
}
