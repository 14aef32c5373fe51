#include "processing/CWorldPayProcessor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ProcessorFixture.h"
#include "fakehost/FakeHost.h"
#include "foundation/Controls.h"
#include "hostmsg/FakeHostNumbers.h"
#include "hostmsg/SynchroBatch.h"
#include "platform/WindowMessages.h"
#include "transaction/TranCodes.h"

namespace proctest
{
namespace
{

using fakehost::Behaviour;
using fakehost::ReplyMode;

const std::string FS = "\x1C";

std::string StoredBatchNumber()
{
    bool changed = false;
    return GetSynchroBatch().GetBatchNumber(changed, true, false);
}

TEST_F(ProcessorTest, ApprovedSaleTravelsToTheHostAndBackWithItsParsedReplyAndAdvice)
{
    StartHost(ReplyMode::Approve);
    ASSERT_TRUE(StartProcessor()) << processor_->GetErrorText();
    std::uint32_t seq = Enqueue(Sale());
    CRequest done = WaitFinal(seq);

    ASSERT_EQ(done.QueueStatus, CRequest::StatusReplied);
    ASSERT_TRUE(host_.WaitForReceived(2, 5000));
    // The host got exactly the request the builder made, framed.
    ASSERT_EQ(host_.Requests().size(), 1u);
    EXPECT_EQ(host_.Requests()[0], done.HostRequest);
    ASSERT_GE(done.HostRequest.size(), 84u);
    EXPECT_EQ(done.HostRequest.substr(76, 8), "00001250");

    const std::string stan = done.HostRequest.substr(34, 4);
    const std::string hostRef = "FAKEHOST" + stan + done.HostRequest.substr(64, 12) + "01";
    EXPECT_TRUE(done.Approved);
    EXPECT_TRUE(done.Captured);
    EXPECT_EQ(done.HostResponseText, "APPROVED        ");
    EXPECT_EQ(done.HostAuthCode, "OK" + stan);
    EXPECT_EQ(done.HostAcqRefData, hostRef + "|01");
    EXPECT_EQ(done.HostReply.substr(84, 4), "0000");
    EXPECT_FALSE(done.WireResponse.empty());  // the client's answer is ready

    // The advice followed on its own connection, with the host's reference.
    ASSERT_EQ(host_.Completions().size(), 1u);
    EXPECT_EQ(host_.Completions()[0], done.HostRequest.substr(0, 43) +
                                          "6"
                                          "0"
                                          "1"
                                          "N0000" +
                                          StoredBatchNumber() + done.HostSeqNo + "COMPLETED       " + FS +
                                          Sale().Track2 + FS + hostRef);
    EXPECT_EQ(host_.ConnectionsAccepted(), 3);  // start-up test, request, advice
    EXPECT_EQ(messages_.CountView(zx::WM_TRAFFIC_IP_SEND), 1);
    EXPECT_EQ(messages_.CountView(zx::WM_TRAFFIC_IP_REPLY), 1);
    EXPECT_EQ(processor_->RunningWorkers(), 0u);
}

TEST_F(ProcessorTest, DeclinedSaleIsRepliedButNotApproved)
{
    StartHost(ReplyMode::Decline);
    ASSERT_TRUE(StartProcessor());
    CRequest done = WaitFinal(Enqueue(Sale()));
    ASSERT_EQ(done.QueueStatus, CRequest::StatusReplied);
    EXPECT_FALSE(done.Approved);
    EXPECT_FALSE(done.Captured);
    EXPECT_EQ(done.HostResponseText, "DECLINED        ");
    EXPECT_EQ(done.HostAuthCode, "");
    ASSERT_TRUE(host_.WaitForReceived(2, 5000));
    ASSERT_EQ(host_.Completions().size(), 1u);
    EXPECT_NE(host_.Completions()[0].find("COMPLETED       " + FS), std::string::npos);
}

TEST_F(ProcessorTest, SilentHostEndsAsNoReplyAfterTheReplyWaitAndTheAdviceSaysSo)
{
    settings_.replyWaitMs = 800;
    StartHost(ReplyMode::Approve, Behaviour::Silent);
    ASSERT_TRUE(StartProcessor());
    auto t0 = NowMs();
    CRequest done = WaitFinal(Enqueue(Sale()));
    auto elapsed = NowMs() - t0;
    EXPECT_EQ(done.QueueStatus, CRequest::StatusNoReply);
    EXPECT_FALSE(done.Approved);
    EXPECT_EQ(done.HostReply, "");
    EXPECT_GE(elapsed, 800);
    EXPECT_LT(elapsed, 4000);
    ASSERT_TRUE(host_.WaitForReceived(2, 5000));
    ASSERT_EQ(host_.Completions().size(), 1u);
    EXPECT_NE(host_.Completions()[0].find("REPLY NOT RECVD " + FS), std::string::npos);
    EXPECT_EQ(messages_.CountView(zx::WM_TRAFFIC_IP_REPLY), 0);
}

TEST_F(ProcessorTest, ReplyCutShortClosedEarlyOrOverlongIsNoReplyAndNeverParsed)
{
    settings_.replyWaitMs = 800;
    StartHost(ReplyMode::Approve, Behaviour::CutShort);
    ASSERT_TRUE(StartProcessor());
    for (Behaviour b : {Behaviour::CutShort, Behaviour::CloseEarly, Behaviour::Overlong}) {
        host_.SetBehaviour(b);
        CRequest done = WaitFinal(Enqueue(Sale()));
        EXPECT_EQ(done.QueueStatus, CRequest::StatusNoReply) << static_cast<int>(b);
        EXPECT_FALSE(done.Approved) << static_cast<int>(b);
        EXPECT_EQ(done.HostReply, "") << static_cast<int>(b);
        EXPECT_EQ(done.HostResponseText, "") << static_cast<int>(b);
    }
}

// The host already has the request when the stop comes: the worker waits
// for the reply to its normal limit, and the advice, whatever the stop,
// tells the host what the lane is answered. Stop lasts as long as that.
TEST_F(ProcessorTest, StopWhileTheHostHasTheRequestWaitsForTheReplyAndAlwaysSendsTheAdvice)
{
    struct Case {
        std::uint32_t hostDelayMs;
        std::uint32_t replyWaitMs;
        int status;
        const char* disposition;
    };
    const Case cases[] = {
        {400, 3000, CRequest::StatusReplied, "COMPLETED       "},  // reply after the stop, inside the limit
        {4000, 600, CRequest::StatusNoReply, "REPLY NOT RECVD "},  // the limit runs out after the stop
    };
    StartHost(ReplyMode::Approve);
    std::size_t received = 0;  // messages at the host; the start-up test sends none
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disposition);
        host_.SetBehaviour(Behaviour::Answer, c.hostDelayMs);
        settings_.replyWaitMs = c.replyWaitMs;
        ASSERT_TRUE(StartProcessor()) << processor_->GetErrorText();
        const std::uint32_t seq = Enqueue(Sale());
        ASSERT_TRUE(host_.WaitForReceived(++received, 5000));
        CRequest sent;
        ASSERT_TRUE(queue_.FindTransaction(seq, sent));
        ASSERT_EQ(sent.QueueStatus, CRequest::StatusInProgress);

