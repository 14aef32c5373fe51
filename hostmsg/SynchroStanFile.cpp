#include "hostmsg/SynchroStanFile.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/TextHelpers.h"
#include "hostmsg/HostMsgTexts.h"
#include "hostmsg/SynchroFiles.h"

namespace
{
// What a newly created file holds. The line already ends in CR LF and goes
// through text mode, so the file holds the digit followed by CR CR LF: the
// bytes a Windows text-mode write of that line gives, which the sequence
// files of existing installations hold.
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

std::string FileName(SynchroStanFile::StanFile file)
{
    return file == SynchroStanFile::PrimaryStan ? kPrimaryStanFileName : kSecondaryStanFileName;
}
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
    std::lock_guard<std::mutex> hold(lock_);
    errorText.clear();
    bool written = false;
    const int value = NextFileStanLocked(file, errorText, maximum, forcedValue, written);
    if (stored)
        *stored = written;
    return written ? value : 0;
}

int SynchroStanFile::NextFileStanLocked(StanFile file, std::string& errorText, int maximum, int forcedValue,
                                        bool& stored)
{
    stored = false;
    const std::string name = FileName(file);
    int last = 0;
    if (!LastNumber(file, name, errorText, &last))
        return 0;

    const int value = forcedValue != -1 ? forcedValue : Following(last, maximum);
    CycleCount& count = cycle_[file];
    if (InCycle() && forcedValue == -1) {
        // Stored by the cycle's commit, before any request carrying it leaves.
        count.last = value;
        count.moved = true;
        stored = true;
        return value;
    }
    // Stored before it is handed out: a number that only lived in memory
    // would be handed out again after a restart.
    if (!synchro::StoreStateFile(name, FormatText("%d\r\n", value), kStanOpenWriteFailed, errorText, log_))
        return 0;
    if (cycleOpen_) {
        // The file holds this number, which covers any the cycle drew.
        count.loaded = true;
        count.moved = false;
        count.last = value;
    }
    stored = true;
    return value;
}

bool SynchroStanFile::LastNumber(StanFile file, const std::string& name, std::string& errorText, int* last)
{
    CycleCount& count = cycle_[file];
    if (cycleOpen_ && count.loaded) {
        *last = count.last;
        return true;
    }
    std::string text;
    if (!synchro::LoadStateFile(name, kNewStanFileText, kStanFileTexts, &text, errorText, log_))
        return false;

    *last = 0;
    std::size_t pos = 0;
    std::string line;
    if (synchro::ReadLine(text, pos, &line)) {
        *last = synchro::LeadingInt(line);
    } else {
        // An empty file would otherwise hand out 0 on every call and stay
        // empty, so every host request would carry "0000" until someone
        // mended the file. It is reported and counted as 0, so the file
        // heals with this call (or with the cycle's commit).
        synchro::Report(errorText, kStanReadFailed, name, log_);
    }
    if (cycleOpen_) {
        count.loaded = true;
        count.last = *last;
    }
    return true;
}

unsigned SynchroStanFile::BeginCycle()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!cycleOpen_) {
        // Read afresh: a file edited between two cycles is honoured.
        cycle_[PrimaryStan] = CycleCount();
        cycle_[SecondaryStan] = CycleCount();
    }
    cycleOpen_ = true;
    cycleThread_ = std::this_thread::get_id();
    return ++cycleToken_;
}

bool SynchroStanFile::CommitCycle(unsigned cycle, std::string& errorText)
{
    std::lock_guard<std::mutex> hold(lock_);
    errorText.clear();
    if (!InCycle() || cycle != cycleToken_) {
        synchro::Report(errorText, kStanCycleTakenOver, "", log_);
        return false;
    }
    bool stored = true;
    // Both files in one go: one fsync of the folder covers both renames.
    std::vector<std::pair<std::string, std::string>> files;
    for (StanFile file : {PrimaryStan, SecondaryStan}) {
        if (cycle_[file].moved)
            files.emplace_back(FileName(file), FormatText("%d\r\n", cycle_[file].last));
    }
    std::size_t failed = 0;
    std::string text;
    if (!files.empty() && !synchro::StoreStateFiles(files, kStanOpenWriteFailed, text, &failed, log_)) {
        errorText = files[failed].first + ": " + text;
        stored = false;
    }
    cycleOpen_ = false;
    cycle_[PrimaryStan] = CycleCount();
    cycle_[SecondaryStan] = CycleCount();
    return stored;
}

SynchroStanFile& GetSynchroStanFile()
{
    static SynchroStanFile file;
    return file;
}
