#include <gtest/gtest.h>

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>

#include "QtTestApp.h"
#include "app/AppWindows.h"
#include "app/CPleaseWaitDlg.h"
#include "foundation/UserMessages.h"

namespace apptest
{
namespace
{

class PleaseWaitDlgTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TestApp();
        SetUserMessagePresenter(&GetPresenter());
    }
    void TearDown() override
    {
        SetUserMessagePresenter(nullptr);
        SetMainWindow(nullptr);
    }
    static CPleaseWaitPresenter& GetPresenter()
    {
        static CPleaseWaitPresenter presenter;
        return presenter;
    }
};

TEST_F(PleaseWaitDlgTest, MessageWaitsForAClickOnOkNotForKeys)
{
    bool checked = false;
    WhenWaiting([&] {
        CPleaseWaitDlg* d = VisibleDialog();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->MessageLabel()->text().toStdString(), "Configuration not Set! - Use Setup | Merchant Parameters");
        EXPECT_FALSE(d->YesButton()->isVisible());
        ASSERT_TRUE(d->NoButton()->isVisible());
        EXPECT_EQ(d->NoButton()->text().toStdString(), "OK");
        // Enter, Esc and the window's close leave it open.
        QTest::keyClick(d, Qt::Key_Return);
        QTest::keyClick(d, Qt::Key_Escape);
        QTest::keyClick(d, Qt::Key_Space);
        d->close();
        WhenWaiting(
            [&] {
                CPleaseWaitDlg* still = VisibleDialog();
                ASSERT_NE(still, nullptr);
                checked = true;
                QTest::mouseClick(still->NoButton(), Qt::LeftButton);
            },
            50);
    });
    ShowMessage("Configuration not Set! - Use Setup | Merchant Parameters", false, false);
    EXPECT_TRUE(checked);
    EXPECT_EQ(VisibleDialog(), nullptr);
}

TEST_F(PleaseWaitDlgTest, QuestionIsAnsweredByTheButtonClicked)
{
    struct {
        int defaultAnswer;
        bool clickYes;
        int expected;
    } cases[] = {{IDYES, false, IDNO}, {IDYES, true, IDYES}, {IDNO, true, IDYES}, {IDNO, false, IDNO}};
    for (const auto& c : cases) {
        WhenWaiting([&] {
            CPleaseWaitDlg* d = VisibleDialog();
            ASSERT_NE(d, nullptr);
            EXPECT_TRUE(d->YesButton()->isVisible());
            EXPECT_TRUE(d->NoButton()->isVisible());
            EXPECT_EQ(d->NoButton()->text().toStdString(), "No");
            // A right click is no answer.
            QTest::mouseClick(c.clickYes ? d->NoButton() : d->YesButton(), Qt::RightButton);
            QTest::mouseClick(c.clickYes ? d->YesButton() : d->NoButton(), Qt::LeftButton);
        });
        EXPECT_EQ(AskUser("There are Client connections in Process.\rAre you SURE you want to do this?", false,
                          c.defaultAnswer),
                  c.expected);
    }
}

TEST_F(PleaseWaitDlgTest, SilentMessagesAndQuestionsShowNothing)
{
    bool sawDialog = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { sawDialog = sawDialog || VisibleDialog() != nullptr; });
    probe.start(1);
    EXPECT_EQ(AskUser("Retry?", true, IDNO), IDNO);
    EXPECT_EQ(AskUser("Retry?", true, IDYES), IDYES);
    ShowMessage("Failed to start TCP/IP Server!", false, true);
    QTest::qWait(20);
    EXPECT_FALSE(sawDialog);
}