        auto t0 = NowMs();
        processor_->Stop();
        auto took = NowMs() - t0;
        EXPECT_EQ(processor_->RunningWorkers(), 0u);
        EXPECT_GE(took, std::min(c.hostDelayMs, c.replyWaitMs) - 100);
        EXPECT_LT(took, std::min(c.hostDelayMs, c.replyWaitMs) + 2000);

        CRequest done;
        ASSERT_TRUE(queue_.FindTransaction(seq, done));
        EXPECT_EQ(done.QueueStatus, c.status);
        std::string hostRef;
        if (c.status == CRequest::StatusReplied) {
            EXPECT_TRUE(done.Approved);
            hostRef = FS + "FAKEHOST" + sent.HostRequest.substr(34, 4) + sent.HostRequest.substr(64, 12) + "01";
        }
        // The advice reached the host, byte for byte, before Stop returned.
        ASSERT_TRUE(host_.WaitForReceived(++received, 10));
        ASSERT_FALSE(host_.Completions().empty());
        EXPECT_EQ(host_.Completions().back(), sent.HostRequest.substr(0, 43) +
                                                  "6"
                                                  "0"
                                                  "1"
                                                  "N0000" +
                                                  StoredBatchNumber() + sent.HostSeqNo + c.disposition + FS +
                                                  Sale().Track2 + hostRef);
        // Stop again is harmless.
        processor_->Stop();
    }
    EXPECT_FALSE(LogHas("Failed to Connect Sending Completion", 1, 10));
}

