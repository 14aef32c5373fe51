// The sequence and batch files as a crash, a full disk or another program
// may have left them: read and carried on by the number keepers.

#include <cstdint>
#include <fstream>

#include "FuzzSupport.h"
#include "hostmsg/SynchroBatch.h"
#include "hostmsg/SynchroStanFile.h"

namespace
{
void Write(const char* name, const std::string& bytes)
{
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << bytes;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zxfuzz::EnterWorkFolder();
    // stan RS second stan RS batch RS last date and time
    const std::string text = zxfuzz::Text(data, size);
    std::string parts[4];
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t end = i < 3 ? text.find('\x1E', start) : std::string::npos;
        parts[i] = start <= text.size() ? text.substr(start, end == std::string::npos ? end : end - start) : "";
        start = end == std::string::npos ? text.size() + 1 : end + 1;
    }
    Write(kPrimaryStanFileName, parts[0]);
    Write(kSecondaryStanFileName, parts[1]);
    Write(kBatchFileName, parts[2]);
    Write(kLastDateTimeFileName, parts[3]);

    constexpr int kMaximum = 999999;
    SynchroStanFile stans;
    std::string errorText;
    bool stored = false;
    const int first = stans.NextPrimaryStan(errorText, kMaximum, &stored);
    // A stored -1 gives 0 (the number read plus one); anything else lands in
    // 1 to the maximum.
    if (stored && (first < 0 || first > kMaximum))
        zxfuzz::Violated();
    if (stored) {
        // What was stored is read back: the next number follows it.
        const int second = stans.NextPrimaryStan(errorText, kMaximum, &stored);
        if (stored && second != (first == kMaximum ? 1 : first + 1))
            zxfuzz::Violated();
    }
    stans.NextSecondaryStan(errorText, 9999);

    SynchroBatch batch;
    bool changed = false;
    batch.GetBatchNumber(changed, true, true);
    batch.GetBatchNumber(changed, false, false);
    return 0;
}
