// A transaction over the dial road end to end: the queue, the processing
// thread and its worker, the dial-backup link on the fake serial line, the
// modem simulator with the fake host's answers, back into the queue, and
// the reply parsed as the client session parses it.

#include <gtest/gtest.h>

#include "DialTestSupport.h"
#include "fakehost/HostReplies.h"
#include "hostmsg/HostMessages.h"
#include "processing/CTransactionDialQueue.h"
#include "processing/ProcessorFixture.h"

namespace dialtest
{
namespace
{

class DialRoadTest : public proctest::ProcessorTest
{
protected:
    void SetUp() override
    {
        ProcessorTest::SetUp();
        line_ = std::make_shared<CFakeSerialLine>();
        modemsim::Script script;
        script.reply = [](const std::string& request) {
            return fakehost::BuildReply(request, fakehost::ReplyMode::Approve);
        };
        sim_ = std::make_unique<CModemSimulator>(FakeLineModemEnd(line_), script);
        sim_->Start();
    }
    void TearDown() override
    {
        processor_.reset();  // workers first: they wait on the link
        link_.reset();
        sim_->Stop();
        ProcessorTest::TearDown();
    }

    // As the interface controller does it: processor, then the link.
    void StartDialLink()
    {
        link_ = std::make_unique<CDialBackup>(dialQueue_, FakeSerialDeviceFactory(line_), FastDialTimes(), &log_);
        ASSERT_TRUE(link_->Start(1)) << link_->GetLastErrorText();
        g_DialBackupActive = true;
    }

    // The client session's delivery of a dial reply.
    static CRequest Delivered(CRequest entry)
    {
        EXPECT_EQ(entry.QueueStatus, CRequest::StatusDialReplied);
        ParseHostResponse(entry, GetHostNumbers());
        return entry;
    }

    CTransactionDialQueue dialQueue_{queue_};
    std::shared_ptr<CFakeSerialLine> line_;
    std::unique_ptr<CModemSimulator> sim_;
    std::unique_ptr<CDialBackup> link_;
};

TEST_F(DialRoadTest, DialOnlySaleIsDialledAnsweredAndParsedAndTheNextUsesTheLineUp)
{
    SetParm(ParmNumbers::TransportMethod, "2");
    PointAt(1);  // never used: dial only
    ASSERT_TRUE(StartProcessor()) << processor_->GetErrorText();
    StartDialLink();

    CRequest first = WaitFinal(Enqueue(Sale()));
    CRequest answered = Delivered(first);
    EXPECT_TRUE(answered.Approved);
    EXPECT_EQ(answered.HostResponseText, "APPROVED        ");
    EXPECT_FALSE(answered.WireResponse.empty());
    EXPECT_EQ(first.DialRetry, 0);  // the line was down at hand-over

    modemsim::Record rec = sim_->GetRecord();
    ASSERT_EQ(rec.requests.size(), 1u);
    EXPECT_EQ(rec.requests[0].substr(0, 5), first.HostRequest.substr(0, 5));
    EXPECT_EQ(rec.requests[0][5], '1');
    EXPECT_EQ(rec.requests[0].substr(6), first.HostRequest.substr(6));
    EXPECT_EQ(first.HostReply.back(), '\x03');

    // The line stays up: the next sale is sent at once, with one retry.
    EXPECT_TRUE(g_ModemOnlineEvent.IsSet());
    CRequest second = WaitFinal(Enqueue(Sale("127.0.0.1:0043")));
    EXPECT_TRUE(Delivered(second).Approved);
    EXPECT_EQ(second.DialRetry, 1);
    EXPECT_EQ(sim_->GetRecord().dialled.size(), 1u);
    EXPECT_EQ(sim_->GetRecord().requests.size(), 2u);

    EXPECT_EQ(messages_.CountView(zx::WM_TRAFFIC_DIAL_SEND), 2);
    EXPECT_EQ(messages_.CountView(zx::WM_TRAFFIC_DIAL_REPLY), 2);
    EXPECT_EQ(messages_.CountView(zx::WM_TRAFFIC_IP_SEND), 0);
    processor_->Stop();
    link_->Stop();
    EXPECT_FALSE(LogText().find("4111111111111111") != std::string::npos);
}

TEST_F(DialRoadTest, IpThatCannotConnectFailsOverToDial)
{
    SetParm(ParmNumbers::TransportMethod, "1");
    SetParm(ParmNumbers::DoNotConnectOnStartup, "Y");
    zxtest::LoopbackListener closed(-1);  // bound, refusing connections
    PointAt(closed.Port());
    ASSERT_TRUE(StartProcessor()) << processor_->GetErrorText();
    StartDialLink();

    CRequest done = WaitFinal(Enqueue(Sale()), 15000);
    EXPECT_TRUE(Delivered(done).Approved);
    EXPECT_EQ(sim_->GetRecord().requests.size(), 1u);
    EXPECT_EQ(messages_.CountView(zx::WM_TRAFFIC_DIAL_SEND), 1);
}

TEST_F(DialRoadTest, AFailedExchangeOnTheLineUpIsRetriedOnceByTheWorker)
{
    SetParm(ParmNumbers::TransportMethod, "2");
    PointAt(1);
    settings_.dialRetryDelayMs = 300;
    ASSERT_TRUE(StartProcessor());
    StartDialLink();
    ASSERT_TRUE(Delivered(WaitFinal(Enqueue(Sale()))).Approved);

    // The host NAKs the next request three times; the worker hands it over
    // again and the link dials anew, this time to a host that answers.
    modemsim::Script script;
    script.naksBeforeAccept = 3;
    script.reply = [](const std::string& request) {
        return fakehost::BuildReply(request, fakehost::ReplyMode::Decline);
    };
    sim_->SetScript(script);
    std::uint32_t seq = Enqueue(Sale("127.0.0.1:0043"));
    WaitStatus(seq, CRequest::StatusDialFailed);
    script.naksBeforeAccept = 0;
    sim_->SetScript(script);
    CRequest done = Delivered(WaitFinal(seq));
    EXPECT_FALSE(done.Approved);
    EXPECT_EQ(done.HostResponseText, "DECLINED        ");
    EXPECT_EQ(sim_->GetRecord().dialled.size(), 2u);
    EXPECT_EQ(messages_.CountView(zx::WM_TRAFFIC_DIAL_SEND), 3);
}

TEST_F(DialRoadTest, AnUnansweredDialEndsAsFailedWithTheModemsText)
{
    SetParm(ParmNumbers::TransportMethod, "2");
    PointAt(1);
    modemsim::Script script;
    script.dial = modemsim::DialOutcome::NoAnswer;
    sim_->SetScript(script);
    ASSERT_TRUE(StartProcessor());
    StartDialLink();
    CRequest done = WaitFinal(Enqueue(Sale()));
    EXPECT_EQ(done.QueueStatus, CRequest::StatusFailed);
    EXPECT_EQ(done.ErrorText, "NO ANSWER");
}

}  // namespace
}  // namespace dialtest