// The worst case of a stop: the host has the request, then takes no new
// connection, so the advice's connect hears nothing back while the connect
// limit stands at its maximum of 99 s. Whether the stop comes during the
// reply wait or during the advice's connect, the advice tries one endpoint
// and gives up its grace after it saw the stop, so the stop lasts at most
// the reply wait and that grace (two connect limits, 198 s, otherwise). A
// host that answers within the reply limit gives the lane its real answer
// all the same; one that never answers makes the worst case whole.
TEST_F(ProcessorTest, StopWithTheAdviceConnectBlackHoledEndsWithinTheReplyWaitAndTheAdviceGrace)
{
    SetParm(ParmNumbers::IpConnectTimeout, "99");
    settings_.replyWaitMs = 3000;
    settings_.adviceStopGraceMs = 1000;
    const std::uint32_t bound = settings_.replyWaitMs + settings_.adviceStopGraceMs;
    const struct Case {
        const char* name;
        Behaviour behaviour;
        bool stopDuringAdvice;
        int status;
    } cases[] = {
        {"host answers after the stop", Behaviour::Answer, false, CRequest::StatusReplied},
        {"stop while the advice connects", Behaviour::Answer, true, CRequest::StatusReplied},
        {"host never answers", Behaviour::Silent, false, CRequest::StatusNoReply},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        processor_.reset();
        host_.Stop();
        StartHost(ReplyMode::Approve, c.behaviour, 600);
        ASSERT_TRUE(StartProcessor()) << processor_->GetErrorText();
        log_.Clear();
        const int repliesBefore = messages_.CountView(zx::WM_TRAFFIC_IP_REPLY);
        const std::size_t receivedBefore = host_.ReceivedCount();  // the host object keeps its count
        const std::uint32_t seq = Enqueue(Sale());
        ASSERT_TRUE(host_.WaitForReceived(receivedBefore + 1, 5000));
        const auto sentAt = NowMs();
        std::string err;
        ASSERT_TRUE(host_.BlackHoleNewConnections(&err)) << err;
        if (c.stopDuringAdvice) {
            ASSERT_TRUE(
                zxtest::WaitUntil([&] { return messages_.CountView(zx::WM_TRAFFIC_IP_REPLY) > repliesBefore; }, 5000));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            CRequest waiting;
            ASSERT_TRUE(queue_.FindTransaction(seq, waiting));
            ASSERT_EQ(waiting.QueueStatus, CRequest::StatusInProgress);  // the advice has not gone
        }

        const auto t0 = NowMs();
        processor_->Stop();
        const auto took = NowMs() - t0;
        EXPECT_LT(took, bound + 4000);
        if (c.behaviour == Behaviour::Silent) {
            EXPECT_GE(NowMs() - sentAt, bound - 100);  // the whole reply wait, then the whole grace
        }
        EXPECT_EQ(processor_->RunningWorkers(), 0u);

        CRequest done;
        ASSERT_TRUE(queue_.FindTransaction(seq, done));
        EXPECT_EQ(done.QueueStatus, c.status);
        EXPECT_EQ(done.Approved, c.status == CRequest::StatusReplied);
        EXPECT_EQ(done.HostReply.empty(), c.status != CRequest::StatusReplied);
        EXPECT_EQ(host_.ReceivedCount(), receivedBefore + 1);  // no advice reached it
        // The reply as taken, then one endpoint tried for the advice, given
        // up at the end of the grace.
        const std::vector<std::string> lines = log_.Lines();
        ASSERT_GE(lines.size(), 2u);
        if (c.status == CRequest::StatusReplied) {
            EXPECT_EQ(lines.front(), "RESPONSE from WORLDPAY ->[{Truncated}] for 127.0.0.1:0042");
        } else {
            EXPECT_EQ(lines.size(), 2u);
        }
        EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
                  (std::vector<std::string>{
                      "ConnectToServerByHostName - Faied - [3006]Socket Error Trying to Connect Error 3006 ",
                      "Failed to Connect Sending Completion for 127.0.0.1:0042",
                  }));
        EXPECT_EQ(CountOf(LogText(), "ConnectToServerByHostName"), 1);
    }
}

// Nothing has gone to the host while the TLS handshake still runs: a stop
// ends the worker at once as a failed connection, and no advice is due.
TEST_F(ProcessorTest, StopDuringTheHandshakeEndsTheWorkerAtOnceWithoutAdvice)
{
    // Takes the connection but never says a word of TLS.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
    PointAt(ntohs(a.sin_port));
    SetParm(ParmNumbers::DoNotConnectOnStartup, "Y");
    ASSERT_TRUE(StartProcessor());
    const std::uint32_t seq = Enqueue(Sale());
    WaitStatus(seq, CRequest::StatusInProgress);
    // The worker's connection waits in the backlog: it is in its handshake.
    ASSERT_TRUE(zxtest::WaitUntil(
        [&] {
            pollfd p{listener, POLLIN, 0};
            return ::poll(&p, 1, 0) == 1;
        },
        5000));

    auto t0 = NowMs();
    processor_->Stop();
    EXPECT_LT(NowMs() - t0, 1000);
    ::close(listener);
    CRequest done;
    ASSERT_TRUE(queue_.FindTransaction(seq, done));
    EXPECT_EQ(done.QueueStatus, CRequest::StatusFailed);
    EXPECT_FALSE(done.ErrorText.empty());
    EXPECT_FALSE(LogHas("Completion", 1, 10));
}

TEST_F(ProcessorTest, RequestsQueuedWhileStoppingAreNotStartedWith4027)
{
    StartHost(ReplyMode::Approve);
    ASSERT_TRUE(StartProcessor());
    g_AppStopEvent.Set();  // what Stop does first
    CRequest done = WaitFinal(Enqueue(Sale()));
    EXPECT_EQ(done.QueueStatus, CRequest::StatusNotStarted);
    EXPECT_EQ(done.ReturnCode, 4027);
    EXPECT_EQ(host_.Requests().size(), 0u);
}

TEST_F(ProcessorTest, WorkersNeverExceedTheCeilingAndTheRestWaitQueued)
{
    settings_.workerCeiling = 3;
    StartHost(ReplyMode::Approve, Behaviour::Answer, 300);
    ASSERT_TRUE(StartProcessor());
    std::vector<std::uint32_t> seqs;
    for (int i = 0; i < 8; ++i) seqs.push_back(Enqueue(Sale("127.0.0.1:" + std::to_string(1000 + i))));

    int maxInProgress = 0;
    bool sawQueuedBehindBusy = false;
    auto deadline = NowMs() + 15000;
    int finished = 0;
    while (NowMs() < deadline && finished < 8) {
        std::list<CRequest> snap;
        queue_.SnapshotQueue(snap);
        int inProgress = 0, queued = 0;
        finished = 0;
        for (const CRequest& r : snap) {
            inProgress += r.QueueStatus == CRequest::StatusInProgress;
            queued += r.QueueStatus == CRequest::StatusQueued;
            finished += IsFinal(r.QueueStatus);
        }
        maxInProgress = std::max(maxInProgress, inProgress);
        sawQueuedBehindBusy |= inProgress == 3 && queued > 0;
        EXPECT_LE(processor_->RunningWorkers(), 3u);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(finished, 8);
    EXPECT_EQ(maxInProgress, 3);
    EXPECT_TRUE(sawQueuedBehindBusy);
    for (std::uint32_t seq : seqs) {
        CRequest r;
        ASSERT_TRUE(queue_.FindTransaction(seq, r));
        EXPECT_EQ(r.QueueStatus, CRequest::StatusReplied);
        EXPECT_TRUE(r.Approved);
    }
    EXPECT_TRUE(LogHas("WorldPay workers at their limit of 3"));
}

// Counts the threads that post a view message and, as each ends, those that
// have ended. A thread's end is slow on purpose, so an owner that does not
// wait for its threads is caught returning before they are gone.
std::atomic<int> g_postingThreads{0};
std::atomic<int> g_endedThreads{0};

struct ThreadEndMark {
    ThreadEndMark() { ++g_postingThreads; }
    ~ThreadEndMark()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ++g_endedThreads;
    }
};

