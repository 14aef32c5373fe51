/*
 * Tests CDialBackup's request framing and, against a fake serial line and a simulated modem, how
 * it serves transactions waiting for dial backup in a shared TransactionQueue. Each fixture test
 * resets the parameter store, builds a link over a CTransactionDialQueue wrapping queue_, starts
 * it on COM 1, then marks entries dial-pending with Pend and polls with WaitDone until the link
 * marks them done or failed. The simulator's record shows what was dialled, the modem commands,
 * frames, ACKs and NAKs; the global g_ModemOnlineEvent shows whether the link holds the line as
 * up.
 */
#include "links/CDialBackup.h"

#include <gtest/gtest.h>

#include "DialTestSupport.h"
#include "LinkTestSupport.h"
#include "ParmTestSupport.h"
#include "config/CParmSettingsStore.h"
#include "foundation/Controls.h"
#include "foundation/ProcessObjects.h"
#include "processing/CTransactionDialQueue.h"
#include "processing/TransactionQueue.h"
#include "transaction/TranCodes.h"

namespace dialtest
{
namespace
{

// Used to build expected frames and replies in the tests below.
const std::string STX = "\x02";
const std::string ETX = "\x03";

// A frame is STX, the request with its character at index 5 changed from '4' to '1', ETX, then a
// check byte that XORs the request and ETX but not STX.
TEST(DialFrame, CarriesTheRequestBetweenStxAndEtxWithADialMarkAndItsCheckByte)
{
    // XOR of "I2000100000000123" and ETX is 0x49.
    EXPECT_EQ(CDialBackup::BuildRequestFrame("I2000400000000123"), STX + "I2000100000000123" + ETX + "\x49");
    // Too short to hold position 5: left as it is. XOR of "OK" and ETX is 0x07.
    EXPECT_EQ(CDialBackup::BuildRequestFrame("OK"), STX + "OK" + ETX + "\x07");
    // 'A' ^ 'B' is 0x03, ^ 'C' gives 0x40, ^ 'D' gives 0x04, and ^ ETX gives 0x07, the same as
    // "OK".
    EXPECT_EQ(CDialBackup::BuildRequestFrame("ABCD"), STX + "ABCD" + ETX + "\x07");
}

TEST(DialFrame, AnEightyFourCharacterRequestGoesOutAsEightySevenBytes)
{
    std::string request =
        "I2000"
        "4" +
        std::string(78, '0');
    ASSERT_EQ(request.size(), 84u);
    std::string frame = CDialBackup::BuildRequestFrame(request);
    // 84 request bytes plus STX, ETX and the check byte make 87.
    ASSERT_EQ(frame.size(), 87u);
    EXPECT_EQ(frame[0], kSTX);
    EXPECT_EQ(frame.substr(1, 84),
              "I2000"
              "1" +
                  std::string(78, '0'));
    EXPECT_EQ(frame[85], kETX);
    // '0' is 0x30: 78 of them cancel out; I ^ 2 ^ 0 ^ 0 ^ 0 ^ 1 ^ ETX.
    EXPECT_EQ(frame[86], static_cast<char>('I' ^ '2' ^ '0' ^ '0' ^ '0' ^ '1' ^ 0x03));
}

// Each test gets fresh parameter defaults and a cleared online event, which is global and would
// otherwise carry over between tests.
class DialBackupTest : public SerialLineTest
{
protected:
    void SetUp() override
    {
        SerialLineTest::SetUp();
        ASSERT_TRUE(GetParmSettingsStore().ResetToDefaults());
        g_ModemOnlineEvent.Reset();
        times_ = FastDialTimes();
    }
    void TearDown() override
    {
        // The link goes before the base fixture tears down the line and modem it uses.
        link_.reset();
        g_ModemOnlineEvent.Reset();
        SerialLineTest::TearDown();
    }

    void SetParm(int number, const std::string& value) { zxtest::SetMerchantParm(number, value); }

    // Builds the link without starting it; the looped cases call it again after replacing line_,
    // so each link gets the new line.
    void MakeLink()
    {
        link_ = std::make_unique<CDialBackup>(dialQueue_, FakeSerialDeviceFactory(line_), times_, &log_);
    }

    // The modem runs before Start because Start resets the modem and waits for its answer.
    void StartLink(const modemsim::Script& script = ApprovingScript())
    {
        StartModem(script);
        MakeLink();
        ASSERT_TRUE(link_->Start(1)) << link_->GetLastErrorText();
    }

