/*
 * Tests the shared process events, the wait that keeps a message pump running, and how user
 * messages reach a presenter and the process log. The global events keep their manual-reset kind,
 * and a Pulse after Set leaves them clear. WaitForHandlesPumping returns the index of a signalled
 * handle, or -1 once the pump hook reports a quit. The presenter set by SetUserMessagePresenter
 * receives shown text and answers questions unless the call is silent.
 */
#include <gtest/gtest.h>

#include <thread>

#include "TestSupport.h"
#include "foundation/CLogFile.h"
#include "foundation/ProcessObjects.h"
#include "foundation/UserMessages.h"
#include "platform/Files.h"
#include "platform/MessagePump.h"

TEST(ProcessEvents, StartAfterStopLeavesStopEventClear)
{
    // Stopping sets the stop event; the next start pulses it, which must
    // leave it clear so that work can be handed out again.
    g_AppStopEvent.Set();
    EXPECT_TRUE(g_AppStopEvent.IsSet());
    g_AppStopEvent.Pulse();
    EXPECT_FALSE(g_AppStopEvent.IsSet());
    EXPECT_TRUE(g_AppStopEvent.IsManualReset());
    EXPECT_TRUE(g_ModemOnlineEvent.IsManualReset());
    EXPECT_FALSE(g_ModemOnlineEvent.IsSet());
}

TEST(ProcessEvents, PumpingWaitKeepsMessagesFlowingAndEndsOnQuit)
{
    zx::CEvent a, b;
    zx::CEvent* handles[] = {&a, &b};
    // Headless: a plain wait.
    b.Set();
    EXPECT_EQ(WaitForHandlesPumping(handles, 2), 1);
    b.Reset();

    int pumped = 0;
    // Each pump adds one to the count and reports a quit once it reaches 5, since 5 < 5 is false;
    // no handle is set, so the wait returns -1.
    zx::SetMessagePumpHook([&] { return ++pumped < 5; });
    EXPECT_EQ(WaitForHandlesPumping(handles, 2), -1);  // the fifth pump saw a quit
    EXPECT_EQ(pumped, 5);

    pumped = 0;
    // Setting a inside the third pump shows that handles are checked between pumps; a is index 0,
    // hence the expected 0.
    zx::SetMessagePumpHook([&] {
        if (++pumped == 3)
            a.Set();
        return true;
    });
    EXPECT_EQ(WaitForHandlesPumping(handles, 2), 0);
    zx::SetMessagePumpHook(nullptr);
}

namespace
{
struct RecordingPresenter : IUserMessagePresenter {
    std::vector<std::string> shown;
    int answer = IDYES;
    void Show(const std::string& text, unsigned) override { shown.push_back(text); }
    int Ask(const std::string&, int, unsigned) override { return answer; }
};
}  // namespace

class UserMessagesTest : public zxtest::TempDirTest
{
};

TEST_F(UserMessagesTest, SilentMeansNothingShownAndDefaultAnswer)
{
    RecordingPresenter p;
    SetUserMessagePresenter(&p);
    // A silent question never reaches the presenter and returns the caller's default, IDNO; a
    // non-silent one returns the presenter's IDYES.
    EXPECT_EQ(AskUser("Stop?", true, IDNO), IDNO);
    ShowMessage("quiet", false, true);
    EXPECT_TRUE(p.shown.empty());
    ShowMessage("loud", false, false);
    EXPECT_EQ(p.shown, std::vector<std::string>{"loud"});
    EXPECT_EQ(AskUser("Stop?", false, IDNO), IDYES);
    SetUserMessagePresenter(nullptr);
    EXPECT_EQ(AskUser("Stop?", false, IDNO), IDNO);
}

TEST_F(UserMessagesTest, LoggedMessageTravelsAsDataNotFormat)
{
    ASSERT_TRUE(zx::CreateFolder("CORVANA_LOGS"));
    zx::CFixedClock clock(2026, 1, 2, 3, 4, 5);
    {
        zx::CScopedClock scoped(clock);
        // The text holds format specifiers, and the file shows them unchanged, so ShowMessage
        // writes it as data rather than as a format.
        ShowMessage("Rate 100%s %d", true, true);
        GetLogFile().Stop(zx::kInfinite);  // the process log stops for good here
    }
    EXPECT_EQ(zxtest::ReadAll("CORVANA_LOGS/KPX01022026.log"), "[03:04:05]Rate 100%s %d\r\n----------\r\n");
    // After Stop the process log refuses further lines, so WriteLog reports false.
    EXPECT_FALSE(WriteLog(GetLogFile(), "late"));
}