class EndCountingRecorder : public MessageRecorder
{
public:
    void PostViewMessage(unsigned msg, std::uintptr_t w, std::intptr_t l) override
    {
        thread_local ThreadEndMark mark;
        MessageRecorder::PostViewMessage(msg, w, l);
    }
};

TEST_F(ProcessorTest, DestroyedProcessorHasJoinedEveryWorkerThread)
{
    g_postingThreads = 0;
    g_endedThreads = 0;
    EndCountingRecorder recorder;
    zx::SetWindowMessageSink(&recorder);
    StartHost();
    ASSERT_TRUE(StartProcessor());
    std::vector<std::uint32_t> seqs;
    for (int i = 0; i < 3; ++i) seqs.push_back(Enqueue(Sale("127.0.0.1:" + std::to_string(2000 + i))));
    for (std::uint32_t seq : seqs) EXPECT_EQ(WaitFinal(seq).QueueStatus, CRequest::StatusReplied);

    processor_.reset();
    // Each replied worker posted from its own thread, and every such thread
    // has run to its very end.
    EXPECT_GE(g_postingThreads.load(), 3);
    EXPECT_EQ(g_endedThreads.load(), g_postingThreads.load());
    zx::SetWindowMessageSink(nullptr);
}

TEST_F(ProcessorTest, TransactionWithoutHostMessageFailsAtOnceWithoutContactingTheHost)
{
    StartHost(ReplyMode::Approve);
    ASSERT_TRUE(StartProcessor());
    int connectionsAfterStart = host_.ConnectionsAccepted();
    for (int tranCode : {TranCodes::PersonalCheckSale, TranCodes::CompanyCheckSale, TranCodes::EMVAdjust}) {
        CRequest r = Sale();
        r.TranCode = tranCode;
        CRequest done = WaitFinal(Enqueue(r));
        EXPECT_EQ(done.QueueStatus, CRequest::StatusFailed) << tranCode;
        EXPECT_EQ(done.ReturnCode, 4003) << tranCode;
        EXPECT_EQ(done.ErrorText,
                  "No WorldPay host message exists for this transaction (TranCode " + std::to_string(tranCode) + ")");
    }
    EXPECT_EQ(host_.ConnectionsAccepted(), connectionsAfterStart);
}

TEST_F(ProcessorTest, TimeoutReversalEndsAtOnceAsTimedOutWithoutContactingTheHost)
{
    StartHost(ReplyMode::Approve);
    ASSERT_TRUE(StartProcessor());
    int connectionsAfterStart = host_.ConnectionsAccepted();
    CRequest r = Sale();
    r.TranCode = TranCodes::EMVTimeoutReversal;
    r.OriginalTranCode = TranCodes::EMVSale;
    CRequest done = WaitFinal(Enqueue(r));
    EXPECT_EQ(done.QueueStatus, CRequest::StatusNoReply);
    EXPECT_EQ(done.ReturnCode, 1007);
    EXPECT_EQ(done.ErrorText, "");
    EXPECT_EQ(host_.ConnectionsAccepted(), connectionsAfterStart);
    EXPECT_EQ(messages_.CountView(zx::WM_TRAFFIC_IP_SEND), 0);
}

TEST_F(ProcessorTest, EmvParameterDownloadIsAnsweredWithoutTheHost)
{
    StartHost(ReplyMode::Approve);
    ASSERT_TRUE(StartProcessor());
    int connectionsAfterStart = host_.ConnectionsAccepted();
    CRequest r = Sale();
    r.TranCode = TranCodes::EMVParamDownload;
    r.TStream = "Admin";
    CRequest done = WaitFinal(Enqueue(r));
    EXPECT_EQ(done.QueueStatus, CRequest::StatusReplied);
    EXPECT_TRUE(done.AdminSuccess);
    EXPECT_EQ(done.AdminResponseText, "SUCCESS");
    EXPECT_EQ(host_.ConnectionsAccepted(), connectionsAfterStart);
    EXPECT_EQ(messages_.CountView(zx::WM_TRAFFIC_IP_SEND), 0);
}