    // The reply repeats the first six characters the host saw: with the frame's index 5 already
    // changed to '1', a request "I20004..." gives "REPLY TO I20001", and the link keeps the ETX on
    // HostReply.
    static modemsim::Script ApprovingScript()
    {
        modemsim::Script s;
        s.reply = [](const std::string& request) { return "REPLY TO " + request.substr(0, 6); };
        return s;
    }

    // A transaction handed to dial backup, as the worker leaves it.
    std::uint32_t Pend(const std::string& hostRequest, int disposition = CRequest::DispProcess)
    {
        CRequest r;
        r.TranCode = TranCodes::Sale;
        r.Disposition = CRequest::DispProcess;
        r.QueueStatus = CRequest::StatusQueued;
        r.ClientDesc = "127.0.0.1:0042";
        EXPECT_EQ(queue_.Enqueue(r), TransactionQueue::kQueued);
        r.Disposition = disposition;
        r.HostRequest = hostRequest;
        r.QueueStatus = CRequest::StatusDialPending;
        queue_.UpdateTransaction(static_cast<std::uint32_t>(r.QueueSeq), r);
        return static_cast<std::uint32_t>(r.QueueSeq);
    }

    // Polls until the entry is done or failed; on timeout it returns the last copy found, which
    // the caller's status check then reports.
    CRequest WaitDone(std::uint32_t seq, std::uint32_t timeoutMs = 5000)
    {
        CRequest r;
        WaitFor(
            [&] {
                return queue_.FindTransaction(seq, r) &&
                       (r.QueueStatus == CRequest::StatusDialDone || r.QueueStatus == CRequest::StatusDialFailed);
            },
            timeoutMs);
        return r;
    }

