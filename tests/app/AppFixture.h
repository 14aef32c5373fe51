#pragma once
// A temporary working folder with the process clock at a fixed time, a log
// in memory, a parameter store of its own, and an operator who answers
// questions from a script and whose every message and question is recorded.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "config/CParmSettings.h"
#include "config/CParmSettingsStore.h"
#include "crypto/CryptoTestSupport.h"
#include "foundation/CLogFile.h"
#include "foundation/UserMessages.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace apptest
{

// What the operator saw, in order: "show:<text>" or "ask:<text>".
class CScriptedOperator : public IUserMessagePresenter
{
public:
    void Show(const std::string& text, unsigned) override
    {
        seen.push_back("show:" + text);
        if (onShow)
            onShow();
    }
    int Ask(const std::string& text, int defaultAnswer, unsigned) override
    {
        seen.push_back("ask:" + text);
        if (onAsk)
            onAsk();
        if (answers.empty())
            return defaultAnswer;
        int a = answers.front();
        answers.pop_front();
        return a;
    }
    std::vector<std::string> seen;
    std::deque<int> answers;
    std::function<void()> onAsk;
    std::function<void()> onShow;
};

// The log keeps its entries in memory, without their time stamps.
using CCapturedLog = cryptotest::CCaptureLog;

class AppFixture : public zxtest::TempDirTest
{
protected:
    void SetUp() override
    {
        zxtest::TempDirTest::SetUp();
        ASSERT_EQ(mkdir("CORVANA_LOGS", 0755), 0);
        scopedClock_.emplace(clock_);
        log_ = std::make_unique<CCapturedLog>();
        parms_ = std::make_unique<CParmSettingsStore>("parms.dat", log_.get());
        // As at every start: the defaults at least.
        parms_->LoadAtStartup();
        log_->Clear();
        SetUserMessagePresenter(&operator_);
    }
    void TearDown() override
    {
        SetUserMessagePresenter(nullptr);
        parms_.reset();
        log_.reset();
        scopedClock_.reset();
        zxtest::TempDirTest::TearDown();
    }

    // A merchant's set: the defaults with a merchant, a terminal and a
    // partner name, and the given changes.
    void Configure(const std::vector<std::pair<int, std::string>>& changes = {})
    {
        CParmSettings set;
        set.SetDefaults();
        CParmMap map = set.GetParms();
        ASSERT_TRUE(map.SetValue(ParmNumbers::MerchantId, "123456789012345"));
        ASSERT_TRUE(map.SetValue(ParmNumbers::TerminalId, "87654321"));
        ASSERT_TRUE(map.SetValue(ParmNumbers::PartnerName, "Store 12"));
        for (const auto& [n, v] : changes) ASSERT_TRUE(map.SetValue(n, v)) << n << "=" << v;
        set.SetParms(map);
        ASSERT_TRUE(parms_->Replace(set));
        log_->Clear();
    }

    // The log's entries, in order.
    std::vector<std::string> LogEntries() { return log_->Lines(); }

    zx::CFixedClock clock_{2026, 3, 14, 14, 3, 59};
    std::optional<zx::CScopedClock> scopedClock_;
    std::unique_ptr<CCapturedLog> log_;
    std::unique_ptr<CParmSettingsStore> parms_;
    CScriptedOperator operator_;
};

}  // namespace apptest
