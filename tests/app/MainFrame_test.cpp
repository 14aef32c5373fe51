#include "app/CMainFrame.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QSystemTrayIcon>
#include <QTest>
#include <thread>

#include "AppFixture.h"
#include "ControllerParts.h"
#include "QtTestApp.h"
#include "app/AppWindows.h"
#include "app/CAboutDlg.h"
#include <QLabel>
#include "app/CKPXView.h"
#include "app/WindowMessageRelay.h"
#include "app/controller/TrayRules.h"
#include "platform/WindowMessages.h"

namespace apptest {
namespace {

// The clock of the window tests. The view logs to the process log, whose
// writer thread may still stamp a batch after a test has ended; so its clock
// must outlive every test (the fixture's own clock dies with the fixture).
const zx::CClock& WindowTestClock()
{
    static const zx::CFixedClock* clock = new zx::CFixedClock(2026, 3, 14, 14, 3, 59);
    return *clock;
}

// The window on the process-wide parameter store, with journal parts.
class MainFrameTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        zx::SetClock(&WindowTestClock());
        TestApp();
        InstallWindowMessageRelay();
    }
    void TearDown() override
    {
        frame_.reset();
        ShutWindowMessageRelay();
        AppFixture::TearDown();
    }
    void Open(std::vector<std::pair<int, std::string>> changes, std::deque<unsigned> connections,
              const std::function<void(InterfaceParts&)>& adjust = {})
    {
        CParmSettings set;
        set.SetDefaults();
        CParmMap map = set.GetParms();
        map.SetValue(ParmNumbers::MerchantId, "123456789012345");
        map.SetValue(ParmNumbers::TerminalId, "87654321");
        map.SetValue(ParmNumbers::PartnerName, "Store 12");
        for (const auto& [n, v] : changes)
            map.SetValue(n, v);
        set.SetParms(map);
        ASSERT_TRUE(GetParmSettingsStore().Replace(set));

        InterfaceParts parts;
        parts.processor = std::make_unique<CJournalProcessor>(journal_);
        parts.dialBackup = std::make_unique<CJournalDial>(journal_, true);
        parts.statusPipe = std::make_unique<CJournalPipe>(journal_, true);
        auto queue = std::make_unique<CJournalQueue>(journal_);
        queue->queued = 3;
        parts.queue = std::move(queue);
        parts.makeClientServer = [this, connections]() -> std::unique_ptr<IClientServerLink> {
            return std::make_unique<CJournalServer>(journal_, 0, 0, connections);
        };
        if (adjust)
            adjust(parts);
        view_ = new CKPXView(std::move(parts), RunModes{});
        frame_ = std::make_unique<CMainFrame>(view_);
        frame_->show();
        view_->OnInitialUpdate();
    }
    bool WaitFor(const std::function<bool()>& condition, int ms = 3000)
    {
        for (int waited = 0; !condition(); waited += 10) {
            if (waited >= ms)
                return false;
            QTest::qWait(10);
        }
        return true;
    }
    std::string Title() const { return frame_->windowTitle().toStdString(); }

    Journal journal_;
    CKPXView* view_ = nullptr;
    std::unique_ptr<CMainFrame> frame_;
};

TEST_F(MainFrameTest, StartsTheInterfacesAndKeepsTheTitleUpToDate)
{
    Open({}, {0});
    EXPECT_EQ(Title(), "Zentrax");
    EXPECT_EQ(view_->headerItem()->text(0).toStdString(), "Internet Traffic");
    ASSERT_TRUE(WaitFor([&] { return view_->Controller().InterfacesRunning(); }));
    ASSERT_TRUE(WaitFor([&] { return Title().find("#Requests-> 3") != std::string::npos; })) << Title();
    EXPECT_EQ(Title().rfind("  Zentrax Store 12  #Requests-> 3    #Sockets-> 0     ", 0), 0u) << Title();
    EXPECT_EQ(Title().find("Untitled"), std::string::npos);
    EXPECT_TRUE(frame_->isEnabled());  // the progress box has gone
}