TEST_F(ProcessorTest, AbortItemCancelsOnlyQueuedEntriesOfTheSameClient)
{
    StartHost(ReplyMode::Approve);
    std::uint32_t a1 = Enqueue(Sale("10.0.0.1:0001"));
    std::uint32_t b1 = Enqueue(Sale("10.0.0.1:00010"));  // a different client text
    std::uint32_t a2 = Enqueue(Sale("10.0.0.1:0001"));
    CRequest abortItem = Sale("10.0.0.1:0001");
    abortItem.Disposition = CRequest::DispAbort;
    std::uint32_t ab = Enqueue(abortItem);
    ASSERT_TRUE(StartProcessor());

    EXPECT_EQ(WaitFinal(a1).QueueStatus, CRequest::StatusCancelled);
    EXPECT_EQ(WaitFinal(a2).QueueStatus, CRequest::StatusCancelled);
    EXPECT_EQ(WaitFinal(b1).QueueStatus, CRequest::StatusReplied);
    EXPECT_EQ(WaitStatus(ab, CRequest::StatusDelivered).QueueStatus, CRequest::StatusDelivered);
    ASSERT_TRUE(host_.WaitForReceived(2, 5000));
    EXPECT_EQ(host_.Requests().size(), 1u);
}

TEST_F(ProcessorTest, AbortItemLeavesWhatTheClientSentAfterIt)
{
    // The abort waits in the queue for its session's next idle second; a
    // sale the client sends meanwhile is not cancelled by it.
    StartHost(ReplyMode::Approve);
    std::uint32_t before = Enqueue(Sale("10.0.0.1:0001"));
    CRequest abortItem = Sale("10.0.0.1:0001");
    abortItem.Disposition = CRequest::DispAbort;
    std::uint32_t ab = Enqueue(abortItem);
    std::uint32_t after = Enqueue(Sale("10.0.0.1:0001"));
    ASSERT_TRUE(StartProcessor());

    EXPECT_EQ(WaitFinal(before).QueueStatus, CRequest::StatusCancelled);
    EXPECT_EQ(WaitStatus(ab, CRequest::StatusDelivered).QueueStatus, CRequest::StatusDelivered);
    EXPECT_EQ(WaitFinal(after).QueueStatus, CRequest::StatusReplied);

    // The same once the processor has already applied the abort.
    std::uint32_t later = Enqueue(Sale("10.0.0.1:0001"));
    EXPECT_EQ(WaitFinal(later).QueueStatus, CRequest::StatusReplied);
}

// The batch close hold.

CRequest BatchClose()
{
    CRequest r;
    r.TStream = "Admin";
    r.TranCode = TranCodes::BatchClose;
    r.TranCodeText = "BatchClose";
    r.ReturnCode = 0;
    r.ReplyKind = CRequest::ReplyBatch;
    r.Disposition = CRequest::DispBatchClose;
    r.QueueStatus = CRequest::StatusQueued;
    r.ClientDesc = "127.0.0.1:0077";
    return r;
}

TEST_F(ProcessorTest, BatchCloseWaitsUntilItIsTheLastEntryAndThenRunsAlone)
{
    StartHost(ReplyMode::Approve, Behaviour::Answer, 200);
    ASSERT_TRUE(StartProcessor());
    std::uint32_t sale = Enqueue(Sale());
    CRequest close = BatchClose();
    ASSERT_EQ(queue_.EnqueueSettlement(close), TransactionQueue::kQueued);
    auto closeSeq = static_cast<std::uint32_t>(close.QueueSeq);

    EXPECT_EQ(WaitFinal(sale).QueueStatus, CRequest::StatusReplied);
    WaitForWholeCycle();
    CRequest waiting;
    ASSERT_TRUE(queue_.FindTransaction(closeSeq, waiting));
    EXPECT_EQ(waiting.QueueStatus, CRequest::StatusQueued);  // the sale is still in the queue

    ASSERT_TRUE(queue_.RemoveTransaction(sale));  // its session delivered it
    CRequest done = WaitFinal(closeSeq);
    EXPECT_EQ(done.QueueStatus, CRequest::StatusReplied);
    EXPECT_TRUE(done.AdminSuccess);
    EXPECT_EQ(done.AdminResponseText, "BATCH CLOSED    ");
    EXPECT_TRUE(queue_.IsSettlementPending());  // until its session removes it
    EXPECT_TRUE(queue_.RemoveSettlement(closeSeq));
    EXPECT_FALSE(queue_.IsSettlementPending());
}

TEST_F(ProcessorTest, NumbersComeFromTheSourceTheProcessorIsGiven)
{
    hostmsgtest::FakeHostNumbers numbers;
    numbers.stan = 41;
    numbers.seqNo = 6;
    numbers.batchNo = "250101004";
    StartHost(ReplyMode::Approve);
    processor_ = std::make_unique<CWorldPayProcessor>(queue_, *hosts_, *security_, settings_, numbers);
    ASSERT_TRUE(processor_->Start()) << processor_->GetErrorText();

    const std::uint32_t sale = Enqueue(Sale());
    CRequest done = WaitFinal(sale);
    ASSERT_EQ(done.QueueStatus, CRequest::StatusReplied);
    EXPECT_EQ(done.HostRequest.substr(34, 4), "0042");
    EXPECT_EQ(done.HostRequest.substr(51, 9), "250101004");
    EXPECT_EQ(done.HostSeqNo, "0007");
    ASSERT_TRUE(host_.WaitForReceived(2, 5000));
    ASSERT_EQ(host_.Completions().size(), 1u);
    EXPECT_EQ(host_.Completions()[0].substr(51, 13), "2501010040007");  // the advice names the same batch
    ASSERT_TRUE(queue_.RemoveTransaction(sale));

    CRequest close = BatchClose();
    ASSERT_EQ(queue_.EnqueueSettlement(close), TransactionQueue::kQueued);
    EXPECT_TRUE(WaitFinal(static_cast<std::uint32_t>(close.QueueSeq)).AdminSuccess);
    EXPECT_EQ(numbers.closes, 1);
    processor_.reset();
    // The sequence and batch files were never needed.
    for (const char* name : {"SynchroStan.dat", "SynchroStan2.dat", "SynchroBatch.dat"})
        EXPECT_NE(access(PathOf(name).c_str(), F_OK), 0) << name;
}

