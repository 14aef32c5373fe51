#pragma once
// The COM port and dial-link tests' world: a temporary working folder with
// its log directory, an in-process serial line, and a modem simulator on
// its modem end, with every wait of the port and the link cut to a few
// milliseconds.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "LinkTestSupport.h"
#include "TestSupport.h"
#include "crypto/CryptoTestSupport.h"
#include "links/CComPort.h"
#include "links/CDialBackup.h"
#include "modemsim/ModemSimulator.h"
#include "tests/support/CFakeSerialDevice.h"

namespace dialtest
{

inline CComPortTimes FastPortTimes()
{
    CComPortTimes t;
    t.commandGapMs = 5;
    t.initSettleMs = 5;
    t.hangUpCarrierMs = 100;
    t.okWaitMs = 300;
    t.guardMs = 30;
    t.monitorStepMs = 10;
    return t;
}

inline CDialTimes FastDialTimes()
{
    CDialTimes t;
    t.startInitMs = 500;
    t.initLineMs = 500;
    t.dialLineMs = 1000;
    t.enqMs = 500;
    t.replyMs = 2000;
    t.writeMs = 500;
    t.nakDelayMs = 5;
    t.pollMs = 10;
    t.port = FastPortTimes();
    return t;
}

// Waits until the test passes or the time is up.
template <typename Test>
bool WaitFor(Test test, std::uint32_t timeoutMs = 3000)
{
    return zxtest::WaitUntil(test, static_cast<int>(timeoutMs)) || test();
}

class SerialLineTest : public zxtest::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_EQ(mkdir("CORVANA_LOGS", 0755), 0);
        line_ = std::make_shared<CFakeSerialLine>();
    }
    void TearDown() override
    {
        if (sim_)
            sim_->Stop();
        sim_.reset();
        TempDirTest::TearDown();
    }

    void StartModem(const modemsim::Script& script = modemsim::Script())
    {
        sim_ = std::make_unique<CModemSimulator>(FakeLineModemEnd(line_), script);
        sim_->Start();
    }

    // The log of the port or link under test.
    cryptotest::CCaptureLog log_;
    std::shared_ptr<CFakeSerialLine> line_;
    std::unique_ptr<CModemSimulator> sim_;
};

}  // namespace dialtest
