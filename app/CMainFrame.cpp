#include "app/CMainFrame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>

#include "app/AppWindows.h"
#include "app/CKPXView.h"
#include "app/WindowMessageRelay.h"
#include "app/controller/ShellTexts.h"
#include "app/controller/TrayRules.h"
#include "config/CParmSettingsStore.h"

CMainFrame::CMainFrame(CKPXView* view, QWidget* parent) : QMainWindow(parent), view_(view)
{
    setObjectName("CMainFrame");
    // The title is the view's: never a document name.
    setWindowTitle(ShellTexts::kFrameTitle);
    setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    // No close on the title bar, its menu or the close keystroke: a person
    // closes the server through File | Exit, not by a stray click. The hints
    // are spelled out, since without CustomizeWindowHint every default one,
    // the close button included, comes back.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint);

    auto* setup =
        new QAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView), ShellTexts::kMenuSetupInformation, this);
    setup->setObjectName("setupInformation");
    setup->setStatusTip(ShellTexts::kSetupPrompt);
    setup->setToolTip(ShellTexts::kSetupTip);
    auto* about = new QAction(style()->standardIcon(QStyle::SP_MessageBoxInformation), ShellTexts::kMenuAbout, this);
    about->setObjectName("about");
    auto* exit = new QAction(ShellTexts::kMenuExit, this);
    exit->setObjectName("exit");

    QMenu* file = menuBar()->addMenu(ShellTexts::kMenuFile);
    file->addAction(exit);
    menuBar()->addMenu(ShellTexts::kMenuSetup)->addAction(setup);
    menuBar()->addMenu(ShellTexts::kMenuHelp)->addAction(about);

    QToolBar* tools = addToolBar(ShellTexts::kFrameTitle);
    tools->setObjectName("toolBar");
    tools->setIconSize(QSize(16, 16));
    tools->addAction(setup);
    tools->addSeparator();
    tools->addAction(about);

    for (const char* indicator : {ShellTexts::kIndicatorCaps, ShellTexts::kIndicatorNum, ShellTexts::kIndicatorScroll})
        statusBar()->addPermanentWidget(new QLabel(indicator, this));

    connect(exit, &QAction::triggered, this, &QWidget::close);
    connect(setup, &QAction::triggered, this, [this] { view_->OnSetupInformation(); });
    connect(about, &QAction::triggered, this, &CMainFrame::aboutRequested);
    connect(view_, &CKPXView::closeRequested, this, &QWidget::close, Qt::QueuedConnection);

    setCentralWidget(view_);
    resize(640, 360);
    UpdateTrayIcon(true);
    SetMainWindow(this);
    SetFrameWindow(this);
}

CMainFrame::~CMainFrame()
{
    SetFrameWindow(nullptr);
    if (MainWindow() == this)
        SetMainWindow(nullptr);
}

bool CMainFrame::UpdateTrayIcon(bool add)
{
    if (!add) {
        if (tray_)
            tray_->hide();
        return true;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    if (!tray_) {
        tray_ = new QSystemTrayIcon(windowIcon(), this);
        tray_->setToolTip(ShellTexts::kTrayTip);
        connect(tray_, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason r) { OnTrayActivated(static_cast<int>(r)); });
    }
    tray_->show();
    return true;
}

void CMainFrame::OnTrayActivated(int reason)
{
    if (reason != QSystemTrayIcon::DoubleClick || !TrayDoubleClickShows(GoToTrayParameter(GetParmSettingsStore())))
        return;
    showNormal();
    raise();
    activateWindow();
    if (view_)
        view_->setFocus();
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // A close request from the window manager (a title-bar button or a
    // keystroke it offers despite the hints) is refused; File | Exit and a
    // stop signal close through close(), which is not spontaneous.
    if (event->spontaneous() && !closed_) {
        event->ignore();
        return;
    }
    if (closed_) {
        event->accept();
        return;
    }
    if (view_ && view_->QueryStop() != kMayClose) {
        event->ignore();
        return;
    }
    closed_ = true;
    UpdateTrayIcon(false);
    event->accept();
    // The message loop ends with the main window, as the framework's does,
    // with the status the controller gives the process.
    const int exitStatus = view_ ? view_->Controller().ExitStatus() : 0;
    QTimer::singleShot(0, qApp, [exitStatus] { QCoreApplication::exit(exitStatus); });
}

void CMainFrame::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized())
        return;
    bool trayShown = tray_ && tray_->isVisible();
    if (HidesInTrayWhenMinimized(GoToTrayParameter(GetParmSettingsStore()), trayShown))
        QTimer::singleShot(0, this, [this] { hide(); });
}