// The poll period is only an upper bound: a cycle runs when an entry is
// added, when a worker ends (one held back at the ceiling starts) and when
// an entry leaves (a batch close may be alone now). With a period of a
// minute, every step below would otherwise wait that long.
TEST_F(ProcessorTest, ProcessingThreadWakesForNewWorkAWorkerEndAndARemovedEntry)
{
    settings_.pollMs = 60000;
    settings_.workerCeiling = 1;
    StartHost();
    ASSERT_TRUE(StartProcessor());
    // The first cycle has run on an empty queue.
    ASSERT_TRUE(zxtest::WaitUntil([&] { return processor_->CyclesRun() >= 1; }, 5000));

    const std::int64_t start = NowMs();
    const std::uint32_t first = Enqueue(Sale("127.0.0.1:1001"));
    const std::uint32_t second = Enqueue(Sale("127.0.0.1:1002"));  // waits at the ceiling
    CRequest close = BatchClose();
    ASSERT_EQ(queue_.EnqueueSettlement(close), TransactionQueue::kQueued);
    const auto closeSeq = static_cast<std::uint32_t>(close.QueueSeq);
    EXPECT_EQ(WaitFinal(first, 5000).QueueStatus, CRequest::StatusReplied);
    EXPECT_EQ(WaitFinal(second, 5000).QueueStatus, CRequest::StatusReplied);
    ASSERT_TRUE(queue_.RemoveTransaction(first));
    ASSERT_TRUE(queue_.RemoveTransaction(second));
    EXPECT_EQ(WaitFinal(closeSeq, 5000).QueueStatus, CRequest::StatusReplied);
    EXPECT_LT(NowMs() - start, 10000);
}

TEST_F(ProcessorTest, FailedBatchCloseWhoseAnswerOverwroteItsDispositionNeverClosesTheServer)
{
    StartHost(ReplyMode::Approve);
    CRequest close = BatchClose();
    ASSERT_EQ(queue_.EnqueueSettlement(close), TransactionQueue::kQueued);
    // What the queue holds once the close failed and its error answer was
    // prepared: the disposition no longer says "batch close". Written before
    // the processing thread starts, so the thread cannot take the close first.
    close.QueueStatus = CRequest::StatusFailed;
    close.Disposition = CRequest::DispAnswered;
    close.ErrorText = "Socket Error Trying to Connect Error 3006";
    ASSERT_TRUE(queue_.UpdateTransaction(static_cast<std::uint32_t>(close.QueueSeq), close));
    ASSERT_TRUE(StartProcessor());

    WaitForWholeCycle();
    EXPECT_EQ(messages_.MainCount(), 0u);  // no close request to the main window
    EXPECT_TRUE(queue_.IsSettlementPending());
    CRequest still;
    ASSERT_TRUE(queue_.FindTransaction(static_cast<std::uint32_t>(close.QueueSeq), still));
    EXPECT_EQ(still.QueueStatus, CRequest::StatusFailed);
    EXPECT_FALSE(LogHas("Bad List Item", 1, 100));
}

TEST_F(ProcessorTest, HoldWithoutABatchCloseInTheQueueIsLoggedAndCleared)
{
    StartHost(ReplyMode::Approve);
    CRequest close = BatchClose();
    ASSERT_EQ(queue_.EnqueueSettlement(close), TransactionQueue::kQueued);
    // The hold's entry turned into something else (a record written over it)
    // before the processing thread could take the batch close.
    CRequest other = Sale();
    other.QueueSeq = close.QueueSeq;
    other.QueueStatus = CRequest::StatusDelivered;
    ASSERT_TRUE(queue_.UpdateTransaction(static_cast<std::uint32_t>(close.QueueSeq), other));
    ASSERT_TRUE(StartProcessor());

    EXPECT_TRUE(
        LogHas("Batch in Progress - Bad List Item (TranCode 1 for 127.0.0.1:0042) - batch close hold "
               "cleared, server keeps running"));
    EXPECT_FALSE(queue_.IsSettlementPending());
    EXPECT_EQ(messages_.MainCount(), 0u);
    CRequest next = Sale();
    EXPECT_EQ(queue_.Enqueue(next), TransactionQueue::kQueued);
}

