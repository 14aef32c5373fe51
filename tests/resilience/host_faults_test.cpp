// Host faults under load: several POS lanes send sales through the client
// server and the processing thread while the fake host goes through the ways
// a host can fail: silence, an early close, a reset, replies cut short,
// over-long, empty or of garbage, a reply trickled a byte at a time, a peer
// that speaks no TLS, certificates to be refused, and one endpoint of the
// pair down. Whatever the host does, every sale gets exactly one final
// answer, within the reply wait and the completion advice's wait, and no
// request byte goes to a host whose certificate was refused.
//
// The order of the faults and the number of sales per lane come from a seed
// printed with the test (ZX_RESILIENCE_SEED replays it).

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AnswerXmlCheck.h"
#include "fakehost/HostCertificates.h"
#include "server/clients/ClientServerFixture.h"
#include "tests/processing/ProcessorFixture.h"

namespace
{

using namespace clienttest;
using fakehost::Behaviour;
using fakehost::CertFault;
using fakehost::FakeHost;

constexpr int kLanes = 4;
// The reply wait, short: a fault that holds the reply costs this much.
constexpr std::uint32_t kReplyWaitMs = 400;
// Handshakes, the processing thread's poll and the session's delivery on
// top of the reply wait and the advice's wait (generous for the sanitizer
// build; a lost answer shows as a missing one well after it).
constexpr int kSlackMs = 2500;
constexpr int kFinalWithinMs = 2 * static_cast<int>(kReplyWaitMs) + kSlackMs;
// The gap between the bytes of a trickled reply: the whole reply takes far
// longer than the reply wait.
constexpr std::uint32_t kTrickleGapMs = 40;

unsigned Seed()
{
    if (const char* given = std::getenv("ZX_RESILIENCE_SEED"))
        return static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    return static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007u);
}

// What the lane is to be told.
enum class Outcome {
    Approved,    // the host answered
    Declined,    // the host answered with something that is no approval
    NoReply,     // the request went out, no whole reply came back: 1007
    LinkFailed,  // no connection to a host that could be trusted: 4003
};

struct Fault {
    const char* name;
    Behaviour behaviour;
    CertFault cert;
    Outcome outcome;
};

// Every fault the host cycles through; the plain answer comes between them.
const Fault kFaults[] = {
    {"silent", Behaviour::Silent, CertFault::None, Outcome::NoReply},
    {"close early", Behaviour::CloseEarly, CertFault::None, Outcome::NoReply},
    {"reset", Behaviour::Reset, CertFault::None, Outcome::NoReply},
    {"cut short", Behaviour::CutShort, CertFault::None, Outcome::NoReply},
    {"overlong", Behaviour::Overlong, CertFault::None, Outcome::NoReply},
    {"trickle", Behaviour::Trickle, CertFault::None, Outcome::NoReply},
    {"zero length", Behaviour::ZeroLength, CertFault::None, Outcome::Declined},
    {"garbage", Behaviour::Garbage, CertFault::None, Outcome::Declined},
    {"plain TCP", Behaviour::PlainTcp, CertFault::None, Outcome::LinkFailed},
    {"untrusted certificate", Behaviour::Answer, CertFault::Untrusted, Outcome::LinkFailed},
    {"expired certificate", Behaviour::Answer, CertFault::Expired, Outcome::LinkFailed},
    {"wrongly named certificate", Behaviour::Answer, CertFault::WrongName, Outcome::LinkFailed},
};
const Fault kAnswer = {"answer", Behaviour::Answer, CertFault::None, Outcome::Approved};

bool ReachesHost(Outcome outcome)
{
    return outcome != Outcome::LinkFailed;
}

// One sale's final answer as its lane saw it.
struct Final {
    CAnswer answer;
    long long ms = 0;  // from the lane's sends to this answer
};

// What one host was sent, counted before and after a round.
struct HostCounts {
    std::size_t requests = 0;
    std::size_t completions = 0;
    int handshakes = 0;
    long long bytesAfterHandshake = 0;
    long long plainBytes = 0;

    static HostCounts Of(const FakeHost& host)
    {
        return {host.Requests().size(), host.Completions().size(), host.HandshakesCompleted(),
                host.BytesAfterHandshake(), host.PlainBytesReceived()};
    }
};

class HostFaultsTest : public proctest::ProcessorTest, protected ClientServerHarness
{
protected:
    void SetUp() override
    {
        proctest::ProcessorTest::SetUp();
        PrepareFolder();
        queue = &queue_;
        settings_.replyWaitMs = kReplyWaitMs;
        // The host's certificate is checked: without the check no
        // certificate could be refused.
        SetParm(ParmNumbers::VerifySslCertificate, "Y");
        seed_ = Seed();
        std::cout << "host faults seed: " << seed_ << " (ZX_RESILIENCE_SEED=" << seed_ << " replays it)\n";
        RecordProperty("seed", std::to_string(seed_));
        random_.seed(seed_);
    }

