#pragma once
// The process's window-message sink for the windowed program: messages that
// worker threads post to the view or the main window are queued to the
// user-interface thread and delivered to the live window there; once the
// window is gone, or the relay is shut, they are dropped.

class CKPXView;
class QWidget;

// Installs the sink (once) and the pump hook that keeps the windows alive
// during waits on the user-interface thread.
void InstallWindowMessageRelay();
// Drops every later message; call before the application object goes.
void ShutWindowMessageRelay();
// The targets, set and cleared on the user-interface thread.
void SetViewWindow(CKPXView* view);
void SetFrameWindow(QWidget* frame);
