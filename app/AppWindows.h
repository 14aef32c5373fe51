#pragma once
// The application's main window, as the dialogs need it: their owner, which
// the window manager keeps them above, and whether the program sits hidden in
// the tray. And the frame of the server's fixed dialogs and of the plain
// message box.

#include <string>

class QDialog;
class QSize;
class QWidget;

// The main frame once it exists, else nullptr. User-interface thread only.
QWidget* MainWindow();
void SetMainWindow(QWidget* window);

// The window a new dialog belongs over: the modal dialog that is open (Setup
// Parameters, a lane dialog), else the main window; nullptr before the main
// window exists.
QWidget* DialogOwner(const QWidget* dialog);
// Makes `window` transient for `owner`'s window, so that the window manager
// keeps it above that window (raising the owner raises it too). Nothing
// without an owner.
void KeepAbove(QWidget& window, QWidget* owner);

// A dialog of a fixed size with a caption and a close box but neither
// minimise nor maximise button, kept above the window it belongs over.
void MakeFixedDialog(QDialog& dialog, const QSize& size);

// A plain message box over `owner`: the application title as caption, the
// text and an OK button; OK, Enter and Esc close it.
void ShowPlainMessage(QWidget* owner, const std::string& text);