    void TearDown() override
    {
        if (server)
            server->StopAcceptThread();
        if (processor_)
            processor_->Stop();
        server.reset();
        secondary_.Stop();
        proctest::ProcessorTest::TearDown();
    }

    void StartOn(FakeHost& host, int port)
    {
        fakehost::FakeHostOptions o;
        o.port = port;
        o.certChainPem = leaf_.certPem;
        o.keyPem = leaf_.keyPem;
        std::string err;
        ASSERT_TRUE(host.Start(o, &err)) << err;
    }

    void StartLanes()
    {
        ASSERT_TRUE(StartProcessor()) << processor_->GetErrorText();
        StartServer();
        for (int i = 0; i < kLanes; ++i) lanes_.push_back(LoggedIn());
    }

    // The host presents the certificate with the fault from now on.
    void PresentCertificate(FakeHost& host, CertFault fault)
    {
        zxtest::PemPair cert = leaf_;
        std::string err;
        if (fault != CertFault::None) {
            ASSERT_TRUE(fakehost::MakeHostCertificate(ca_, zxtest::CertOptions{}, fault, cert, &err)) << err;
        }
        ASSERT_TRUE(host.SetCertificate(cert.certPem, cert.keyPem, &err)) << err;
    }

    // Every lane sends its sales at once and reads their final answers; the
    // finals by trace. Fails when an answer is missing, comes twice or
    // carries a trace that was not sent.
    std::map<std::string, Final> RunRound(const std::string& name)
    {
        const int perLane = std::uniform_int_distribution<int>(1, 3)(random_);
        std::vector<std::vector<std::string>> traces(kLanes);
        std::vector<std::vector<Final>> finals(kLanes);
        std::vector<std::string> errors(kLanes);
        for (int lane = 0; lane < kLanes; ++lane)
            for (int n = 0; n < perLane; ++n)
                traces[lane].push_back("lane " + std::to_string(lane + 1) + " " + name + " " +
                                       std::to_string(++sales_));
        std::vector<std::thread> threads;
        for (int lane = 0; lane < kLanes; ++lane) {
            threads.emplace_back([&, lane] {
                CPosClient& client = *lanes_[lane];
                std::string err;
                for (const std::string& trace : traces[lane]) {
                    const std::string amount = std::to_string(1 + sales_ % 90) + ".00";
                    if (!client.SendRequest(CreditSale(amount), trace, &err)) {
                        errors[lane] = "send: " + err;
                        return;
                    }
                }
                const auto sent = std::chrono::steady_clock::now();
                for (std::size_t n = 0; n < traces[lane].size(); ++n) {
                    Final f;
                    // Well past the limit, so that a late answer shows as late
                    // and only a lost one as missing.
                    if (!client.ReadFinalAnswer(&f.answer, 3 * kFinalWithinMs, &err)) {
                        errors[lane] = "answer " + std::to_string(n + 1) + ": " + err;
                        return;
                    }
                    f.ms = MsSince(sent);
                    finals[lane].push_back(f);
                }
            });
        }
        for (auto& t : threads) t.join();

        std::map<std::string, Final> byTrace;
        for (int lane = 0; lane < kLanes; ++lane) {
            EXPECT_EQ(errors[lane], "") << "lane " << lane + 1;
            const std::set<std::string> sent(traces[lane].begin(), traces[lane].end());
            for (const Final& f : finals[lane]) {
                EXPECT_EQ(sent.count(f.answer.trace), 1u) << "lane " << lane + 1 << " got " << f.answer.trace;
                EXPECT_TRUE(byTrace.emplace(f.answer.trace, f).second) << "answered twice: " << f.answer.trace;
                slowestMs_ = std::max(slowestMs_, f.ms);
            }
        }
        // Everything answered leaves the queue; then no lane has any frame
        // left to read: nothing was answered twice.
        EXPECT_TRUE(servertest::WaitUntil([&] { return queue_.QueuedCount() == 0; }, kAnswerWaitMs));
        EXPECT_TRUE(servertest::WaitUntil([&] { return processor_->RunningWorkers() == 0; }, kAnswerWaitMs));
        for (int lane = 0; lane < kLanes; ++lane) {
            posclient::CServerFrame extra;
            std::string err;
            EXPECT_FALSE(lanes_[lane]->ReadFrame(&extra, 30, &err)) << "lane " << lane + 1 << ": " << extra.body;
        }
        transactions_ += static_cast<int>(byTrace.size());
        return byTrace;
    }