TEST_F(ProcessorTest, NewBatchCloseKeepsItsHoldWhileAStaleHoldIsCleared)
{
    // Over and over: a hold whose entry was written over (the stale case
    // above), that entry then removed and a new batch close queued at once,
    // while the processing thread polls as fast as it can. The new batch
    // close must keep its hold: without it nothing would ever start it.
    settings_.pollMs = 0;
    StartHost(ReplyMode::Approve);
    ASSERT_TRUE(StartProcessor());
    CRequest blocker = Sale();
    blocker.QueueStatus = CRequest::StatusDelivered;  // left alone by the processor
    int lost = 0;
    const std::int64_t until = NowMs() + 1500;
    while (NowMs() < until && lost == 0) {
        CRequest stale = BatchClose();
        ASSERT_EQ(queue_.EnqueueSettlement(stale), TransactionQueue::kQueued);
        const auto staleSeq = static_cast<std::uint32_t>(stale.QueueSeq);
        CRequest over = blocker;
        over.QueueSeq = stale.QueueSeq;
        ASSERT_TRUE(queue_.UpdateTransaction(staleSeq, over));
        // Let the processor see the stale hold now and then.
        std::this_thread::sleep_for(std::chrono::microseconds(NowMs() % 3 == 0 ? 200 : 0));
        queue_.RemoveTransaction(staleSeq);
        CRequest fresh = BatchClose();
        fresh.QueueStatus = CRequest::StatusDelivered;  // never started: only the hold is watched
        const bool held = queue_.EnqueueSettlement(fresh) == TransactionQueue::kQueued;
        const auto freshSeq = static_cast<std::uint32_t>(fresh.QueueSeq);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        if (held && !queue_.IsSettlementPending())
            ++lost;
        if (held)
            queue_.RemoveSettlement(freshSeq);
        queue_.ClearQueue();
    }
    EXPECT_EQ(lost, 0);
}

// Start-up.

TEST_F(ProcessorTest, StartFailsWithBothConnectErrorsWhenTheHostIsDown)
{
    StartHost();
    int port = host_.Port();
    host_.Stop();  // nobody listens there now
    PointAt(port);
    EXPECT_FALSE(StartProcessor());
    std::string text = processor_->GetErrorText();
    EXPECT_EQ(text.rfind("Failed to Connect to WorldPay!\n", 0), 0u) << text;
    EXPECT_EQ(CountOf(text, "\n"), 2) << text;
    EXPECT_EQ(CountOf(text, "Socket Error Trying to Connect Error 3006"), 2) << text;
    // The start-up test reports only the first endpoint that failed.
    EXPECT_FALSE(hosts_->IsPrimaryCurrent());
    processor_->Stop();
}

TEST_F(ProcessorTest, ManagedModeLogsTheFailedTestAndStartsAllTheSame)
{
    StartHost();
    int port = host_.Port();
    host_.Stop();
    PointAt(port);
    GetProcessingRunFlags().ManagedMode = true;
    EXPECT_TRUE(StartProcessor());
    EXPECT_EQ(processor_->GetErrorText(), "");
    EXPECT_TRUE(LogHas("Failed to Connect to WorldPay!"));
}

TEST_F(ProcessorTest, NoStartupTestWhenToldNotToConnectOrDialOnly)
{
    StartHost();
    SetParm(ParmNumbers::DoNotConnectOnStartup, "Y");
    ASSERT_TRUE(StartProcessor());
    processor_->Stop();
    SetParm(ParmNumbers::DoNotConnectOnStartup, "N");
    SetParm(ParmNumbers::TransportMethod, "2");
    ASSERT_TRUE(processor_->Start());
    EXPECT_EQ(host_.ConnectionsAccepted(), 0);
}

TEST_F(ProcessorTest, StopWithoutWorkersTakesNoSleep)
{
    settings_.stopStepMs = 5000;
    StartHost();
    ASSERT_TRUE(StartProcessor());
    auto t0 = NowMs();
    processor_->Stop();
    EXPECT_LT(NowMs() - t0, 2500);  // no 5 s step
}

// Certificate check off: the TLS client says so once per connection.

TEST_F(ProcessorTest, UnverifiedHostIsLoggedOncePerConnection)
{
    SetParm(ParmNumbers::VerifySslCertificate, "N");
    StartHost(ReplyMode::Approve);
    ASSERT_TRUE(StartProcessor());
    EXPECT_EQ(WaitFinal(Enqueue(Sale())).QueueStatus, CRequest::StatusReplied);
    ASSERT_TRUE(host_.WaitForReceived(2, 5000));
    const std::string line = "was NOT verified";
    ASSERT_TRUE(LogHas(line, 3));  // start-up test, request, advice
    processor_->Stop();            // every worker has logged; LogText waits for the writer
    EXPECT_EQ(CountOf(LogText(), line), host_.ConnectionsAccepted());
}

// Dial road, with the test in the dial-backup link's place.

TEST_F(ProcessorTest, DialOnlyTransactionWaitsForTheDialLinkAndTakesItsReply)
{
    StartHost();
    SetParm(ParmNumbers::TransportMethod, "2");
    g_DialBackupActive = true;
    ASSERT_TRUE(StartProcessor());
    std::uint32_t seq = Enqueue(Sale());
    CRequest pending = WaitStatus(seq, CRequest::StatusDialPending);
    EXPECT_EQ(pending.DialRetry, 0);  // the line was down at hand-over
    EXPECT_FALSE(pending.HostRequest.empty());
    pending.QueueStatus = CRequest::StatusDialDone;
    pending.HostReply = "REPLY";
    ASSERT_TRUE(queue_.UpdateTransaction(seq, pending));
    CRequest done = WaitFinal(seq);
    EXPECT_EQ(done.QueueStatus, CRequest::StatusDialReplied);
    EXPECT_EQ(done.HostReply, "REPLY");
    EXPECT_EQ(host_.ConnectionsAccepted(), 0);
    EXPECT_EQ(messages_.CountView(zx::WM_TRAFFIC_DIAL_SEND), 1);
    EXPECT_EQ(messages_.CountView(zx::WM_TRAFFIC_DIAL_REPLY), 1);
}

