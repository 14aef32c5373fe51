#pragma once
// One QApplication for the widget tests, on the offscreen platform.

#include <QApplication>
#include <QTimer>
#include <functional>

#include "app/CPleaseWaitDlg.h"

namespace apptest
{

inline QApplication& TestApp()
{
    static int argc = 1;
    static char name[] = "test_app";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// The message dialog on the screen now, if any.
inline CPleaseWaitDlg* VisibleDialog()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<CPleaseWaitDlg*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// Runs `step` once the event loop that is about to start is running.
inline void WhenWaiting(std::function<void()> step, int delayMs = 0)
{
    QTimer::singleShot(delayMs, &TestApp(), std::move(step));
}

}  // namespace apptest