    static void ExpectOutcome(const std::map<std::string, Final>& finals, Outcome outcome)
    {
        for (const auto& [trace, f] : finals) {
            SCOPED_TRACE(trace);
            const CAnswer& a = f.answer;
            EXPECT_LE(f.ms, kFinalWithinMs);
            // Whatever the host sent, the lane can read its answer as XML.
            std::string xmlErr;
            EXPECT_FALSE(zxtest::XmlElementPaths(a.document, &xmlErr).empty()) << xmlErr << "\n" << a.document;
            switch (outcome) {
                case Outcome::Approved:
                    EXPECT_EQ(a.status, "Approved") << a.document;
                    break;
                case Outcome::Declined:
                    EXPECT_EQ(a.status, "Declined") << a.document;
                    EXPECT_EQ(a.origin, "Processor");
                    break;
                case Outcome::NoReply:
                    EXPECT_EQ(a.Code(), 1007) << a.document;
                    EXPECT_EQ(a.status, "Error");
                    break;
                case Outcome::LinkFailed:
                    EXPECT_EQ(a.Code(), 4003) << a.document;
                    EXPECT_EQ(a.status, "Error");
                    break;
            }
        }
    }

    // What the host was sent in the round: each sale's request once and its
    // completion advice once, telling whether the reply came; or, when the
    // link failed, nothing at all past the handshake.
    static void ExpectHostSaw(const FakeHost& host, const HostCounts& before, std::size_t sales, Outcome outcome)
    {
        const HostCounts after = HostCounts::Of(host);
        if (!ReachesHost(outcome)) {
            EXPECT_EQ(after.requests, before.requests);
            EXPECT_EQ(after.completions, before.completions);
            EXPECT_EQ(after.bytesAfterHandshake, before.bytesAfterHandshake);
            return;
        }
        EXPECT_EQ(after.requests - before.requests, sales);
        ASSERT_EQ(after.completions - before.completions, sales);
        const std::string disposition = outcome == Outcome::NoReply ? "REPLY NOT RECVD " : "COMPLETED       ";
        const std::vector<std::string> completions = host.Completions();
        for (std::size_t i = before.completions; i < completions.size(); ++i)
            EXPECT_EQ(completions[i].substr(64, 16), disposition) << completions[i];
    }

    // Sets the fault on the host, runs a round and checks it.
    void RunFault(FakeHost& host, const Fault& fault)
    {
        SCOPED_TRACE(fault.name);
        PresentCertificate(host, fault.cert);
        host.SetBehaviour(fault.behaviour, fault.behaviour == Behaviour::Trickle ? kTrickleGapMs : 0);
        // The advice meets the fault too: both waits run out where the
        // fault holds the reply.
        host.SetFaultAdvices(true);
        const HostCounts before = HostCounts::Of(host);
        const auto finals = RunRound(fault.name);
        ExpectOutcome(finals, fault.outcome);
        ExpectHostSaw(host, before, finals.size(), fault.outcome);
        const HostCounts after = HostCounts::Of(host);
        if (fault.cert != CertFault::None) {
            // The client did finish handshakes with the host before it
            // refused the certificate: the silence after them is its doing.
            EXPECT_GT(after.handshakes, before.handshakes);
        }
        if (fault.behaviour == Behaviour::PlainTcp) {
            EXPECT_GT(after.plainBytes, before.plainBytes);
        }
        host.SetBehaviour(Behaviour::Answer);
        host.SetFaultAdvices(false);
        PresentCertificate(host, CertFault::None);
        if (fault.outcome != Outcome::Approved)
            ++faultRounds_;
    }

    // Every connection the server opened to the host was closed by it.
    static void ExpectEveryConnectionClosed(const FakeHost& host)
    {
        EXPECT_TRUE(host.WaitForConnectionsEnded(host.ConnectionsAccepted(), kAnswerWaitMs))
            << host.ConnectionsEnded() << " of " << host.ConnectionsAccepted() << " ended";
    }

    void Report()
    {
        std::cout << "host faults: " << faultRounds_ << " fault rounds, " << transactions_ << " sales on " << kLanes
                  << " lanes, every one answered once, the slowest after " << slowestMs_ << " ms (limit "
                  << kFinalWithinMs << ")\n";
        RecordProperty("faultRounds", faultRounds_);
        RecordProperty("transactions", transactions_);
    }

