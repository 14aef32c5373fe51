// A measurement, not a check: what numbering costs per sale on this disk,
// in a fresh working folder under /tmp (or under TMPDIR).
//   build/tools/numberbench/numberbench
// ZX_BENCH_SALES sets the number of sales (default 400); ZX_BENCH_CLOSE_TIME
// (HHMM) has the host close batches at that time, as Batch Close Option "Y"
// does, so every sale also runs the close-time check.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "NumberedSale.h"
#include "config/CParmSettingsStore.h"
#include "config/ParmNumbers.h"
#include "hostmsg/HostMessages.h"
#include "hostmsg/HostNumbers.h"
#include "hostmsg/SynchroBatch.h"
#include "hostmsg/SynchroStanFile.h"
#include "platform/Clock.h"

namespace
{

int BenchSales()
{
    const char* text = std::getenv("ZX_BENCH_SALES");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 400;
}

double MsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

// A merchant with its ids set; every other parameter at its default.
bool SetMerchant()
{
    CParmSettings settings;
    settings.SetDefaults();
    CParmMap parms = settings.GetParms();
    if (!parms.SetValue(ParmNumbers::MerchantId, "123456789012345") ||
        !parms.SetValue(ParmNumbers::TerminalId, "87654321") || !parms.SetValue(ParmNumbers::CheckDigit, "7"))
        return false;
    settings.SetParms(parms);
    return GetParmSettingsStore().Replace(settings);
}

// The next STAN 0042, the next request number 0007, batch 003 of the day
// open; sequence files hold "%d\r\n" written in text mode.
bool SeedNumbers()
{
    return WriteFile("SynchroStan.dat", "41\r\r\n") && WriteFile("SynchroStan2.dat", "6\r\r\n") &&
           WriteFile("SynchroBatch.dat", "260314003\r\nOPEN\r\n");
}

bool NumberOne()
{
    CRequest r = hostmsgtest::NumberedSale();
    return BuildHostRequest(r, GetHostNumbers()) && !r.SequenceNotStored;
}

int Run(int sales)
{
    if (!SetMerchant() || !SeedNumbers()) {
        std::fprintf(stderr, "numberbench: the working folder could not be prepared\n");
        return 1;
    }
    if (const char* closeTime = std::getenv("ZX_BENCH_CLOSE_TIME"))
        GetSynchroBatch().SetCloseOptions("Y", closeTime);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < sales; ++i) {
        if (!NumberOne()) {
            std::fprintf(stderr, "numberbench: sale %d got no number\n", i);
            return 1;
        }
    }
    const double ms = MsSince(t0);
    std::printf("one build at a time: %d sales, %.1f ms, %.3f ms per sale\n", sales, ms, ms / sales);

    // As the processing thread numbers them: the sales of one cycle together.
    for (int perCycle : {1, 10, 50}) {
        SynchroStanFile& numbers = GetSynchroStanFile();
        const auto c0 = std::chrono::steady_clock::now();
        for (int done = 0; done < sales;) {
            const unsigned cycle = numbers.BeginCycle();
            for (int i = 0; i < perCycle && done < sales; ++i, ++done) {
                if (!NumberOne()) {
                    std::fprintf(stderr, "numberbench: sale %d got no number\n", done);
                    return 1;
                }
            }
            std::string err;
            if (!numbers.CommitCycle(cycle, err)) {
                std::fprintf(stderr, "numberbench: %s\n", err.c_str());
                return 1;
            }
        }
        const double cycleMs = MsSince(c0);
        std::printf("%d sales per cycle: %d sales, %.1f ms, %.3f ms per sale\n", perCycle, sales, cycleMs,
                    cycleMs / sales);
    }
    GetSynchroBatch().SetCloseOptions("", "");
    return 0;
}

}  // namespace

int main()
{
    const std::string base = std::filesystem::temp_directory_path().string() + "/numberbench.XXXXXX";
    std::string dir = base;
    if (mkdtemp(dir.data()) == nullptr || chdir(dir.c_str()) != 0) {
        std::perror("numberbench: working folder");
        return 1;
    }
    // 14 March 2026, 09:26:53 local time: the day of the seeded batch.
    zx::CFixedClock clock{2026, 3, 14, 9, 26, 53};
    int status = 0;
    {
        zx::CScopedClock scoped(clock);
        status = Run(BenchSales());
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return status;
}
