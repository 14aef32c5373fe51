/*
 * Tests CInterfaceController built from the journaling doubles. The fixture wires the doubles into
 * InterfaceParts, swaps sleeping and the tick count for a counter it advances itself, and compares
 * the journal with sequences assembled from StopSequence, ServerUp and Join. A table drives
 * StartInterfaces through run modes and failures, checking the journal, what the operator saw, the
 * log, the running state and the exit status. Further tests cover closing with and without
 * sessions, close requests arriving from nested message loops, the setup restart, the status and
 * offline titles, traffic lines and the session grace taken from the environment.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "AppFixture.h"
#include "ControllerParts.h"
#include "app/controller/CInterfaceController.h"
#include "platform/WindowMessages.h"

namespace apptest
{
namespace
{

// The defaults describe a start that works: the processor passes (no scripted results), the pipe
// works, and the server is made, starts with 0 and reports no sessions. Only the dial backup
// fails, which only the rows that set the transport method reach.
struct PartsOptions {
    RunModes modes;
    std::deque<bool> processorResults;
    bool dialWorks = false;
    bool pipeWorks = true;
    bool serverMade = true;
    int serverStart = 0;
    int stopAccept = 0;
    std::deque<unsigned> connections{0};
    std::uint32_t sessionGraceMs = kSessionGraceMs;
};

class InterfaceControllerTest : public AppFixture
{
protected:
    void Make(const PartsOptions& o)
    {
        // Stored first, because the server factory reads options_ when the controller calls it,
        // not when Make runs.
        options_ = o;
        InterfaceParts parts;
        // The doubles move into the controller; the raw pointers kept here are valid only while
        // controller_ lives, and a later Make replaces it.
        auto processor = std::make_unique<CJournalProcessor>(journal_);
        processor->results = o.processorResults;
        processor_ = processor.get();
        parts.processor = std::move(processor);
        parts.dialBackup = std::make_unique<CJournalDial>(journal_, o.dialWorks);
        parts.statusPipe = std::make_unique<CJournalPipe>(journal_, o.pipeWorks);
        auto queue = std::make_unique<CJournalQueue>(journal_);
        queue_ = queue.get();
        parts.queue = std::move(queue);
        parts.makeClientServer = [this]() -> std::unique_ptr<IClientServerLink> {
            journal_.push_back("server.make");
            if (!options_.serverMade)
                return nullptr;
            auto s = std::make_unique<CJournalServer>(journal_, options_.serverStart, options_.stopAccept,
                                                      options_.connections);
            server_ = s.get();
            return s;
        };
        parts.startBatchBookkeeping = [this] { journal_.push_back("batch.Start"); };
        parts.setDialBackupActive = [this](bool on) { journal_.push_back(on ? "dial.Active:1" : "dial.Active:0"); };
        parts.runSetupDialog = [this] {
            journal_.push_back("setup.Dialog");
            return setupAnswer_;
        };
        ControllerTiming timing;
        // No real time passes: a sleep advances the fake tick, so waits measured with tickCount
        // see it, and slept_ totals every requested sleep.
        timing.sleep = [this](std::uint32_t ms) {
            tick_ += ms;
            slept_ += ms;
        };
        timing.tickCount = [this] { return tick_; };
        timing.sessionGraceMs = o.sessionGraceMs;
        controller_ = std::make_unique<CInterfaceController>(view_, std::move(parts), o.modes, *parms_, *log_, timing);
    }
    Journal Take()
    {
        // Returns and clears the journal, so each check sees only the calls made since the
        // previous Take.
        Journal j = journal_;
        journal_.clear();
        return j;
    }

    Journal journal_;
    CJournalView view_{journal_};
    PartsOptions options_;
    CJournalProcessor* processor_ = nullptr;
    CJournalQueue* queue_ = nullptr;
    CJournalServer* server_ = nullptr;
    std::unique_ptr<CInterfaceController> controller_;
    // A non-zero starting tick; the wrap test moves it near the top of the range.
    std::uint32_t tick_ = 1000;
    std::uint64_t slept_ = 0;
    bool setupAnswer_ = true;
};

// The stop sequence, with or without a client server that has no sessions
// left.
Journal StopSequence(bool withServer)
{
    // Without a server there is no StopAccept, GoingOffline or delete; the processor and dial
    // backup are stopped regardless, even when they were never started.
    Journal j{"view.KillTimer", "view.BeginProgress", "view.Progress:Stopping New Client Connections ..."};
    if (withServer)
        j.push_back("server.StopAccept");
    for (const char* s :
         {"view.Progress:Shutting down WORLDPAY Interface ...", "processor.Stop",
          "view.Progress:Shutting down Dial Backup...", "dial.Stop", "view.Progress:Shutting down Clients..."})
        j.push_back(s);
    if (withServer) {
        j.push_back("server.GoingOffline");
        j.push_back("server.delete");
    }
    j.push_back("view.EndProgress");
    return j;
}

Journal Join(std::initializer_list<Journal> parts)
{
    Journal all;
    for (const Journal& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Built from this test's own process id, as the controller names its pipe; e.g. a process id of
// 508 would give a name starting "HJE_".
const std::string kPipeName = EncodeProcessId(static_cast<unsigned long>(getpid())) + "_CorvanaAppDirectory";
const char kConnectProgress[] = "view.Progress:Attempting to Connect to WorldPay  ...";
const char kServerProgress[] = "view.Progress:Initializing Client TCP/IP Interface....";
const char kNoModem[] =
    "Unable to start Dial Backup on COM2: this server has no dial-up modem support. Set TRANSPORT METHOD to 0 (IP "
    "only).";

Journal ServerUp()
{
    // A successful client-server start: 200 as the maximum number of connections, then a 500 ms
    // status timer.
    return {kServerProgress, "server.make", "server.SetMax:200", "server.Start", "view.StartTimer:500"};
}

struct StartCase {
    const char* name;
    RunModes modes;
    bool configured;
    std::vector<std::pair<int, std::string>> parms;
    std::function<void(PartsOptions&)> options;
    std::deque<int> answers;
    Journal journal;
    std::vector<std::string> seen;
    std::vector<std::string> log;
    bool running;
    // A service that failed to start closes with this status.
    int exitStatus = 0;
};

void PrintTo(const StartCase& c, std::ostream* os)
{
    *os << c.name;
}

// The first field is service mode and the second is managed mode; RunModes{true, true} is a
// managed service.
const RunModes kNormal{false, false};
const RunModes kService{true, false};
const RunModes kManaged{false, true};

std::vector<StartCase> StartCases()
{
    // Every configured start shows offline, opens the progress, starts batch bookkeeping and
    // clears the queue before the processor; managedHead starts the status pipe right after
    // showing offline.
    const Journal head{"view.PostShowOffline", "view.BeginProgress", "batch.Start", "queue.Clear"};
    const Journal managedHead{"view.PostShowOffline", "pipe.Start:" + kPipeName, "view.BeginProgress", "batch.Start",
                              "queue.Clear"};
    // dial.Active:0 after the processor start turns dial backup off for a transport without it.
    const Journal processorUp{kConnectProgress, "processor.Start", "dial.Active:0"};
    const std::vector<std::string> started{"TCP/IP Server initialized successfully.",
                                           "Interfaces initialized successfully."};
    // The retry question quotes the processor's error text, then a line break and Retry?.
    const std::string retry = "Connect to WorldPay failed (3010)\r\n   Retry?";
    auto none = [](PartsOptions&) {};
    // Builds the last log line of a service that failed at a step; it names exit status 3 and the
    // reason.
    auto serviceEnds = [](const std::string& step, const std::string& why) {
        return "Service start failed at the " + step +
               " step, so the service ends with exit status 3 for its service manager to restart it: " + why;
    };
    // A normal run shows notSet and logs it; a service only logs it and ends with status 3; a
    // managed service only logs it and keeps status 0.
    const std::string notSet = "Configuration not Set! - Use Setup | Merchant Parameters";
    return {
        {"NormalStartsEverything",
         kNormal,
         true,
         {},
         none,
         {},
         Join({head, processorUp, ServerUp(), {"view.EndProgress"}}),
         {},
         started,
         true},
        {"ServiceStartsEverything",
         kService,
         true,
         {},
         none,
         {},
         Join({head, processorUp, ServerUp(), {"view.EndProgress"}}),
         {},
         started,
         true},
        {"ManagedStartsThePipeFirst",
         kManaged,
         true,
         {},
         none,
         {},
         Join({managedHead, processorUp, ServerUp(), {"view.EndProgress"}}),
         {},
         started,
         true},
        {"ManagedWithoutPipeLogsAndGoesOn",
         kManaged,
         true,
         {},
         [](PartsOptions& o) { o.pipeWorks = false; },
         {},
         Join({managedHead, processorUp, ServerUp(), {"view.EndProgress"}}),
         {},
         {"Failed to initialize Pipe Server. Interface return code: 38.", started[0], started[1]},
         true},
        {"DefaultParametersStartNothing",
         kNormal,
         false,
         {},
         none,
         {},
         {"view.PostShowOffline", "view.BeginProgress", "view.EndProgress"},
         {"show:Configuration not Set! - Use Setup | Merchant Parameters"},
         {"Configuration not Set! - Use Setup | Merchant Parameters"},
         false},
        {"DefaultParametersInServiceModeOnlyLogAndEnd",
         kService,
         false,
         {},
         none,
         {},
         {"view.PostShowOffline", "view.BeginProgress", "view.EndProgress"},
         {},
         {notSet, serviceEnds("merchant configuration", notSet)},
         false,
         3},
        {"DefaultParametersInAManagedServiceKeepItRunning",
         RunModes{true, true},
         false,
         {},
         none,
         {},
         {"view.PostShowOffline", "pipe.Start:" + kPipeName, "view.BeginProgress", "view.EndProgress"},
         {},
         {notSet},
         false},
        {"HostTestFailureAnsweredNoStopsEverything",
         kNormal,
         true,
         {},
         [](PartsOptions& o) { o.processorResults = {false}; },
         {IDNO},
         Join({head, {kConnectProgress, "processor.Start"}, StopSequence(false), {"view.EndProgress"}}),
         {"ask:" + retry},
         {"Interfaces Stopped."},
         false},
        {"HostTestFailureAnsweredYesRetriesUntilItPasses",
         kNormal,
         true,
         {},
         [](PartsOptions& o) {
             // Two failures, each answered Yes, then a pass: three processor.Start entries, two
             // questions, and dial.Active:0 only after the pass.
             o.processorResults = {false, false, true};
         },
         {IDYES, IDYES},
         Join({head,
               {kConnectProgress, "processor.Start", "processor.Start", "processor.Start", "dial.Active:0"},
               ServerUp(),
               {"view.EndProgress"}}),
         {"ask:" + retry, "ask:" + retry},
         started,
         true},
        {"HostTestFailureInServiceModeStopsWithoutAskingAndEnds",
         kService,
         true,
         {},
         [](PartsOptions& o) { o.processorResults = {false}; },
         {},
         Join({head, {kConnectProgress, "processor.Start"}, StopSequence(false), {"view.EndProgress"}}),
         {},
         {"Interfaces Stopped.", serviceEnds("WorldPay processing", "Connect to WorldPay failed (3010)")},
         false,
         3},
        {"DialOnlyWithoutModemShowsWhyAndStops",
         kNormal,
         true,
         {{ParmNumbers::TransportMethod, "2"}, {ParmNumbers::ModemComPort, "2"}},
         none,
         {},
         Join({head,
               {"view.Progress:Attempting to Start Main Worker...", "processor.Start", "dial.Active:1",
                "view.Progress:Starting Dial Backup Support...", "dial.Start:2", "dial.Active:0"},
               StopSequence(false),
               {"view.EndProgress"}}),
         {std::string("show:") + kNoModem},
         {kNoModem, "Interfaces Stopped."},
         false},
        {"DialOnlyWithoutModemInServiceModeLogsAndEnds",
         kService,
         true,
         {{ParmNumbers::TransportMethod, "2"}, {ParmNumbers::ModemComPort, "2"}},
         none,
         {},
         Join({head,
               {"view.Progress:Attempting to Start Main Worker...", "processor.Start", "dial.Active:1",
                "view.Progress:Starting Dial Backup Support...", "dial.Start:2", "dial.Active:0"},
               StopSequence(false),
               {"view.EndProgress"}}),
         {},
         {kNoModem, "Interfaces Stopped.", serviceEnds("dial backup", kNoModem)},
         false,
         3},
        {"DialBackupWithoutModemInManagedModeIsOnlyLogged",
         kManaged,
         true,
         {{ParmNumbers::TransportMethod, "1"}, {ParmNumbers::ModemComPort, "2"}},
         none,
         {},
         Join({managedHead,
               {kConnectProgress, "processor.Start", "dial.Active:1", "view.Progress:Starting Dial Backup Support...",
                "dial.Start:2", "dial.Active:0"},
               ServerUp(),
               {"view.EndProgress"}}),
         {},
         {kNoModem, started[0], started[1]},
         true},
        {"DialBackupThatStartsStaysActive",
         kNormal,
         true,
         {{ParmNumbers::TransportMethod, "1"}, {ParmNumbers::ModemComPort, "3"}},
         [](PartsOptions& o) { o.dialWorks = true; },
         {},
         Join({head,
               {kConnectProgress, "processor.Start", "dial.Active:1", "view.Progress:Starting Dial Backup Support...",
                "dial.Start:3"},
               ServerUp(),
               {"view.EndProgress"}}),
         {},
         started,
         true},
        {"ClientServerThatCannotBeMadeStopsEverything",
         kNormal,
         true,
         {},
         [](PartsOptions& o) { o.serverMade = false; },
         {},
         Join({head, processorUp, {kServerProgress, "server.make"}, StopSequence(false), {"view.EndProgress"}}),
         {"show:Failed to Allocate memory for TCP/IP Server!"},
         {"Interfaces Stopped.", "Failed to Allocate memory for TCP/IP Server!"},
         false},
        {"ClientServerThatCannotListenIsDeletedAndEverythingStops",
         kNormal,
         true,
         {},
         [](PartsOptions& o) { o.serverStart = 3; },
         {},
         Join({head,
               processorUp,
               {kServerProgress, "server.make", "server.SetMax:200", "server.Start", "server.delete"},
               StopSequence(false),
               {"view.EndProgress"}}),
         {"show:Failed to start TCP/IP Server!"},
         {"Failed to initialize TCP/IP Server interface return code: 3.", "Interfaces Stopped."},
         false},
        {"ClientServerFailureInServiceModeIsLoggedAndEnds",
         kService,
         true,
         {},
         [](PartsOptions& o) { o.serverStart = 3; },
         {},
         Join({head,
               processorUp,
               {kServerProgress, "server.make", "server.SetMax:200", "server.Start", "server.delete"},
               StopSequence(false),
               {"view.EndProgress"}}),
         {},
         {"Failed to initialize TCP/IP Server interface return code: 3.", "Interfaces Stopped.",
          serviceEnds("client TCP/IP server", "Failed to initialize TCP/IP Server interface return code: 3.")},
         false,
         3},
    };
}

class StartInterfacesTable : public InterfaceControllerTest, public ::testing::WithParamInterface<StartCase>
{
};

TEST_P(StartInterfacesTable, RunsItsStepsInOrder)
{
    const StartCase& c = GetParam();
    // Unconfigured rows keep the start-up defaults, which stop the controller at the configuration
    // check.
    if (c.configured)
        Configure(c.parms);
    PartsOptions o;
    o.modes = c.modes;
    // Each row adjusts the options after its mode is set.
    c.options(o);
    Make(o);
    // Answers are given before the start, because the questions come during it.
    operator_.answers = c.answers;
    controller_->StartInterfaces();
    EXPECT_EQ(Take(), c.journal);
    EXPECT_EQ(operator_.seen, c.seen);
    EXPECT_EQ(LogEntries(), c.log);
    EXPECT_EQ(controller_->InterfacesRunning(), c.running);
    // Only a service that failed reports a non-zero exit status; every other row expects 0.
    EXPECT_EQ(controller_->ExitStatus(), c.exitStatus);
    // A service that cannot serve asks for its own close.
    EXPECT_EQ(controller_->TakePendingClose(), c.exitStatus != 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartInterfacesTable, ::testing::ValuesIn(StartCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InterfaceControllerTest, CloseWithoutClientsStopsInOrderAndMayClose)
{
    Configure();
    PartsOptions o;
    o.modes = kManaged;
    Make(o);
    controller_->StartInterfaces();
    Take();
    log_->Clear();
    // With no sessions there is no question and the stop runs at once; in managed mode the pipe is
    // stopped last, after the client server.
    EXPECT_EQ(controller_->QueryStop(), kMayClose);
    EXPECT_EQ(Take(), Join({StopSequence(true), {"pipe.Stop"}}));
    EXPECT_TRUE(operator_.seen.empty());
    EXPECT_EQ(LogEntries(), std::vector<std::string>{"Interfaces Stopped."});
}

TEST_F(InterfaceControllerTest, CloseWithClientsAsksAndNoKeepsEverythingRunning)
{
    Configure();
    PartsOptions o;
    o.connections = {2};
    Make(o);
    controller_->StartInterfaces();
    Take();
    operator_.answers = {IDNO};
    // Two sessions bring the question; No leaves everything running and calls no part.
    EXPECT_EQ(controller_->QueryStop(), kKeepRunning);
    EXPECT_EQ(operator_.seen, std::vector<std::string>{
                                  "ask:There are Client connections in Process.\rAre you SURE you want to do this?"});
    EXPECT_TRUE(Take().empty());
    EXPECT_TRUE(controller_->InterfacesRunning());
}

TEST_F(InterfaceControllerTest, CloseWithClientsAnsweredYesWaitsForTheSessionsThenStops)
{
    Configure();
    PartsOptions o;
    // Two sessions end, then during the grace period one more appears and ends.
    o.connections = {2, 2, 1, 0, 0, 1, 0};
    Make(o);
    controller_->StartInterfaces();
    Take();
    // Near the wrap of the tick count: the grace period must still last 5 s.
    tick_ = 0xFFFFF000u;
    slept_ = 0;
    operator_.answers = {IDYES};
    EXPECT_EQ(controller_->QueryStop(), kMayClose);
    EXPECT_EQ(Take(), StopSequence(true));
    // Two steps until none is left, then 5 s of grace in 500 ms steps; the
    // wait for the newcomer falls within the grace.
    EXPECT_EQ(slept_, 500u * (2 + 10));
    EXPECT_FALSE(controller_->InterfacesRunning());
}

// The grace is the controller's timing: a shorter one shortens only the
// quiet wait after the last session, not the wait for the sessions.
TEST_F(InterfaceControllerTest, TheSessionGraceComesWithTheTiming)
{
    Configure();
    PartsOptions o;
    o.connections = {2, 2, 1, 0};
    o.sessionGraceMs = 1000;
    Make(o);
    controller_->StartInterfaces();
    Take();
    slept_ = 0;
    operator_.answers = {IDYES};
    EXPECT_EQ(controller_->QueryStop(), kMayClose);
    EXPECT_EQ(Take(), StopSequence(true));
    // Same first wait with a 1000 ms grace: two steps while sessions remain, then two 500 ms grace
    // steps.
    EXPECT_EQ(slept_, 500u * (2 + 2));
    EXPECT_FALSE(controller_->InterfacesRunning());
}

// A test run of the program shortens the grace through the environment;
// anything but a whole number of milliseconds up to the full grace leaves
// the full grace.
TEST(SessionGrace, TheEnvironmentMayOnlyShortenIt)
{
    // Only plain decimal digits up to 5000 are taken. A sign, a leading blank, an exponent,
    // trailing letters, an empty value or a number too large for any integer all keep 5000, while
    // 0 removes the grace.
    const struct {
        const char* value;  // nullptr: unset
        std::uint32_t graceMs;
    } cases[] = {
        {nullptr, 5000}, {"200", 200}, {"0", 0},       {"5000", 5000}, {"5001", 5000}, {"", 5000},
        {"12x", 5000},   {"-1", 5000}, {" 200", 5000}, {"+200", 5000}, {"1e3", 5000},  {"99999999999999999999", 5000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // setenv overwrites the value left by the previous case.
        if (c.value)
            setenv(kSessionGraceVariable, c.value, 1);
        else
            unsetenv(kSessionGraceVariable);
        EXPECT_EQ(SessionGraceFromEnvironment(), c.graceMs);
        // ProcessTiming reads the same variable into its timing.
        EXPECT_EQ(ProcessTiming().sessionGraceMs, c.graceMs);
    }
    // Unset at the end, so later tests see the full grace.
    unsetenv(kSessionGraceVariable);
}

TEST_F(InterfaceControllerTest, ServiceModeCloseWithClientsTakesTheDefaultYes)
{
    Configure();
    PartsOptions o;
    o.modes = kService;
    o.connections = {1, 0};
    Make(o);
    controller_->StartInterfaces();
    Take();
    // A service asks nobody: the default answer, Yes, is taken, and the stop waits for the one
    // session.
    EXPECT_EQ(controller_->QueryStop(), kMayClose);
    EXPECT_TRUE(operator_.seen.empty());
    EXPECT_EQ(Take(), StopSequence(true));
}

TEST_F(InterfaceControllerTest, CloseRequestsDuringTheStopQuestionAreIgnored)
{
    Configure();
    PartsOptions o;
    o.connections = {1, 0};
    Make(o);
    controller_->StartInterfaces();
    Take();
    // The question's own message loop delivers two more close requests.
    operator_.onAsk = [this] {
        EXPECT_EQ(controller_->QueryStop(), kKeepRunning);
        EXPECT_EQ(controller_->QueryStop(), kKeepRunning);
    };
    operator_.answers = {IDYES};
    // Only the outer request closes: the nested ones during the question get kKeepRunning and
    // start no second stop, so there is one stop sequence and one question.
    EXPECT_EQ(controller_->QueryStop(), kMayClose);
    EXPECT_EQ(Take(), StopSequence(true));
    EXPECT_EQ(operator_.seen.size(), 1u);
}

// An operator whose message window lets a close request through (its
// message loop handles window messages): the first message brings one.
struct CCloseInsideMessage : IUserMessagePresenter {
    explicit CCloseInsideMessage(CInterfaceController& c) : controller(c) {}
    void Show(const std::string&, unsigned) override
    {
        // Only the first message re-enters, so nested keeps the answer of that first close
        // request.
        if (nested == -1)
            nested = controller.QueryStop();
    }
    // Questions take their default answer.
    int Ask(const std::string&, int d, unsigned) override { return d; }
    CInterfaceController& controller;
    int nested = -1;  // the close's answer
};

// Running interfaces whose stop shows a message (the accept thread had to be
// ended by force), and that message lets a close request through.
class CloseInsideStopMessageTest : public InterfaceControllerTest
{
protected:
    void SetUp() override
    {
        InterfaceControllerTest::SetUp();
        Configure();
        PartsOptions o;
        // A non-zero stop-accept result makes the stop log and show an error, and that Show is
        // where the nested close arrives.
        o.stopAccept = 1;
        Make(o);
        controller_->StartInterfaces();
        Take();
        // Built after the start, so the start's messages still go to the scripted operator.
        reenter_ = std::make_unique<CCloseInsideMessage>(*controller_);
        log_->Clear();
        SetUserMessagePresenter(reenter_.get());
    }
    std::unique_ptr<CCloseInsideMessage> reenter_;
};

TEST_F(CloseInsideStopMessageTest, CloseRequestDuringTheStopItselfIsIgnored)
{
    EXPECT_EQ(controller_->QueryStop(), kMayClose);
    // The close made from inside the stop's own message is refused, and the outer stop completes
    // once.
    EXPECT_EQ(reenter_->nested, kKeepRunning);
    EXPECT_EQ(Take(), StopSequence(true));
    EXPECT_EQ(LogEntries(), (std::vector<std::string>{"Error Stopping TCP/IP Accept thread!", "Interfaces Stopped."}));
}

TEST_F(InterfaceControllerTest, CloseDuringTheStartIsCarriedOutAfterIt)
{
    Configure();
    Make(PartsOptions{});
    // The processor's start-up wait handles window messages: a close arrives.
    processor_->onStart = [this] { EXPECT_EQ(controller_->QueryStop(), kKeepRunning); };
    controller_->StartInterfaces();
    EXPECT_TRUE(controller_->InterfacesRunning());
    // The close that arrived during the start is kept: TakePendingClose reports it once and then
    // clears it, and the interfaces stay running until a later QueryStop.
    EXPECT_TRUE(controller_->TakePendingClose());
    EXPECT_FALSE(controller_->TakePendingClose());
    Take();
    EXPECT_EQ(controller_->QueryStop(), kMayClose);
    EXPECT_EQ(Take(), StopSequence(true));
}

TEST_F(InterfaceControllerTest, CloseDuringTheRetryQuestionEndsTheRetries)
{
    Configure();
    // The host would come up at the third try; a close (a stop signal ends
    // the question with its default, Yes) arrives at the first question.
    Make(PartsOptions{{}, {false, false, true}});
    operator_.onAsk = [this] { EXPECT_EQ(controller_->QueryStop(), kKeepRunning); };
    controller_->StartInterfaces();
    EXPECT_EQ(operator_.seen, std::vector<std::string>{"ask:Connect to WorldPay failed (3010)\r\n   Retry?"});
    EXPECT_FALSE(controller_->InterfacesRunning());
    // Only one start: the pending close ends the retries even though the question took Yes.
    EXPECT_EQ(std::count(journal_.begin(), journal_.end(), "processor.Start"), 1);
    EXPECT_TRUE(controller_->TakePendingClose());
    EXPECT_EQ(controller_->QueryStop(), kMayClose);
}

TEST_F(CloseInsideStopMessageTest, CloseDuringTheStopOfTheSetupRestartIsCarriedOutAfterIt)
{
    // Runs the dialog (setupAnswer_ is true), stops, then restarts; the stop's error message
    // brings the nested close.
    controller_->OnSetupInformation();
    // The restart runs to its end; the close is kept for after it.
    EXPECT_EQ(reenter_->nested, kKeepRunning);
    EXPECT_TRUE(controller_->InterfacesRunning());
    EXPECT_TRUE(controller_->TakePendingClose());
    Take();
    EXPECT_EQ(controller_->QueryStop(), kMayClose);
    // The kept close is carried out by the next QueryStop, which finds no sessions.
    EXPECT_FALSE(controller_->InterfacesRunning());
}

TEST_F(InterfaceControllerTest, StopWhenAlreadyStoppedIsHarmless)
{
    Make(PartsOptions{});
    controller_->StopInterfaces();
    controller_->StopInterfaces();
    // Neither call follows a start and no server exists, so each gives the full stop sequence
    // without server steps.
    EXPECT_EQ(Take(), Join({StopSequence(false), StopSequence(false)}));
}

TEST_F(InterfaceControllerTest, SetupOkRestartsEveryInterfaceWithClientsConnected)
{
    Configure();
    PartsOptions o;
    o.connections = {0};
    Make(o);
    controller_->StartInterfaces();
    Take();
    controller_->OnSetupInformation();
    Journal j = Take();
    ASSERT_GE(j.size(), 2u);
    // The restart begins with the dialog, runs the whole stop including the server, and ends with
    // the start's closing EndProgress; the steps between are not compared.
    EXPECT_EQ(j[0], "setup.Dialog");
    EXPECT_EQ(Journal(j.begin() + 1, j.begin() + 1 + StopSequence(true).size()), StopSequence(true));
    EXPECT_EQ(j.back(), "view.EndProgress");
    EXPECT_TRUE(operator_.seen.empty());
    EXPECT_TRUE(controller_->InterfacesRunning());

    // A cancelled dialog restarts nothing: the journal holds only the dialog.
    setupAnswer_ = false;
    controller_->OnSetupInformation();
    EXPECT_EQ(Take(), Journal{"setup.Dialog"});
}

TEST_F(InterfaceControllerTest, SetupCommandWithoutTheDialogDoesNothing)
{
    Configure();
    PartsOptions o;
    Make(o);
    // The real parts of this server have no setup dialog yet.
    InterfaceParts parts = ProcessInterfaceParts();
    // The process's real parts leave runSetupDialog empty.
    EXPECT_FALSE(parts.runSetupDialog);
    controller_->OnSetupInformation();
    controller_.reset();
    journal_.clear();
    // Empty parts and the default timing: OnSetupInformation must do nothing, so the journal stays
    // empty.
    CInterfaceController bare(view_, InterfaceParts{}, kNormal, *parms_, *log_);
    bare.OnSetupInformation();
    EXPECT_TRUE(journal_.empty());
}

TEST_F(InterfaceControllerTest, StatusTitleShowsCountsAndTime)
{
    Configure();
    PartsOptions o;
    // Three looks at five sessions, then none are left for the stop.
    o.connections = {5, 5, 5, 0};
    Make(o);
    view_.title = "unchanged";
    controller_->UpdateStatusTitle();
    EXPECT_EQ(view_.title, "unchanged");  // no client server yet

    controller_->StartInterfaces();
    queue_->queued = 3;
    // The title takes the partner name, the 3 queued requests, the 5 sessions reported by the
    // server and the fixed clock's time.
    EXPECT_TRUE(controller_->HandleViewMessage(zx::WM_UPDATE_STATUS));
    EXPECT_EQ(view_.title, "  Zentrax Store 12  #Requests-> 3    #Sockets-> 5     14:03:59");

    clock_.AdvanceSeconds(1);
    view_.windowExists = false;
    // Without a main window the title keeps its old time, although the clock moved one second.
    controller_->UpdateStatusTitle();
    EXPECT_EQ(view_.title, "  Zentrax Store 12  #Requests-> 3    #Sockets-> 5     14:03:59");
    view_.windowExists = true;
    controller_->UpdateStatusTitle();
    EXPECT_EQ(view_.title, "  Zentrax Store 12  #Requests-> 3    #Sockets-> 5     14:04:00");

    // After the stop, a status message leaves the title alone.
    controller_->QueryStop();
    view_.title = "stopped";
    controller_->HandleViewMessage(zx::WM_UPDATE_STATUS);
    EXPECT_EQ(view_.title, "stopped");
}

TEST_F(InterfaceControllerTest, OfflineTitleCarriesThePartnerName)
{
    Make(PartsOptions{});
    // The default partner name is one blank.
    EXPECT_TRUE(controller_->HandleViewMessage(zx::WM_SHOW_OFFLINE));
    // The title is the prefix, a blank, the partner name, a blank and the OFFLINE part; a partner
    // name of one blank gives three blanks in a row.
    EXPECT_EQ(view_.title, "Zentrax   OFFLINE       OFFLINE");
    // Configure changes the store the controller reads, so the next ShowOffline picks up the new
    // name.
    Configure({{ParmNumbers::PartnerName, "Corner Market"}});
    controller_->ShowOffline();
    EXPECT_EQ(view_.title, "Zentrax Corner Market OFFLINE       OFFLINE");
}

TEST_F(InterfaceControllerTest, TrafficLinesAreStampedNewestFirst)
{
    Make(PartsOptions{});
    struct {
        unsigned msg;
        const char* line;
    } cases[] = {
        {zx::WM_TRAFFIC_IP_SEND, "[03/14/26 14:03:59] Sending Auth Request (IP) to WorldPay."},
        {zx::WM_TRAFFIC_IP_REPLY, "[03/14/26 14:03:59] Auth Response Received (IP) from WorldPay."},
        {zx::WM_TRAFFIC_DIAL_SEND, "[03/14/26 14:03:59] Sending Auth Request (Dial) to WorldPay."},
        {zx::WM_TRAFFIC_DIAL_REPLY, "[03/14/26 14:03:59] Auth Response Received (Dial) from WorldPay."},
    };
    for (const auto& c : cases) {
        // Each message adds its line, stamped with the fixed clock, to the front of both the kept
        // list and the view.
        EXPECT_TRUE(controller_->HandleViewMessage(c.msg));
        EXPECT_EQ(controller_->Traffic().Lines().front(), c.line);
        EXPECT_EQ(view_.lines.front(), c.line);
    }
    EXPECT_EQ(controller_->Traffic().Count(), 4u);
    // A stop request is not one of the view messages this handler takes.
    EXPECT_FALSE(controller_->HandleViewMessage(zx::WM_QUERY_STOP));
}

TEST_F(InterfaceControllerTest, TheFiftyFirstLineLeavesTheTwentyFiveNewest)
{
    Make(PartsOptions{});
    for (int i = 1; i <= 50; ++i) {
        clock_.Set(2026, 12, 31, 14, 3, i % 60);
        controller_->AddTrafficLine("line " + std::to_string(i));
    }
    EXPECT_EQ(controller_->Traffic().Count(), 50u);
    EXPECT_EQ(view_.lines.size(), 50u);
    controller_->AddTrafficLine("line 51");
    const auto& lines = controller_->Traffic().Lines();
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines.front(), "[12/31/26 14:03:50] line 51");
    EXPECT_EQ(lines.back(), "[12/31/26 14:03:27] line 27");
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), view_.lines);
}

// A service's window is never seen: its list widget is left alone, while
// the kept list (what the status pipe reports) follows every line and cut.
TEST_F(InterfaceControllerTest, ServiceModeKeepsTheLinesWithoutTouchingTheWindow)
{
    struct {
        RunModes modes;
        bool windowFollows;
    } cases[] = {{kNormal, true}, {kManaged, true}, {kService, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modes.service ? "service" : c.modes.managed ? "managed" : "normal");
        view_.lines.clear();
        PartsOptions o;
        o.modes = c.modes;
        Make(o);
        for (int i = 1; i <= 53; ++i) {
            clock_.Set(2026, 12, 31, 14, 3, i % 60);
            EXPECT_TRUE(controller_->HandleViewMessage(i % 2 ? zx::WM_TRAFFIC_IP_SEND : zx::WM_TRAFFIC_IP_REPLY));
        }
        const auto& kept = controller_->Traffic().Lines();
        ASSERT_EQ(kept.size(), 27u);
        EXPECT_EQ(kept.front(), "[12/31/26 14:03:53] Sending Auth Request (IP) to WorldPay.");
        EXPECT_EQ(kept.back(), "[12/31/26 14:03:27] Sending Auth Request (IP) to WorldPay.");
        // The status pipe's report holds the same lines in the same order.
        std::deque<std::string> reported = controller_->Status().TrafficLines();
        EXPECT_EQ(reported, kept);
        EXPECT_EQ(view_.lines,
                  c.windowFollows ? std::vector<std::string>(kept.begin(), kept.end()) : std::vector<std::string>{});
    }
}

TEST(EncodeProcessId, ReversesDigitsAsLetters)
{
    // Digits are read from the last one and written as letters: 1 to 5 and 8 give A to E and H,
    // and 0 gives J; 1050 read backwards is 0, 5, 0, 1, so JEJA.
    EXPECT_EQ(EncodeProcessId(1234), "DCBA");
    EXPECT_EQ(EncodeProcessId(508), "HJE");
    EXPECT_EQ(EncodeProcessId(10), "JA");
    EXPECT_EQ(EncodeProcessId(1050), "JEJA");
}

}  // namespace
}  // namespace apptest
