#pragma once
// A temporary working folder with its daily log folder and a log at a fixed
// time, so a test can read back what the configuration logged and stored.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "TestSupport.h"
#include "config/CParmSettingsStore.h"
#include "foundation/CLogFile.h"
#include "platform/Clock.h"

namespace parmtest
{

class ParmStoreFixture : public zxtest::TempDirTest
{
protected:
    void SetUp() override
    {
        zxtest::TempDirTest::SetUp();
        ASSERT_EQ(mkdir("CORVANA_LOGS", 0755), 0);
        log_ = std::make_unique<CLogFile>(&clock_);
    }
    void TearDown() override
    {
        log_.reset();
        zxtest::TempDirTest::TearDown();
    }
    // Everything logged so far; stops the log.
    std::string LogText()
    {
        log_->Stop();
        return zxtest::ReadAll(PathOf("CORVANA_LOGS/KPX03142026.log"));
    }
    std::string StoreFile() { return zxtest::ReadAll(PathOf(kParmStoreFileName)); }
    CLogFile* Log() { return log_.get(); }

private:
    zx::CFixedClock clock_{2026, 3, 14, 9, 30, 0};
    std::unique_ptr<CLogFile> log_;
};

// The store file's bytes for a saved text.
inline std::string StoreBytes(const std::string& text, const std::string& version = "5.16")
{
    return "Version=" + version + "\nParms=" + text + "\n";
}

}  // namespace parmtest
