#pragma once
// The one small dialog of the server: the progress box while the interfaces
// start and stop, the message box of ShowMessage and the Yes/No question of
// AskUser. Enter, Esc and closing the window never answer: only a click on a
// button does, so an operator leaning on the keyboard cannot stop the server
// by accident. Nothing of it is ever shown in service mode (callers pass the
// service flag as `silent`).

#include <QDialog>
#include <QPointer>
#include <string>

#include "foundation/UserMessages.h"

class QLabel;
class QPushButton;

class CPleaseWaitDlg : public QDialog
{
    Q_OBJECT
public:
    // Answer modes: OK only, Yes/No with Yes or No as default.
    static constexpr int kModeOk = IDOK;
    static constexpr int kModeYes = IDYES;
    static constexpr int kModeNo = IDNO;

    explicit CPleaseWaitDlg(QWidget* parent = nullptr);
    ~CPleaseWaitDlg() override;

    // Disables the owner (the parent, else the main window) while the dialog
    // exists, when it was enabled.
    void CreateModeless(QWidget* parent = nullptr);
    // Enables the owner again when this dialog disabled it, and hides.
    void DestroyWindow();
    // Centred up to 40 characters, left-aligned beyond.
    void SetMessage(const std::string& text);
    // Runs a local event loop until a button is clicked, the time-out ends
    // it, or the application quits; the latter two answer the mode itself.
    int WaitForAnswer(unsigned timeoutMs, int mode, const char* countdownFormat = nullptr, bool* shown = nullptr);
    // Ends every running WaitForAnswer (of any dialog) with its mode, as
    // its time-out would.
    static void EndRunningWaits();

    // For tests and the progress box.
    QLabel* MessageLabel() const { return message_; }
    QLabel* CountdownLabel() const { return countdown_; }
    QPushButton* YesButton() const { return yes_; }
    QPushButton* NoButton() const { return no_; }
    bool OwnerDisabled() const { return ownerDisabled_; }

    void setVisible(bool visible) override;

signals:
    void answered();

public slots:
    void accept() override {}
    void reject() override {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* message_;
    QLabel* countdown_;
    QPushButton* yes_;
    QPushButton* no_;
    QPointer<QWidget> owner_;
    // The window it is kept above: the owner, or an open modal dialog.
    QPointer<QWidget> above_;
    bool ownerDisabled_ = false;
    bool forcedShow_ = false;
    // The answer of the running WaitForAnswer, 0 while none.
    int answer_ = 0;
    int mode_ = kModeOk;
};

// Creates the dialog without parent; before the main window exists it gets a
// caption with the application title, so a start-up message is not a bare
// box on the desktop.
void CreatePleaseWaitDlg(CPleaseWaitDlg& dialog);

// The presenter behind ShowMessage and AskUser for the windowed program.
// Called from another thread, a message is handed to the user-interface
// thread without waiting, and a question takes its default answer: a worker
// must never wait on the window.
//
// After a stop signal nothing waits for a person any more: the messages and
// questions waiting then end with their default answer, as a time-out ends
// them, and later ones are not shown (a question takes its default), so an
// ordered stop never hangs on somebody clicking.
class CPleaseWaitPresenter : public IUserMessagePresenter
{
public:
    void Show(const std::string& text, unsigned timeoutMs) override;
    int Ask(const std::string& text, int defaultAnswer, unsigned timeoutMs) override;
    // User-interface thread only.
    void StopWaiting();
    bool IsStopping() const { return stopping_; }

private:
    bool stopping_ = false;
};
