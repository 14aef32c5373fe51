#include "app/CServerApp.h"

#include "app/CAboutDlg.h"
#include "app/CKPXView.h"
#include "app/CMainFrame.h"
#include "app/CSetupParamsDlg.h"
#include "app/WindowMessageRelay.h"
#include "foundation/CLogFile.h"
#include "foundation/UserMessages.h"

CPleaseWaitPresenter& GetPleaseWaitPresenter()
{
    static CPleaseWaitPresenter presenter;
    return presenter;
}

CServerApp::CServerApp() : CServerApp(CServerAppCore::ProcessParts(), ProcessInterfaceParts, "") {}

CServerApp::CServerApp(CServerAppCore::Parts parts, std::function<InterfaceParts()> makeParts, std::string lockPrefix)
    : core_(GetLogFile(), std::move(parts), std::move(lockPrefix)), makeParts_(std::move(makeParts))
{
}

CServerApp::~CServerApp()
{
    frame_.reset();
}

void CServerApp::RouteMessages(const std::vector<std::string>& args)
{
    InstallWindowMessageRelay();
    // In service mode there is nobody to show anything to: without a
    // presenter every message is only logged and every question takes its
    // default, even where a caller forgot the silent flag.
    if (!ParseCommandLine(args).serviceMode)
        SetUserMessagePresenter(&GetPleaseWaitPresenter());
}

bool CServerApp::InitInstance(const std::vector<std::string>& args)
{
    RouteMessages(args);
    return core_.InitInstance(args, [this] { return CreateMainWindow(); });
}

bool CServerApp::ShowHeldRefusal(const std::vector<std::string>& args)
{
    RouteMessages(args);
    return core_.ShowHeldRefusal();
}

bool CServerApp::CreateMainWindow()
{
    document_.OnNewDocument();
    RunModes modes;
    modes.service = core_.IsServiceMode();
    modes.managed = core_.IsManagedMode();
    InterfaceParts parts = makeParts_ ? makeParts_() : InterfaceParts();
    // The setup command's dialog; in service mode nobody could answer it.
    if (!parts.runSetupDialog && !modes.service)
        parts.runSetupDialog = [] {
            CSetupParamsDlg dialog;
            return dialog.DoModal() == QDialog::Accepted;
        };
    auto* view = new CKPXView(std::move(parts), modes);
    frame_ = std::make_unique<CMainFrame>(view);
    QObject::connect(frame_.get(), &CMainFrame::aboutRequested, [this] { OnAppAbout(); });
    frame_->show();
    view->OnInitialUpdate();
    return true;
}

void CServerApp::RequestStop()
{
    // First, so that no message or question holds the stop up: the one on
    // the screen ends when this returns to its wait.
    GetPleaseWaitPresenter().StopWaiting();
    if (frame_)
        frame_->close();
    else
        core_.RequestStop();
}

int CServerApp::ExitInstance(int frameworkExitCode)
{
    // The view goes with the frame; it stops whatever still runs.
    frame_.reset();
    ShutWindowMessageRelay();
    SetUserMessagePresenter(nullptr);
    return core_.ExitInstance(frameworkExitCode);
}

void CServerApp::OnAppAbout()
{
    CAboutDlg about(frame_.get());
    about.exec();
}
