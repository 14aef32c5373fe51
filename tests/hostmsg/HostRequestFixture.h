#pragma once
// A working folder with seeded sequence and batch files (and the same numbers
// in memory), a fixed clock and a known merchant parameter set, for the host
// request and reply tests.

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "FakeHostNumbers.h"
#include "NumberedSale.h"
#include "TestSupport.h"
#include "config/CParmSettingsStore.h"
#include "config/ParmNumbers.h"
#include "hostmsg/HostMessages.h"
#include "platform/Clock.h"
#include "transaction/CRequest.h"
#include "transaction/TranCodes.h"

namespace hostmsgtest
{

inline const std::string FS = "\x1c";
inline const std::string ETX = "\x03";

// The merchant of these tests.
inline constexpr char kMid[] = "123456789012345";
inline constexpr char kTid[] = "87654321";
inline constexpr char kCheckDigit[] = "7";

class HostRequestTest : public zxtest::TempDirTest
{
protected:
    // 14 March 2026, 09:26:53 local time.
    zx::CFixedClock clock{2026, 3, 14, 9, 26, 53};
    // Numbers drawn without the files; GetHostNumbers() draws them from the files.
    FakeHostNumbers numbers;
    std::optional<zx::CScopedClock> scopedClock_;

    void SetUp() override
    {
        zxtest::TempDirTest::SetUp();
        scopedClock_.emplace(clock);
        SetParms({});
        // The next STAN is 0042, the next request number 0007, and batch 003
        // of the day is open. Sequence files hold "%d\r\n" written in text mode.
        zxtest::WriteAll(PathOf("SynchroStan.dat"), "41\r\r\n");
        zxtest::WriteAll(PathOf("SynchroStan2.dat"), "6\r\r\n");
        zxtest::WriteAll(PathOf("SynchroBatch.dat"), "260314003\r\nOPEN\r\n");
        // The same numbers in memory, for the tests that do not look at the files.
        numbers.stan = 41;
        numbers.seqNo = 6;
        numbers.batchNo = "260314003";
        numbers.batchOpen = true;
    }

    void TearDown() override
    {
        GetParmSettingsStore().ResetToDefaults();
        scopedClock_.reset();
        zxtest::TempDirTest::TearDown();
    }

    // The test merchant, with the given parameters changed.
    void SetParms(std::initializer_list<std::pair<int, std::string>> changes)
    {
        CParmSettings settings;
        settings.SetDefaults();
        CParmMap parms = settings.GetParms();
        ASSERT_TRUE(parms.SetValue(ParmNumbers::MerchantId, kMid));
        ASSERT_TRUE(parms.SetValue(ParmNumbers::TerminalId, kTid));
        ASSERT_TRUE(parms.SetValue(ParmNumbers::CheckDigit, kCheckDigit));
        for (const auto& [number, value] : changes)
            ASSERT_TRUE(parms.SetValue(number, value)) << number << "=" << value;
        settings.SetParms(parms);
        ASSERT_TRUE(GetParmSettingsStore().Replace(settings));
    }

    // Head positions 0 to 33 of a transaction request of lane 03.
    static std::string MerchantPart(const std::string& industry = "LG", const std::string& lane = "03")
    {
        return industry + "08A" + "4" + "11" + kMid + kTid + kCheckDigit + lane;
    }
};

}  // namespace hostmsgtest