    unsigned seed_ = 0;
    std::mt19937 random_;
    std::vector<std::unique_ptr<CPosClient>> lanes_;
    FakeHost secondary_;
    int sales_ = 0;
    int transactions_ = 0;
    int faultRounds_ = 0;
    long long slowestMs_ = 0;
};

// Open descriptors and threads of this process (server, processing thread,
// workers, fake host and lanes alike).
int OpenDescriptors()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

int Threads()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    return 0;
}

// One host behind both entries of the pair, as the server is built: it goes
// through every fault in an order drawn from the seed, with plain answers
// between them, which show that no fault leaves the server the worse.
TEST_F(HostFaultsTest, EverySaleGetsOneFinalAnswerWhateverTheHostDoes)
{
    StartHost(fakehost::ReplyMode::Approve);
    StartLanes();
    // A first round opens what stays open (the day's log, for one).
    RunFault(host_, kAnswer);
    ASSERT_TRUE(host_.WaitForConnectionsEnded(host_.ConnectionsAccepted(), kAnswerWaitMs));
    const int descriptors = OpenDescriptors();
    const int threads = Threads();

    std::vector<Fault> order(std::begin(kFaults), std::end(kFaults));
    std::shuffle(order.begin(), order.end(), random_);
    for (const Fault& fault : order) {
        RunFault(host_, fault);
        RunFault(host_, kAnswer);
    }
    // No fault leaves a connection, a descriptor or a thread behind.
    ExpectEveryConnectionClosed(host_);
    EXPECT_TRUE(servertest::WaitUntil([&] { return OpenDescriptors() <= descriptors; }, kAnswerWaitMs))
        << OpenDescriptors() << " descriptors open, " << descriptors << " before the faults";
    EXPECT_TRUE(servertest::WaitUntil([&] { return Threads() <= threads; }, kAnswerWaitMs))
        << Threads() << " threads, " << threads << " before the faults";
    Report();
}

// Two hosts behind the pair. The primary goes down: the sales go to the
// secondary; the secondary goes down and the primary comes back: they go to
// the primary again. A primary whose certificate is refused is passed over
// the same way, and is sent nothing past its handshakes.
TEST_F(HostFaultsTest, LanesFailOverToTheOtherHostAndBack)
{
    StartOn(host_, 0);
    StartOn(secondary_, 0);
    const int primaryPort = host_.Port();
    const int secondaryPort = secondary_.Port();
    hosts_ = std::make_unique<CHostAddressList>(CHostEndpoint("localhost", std::to_string(primaryPort)),
                                                CHostEndpoint("localhost", std::to_string(secondaryPort)));
    StartLanes();

    struct Step {
        const char* name;
        bool primaryUp;
        bool secondaryUp;
        CertFault primaryCert;
        bool primaryServes;
    };
    const Step steps[] = {
        {"both up", true, true, CertFault::None, true},
        {"primary down", false, true, CertFault::None, false},
        {"secondary down, primary back", true, false, CertFault::None, true},
        {"secondary back", true, true, CertFault::None, true},
        {"primary untrusted", true, true, CertFault::Untrusted, false},
        {"primary trusted again, secondary down", true, false, CertFault::None, true},
    };
    bool primaryUp = true;
    bool secondaryUp = true;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (primaryUp != step.primaryUp) {
            if (step.primaryUp)
                StartOn(host_, primaryPort);
            else
                host_.Stop();
            primaryUp = step.primaryUp;
        }
        if (secondaryUp != step.secondaryUp) {
            if (step.secondaryUp)
                StartOn(secondary_, secondaryPort);
            else
                secondary_.Stop();
            secondaryUp = step.secondaryUp;
        }
        if (primaryUp)
            PresentCertificate(host_, step.primaryCert);

        FakeHost& serving = step.primaryServes ? host_ : secondary_;
        FakeHost& idle = step.primaryServes ? secondary_ : host_;
        const HostCounts servingBefore = HostCounts::Of(serving);
        const HostCounts idleBefore = HostCounts::Of(idle);
        const auto finals = RunRound(step.name);
        ExpectOutcome(finals, Outcome::Approved);
        ExpectHostSaw(serving, servingBefore, finals.size(), Outcome::Approved);
        ExpectHostSaw(idle, idleBefore, 0, Outcome::LinkFailed);
        if (step.primaryCert != CertFault::None) {
            EXPECT_GT(host_.HandshakesCompleted(), idleBefore.handshakes);
        }
        if (step.primaryCert != CertFault::None || !step.primaryUp || !step.secondaryUp)
            ++faultRounds_;
    }
    ExpectEveryConnectionClosed(host_);
    Report();
}

}  // namespace
