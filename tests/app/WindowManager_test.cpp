// The real program's window on a desktop with a stacking window manager, as
// an operator meets it: looked at and driven from outside through the X
// server, the way the window manager and a pager see it.

#ifdef ZX_HAVE_XCB

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FixedPortsTest.h"
#include "ServerProcess.h"
#include "TestSupport.h"
#include "XDesktop.h"

namespace apptest
{
namespace
{

const std::string kZentrax = std::string(ZX_BINARY_DIR) + "/app/zentrax";

class WindowManagerTest : public zxtest::FixedPortsTest
{
protected:
    void SetUp() override
    {
        zxtest::FixedPortsTest::SetUp();
        if (access(kZentrax.c_str(), X_OK) != 0)
            GTEST_SKIP() << kZentrax << " is not built";
        if (!XDesktop::Available())
            GTEST_SKIP() << "Xvfb and openbox are not installed (scripts/install-deps.sh installs them)";
        std::string why;
        ASSERT_TRUE(desktop_.Start(Dir(), &why)) << why;
        std::ifstream keys(std::string(ZX_SOURCE_DIR) + "/tests/data/zentrax-keys.ini", std::ios::binary);
        std::ofstream(PathOf("zentrax-keys.ini"), std::ios::binary) << keys.rdbuf();
        ASSERT_EQ(chmod(PathOf("zentrax-keys.ini").c_str(), 0600), 0);
    }
    void TearDown() override
    {
        if (server_ > 0) {
            kill(server_, SIGKILL);
            zxproc::WaitExit(server_, 5000);
        }
        desktop_.Stop();
        zxtest::TempDirTest::TearDown();
    }

    // The demo merchant, told not to test the host connection at start, so
    // the interfaces come up without a host.
    void Configure()
    {
        std::string reply = zxproc::DemoParameterReply();
        const std::string test = "9=P|YN1|0|0|N";
        reply.replace(reply.find(test), test.size(), "9=P|YN1|0|0|Y");
        zxtest::WriteAll(PathOf("demo.txt"), reply);
        ASSERT_EQ(zxproc::WaitExit(
                      zxproc::Spawn({kZentrax, "--apply-parameters", "demo.txt"}, Dir(), PathOf("apply.out")), 10000),
                  0)
            << zxtest::ReadAll(PathOf("apply.out"));
    }

    void StartWindowed()
    {
        // On an X display Qt's platform code talks to D-Bus, whose library
        // keeps a buffer for the life of the process; a sanitizer build would
        // report it as a leak at exit. Every leak of the server's own stays
        // reported.
        zxtest::WriteAll(PathOf("lsan.supp"), "leak:libdbus-1.so\n");
        server_ = zxproc::Spawn({kZentrax}, Dir(), PathOf("server.out"),
                                {"DISPLAY=" + desktop_.Display(), "QT_QPA_PLATFORM=xcb",
                                 "LSAN_OPTIONS=suppressions=" + PathOf("lsan.supp")});
    }

    // The program's main window: the one with the program's name as title.
    xcb_window_t MainWindow()
    {
        for (xcb_window_t w : desktop_.StackOf(server_))
            if (desktop_.Title(w).find("Zentrax") != std::string::npos)
                return w;
        return 0;
    }
    std::vector<xcb_window_t> OtherWindows(xcb_window_t main)
    {
        std::vector<xcb_window_t> others = desktop_.StackOf(server_);
        std::erase(others, main);
        return others;
    }

    // SIGTERM: the ordered stop, within the time; the exit status.
    int StopBySignal(int timeoutMs)
    {
        kill(server_, SIGTERM);
        int rc = zxproc::WaitExit(server_, timeoutMs);
        if (rc >= 0)
            server_ = -1;
        return rc;
    }

    std::string Log() { return zxproc::DailyLogs(Dir()); }

    XDesktop desktop_;
    pid_t server_ = -1;
};

// True when a socket listens on the port, seen without connecting: a
// connection would be a lane session, and the stop asks about sessions.
bool ListeningSocket(int port)
{
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, suffix) == 0)
                return true;
        }
    }
    return false;
}

// The Motif window manager hints: the "functions" field is set, and its bits.
constexpr uint32_t kMwmHintsFunctions = 1;
constexpr uint32_t kMwmFuncAll = 1;
constexpr uint32_t kMwmFuncMinimize = 8;
constexpr uint32_t kMwmFuncClose = 32;

