#include "app/AppWindows.h"

#include <QPointer>
#include <QWidget>

namespace
{
QPointer<QWidget> g_mainWindow;
}

QWidget* MainWindow()
{
    return g_mainWindow.data();
}

void SetMainWindow(QWidget* window)
{
    g_mainWindow = window;
}
