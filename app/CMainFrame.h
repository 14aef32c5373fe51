#pragma once
// The main window: menu, tool bar, status bar, the traffic list view, and an
// icon in the system tray. Closing goes through the view, so the interfaces
// are stopped (or the close is refused) first.

#include <QMainWindow>

class CKPXView;
class QSystemTrayIcon;

class CMainFrame : public QMainWindow
{
    Q_OBJECT
public:
    explicit CMainFrame(CKPXView* view, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // "add" or "delete" of the tray icon; false when the desktop has no tray.
    bool UpdateTrayIcon(bool add);
    CKPXView* View() const { return view_; }
    QSystemTrayIcon* TrayIcon() const { return tray_; }
    // True once a close was accepted.
    bool Closed() const { return closed_; }

signals:
    void aboutRequested();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void OnTrayActivated(int reason);

    CKPXView* view_;
    QSystemTrayIcon* tray_ = nullptr;
    bool closed_ = false;
};