TEST_F(ProcessorTest, DialFailureWithTheLineUpIsRetriedOnceThenFails)
{
    StartHost();
    SetParm(ParmNumbers::TransportMethod, "1");
    g_DialBackupActive = true;
    g_ModemOnlineEvent.Set();
    ASSERT_TRUE(StartProcessor());
    std::uint32_t seq = Enqueue(Sale());
    CRequest pending = WaitStatus(seq, CRequest::StatusDialPending);
    EXPECT_EQ(pending.DialRetry, 1);
    pending.QueueStatus = CRequest::StatusDialFailed;
    pending.ErrorText = "NO CARRIER";
    pending.HostReply = "junk";
    ASSERT_TRUE(queue_.UpdateTransaction(seq, pending));

    CRequest again = WaitStatus(seq, CRequest::StatusDialPending, 3000);
    EXPECT_EQ(again.DialRetry, 0);
    EXPECT_EQ(again.HostRequest, pending.HostRequest);
    EXPECT_EQ(again.HostReply, "");
    EXPECT_EQ(again.ErrorText, "");
    again.QueueStatus = CRequest::StatusDialFailed;
    again.ErrorText = "NO CARRIER";
    ASSERT_TRUE(queue_.UpdateTransaction(seq, again));
    CRequest done = WaitFinal(seq);
    EXPECT_EQ(done.QueueStatus, CRequest::StatusFailed);
    EXPECT_EQ(done.ErrorText, "NO CARRIER");
    EXPECT_EQ(messages_.CountView(zx::WM_TRAFFIC_DIAL_SEND), 2);
}

TEST_F(ProcessorTest, DialWaitEndsWhenNoDialLinkRunsAnyMore)
{
    StartHost();
    SetParm(ParmNumbers::TransportMethod, "2");
    g_DialBackupActive = true;
    ASSERT_TRUE(StartProcessor());
    std::uint32_t seq = Enqueue(Sale());
    WaitStatus(seq, CRequest::StatusDialPending);
    g_DialBackupActive = false;  // the dial-backup link stopped
    CRequest done = WaitFinal(seq, 2000);
    EXPECT_EQ(done.QueueStatus, CRequest::StatusFailed);
    EXPECT_EQ(done.ErrorText, "Dial backup is not running - transaction not sent");
    EXPECT_EQ(processor_->RunningWorkers(), 0u);
}

TEST_F(ProcessorTest, FailedConnectionGoesToDialBackupWhenItRuns)
{
    StartHost();
    int port = host_.Port();
    host_.Stop();
    PointAt(port);
    SetParm(ParmNumbers::DoNotConnectOnStartup, "Y");
    SetParm(ParmNumbers::TransportMethod, "1");
    ASSERT_TRUE(StartProcessor());
    g_DialBackupActive = true;
    std::uint32_t seq = Enqueue(Sale());
    CRequest pending = WaitStatus(seq, CRequest::StatusDialPending);
    EXPECT_EQ(pending.DialRetry, 0);
    processor_->Stop();  // a dial-road worker ends on the stop event
    CRequest left;
    ASSERT_TRUE(queue_.FindTransaction(seq, left));
    EXPECT_EQ(left.QueueStatus, CRequest::StatusDialPending);
}

TEST_F(ProcessorTest, FailedConnectionWithoutDialBackupFailsWithTheLinkError)
{
    StartHost();
    int port = host_.Port();
    host_.Stop();
    PointAt(port);
    SetParm(ParmNumbers::DoNotConnectOnStartup, "Y");
    ASSERT_TRUE(StartProcessor());
    CRequest done = WaitFinal(Enqueue(Sale()));
    EXPECT_EQ(done.QueueStatus, CRequest::StatusFailed);
    EXPECT_EQ(done.ErrorText, "Socket Error Trying to Connect Error 3006");
    EXPECT_TRUE(
        LogHas("RESPONSE from WORLDPAY INTERFACE ->[Socket Error Trying to Connect Error 3006] for "
               "127.0.0.1:0042"));
}

}  // namespace
}  // namespace proctest

namespace proctest
{
namespace
{

TEST_F(ProcessorTest, PartialApprovalAndHostTotalsComeBackParsed)
{
    StartHost(fakehost::ReplyMode::Partial);
    ASSERT_TRUE(StartProcessor());
    CRequest sale = Sale();
    sale.PartialAuthAllowed = true;
    CRequest done = WaitFinal(Enqueue(sale));
    ASSERT_EQ(done.QueueStatus, CRequest::StatusReplied);
    EXPECT_TRUE(done.Approved);
    EXPECT_TRUE(done.PartialApproved);
    EXPECT_EQ(done.TotalAmount, "625");

    CRequest summary = BatchClose();
    summary.TranCode = TranCodes::BatchSummary;
    summary.TranCodeText = "BatchSummary";
    summary.Disposition = CRequest::DispProcess;
    done = WaitFinal(Enqueue(summary));
    ASSERT_EQ(done.QueueStatus, CRequest::StatusReplied);
    EXPECT_TRUE(done.AdminSuccess);
    EXPECT_EQ(done.AdminResponseText, "HOST TOTALS     ");
    // fakehost::kDefaultHostTotals: credit 2 for 250.00, debit 1 for 100.00.
    EXPECT_EQ(done.HostTotals[0], "2");
    EXPECT_EQ(done.HostTotals[1], "250.00");
    EXPECT_EQ(done.HostTotals[4], "1");
    EXPECT_EQ(done.HostBatchItemCount, "3");
}

}  // namespace
}  // namespace proctest