// Without merchant parameters the start shows "Configuration not Set!" over
// the greyed main window. Raising the main window (a click on its tool bar)
// must not bury the message, and a stop signal ends the waiting message and
// stops the program in order.
TEST_F(WindowManagerTest, MessagesStayAboveTheMainWindowAndAStopSignalEndsTheWait)
{
    StartWindowed();
    xcb_window_t main = 0;
    ASSERT_TRUE(zxtest::WaitUntil(
        [&] {
            main = MainWindow();
            return main != 0 && !OtherWindows(main).empty() &&
                   Log().find("Configuration not Set! - Use Setup | Merchant Parameters") != std::string::npos;
        },
        20000))
        << zxtest::ReadAll(PathOf("server.out")) << Log();
    // The progress box and the message, both on the screen.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::vector<xcb_window_t> dialogs = OtherWindows(main);
    ASSERT_FALSE(dialogs.empty());
    for (xcb_window_t d : dialogs)
        EXPECT_EQ(desktop_.Property32(d, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW), std::vector<uint32_t>{main})
            << "a dialog that is not transient for the main window";

    // As a click on the main window's tool bar does: the window manager
    // activates and raises it.
    desktop_.Activate(main);
    zxtest::WaitUntil([&] { return desktop_.ActiveWindow() == main; }, 3000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<xcb_window_t> stack = desktop_.StackOf(server_);
    auto position = [&](xcb_window_t w) { return std::find(stack.begin(), stack.end(), w) - stack.begin(); };
    for (xcb_window_t d : dialogs) EXPECT_GT(position(d), position(main)) << "the main window was raised over a dialog";

    // The message waits for a click; the stop signal does not.
    const int rc = StopBySignal(15000);
    ASSERT_GE(rc, 0) << "still running 15 s after SIGTERM\n" << Log();
    EXPECT_LT(rc, 128) << "ended by a signal\n" << zxtest::ReadAll(PathOf("server.out"));
    const std::string log = Log();
    const std::size_t told = log.find("Configuration not Set! - Use Setup | Merchant Parameters");
    const std::size_t stopped = log.find("Interfaces Stopped.", told);
    EXPECT_NE(stopped, std::string::npos) << log;
    const std::string last = "Server Shutdown . . .\n----------\n";
    ASSERT_GE(log.size(), last.size());
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
}

// The window manager offers no close on the main window, and a close request
// that reaches the program all the same changes nothing; the stop signal
// still closes it in order.
TEST_F(WindowManagerTest, TheMainWindowRefusesTheWindowManagersClose)
{
    Configure();
    if (HasFatalFailure())
        return;
    StartWindowed();
    xcb_window_t main = 0;
    ASSERT_TRUE(zxtest::WaitUntil(
        [&] {
            main = MainWindow();
            return main != 0 && desktop_.Title(main).find("#Requests->") != std::string::npos;
        },
        20000))
        << zxtest::ReadAll(PathOf("server.out")) << Log();

    // What the window offers the window manager (the Motif hints every
    // stacking window manager reads): functions without close. Openbox
    // keeps its close button whatever the hints say, and sends the close
    // request to the program, which must refuse it.
    const std::vector<uint32_t> hints = desktop_.Property32(main, "_MOTIF_WM_HINTS", desktop_.Atom("_MOTIF_WM_HINTS"));
    ASSERT_GE(hints.size(), 2u);
    EXPECT_TRUE(hints[0] & kMwmHintsFunctions);
    EXPECT_FALSE(hints[1] & (kMwmFuncAll | kMwmFuncClose)) << std::hex << hints[1];
    EXPECT_TRUE(hints[1] & kMwmFuncMinimize) << std::hex << hints[1];

    ASSERT_TRUE(zxtest::WaitUntil([] { return ListeningSocket(zxproc::kServerPort); }, 10000));

    desktop_.RequestClose(main);
    desktop_.SendDeleteWindow(main);
    // A stop would show its progress box and stop taking lanes at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_LT(zxproc::WaitExit(server_, 0), 0) << "the program ended";
    EXPECT_EQ(MainWindow(), main);
    EXPECT_TRUE(OtherWindows(main).empty()) << "a stop began";
    EXPECT_TRUE(ListeningSocket(zxproc::kServerPort)) << "the server stopped taking lanes";
    EXPECT_EQ(Log().find("Interfaces Stopped."), std::string::npos) << Log();

    EXPECT_EQ(StopBySignal(30000), 0) << zxtest::ReadAll(PathOf("server.out")) << Log();
    const std::string log = Log();
    EXPECT_NE(log.find("Interfaces Stopped."), std::string::npos) << log;
}

}  // namespace
}  // namespace apptest

#endif
