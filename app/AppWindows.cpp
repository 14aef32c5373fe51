/*
 * Keeps a guarded pointer to the main window and builds on it the helpers that pick a dialog's
 * owner, tie a window's native handle to that owner, give a dialog its fixed frame and show a
 * one-button message. MakeFixedDialog calls DialogOwner and then KeepAbove, so it belongs after
 * the dialog's widgets are laid out.
 */
#include "app/AppWindows.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "app/controller/ShellTexts.h"

namespace
{
// QPointer clears itself when the widget is destroyed, so MainWindow then returns nullptr instead
// of a dangling pointer.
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

QWidget* DialogOwner(const QWidget* dialog)
{
    QWidget* modal = QApplication::activeModalWidget();
    // The dialog itself may already be the active modal widget, and it must not become its own
    // owner.
    if (modal && modal != dialog)
        return modal;
    return MainWindow();
}

void KeepAbove(QWidget& window, QWidget* owner)
{
    // An owner inside this very window would make the window transient for itself.
    if (!owner || owner->window() == &window)
        return;
    QWindow* ownerWindow = owner->window()->windowHandle();
    if (!ownerWindow)
        return;
    window.winId();  // makes the native window
    if (QWindow* own = window.windowHandle())
        own->setTransientParent(ownerWindow);
}

void MakeFixedDialog(QDialog& dialog, const QSize& size)
{
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint);
    // Grown to the minimum hint: 280x145 with a hint of 300x120 gives 300x145, so the contents are
    // never clipped.
    dialog.setFixedSize(size.expandedTo(dialog.minimumSizeHint()));
    KeepAbove(dialog, DialogOwner(&dialog));
}

void ShowPlainMessage(QWidget* owner, const std::string& text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(ShellTexts::kApplicationTitle), QString::fromStdString(text),
                    QMessageBox::Ok, owner);
    box.setObjectName("plainMessage");
    box.exec();
}