    TransactionQueue queue_;
    // queue_ is declared first, so it exists when dialQueue_ is built on it.
    CTransactionDialQueue dialQueue_{queue_};
    CDialTimes times_;
    std::unique_ptr<CDialBackup> link_;
};

TEST_F(DialBackupTest, StartOpensTheModemLineAndResetsTheModem)
{
    StartLink();
    EXPECT_EQ(link_->GetPortName(), "COM 01");
    EXPECT_TRUE(line_->IsOpen());
    EXPECT_EQ(line_->Settings().baudRate, 19200);
    EXPECT_EQ(line_->Settings().parity, 'E');
    EXPECT_EQ(line_->Settings().dataBits, 7);
    // Start sends one command: the initialisation string ending in I3.
    ASSERT_EQ(sim_->GetRecord().commands.size(), 1u);
    EXPECT_EQ(sim_->GetRecord().commands[0], "AT&FE0Q0V1&C1&Q6X4$F1&D2S7=23S12=4S25=8I3");
    // Starting alone does not set the online event; only a connected call does.
    EXPECT_FALSE(g_ModemOnlineEvent.IsSet());
    link_->Stop();
    EXPECT_FALSE(line_->IsOpen());
    // And again after a stop.
    ASSERT_TRUE(link_->Start(1)) << link_->GetLastErrorText();
    EXPECT_TRUE(line_->IsOpen());
}

TEST_F(DialBackupTest, StartUpFailuresNameTheirCause)
{
    struct Case {
        const char* what;
        std::function<void(modemsim::Script&)> script;
        const char* failOpen;
        std::string text;
    } cases[] = {
        {"no device", [](modemsim::Script&) {}, "/dev/ttyS0: No such file or directory", "Could not Open Com Port 1."},
        {"no DSR", [](modemsim::Script& s) { s.dsr = false; }, "",
         "DSR found Inactive on Com Port 1.\r\nMake Sure Corvana Device is Connected and Powered."},
        {"no CTS", [](modemsim::Script& s) { s.cts = false; }, "",
         "CTS found Inactive on Com Port 1.\r\nYou may have a defective COM Port.\r\nIf you are emulating a COM "
         "Port,(USB to Serial Converter or equivalent)\r\nthe emulation may not fully support Flow "
         "Control.\r\nFlow Control is required.\r\n"},
        {"silent modem", [](modemsim::Script& s) { s.answersCommands = false; }, "",
         "Failed to Initialize Device on Com Port 1.\r\nTimeout on Response."},
    };
    for (const Case& c : cases) {
        // Every case gets a new line and modem and, at its end, drops the link and stops the
        // simulator, so no case sees another's state.
        line_ = std::make_shared<CFakeSerialLine>();
        modemsim::Script script;
        c.script(script);
        line_->FailOpen(c.failOpen);
        StartModem(script);
        MakeLink();
        EXPECT_FALSE(link_->Start(1)) << c.what;
        EXPECT_EQ(link_->GetLastErrorText(), c.text) << c.what;
        EXPECT_FALSE(line_->IsOpen()) << c.what;
        // The log check applies only to the case whose device open fails.
        if (*c.failOpen != '\0') {
            // The answer keeps its own text; the log names the device and why.
            EXPECT_TRUE(
                zxtest::LogContains(log_, std::string("Com Port 1 (/dev/ttyS0) could not be opened: ") + c.failOpen))
                << c.what;
        }
        link_.reset();
        sim_->Stop();
    }
}

TEST_F(DialBackupTest, AFirstTransactionDialsWaitsForEnqAndGetsTheFramedReply)
{
    SetParm(ParmNumbers::DialPrefix, "9,");
    StartLink();
    const std::string request = "I2000400000000123" + std::string(1, kFS) + "4111111111111111=2912";
    std::uint32_t seq = Pend(request);
    CRequest done = WaitDone(seq);
    ASSERT_EQ(done.QueueStatus, CRequest::StatusDialDone) << done.ErrorText;
    EXPECT_EQ(done.HostReply, "REPLY TO I20001" + ETX);
    EXPECT_TRUE(g_ModemOnlineEvent.IsSet());

    modemsim::Record rec = sim_->GetRecord();
    // The dial prefix "9," goes before the default phone number.
    EXPECT_EQ(rec.dialled, std::vector<std::string>{"9,18005550100"});
    ASSERT_EQ(rec.commands.size(), 3u);
    // Before dialling the link sends the initialisation string again without I3, then the dial
    // command.
    EXPECT_EQ(rec.commands[1], "AT&FE0Q0V1&C1&Q6X4$F1&D2S7=23S12=4S25=8");
    EXPECT_EQ(rec.commands[2], "ATDT9,18005550100");
    ASSERT_EQ(rec.frames.size(), 1u);
    EXPECT_EQ(rec.frames[0], CDialBackup::BuildRequestFrame(request));
    EXPECT_EQ(rec.acks, 1);
    // The frames carry card data; the link writes none of it to the log.
    link_->Stop();
    // The log is searched after Stop so every write of the exchange is in it.
    EXPECT_FALSE(zxtest::LogContains(log_, "4111111111111111", 200));
}

TEST_F(DialBackupTest, ASecondTransactionGoesOutOnTheLineAlreadyUp)
{
    modemsim::Script script = ApprovingScript();
    StartLink(script);
    ASSERT_EQ(WaitDone(Pend("I2000400000000001")).QueueStatus, CRequest::StatusDialDone);
    // The host sends no second ENQ: a second wait for one would fail.
    CRequest second = WaitDone(Pend("I2000400000000002", CRequest::DispBatchClose));
    ASSERT_EQ(second.QueueStatus, CRequest::StatusDialDone) << second.ErrorText;
    modemsim::Record rec = sim_->GetRecord();
    // The line stays up between transactions: one dial, two requests, two ACKs.
    EXPECT_EQ(rec.dialled.size(), 1u);
    EXPECT_EQ(rec.requests.size(), 2u);
    EXPECT_EQ(rec.acks, 2);
}

TEST_F(DialBackupTest, EntriesNotPendingOrAbortItemsAreLeftAlone)
{
    StartLink();
    std::uint32_t abortItem = Pend("I2000400000000001", CRequest::DispAbort);
    CRequest queued;
    queued.Disposition = CRequest::DispProcess;
    queued.QueueStatus = CRequest::StatusQueued;
    queued.HostRequest = "I2000400000000002";
    queue_.Enqueue(queued);
    // A pending entry behind them: once it is done, the link has looked at
    // the two entries before it.
    ASSERT_EQ(WaitDone(Pend("I2000400000000003")).QueueStatus, CRequest::StatusDialDone);
    CRequest r;
    ASSERT_TRUE(queue_.FindTransaction(abortItem, r));
    EXPECT_EQ(r.QueueStatus, CRequest::StatusDialPending);
    ASSERT_TRUE(queue_.FindTransaction(static_cast<std::uint32_t>(queued.QueueSeq), r));
    EXPECT_EQ(r.QueueStatus, CRequest::StatusQueued);
    // Only the entry behind them went out.
    EXPECT_EQ(sim_->GetRecord().frames, std::vector<std::string>{CDialBackup::BuildRequestFrame("I2000400000000003")});
}

TEST_F(DialBackupTest, NaksAreAnsweredByResendingUpToTheThirdNak)
{
    modemsim::Script script = ApprovingScript();
    // Two NAKs then an accept give three frames; the third is the first sent again.
    script.naksBeforeAccept = 2;
    StartLink(script);
    CRequest done = WaitDone(Pend("I2000400000000001"));
    ASSERT_EQ(done.QueueStatus, CRequest::StatusDialDone) << done.ErrorText;
    modemsim::Record rec = sim_->GetRecord();
    ASSERT_EQ(rec.frames.size(), 3u);
    EXPECT_EQ(rec.frames[0], rec.frames[2]);  // the same frame again

    script.naksBeforeAccept = 3;
    sim_->SetScript(script);
    // Dropping the line makes the next transaction dial again and meet the new script.
    sim_->DropLine();  // the next transaction dials again and meets the new script
    CRequest failed = WaitDone(Pend("I2000400000000002"));
    EXPECT_EQ(failed.QueueStatus, CRequest::StatusDialFailed);
    EXPECT_EQ(failed.ErrorText, "Retries Exceeded.");
    // Three more frames, each NAKed, give six in all and the failure.
    EXPECT_EQ(sim_->GetRecord().frames.size(), 6u);
    // A failed exchange hangs up.
    EXPECT_TRUE(WaitFor([&] { return !g_ModemOnlineEvent.IsSet(); }));
    EXPECT_FALSE(sim_->Online());
}

TEST_F(DialBackupTest, AReplyWithABadCheckByteIsNakedAndTakenWhenSentAgain)
{
    modemsim::Script script = ApprovingScript();
    // Two replies with a bad check byte are each NAKed; the third is accepted and ACKed once.
    script.badCheckReplies = 2;
    StartLink(script);
    CRequest done = WaitDone(Pend("I2000400000000001"));
    ASSERT_EQ(done.QueueStatus, CRequest::StatusDialDone) << done.ErrorText;
    EXPECT_EQ(done.HostReply, "REPLY TO I20001" + ETX);
    EXPECT_EQ(sim_->GetRecord().naks, 2);
    EXPECT_EQ(sim_->GetRecord().acks, 1);
}

TEST_F(DialBackupTest, FailuresOfOneExchangeBecomeTheTransactionsErrorText)
{
    struct Case {
        const char* what;
        std::function<void(modemsim::Script&)> script;
        std::string text;
        int status;
    } cases[] = {
        {"silent host", [](modemsim::Script& s) { s.silentHost = true; }, "Timeout on  Response (Dial).",
         CRequest::StatusDialFailed},
        {"no ENQ", [](modemsim::Script& s) { s.sendEnq = false; }, "No ENQ Received.", CRequest::StatusDialFailed},
        {"carrier lost", [](modemsim::Script& s) { s.dropCarrierOnRequest = true; },
         "Lost Carrier Waiting for Response.", CRequest::StatusDialFailed},
        {"busy", [](modemsim::Script& s) { s.dial = modemsim::DialOutcome::Busy; }, "BUSY", CRequest::StatusDialFailed},
        {"no dial tone", [](modemsim::Script& s) { s.dial = modemsim::DialOutcome::NoDialtone; }, "NO DIALTONE",
         CRequest::StatusDialFailed},
        {"modem silent on dial", [](modemsim::Script& s) { s.dial = modemsim::DialOutcome::Silent; },
         "Modem Failed - No Response to Dial Command", CRequest::StatusDialFailed},
        {"reply without EOT", [](modemsim::Script& s) { s.sendEot = false; }, "", CRequest::StatusDialDone},
    };
    // Short reply and dial waits keep the timeout cases quick.
    times_.replyMs = 300;
    times_.dialLineMs = 300;
    for (const Case& c : cases) {
        line_ = std::make_shared<CFakeSerialLine>();
        modemsim::Script script = ApprovingScript();
        c.script(script);
        StartLink(script);
        CRequest r = WaitDone(Pend("I2000400000000001"));
        EXPECT_EQ(r.QueueStatus, c.status) << c.what;
        // The reply-without-EOT case still completes, so only the reply is checked.
        if (c.status == CRequest::StatusDialFailed)
            EXPECT_EQ(r.ErrorText, c.text) << c.what;
        else
            EXPECT_EQ(r.HostReply, "REPLY TO I20001" + ETX) << c.what;
        link_.reset();
        sim_->Stop();
    }
}

TEST_F(DialBackupTest, ABusyLineFailsThatTransactionAndTheNextOneDialsAgain)
{
    modemsim::Script script = ApprovingScript();
    script.dial = modemsim::DialOutcome::Busy;
    StartLink(script);
    CRequest busy = WaitDone(Pend("I2000400000000001"));
    EXPECT_EQ(busy.QueueStatus, CRequest::StatusDialFailed);
    EXPECT_EQ(busy.ErrorText, "BUSY");
    // A busy dial never brings the line up, so the online event stays clear.
    EXPECT_FALSE(g_ModemOnlineEvent.IsSet());
    script.dial = modemsim::DialOutcome::Connect;
    sim_->SetScript(script);
    CRequest next = WaitDone(Pend("I2000400000000002"));
    EXPECT_EQ(next.QueueStatus, CRequest::StatusDialDone) << next.ErrorText;
    // Two dials: the failed busy one and the new one.
    EXPECT_EQ(sim_->GetRecord().dialled.size(), 2u);
}

TEST_F(DialBackupTest, ADialStringWithOtherThanDialCharactersIsNeverSent)
{
    // A prefix with ';' and letters must fail the transaction before any dial command goes out.
    SetParm(ParmNumbers::DialPrefix, "9;ATH");
    StartLink();
    CRequest r = WaitDone(Pend("I2000400000000001"));
    EXPECT_EQ(r.QueueStatus, CRequest::StatusDialFailed);
    EXPECT_EQ(r.ErrorText, "Invalid Dial Prefix or Phone Number.");
    EXPECT_TRUE(sim_->GetRecord().dialled.empty());
}

TEST_F(DialBackupTest, StoppingWhileDiallingOrWaitingForTheReplyEndsThatTransactionAtOnce)
{
    // The text each step leaves when the stop event ends its wait: the
    // reply wait names the shutdown; the dial command's answer wait counts
    // as no answer; during the modem initialisation the first attempt's
    // answer wait counts as no answer and the second attempt's command gap
    // as a transmit failure.
    struct Case {
        const char* what;
        std::function<void(modemsim::Script&)> script;
        std::function<void(modemsim::Script&)> afterStart;
        std::function<bool(const modemsim::Record&)> reached;
        const char* text;
    } cases[] = {
        {"initialising", [](modemsim::Script&) {}, [](modemsim::Script& s) { s.answersCommands = false; },
         [](const modemsim::Record& r) { return r.commands.size() >= 2; }, "Com Port Transmit Failed!"},
        {"dialling", [](modemsim::Script& s) { s.connectDelayMs = 60000; }, nullptr,
         [](const modemsim::Record& r) { return !r.dialled.empty(); }, "Modem Failed - No Response to Dial Command"},
        {"awaiting the reply", [](modemsim::Script& s) { s.silentHost = true; }, nullptr,
         [](const modemsim::Record& r) { return !r.requests.empty(); }, "Dial Backup Server Shutting Down."},
    };
    // Every wait is long, so only the stop event can end it within the 4000 ms bound.
    times_.initLineMs = 5000;
    times_.dialLineMs = 30000;
    times_.replyMs = 35000;
    for (const Case& c : cases) {
        line_ = std::make_shared<CFakeSerialLine>();
        modemsim::Script script = ApprovingScript();
        c.script(script);
        StartLink(script);
        // Making the modem silent only after Start lets Start's initialisation pass; the second
        // initialisation, before dialling, then hangs.
        if (c.afterStart) {
            c.afterStart(script);
            sim_->SetScript(script);
        }
        std::uint32_t seq = Pend("I2000400000000001");
        // Stop is called only once the record shows the step was reached, so the wait being ended
        // is that step's.
        ASSERT_TRUE(WaitFor([&] { return c.reached(sim_->GetRecord()); })) << c.what;
        const auto started = zxtest::MonotonicMs();
        link_->Stop();
        EXPECT_LT(zxtest::MonotonicMs() - started, 4000) << c.what;
        CRequest r;
        ASSERT_TRUE(queue_.FindTransaction(seq, r));
        EXPECT_EQ(r.QueueStatus, CRequest::StatusDialFailed) << c.what;
        EXPECT_EQ(r.ErrorText, c.text) << c.what;
        EXPECT_FALSE(line_->IsOpen()) << c.what;
        EXPECT_FALSE(g_ModemOnlineEvent.IsSet()) << c.what;
        link_.reset();
        sim_->Stop();
    }
}

TEST_F(DialBackupTest, TheOnlineEventFollowsTheCarrier)
{
    StartLink();
    ASSERT_EQ(WaitDone(Pend("I2000400000000001")).QueueStatus, CRequest::StatusDialDone);
    EXPECT_TRUE(g_ModemOnlineEvent.IsSet());
    // Dropping the line ends the carrier, and the link must then clear the online event.
    sim_->DropLine();
    EXPECT_TRUE(WaitFor([&] { return !g_ModemOnlineEvent.IsSet(); }));
}

}  // namespace
}  // namespace dialtest
