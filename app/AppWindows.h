#pragma once
// The application's main window, as the message dialog and the progress box
// need it: their owner, and whether the program sits hidden in the tray.

class QWidget;

// The main frame once it exists, else nullptr. User-interface thread only.
QWidget* MainWindow();
void SetMainWindow(QWidget* window);