TEST_F(MainFrameTest, WorkerTrafficReachesTheListNewestFirst)
{
    Open({}, {0});
    std::thread worker([] {
        zx::PostViewMessage(zx::WM_TRAFFIC_IP_SEND);
        zx::PostViewMessage(zx::WM_TRAFFIC_IP_REPLY);
    });
    worker.join();
    ASSERT_TRUE(WaitFor([&] { return view_->topLevelItemCount() == 2; }));
    EXPECT_EQ(view_->topLevelItem(0)->text(0).toStdString(),
              "[03/14/26 14:03:59] Auth Response Received (IP) from WorldPay.");
    EXPECT_EQ(view_->topLevelItem(1)->text(0).toStdString(), "[03/14/26 14:03:59] Sending Auth Request (IP) to WorldPay.");
    for (int i = 0; i < 49; ++i)
        view_->Controller().AddTrafficLine("x");
    EXPECT_EQ(view_->topLevelItemCount(), 25);
}

TEST_F(MainFrameTest, CloseWithClientsAnsweredNoKeepsTheWindowAndTheInterfaces)
{
    Open({}, {2, 2, 0});
    ASSERT_TRUE(WaitFor([&] { return view_->Controller().InterfacesRunning(); }));
    operator_.answers = {IDNO, IDYES};
    EXPECT_FALSE(frame_->close());
    EXPECT_TRUE(frame_->isVisible());
    EXPECT_TRUE(view_->Controller().InterfacesRunning());
    EXPECT_FALSE(frame_->Closed());
    EXPECT_TRUE(frame_->close());
    EXPECT_TRUE(frame_->Closed());
    EXPECT_FALSE(view_->Controller().InterfacesRunning());
    EXPECT_EQ(operator_.seen.size(), 2u);
    // The accepted close ends the message loop; let that happen here.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

TEST_F(MainFrameTest, CloseDuringTheRestartAfterSetupIsCarriedOutAfterIt)
{
    int starts = 0;
    Open({}, {0}, [this, &starts](InterfaceParts& parts) {
        auto processor = std::make_unique<CJournalProcessor>(journal_);
        // The second start is the restart after the setup dialog's OK; its
        // start-up wait handles window messages, and a close (File | Exit or
        // a stop signal) arrives there.
        processor->onStart = [this, &starts] {
            if (++starts == 2) {
                EXPECT_FALSE(frame_->close());
            }
        };
        parts.processor = std::move(processor);
        parts.runSetupDialog = [] { return true; };
    });
    ASSERT_TRUE(WaitFor([&] { return view_->Controller().InterfacesRunning(); }));
    view_->OnSetupInformation();
    EXPECT_EQ(starts, 2);
    // The close waited for the restart to end; it is not lost.
    ASSERT_TRUE(WaitFor([&] { return frame_->Closed(); }));
    EXPECT_FALSE(view_->Controller().InterfacesRunning());
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

TEST_F(MainFrameTest, WithoutASystemTrayMinimisingNeverHidesTheWindow)
{
    Open({{ParmNumbers::GoToTrayWhenMinimized, "Y"}}, {0});
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());  // offscreen has none
    EXPECT_EQ(frame_->TrayIcon(), nullptr);
    frame_->showMinimized();
    QTest::qWait(50);
    EXPECT_TRUE(frame_->isVisible());
}

TEST_F(MainFrameTest, AboutBoxShowsThePartnerNameAndTheVersion)
{
    Open({{ParmNumbers::PartnerName, "Corner Market"}}, {0});
    CAboutDlg about(frame_.get());
    EXPECT_EQ(about.windowTitle().toStdString(), "About");
    EXPECT_EQ(about.findChild<QLabel*>("partner")->text().toStdString(), "Corner Market");
    EXPECT_EQ(about.findChild<QLabel*>("version")->text().toStdString(), "5.06.16-0001");
    EXPECT_EQ(about.palette().color(QPalette::WindowText), QColor(0, 0, 255));
}

TEST(TrayRules, OnlyAnExactYWithATrayHidesTheWindow)
{
    EXPECT_TRUE(HidesInTrayWhenMinimized("Y", true));
    EXPECT_FALSE(HidesInTrayWhenMinimized("Y", false));
    EXPECT_FALSE(HidesInTrayWhenMinimized("y", true));
    EXPECT_FALSE(HidesInTrayWhenMinimized("N", true));
    EXPECT_TRUE(TrayDoubleClickShows("Y"));
    EXPECT_FALSE(TrayDoubleClickShows("y"));
}

}  // namespace
}  // namespace apptest
