#pragma once
// A temporary working folder with the process-wide merchant parameters set
// to known ids, for tests of the answers to POS clients.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "TestSupport.h"
#include "config/CParmSettingsStore.h"
#include "crypto/CryptoTestSupport.h"
#include "foundation/CLogFile.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace answertest
{

inline constexpr char kMid[] = "123456789012345";
inline constexpr char kTid[] = "00000042";

// The plain and encrypted client frames, written out byte by byte.
inline std::string PlainFrame(const std::string& body)
{
    return std::string(
               "\x1C"
               "000"
               "\x02") +
           body + "\x03";
}
inline std::string EncryptedFrame(const std::string& body)
{
    return std::string(
               "\x1C"
               "200"
               "\x02") +
           body + "\x03";
}

class AnswerTest : public zxtest::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        scopedClock_.emplace(clock_);
        ASSERT_TRUE(zx::CreateFolder("CORVANA_LOGS"));
        SetMerchantParms(kMid, kTid, "0");
    }
    void TearDown() override
    {
        scopedClock_.reset();
        TempDirTest::TearDown();
    }

    // Stores and adopts a parameter set with these values (the rest default).
    static void SetMerchantParms(const std::string& mid, const std::string& tid, const std::string& emvSupport)
    {
        CParmSettings settings;
        settings.SetDefaults();
        CParmMap parms = settings.GetParms();
        ASSERT_TRUE(mid.empty() || parms.SetValue(ParmNumbers::MerchantId, mid));
        ASSERT_TRUE(tid.empty() || parms.SetValue(ParmNumbers::TerminalId, tid));
        ASSERT_TRUE(parms.SetValue(ParmNumbers::EmvSupport, emvSupport));
        settings.SetParms(parms);
        ASSERT_TRUE(GetParmSettingsStore().Replace(settings));
    }

    // Whether a line of the log the answers were given holds `text`.
    bool LogContains(const std::string& text)
    {
        for (const std::string& line : log_.Lines()) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    zx::CFixedClock clock_{2026, 3, 14, 9, 26, 53};
    std::optional<zx::CScopedClock> scopedClock_;
    cryptotest::CCaptureLog log_;
};

}  // namespace answertest
