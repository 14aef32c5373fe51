#pragma once
// The application object of the windowed program: start-up and shut-down in
// the order CServerAppCore keeps, the main frame with its view, the About
// box, and the presenter that shows the server's messages and questions.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/CPleaseWaitDlg.h"
#include "app/CVantrellDoc.h"
#include "app/controller/CServerAppCore.h"
#include "app/controller/InterfaceParts.h"

class CMainFrame;

class CServerApp
{
public:
    // `makeParts` gives the interfaces the view will start (the real ones by
    // default); `core` parts and lock prefix as for CServerAppCore.
    CServerApp();
    CServerApp(CServerAppCore::Parts parts, std::function<InterfaceParts()> makeParts, std::string lockPrefix);
    ~CServerApp();
    CServerApp(const CServerApp&) = delete;
    CServerApp& operator=(const CServerApp&) = delete;

    // True to run the message loop; false ends the process (non-zero).
    bool InitInstance(const std::vector<std::string>& args);
    // After the message loop: closes the windows, then the process parts.
    int ExitInstance(int frameworkExitCode);
    // The exit status after InitInstance returned false (CServerAppCore).
    int StartExitStatus() const { return core_.StartExitStatus(); }
    // A refused start before InitInstance (CServerAppCore::RefuseStart);
    // returns false.
    bool RefuseStart(const std::string& reason) { return core_.RefuseStart(reason); }
    // The start's steps before the window toolkit is set up, as
    // CServerAppCore::BeginStart and CheckFolder; a refusal's window text
    // waits for ShowHeldRefusal.
    bool BeginStart(const std::vector<std::string>& args) { return core_.BeginStart(args); }
    bool CheckFolder() { return core_.CheckFolder(); }
    bool HasHeldRefusal() const { return !core_.HeldRefusal().empty(); }
    // Once QApplication exists: shows it as InitInstance would have; false.
    bool ShowHeldRefusal(const std::vector<std::string>& args);
    // SIGTERM or SIGINT: no message or question waits for a person any
    // more, and the main window closes, which stops the interfaces in
    // order. Before the window exists, the start ends at its next step.
    void RequestStop();
    void OnAppAbout();

    CMainFrame* MainFrame() const { return frame_.get(); }
    bool IsServiceMode() const { return core_.IsServiceMode(); }
    bool IsManagedMode() const { return core_.IsManagedMode(); }

private:
    bool CreateMainWindow();
    // Where the start's messages and questions go: a windowed run shows
    // them, a service only logs them.
    void RouteMessages(const std::vector<std::string>& args);

    CServerAppCore core_;
    std::function<InterfaceParts()> makeParts_;
    CVantrellDoc document_;
    std::unique_ptr<CMainFrame> frame_;
};

// The presenter the windowed program installs (process lifetime).
CPleaseWaitPresenter& GetPleaseWaitPresenter();
