#include "config/ApplyParameters.h"

#include <filesystem>

#include "config/CParmDownload.h"
#include "config/CParmSettingsStore.h"
#include "config/ConfigTexts.h"
#include "foundation/CLogFile.h"
#include "foundation/TextHelpers.h"
#include "platform/Files.h"

namespace
{

// The file's path from the root, as the operator can find it again.
std::string FullPath(const std::string& file)
{
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(file, ec);
    return ec ? file : full.lexically_normal().string();
}

// A read error begins with the file's name as given; the operator is shown
// its full path.
std::string WithFullPath(const std::string& error, const std::string& file)
{
    const std::string given = zx::NativePath(file);
    return error.compare(0, given.size(), given) == 0 ? FullPath(file) + error.substr(given.size()) : error;
}

}  // namespace

int RunApplyParameters(const std::string& file, std::ostream& out, std::ostream& err)
{
    return RunApplyParameters(GetParmSettingsStore(), file, out, err);
}

namespace
{
// A parameter reply holds 24 records of at most a few hundred characters
// each: 64 KB is room for any, and a file (or pipe) longer than that is
// refused rather than read whole into memory.
constexpr std::size_t kMaxParmReplyBytes = 64 * 1024;
}  // namespace

int RunApplyParameters(CParmSettingsStore& store, const std::string& file, std::ostream& out, std::ostream& err)
{
    std::string reply;
    std::string readError;
    if (!zx::ReadFileBytes(file, &reply, kMaxParmReplyBytes, &readError)) {
        err << FormatText(ConfigTexts::kApplyReadFailed, WithFullPath(readError, file).c_str()) << "\n";
        return 1;
    }
    // A reply saved with an editor ends in a line break. No parameter value
    // may hold CR or LF, so dropping them at the very end changes nothing else.
    reply = TrimTrailingLineEnds(std::move(reply));

    // The reply is checked against the held types and replaces the whole set;
    // a fresh process holds nothing until it has read the store.
    if (store.GetCopy().GetParms().GetCount() == 0)
        store.LoadAtStartup();

    CParmDownload download(store);
    std::string failure;
    if (!download.Apply(reply, &failure)) {
        WriteLog(store.GetLog(), ConfigTexts::kLogApplyRefused, file.c_str(), failure.c_str());
        err << failure << "\n";
        if (failure == ConfigTexts::kApplyStoreError)
            err << store.GetLastErrorText() << "\n"
                << FormatText(ConfigTexts::kApplyNotStored, FullPath(store.GetFileName()).c_str()) << "\n";
        else
            err << FormatText(ConfigTexts::kApplyRefused, FullPath(file).c_str(), FullPath(store.GetFileName()).c_str())
                << "\n";
        return 1;
    }
    std::string dump = store.GetCopy().Dump();
    WriteLog(store.GetLog(), ConfigTexts::kLogApplied, file.c_str());
    WriteLog(store.GetLog(), "%s", dump.c_str());
    out << FormatText(ConfigTexts::kApplyDone, FullPath(file).c_str(), FullPath(store.GetFileName()).c_str()) << "\n"
        << dump;
    return 0;
}
