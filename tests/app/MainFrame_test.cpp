#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <algorithm>
#include <thread>

#include "AppFixture.h"
#include "ControllerParts.h"
#include "QtTestApp.h"
#include "app/AppWindows.h"
#include "app/CAboutDlg.h"
#include "app/CKPXView.h"
#include "app/CMainFrame.h"
#include "app/CPleaseWaitDlg.h"
#include "app/WindowMessageRelay.h"
#include "app/controller/StatusPipeQuery.h"
#include "app/controller/TrayRules.h"
#include "foundation/Controls.h"
#include "platform/WindowMessages.h"

namespace apptest
{
namespace
{

inline constexpr std::uint32_t kTestSessionGraceMs = 50;

// The window on the process-wide parameter store, with journal parts.
class MainFrameTest : public AppFixture
{
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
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
              const std::function<void(InterfaceParts&)>& adjust = {}, RunModes modes = {})
    {
        CParmSettings set;
        set.SetDefaults();
        CParmMap map = set.GetParms();
        map.SetValue(ParmNumbers::MerchantId, "123456789012345");
        map.SetValue(ParmNumbers::TerminalId, "87654321");
        map.SetValue(ParmNumbers::PartnerName, "Store 12");
        for (const auto& [n, v] : changes) map.SetValue(n, v);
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
        // The stop's quiet wait after the last session is not what these
        // tests look at; the controller's tests show its full length.
        ControllerTiming timing = ProcessTiming();
        timing.sessionGraceMs = kTestSessionGraceMs;
        view_ = new CKPXView(std::move(parts), modes, std::move(timing));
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
    std::vector<std::string> Rows() const
    {
        std::vector<std::string> rows;
        for (int i = 0; i < view_->topLevelItemCount(); ++i)
            rows.push_back(view_->topLevelItem(i)->text(0).toStdString());
        return rows;
    }
    std::vector<std::string> KeptLines() const
    {
        const auto& lines = view_->Controller().Traffic().Lines();
        return std::vector<std::string>(lines.begin(), lines.end());
    }
    // Each insertion of rows into the list; the widget lays out and paints
    // once per insertion.
    void CountRowInsertions()
    {
        QObject::connect(view_->model(), &QAbstractItemModel::rowsInserted, [this] { ++rowInsertions_; });
    }

    Journal journal_;
    int rowInsertions_ = 0;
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
    EXPECT_EQ(view_->topLevelItem(1)->text(0).toStdString(),
              "[03/14/26 14:03:59] Sending Auth Request (IP) to WorldPay.");
    for (int i = 0; i < 49; ++i) view_->Controller().AddTrafficLine("x");
    ASSERT_TRUE(WaitFor([&] { return view_->topLevelItemCount() == 25; })) << view_->topLevelItemCount();
}

// Lines come in bursts under load: each burst reaches the list as one
// insertion, and the list then shows exactly the kept lines, in order,
// across the cut back to the newest 25.
TEST_F(MainFrameTest, ABurstOfLinesReachesTheListAsOneBatchInOrder)
{
    Open({}, {0});
    ASSERT_TRUE(WaitFor([&] { return view_->Controller().InterfacesRunning(); }));
    CountRowInsertions();
    struct {
        int lines;
        std::size_t rowsAfter;
    } bursts[] = {
        {60, 34},  // 50, then the 51st leaves 25, then 9 more
        {5, 39},   // on top of the rows already shown
        {20, 33},  // 39 + 12 reach 51 and leave 25, then 8 more
        {1, 34},
    };
    int n = 0;
    int batches = 0;
    for (const auto& burst : bursts) {
        for (int i = 0; i < burst.lines; ++i) view_->Controller().AddTrafficLine("line " + std::to_string(++n));
        // Nothing is drawn while the burst is being taken in.
        EXPECT_EQ(rowInsertions_, batches);
        ASSERT_TRUE(WaitFor([&] { return rowInsertions_ > batches; })) << "line " << n;
        ++batches;
        ASSERT_EQ(KeptLines().size(), burst.rowsAfter);
        EXPECT_EQ(Rows(), KeptLines()) << "line " << n;
        EXPECT_EQ(Rows().front(), "[03/14/26 14:03:59] line " + std::to_string(n));
    }
    // Lines posted by a worker are batched the same way.
    std::thread worker([] {
        for (int i = 0; i < 30; ++i) zx::PostViewMessage(i % 2 ? zx::WM_TRAFFIC_IP_REPLY : zx::WM_TRAFFIC_IP_SEND);
    });
    worker.join();
    // 34 rows and 17 lines reach 51 and leave 25, then 13 more: the 30
    // worker lines over "line 86" to "line 79".
    const std::string oldest = "[03/14/26 14:03:59] line 79";
    ASSERT_TRUE(WaitFor([&] { return Rows() == KeptLines() && Rows().size() == 38 && Rows().back() == oldest; }))
        << Rows().size();
    EXPECT_LE(rowInsertions_, batches + 2);
    EXPECT_EQ(Rows()[0], "[03/14/26 14:03:59] Auth Response Received (IP) from WorldPay.");
    EXPECT_EQ(Rows()[29], "[03/14/26 14:03:59] Sending Auth Request (IP) to WorldPay.");
    EXPECT_EQ(Rows()[30], "[03/14/26 14:03:59] line 86");
}

// The operator reads older lines: new lines arrive above them, and the cut
// back to the newest 25 below them; at the top the newest line is in view.
// The scroll bar matches the rows all along.
TEST_F(MainFrameTest, TheTrafficListKeepsItsScrollBarWithTheRowsAndTheNewestLineInView)
{
    Open({}, {0});
    ASSERT_TRUE(WaitFor([&] { return view_->Controller().InterfacesRunning(); }));
    CountRowInsertions();
    QScrollBar* bar = view_->verticalScrollBar();
    int n = 0;
    int batches = 0;
    auto add = [&](int lines) {
        for (int i = 0; i < lines; ++i) view_->Controller().AddTrafficLine("line " + std::to_string(++n));
        ASSERT_TRUE(WaitFor([&] { return rowInsertions_ > batches; }));
        ++batches;
    };
    auto topShown = [&] { return view_->itemAt(0, 0) ? view_->itemAt(0, 0)->text(0).toStdString() : ""; };
    auto line = [](int i) { return "[03/14/26 14:03:59] line " + std::to_string(i); };
    // One row per step of the scroll bar: the range plus the page is the rows.
    auto rangeMatchesRows = [&] { return bar->maximum() + bar->pageStep() == view_->topLevelItemCount(); };

    add(60);  // 50, the 51st leaves 25, 9 more: 34 rows
    ASSERT_EQ(view_->topLevelItemCount(), 34);
    EXPECT_TRUE(rangeMatchesRows()) << bar->maximum() << "+" << bar->pageStep();
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(topShown(), line(60));

    // Scrolled down on purpose: the lines read stay in view.
    bar->setValue(5);
    const std::string read = topShown();
    ASSERT_EQ(read, line(55));
    add(3);
    EXPECT_EQ(topShown(), read);
    EXPECT_TRUE(rangeMatchesRows());
    add(10);  // 47 rows
    EXPECT_EQ(topShown(), read);

    // Back at the top, each new line comes into view, across the cut too.
    bar->setValue(0);
    for (int lines : {1, 5, 20}) {
        add(lines);
        EXPECT_EQ(topShown(), line(n)) << "after line " << n;
        EXPECT_EQ(bar->value(), 0);
        EXPECT_TRUE(rangeMatchesRows()) << "after line " << n;
    }
    EXPECT_LT(view_->topLevelItemCount(), 50);

    // A selected line cut off the bottom does not drag the view down.
    view_->setCurrentItem(view_->topLevelItem(view_->topLevelItemCount() - 1));
    bar->setValue(0);
    add(30);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(topShown(), line(n));
    EXPECT_TRUE(rangeMatchesRows());
}

// A service's window is never seen: its list widget gets no rows at all,
// while the status pipe reports every line.
TEST_F(MainFrameTest, ServiceModeReportsTheLinesWithoutAddingRows)
{
    Open({}, {0}, {}, RunModes{true, false});
    ASSERT_TRUE(WaitFor([&] { return view_->Controller().InterfacesRunning(); }));
    CountRowInsertions();
    std::thread worker([] {
        zx::PostViewMessage(zx::WM_TRAFFIC_IP_SEND);
        zx::PostViewMessage(zx::WM_TRAFFIC_IP_REPLY);
    });
    worker.join();
    ASSERT_TRUE(WaitFor([&] { return view_->Controller().Traffic().Count() == 2; }));
    // Longer than a batch of the windowed list takes.
    QTest::qWait(2 * kTrafficRefreshMs);
    EXPECT_EQ(view_->topLevelItemCount(), 0);
    EXPECT_EQ(rowInsertions_, 0);
    const std::string request = std::string("COMMAND") + kRS + "APP VIEW";
    EXPECT_EQ(StatusPipeReply(view_->Controller().Status(), request.c_str(), 4096),
              std::string("[03/14/26 14:03:59] Auth Response Received (IP) from WorldPay.") + kUS +
                  "[03/14/26 14:03:59] Sending Auth Request (IP) to WorldPay.");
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

// The server's own message dialogs on the screen, as the operator sees them.
class MainFrameMessagesTest : public MainFrameTest
{
protected:
    void SetUp() override
    {
        MainFrameTest::SetUp();
        SetUserMessagePresenter(&presenter_);
    }
    // The question on the screen, if any (the progress box has no buttons).
    static CPleaseWaitDlg* VisibleQuestion()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<CPleaseWaitDlg*>(w); d && d->isVisible() && d->YesButton()->isVisible())
                return d;
        return nullptr;
    }
    // Runs `step` once, from inside whatever loop runs, when a question is on
    // the screen.
    void OnceAQuestionShows(std::function<void()> step)
    {
        poll_.setInterval(10);
        QObject::connect(&poll_, &QTimer::timeout, [this, step] {
            if (VisibleQuestion()) {
                poll_.stop();
                step();
            }
        });
        poll_.start();
    }
    std::size_t Count(const std::string& entry) const
    {
        return static_cast<std::size_t>(std::count(journal_.begin(), journal_.end(), entry));
    }