TEST_F(PleaseWaitDlgTest, FortyCharactersAreCentredFortyOneAreNot)
{
    CPleaseWaitDlg d;
    d.SetMessage(std::string(40, 'x'));
    EXPECT_EQ(d.MessageLabel()->alignment(), Qt::AlignCenter);
    d.SetMessage(std::string(41, 'x'));
    EXPECT_EQ(d.MessageLabel()->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
}

TEST_F(PleaseWaitDlgTest, TimeOutAnswersTheDefaultAndCountsDown)
{
    CPleaseWaitDlg d;
    CreatePleaseWaitDlg(d);
    d.SetMessage("Retry?");
    bool shown = false;
    EXPECT_EQ(d.WaitForAnswer(100, IDNO, nullptr, &shown), IDNO);
    EXPECT_TRUE(shown);  // no click: the caller learns it was on the screen
    EXPECT_TRUE(d.CountdownLabel()->isVisibleTo(&d));

    std::string firstLine;
    WhenWaiting([&] { firstLine = d.CountdownLabel()->text().toStdString(); });
    EXPECT_EQ(d.WaitForAnswer(2000, IDYES), IDYES);
    EXPECT_EQ(firstLine, "2 seconds until \"Yes\" is automatically selected");
    EXPECT_EQ(d.CountdownLabel()->text().toStdString(), "Please Wait . . .");
    d.DestroyWindow();
}

TEST_F(PleaseWaitDlgTest, TheDefaultAnswerIsTheMarkedButtonYetKeysStillDoNothing)
{
    // The click goes to the other button than the default where there are
    // two, so that the answer is the click's and not the default's.
    struct {
        int mode;
        bool yesDefault;
        bool noDefault;
        bool clickYes;
        int answer;
    } cases[] = {{IDOK, false, true, false, IDOK}, {IDYES, true, false, false, IDNO}, {IDNO, false, true, true, IDYES}};
    for (const auto& c : cases) {
        CPleaseWaitDlg d;
        CreatePleaseWaitDlg(d);
        d.SetMessage("Retry?");
        bool keysLeftItOpen = false;
        WhenWaiting([&] {
            EXPECT_EQ(d.YesButton()->isDefault(), c.yesDefault) << c.mode;
            EXPECT_EQ(d.NoButton()->isDefault(), c.noDefault) << c.mode;
            for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Space}) QTest::keyClick(&d, key);
            WhenWaiting(
                [&] {
                    keysLeftItOpen = VisibleDialog() == &d;
                    QTest::mouseClick(c.clickYes ? d.YesButton() : d.NoButton(), Qt::LeftButton);
                },
                50);
        });
        const int answer = d.WaitForAnswer(0, c.mode);
        EXPECT_TRUE(keysLeftItOpen) << c.mode;
        EXPECT_EQ(answer, c.answer) << c.mode;
        d.DestroyWindow();
    }
}

TEST_F(PleaseWaitDlgTest, QuitEndsTheWaitWithTheDefault)
{
    CPleaseWaitDlg d;
    CreatePleaseWaitDlg(d);
    WhenWaiting([] { QCoreApplication::exit(0); });
    EXPECT_EQ(d.WaitForAnswer(0, IDYES), IDYES);
    d.DestroyWindow();
    // A quit ends every later loop too, until the application's own loop runs
    // again; run it once so the next test starts afresh.
    WhenWaiting([] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

TEST_F(PleaseWaitDlgTest, AStopEndsTheWaitingQuestionAndNothingWaitsAfterIt)
{
    CPleaseWaitPresenter presenter;
    SetUserMessagePresenter(&presenter);
    // A question inside a message, as a stop question can come while a
    // message waits: both waits end, each with its default.
    int inner = 0;
    WhenWaiting([&] {
        WhenWaiting([&] {
            ASSERT_NE(VisibleDialog(), nullptr);
            presenter.StopWaiting();
        });
        inner = AskUser("Retry?", false, IDYES);
    });
    ShowMessage("Configuration not Set! - Use Setup | Merchant Parameters", false, false);
    EXPECT_EQ(inner, IDYES);
    EXPECT_TRUE(presenter.IsStopping());
    EXPECT_EQ(VisibleDialog(), nullptr);
    // From now on nothing is shown and a question takes its default at once.
    bool shownLater = false;
    WhenWaiting([&] {
        shownLater = VisibleDialog() != nullptr;
        if (CPleaseWaitDlg* d = VisibleDialog())
            QTest::mouseClick(d->YesButton(), Qt::LeftButton);
    });
    EXPECT_EQ(AskUser("Are you SURE?", false, IDNO), IDNO);
    ShowMessage("later", false, false);
    EXPECT_FALSE(shownLater);
    // Let the step above run before the next test.
    QTest::qWait(10);
}

TEST_F(PleaseWaitDlgTest, StartUpMessageHasACaptionWithTheApplicationTitle)
{
    CPleaseWaitDlg early;
    CreatePleaseWaitDlg(early);
    EXPECT_EQ(early.windowTitle().toStdString(), "Vantrell");
    EXPECT_TRUE(early.windowFlags() & Qt::WindowTitleHint);

    QMainWindow main;
    main.show();
    SetMainWindow(&main);
    CPleaseWaitDlg later;
    CreatePleaseWaitDlg(later);
    EXPECT_FALSE(later.windowFlags() & Qt::WindowTitleHint);
    // While it exists the main window takes no input.
    EXPECT_FALSE(main.isEnabled());
    later.DestroyWindow();
    EXPECT_TRUE(main.isEnabled());
}

TEST_F(PleaseWaitDlgTest, ProgressStaysHiddenWhileTheWindowSitsInTheTrayButMessagesShow)
{
    QMainWindow main;
    SetMainWindow(&main);  // hidden, as in the tray
    CPleaseWaitDlg progress;
    progress.CreateModeless(nullptr);
    progress.show();
    EXPECT_FALSE(progress.isVisible());
    progress.DestroyWindow();

    bool seen = false;
    WhenWaiting([&] {
        CPleaseWaitDlg* d = VisibleDialog();
        seen = d != nullptr;
        if (d)
            QTest::mouseClick(d->NoButton(), Qt::LeftButton);
    });
    ShowMessage("Failed to start TCP/IP Server!", false, false);
    EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace apptest
