#pragma once
// A working folder, a test CA trusted in place of the system store, a fake
// WorldPay host on an ephemeral loopback port, and a processor on its own
// queue, endpoint pair and log pointed at that host.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ParmTestSupport.h"
#include "TestPki.h"
#include "TestSupport.h"
#include "config/CParmSettingsStore.h"
#include "crypto/CryptoTestSupport.h"
#include "fakehost/FakeHost.h"
#include "foundation/CLogFile.h"
#include "foundation/ProcessObjects.h"
#include "links/CHostAddressList.h"
#include "links/SecurityInterface.h"
#include "platform/WindowMessages.h"
#include "processing/CWorldPayProcessor.h"
#include "processing/ProcessingRunFlags.h"
#include "processing/TransactionQueue.h"
#include "transaction/TranCodes.h"

namespace proctest
{

inline std::int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Records what the host side posts to the view and the main window.
class MessageRecorder : public zx::IWindowMessageSink
{
public:
    void PostViewMessage(unsigned msg, std::uintptr_t, std::intptr_t) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        view_.push_back(msg);
    }
    void PostMainWindowMessage(unsigned msg, std::uintptr_t, std::intptr_t) override
    {
        std::lock_guard<std::mutex> lock(lock_);
        main_.push_back(msg);
    }
    int CountView(unsigned msg)
    {
        std::lock_guard<std::mutex> lock(lock_);
        int n = 0;
        for (unsigned m : view_) n += m == msg;
        return n;
    }
    std::size_t MainCount()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return main_.size();
    }

private:
    std::mutex lock_;
    std::vector<unsigned> view_;
    std::vector<unsigned> main_;
};

inline bool IsFinal(int status)
{
    switch (status) {
        case CRequest::StatusCancelled:
        case CRequest::StatusNoReply:
        case CRequest::StatusFailed:
        case CRequest::StatusNotStarted:
        case CRequest::StatusReplied:
        case CRequest::StatusDialReplied:
            return true;
        default:
            return false;
    }
}

