#pragma once
// The only view of the main window: the "Internet Traffic" list, newest line
// first, and the owner of the interface controller that starts and stops
// every interface of the server. Thin: the order of things lives in
// CInterfaceController; this class draws and forwards.
//
// Traffic lines reach the list in batches, at most once per
// kTrafficRefreshMs: under load a row per host message would spend the
// server's time laying out and painting rows nobody can read that fast.

#include <QTimer>
#include <QTreeWidget>
#include <deque>
#include <memory>
#include <string>

#include "app/controller/CInterfaceController.h"

class CPleaseWaitDlg;

inline constexpr int kTrafficRefreshMs = 250;

class CKPXView : public QTreeWidget, public IShellView
{
    Q_OBJECT
public:
    CKPXView(InterfaceParts parts, RunModes modes, ControllerTiming timing = ProcessTiming(),
             QWidget* parent = nullptr);
    ~CKPXView() override;

    // The column, the message target for the workers, and the posted start.
    void OnInitialUpdate();
    // A posted window message for the view (WM_START_INTERFACES to
    // WM_SHOW_OFFLINE).
    void OnViewMessage(unsigned msg);
    // The main window's close: kKeepRunning or kMayClose.
    int QueryStop();
    void OnSetupInformation();

    CInterfaceController& Controller() { return *controller_; }

    // IShellView.
    void PostShowOffline() override;
    bool MainWindowExists() const override;
    void SetMainWindowTitle(const std::string& title) override;
    void BeginProgress() override;
    void SetProgressText(const std::string& text) override;
    void EndProgress() override;
    void StartStatusTimer(unsigned periodMs) override;
    void KillStatusTimer() override;
    void InsertTrafficLine(const std::string& line) override;
    void TrimTrafficLines(std::size_t keep) override;

signals:
    // A close was asked while the interfaces started; asked again now.
    void closeRequested();

private:
    // A close asked while the interfaces started or restarted: asked again.
    void CarryOutPendingClose();
    // Brings the list up to the lines and cuts given since the last batch.
    void ShowPendingTraffic();

    std::unique_ptr<CInterfaceController> controller_;
    QTimer statusTimer_;
    // Lines not yet in the list, newest first, and the number of rows the
    // list holds once they are in (a cut since the last batch lowers it).
    std::deque<std::string> pendingTraffic_;
    std::size_t trafficRows_ = 0;
    QTimer trafficTimer_;
    std::unique_ptr<CPleaseWaitDlg> progress_;
    bool silent_;
};