    CPleaseWaitPresenter presenter_;
    QTimer poll_;
};

// A close (File | Exit, or a stop signal) while the host connection's retry
// question waits: the question ends with its default, Yes, which is then no
// request for another try, and the close is carried out.
TEST_F(MainFrameMessagesTest, ACloseWhileTheRetryQuestionWaitsEndsItAndStops)
{
    bool closeRefused = false;
    bool stillWaiting = false;
    OnceAQuestionShows([&] {
        EXPECT_EQ(VisibleQuestion()->MessageLabel()->text().toStdString(),
                  "Connect to WorldPay failed (3010)\r\n   Retry?");
        // Refused while the start runs; carried out after it.
        closeRefused = !frame_->close();
        // Were the question left waiting, an operator's No ends the test.
        QTimer::singleShot(3000, [&] {
            if (CPleaseWaitDlg* d = VisibleQuestion()) {
                stillWaiting = true;
                QTest::mouseClick(d->NoButton(), Qt::LeftButton);
            }
        });
    });
    Open({}, {0}, [this](InterfaceParts& parts) {
        auto processor = std::make_unique<CJournalProcessor>(journal_);
        processor->results = {false, false, false};
        parts.processor = std::move(processor);
    });
    ASSERT_TRUE(WaitFor([&] { return frame_->Closed(); }, 5000));
    EXPECT_FALSE(stillWaiting) << "the close left the question waiting";
    EXPECT_TRUE(closeRefused);
    EXPECT_EQ(Count("processor.Start"), 1u);
    EXPECT_FALSE(view_->Controller().InterfacesRunning());
    EXPECT_EQ(VisibleDialog(), nullptr);
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

// What a stop signal does: nothing waits for an answer any more, so the
// question about connected clients takes its default (Yes) and the ordered
// stop runs to its end; File | Exit still asks.
TEST_F(MainFrameMessagesTest, AStopSignalWithClientsConnectedStopsWithoutWaiting)
{
    Open({}, {2, 2, 2, 0});
    ASSERT_TRUE(WaitFor([&] { return view_->Controller().InterfacesRunning(); }));
    bool asked = false;
    OnceAQuestionShows([&] {
        asked = true;
        QTest::mouseClick(VisibleQuestion()->NoButton(), Qt::LeftButton);
    });
    EXPECT_FALSE(frame_->close());  // File | Exit: asked, answered No
    EXPECT_TRUE(asked);
    EXPECT_TRUE(view_->Controller().InterfacesRunning());

    bool shown = false;
    OnceAQuestionShows([&] { shown = true; });
    presenter_.StopWaiting();
    EXPECT_TRUE(frame_->close());
    EXPECT_FALSE(shown);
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