class ProcessorTest : public zxtest::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_EQ(mkdir("CORVANA_LOGS", 0755), 0);
        std::string err;
        ASSERT_TRUE(zxtest::MakeTestCa("Zentrax Test Root", ca_, &err)) << err;
        ASSERT_TRUE(zxtest::MakeServerCert(ca_, zxtest::CertOptions{}, leaf_, &err)) << err;
        ASSERT_TRUE(zxtest::TrustOnlyTestCa(ca_, PathOf("trusted.pem")));
        ASSERT_TRUE(GetParmSettingsStore().ResetToDefaults());
        security_ = std::make_unique<SecurityInterface>();
        ASSERT_TRUE(security_->Open()) << security_->GetErrorText();
        zx::SetWindowMessageSink(&messages_);
        settings_.pollMs = 10;
        settings_.replyWaitMs = 5000;
        settings_.stopStepMs = 20;
        settings_.dialPollMs = 20;
        settings_.dialRetryDelayMs = 50;
    }

    void TearDown() override
    {
        processor_.reset();
        host_.Stop();
        hosts_.reset();
        security_.reset();
        zx::SetWindowMessageSink(nullptr);
        g_DialBackupActive = false;
        g_ModemOnlineEvent.Reset();
        g_AppStopEvent.Reset();
        GetProcessingRunFlags().ManagedMode = false;
        zxtest::ForgetTestTrust();
        TempDirTest::TearDown();
    }

    void StartHost(fakehost::ReplyMode mode = fakehost::ReplyMode::Approve,
                   fakehost::Behaviour behaviour = fakehost::Behaviour::Answer, std::uint32_t delayMs = 0)
    {
        fakehost::FakeHostOptions o;
        o.port = 0;
        o.certChainPem = leaf_.certPem;
        o.keyPem = leaf_.keyPem;
        o.reply = mode;
        o.behaviour = behaviour;
        o.delayMs = delayMs;
        std::string err;
        ASSERT_TRUE(host_.Start(o, &err)) << err;
        PointAt(host_.Port());
    }

    void PointAt(int port)
    {
        hosts_ = std::make_unique<CHostAddressList>(CHostEndpoint("localhost", std::to_string(port)));
    }

    bool StartProcessor()
    {
        processor_ =
            std::make_unique<CWorldPayProcessor>(queue_, *hosts_, *security_, settings_, *numbers_, processorLog_);
        return processor_->Start();
    }

    void SetParm(int number, const std::string& value) { zxtest::SetMerchantParm(number, value); }

    // A swiped Visa sale of 12.50 as intake leaves it.
    static CRequest Sale(const std::string& client = "127.0.0.1:0042")
    {
        CRequest r;
        r.TStream = "Transaction";
        r.TranCode = TranCodes::Sale;
        r.TranCodeText = "Sale";
        r.ReturnCode = 0;
        r.Disposition = CRequest::DispProcess;
        r.QueueStatus = CRequest::StatusQueued;
        r.ClientDesc = client;
        r.CardType = "VISA";
        r.AcctNo = "4111111111111111";
        r.ExpDate = "1229";
        r.Track2 = "4111111111111111=29121010000012345678";
        r.Swiped = true;
        r.TotalAmount = "1250";
        r.LaneID = "0001";
        r.InvoiceNo = "1001";
        return r;
    }

    std::uint32_t Enqueue(CRequest r)
    {
        EXPECT_EQ(queue_.Enqueue(r), TransactionQueue::kQueued);
        return static_cast<std::uint32_t>(r.QueueSeq);
    }

    // Waits until the entry's status passes the test; the entry as it stands.
    template <typename Test>
    CRequest WaitUntil(std::uint32_t seq, Test test, const char* what, std::uint32_t timeoutMs)
    {
        CRequest r;
        if (!zxtest::WaitUntil([&] { return queue_.FindTransaction(seq, r) && test(r.QueueStatus); },
                               static_cast<int>(timeoutMs)))
            ADD_FAILURE() << "entry " << seq << " never " << what << ", last status " << r.QueueStatus;
        return r;
    }
    CRequest WaitFinal(std::uint32_t seq, std::uint32_t timeoutMs = 10000)
    {
        return WaitUntil(seq, IsFinal, "finished", timeoutMs);
    }
    CRequest WaitStatus(std::uint32_t seq, int status, std::uint32_t timeoutMs = 5000)
    {
        return WaitUntil(
            seq, [status](int s) { return s == status; }, "reached the status", timeoutMs);
    }

    // Waits until a whole processing cycle has run after the call: that
    // cycle's look at the queue saw everything the test did before.
    void WaitForWholeCycle()
    {
        const std::uint64_t seen = processor_->CyclesRun();
        ASSERT_TRUE(zxtest::WaitUntil([&] { return processor_->CyclesRun() >= seen + 2; }, 5000));
    }

    // Every line the processor's log has taken so far, one a line.
    std::string LogText()
    {
        std::string all;
        for (const std::string& line : log_.Lines()) all += line + "\n";
        return all;
    }

    static int CountOf(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
        return n;
    }

    // Waits until the text appears `count` times in the log.
    bool LogHas(const std::string& what, int count = 1, std::uint32_t timeoutMs = 3000)
    {
        return zxtest::WaitUntil([&] { return CountOf(LogText(), what) >= count; }, static_cast<int>(timeoutMs));
    }

    zxtest::PemPair ca_;
    zxtest::PemPair leaf_;
    std::unique_ptr<SecurityInterface> security_;
    fakehost::FakeHost host_;
    std::unique_ptr<CHostAddressList> hosts_;
    TransactionQueue queue_;
    ProcessorSettings settings_;
    cryptotest::CCaptureLog log_;
    // The processor's log: the capture log unless a test gives another.
    CLogFile* processorLog_ = &log_;
    // Sequence and batch numbers; the files of the working folder unless a
    // test gives its own.
    IHostNumberSource* numbers_ = &GetHostNumbers();
    MessageRecorder messages_;
    std::unique_ptr<CWorldPayProcessor> processor_;
};

}  // namespace proctest
