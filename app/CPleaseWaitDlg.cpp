#include "app/CPleaseWaitDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "app/AppWindows.h"
#include "app/controller/ShellTexts.h"
#include "foundation/TextHelpers.h"

namespace
{

// Messages up to this length are centred.
constexpr std::size_t kCentredLength = 40;

// The local loops of the running waits, innermost last; only the
// user-interface thread runs them.
std::vector<QEventLoop*>& RunningWaits()
{
    static std::vector<QEventLoop*> loops;
    return loops;
}

const char* DefaultLabel(int mode)
{
    switch (mode) {
        case IDOK:
            return ShellTexts::kLabelOk;
        case IDYES:
            return ShellTexts::kLabelYes;
        case IDNO:
            return ShellTexts::kLabelNo;
        default:
            return ShellTexts::kLabelUnknown;
    }
}

}  // namespace

CPleaseWaitDlg::CPleaseWaitDlg(QWidget* parent)
    // A captionless bordered pop-up: no title bar, so no close button either.
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint)
{
    setObjectName("CPleaseWaitDlg");
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    message_ = new QLabel(this);
    message_->setObjectName("message");
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignCenter);
    countdown_ = new QLabel(ShellTexts::kPleaseWait, this);
    countdown_->setObjectName("countdown");
    countdown_->setAlignment(Qt::AlignCenter);
    yes_ = new QPushButton(ShellTexts::kButtonYes, this);
    yes_->setObjectName("yes");
    no_ = new QPushButton(ShellTexts::kButtonNo, this);
    no_->setObjectName("no");
    for (QPushButton* b : {yes_, no_}) {
        // No focus and no default: the keyboard can never press them.
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoDefault(false);
        b->setDefault(false);
        b->hide();
        b->installEventFilter(this);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(yes_);
    buttons->addWidget(no_);
    buttons->addStretch();
    layout->addWidget(message_);
    layout->addWidget(countdown_);
    layout->addLayout(buttons);
    setMinimumSize(300, 110);
}

CPleaseWaitDlg::~CPleaseWaitDlg()
{
    DestroyWindow();
}

void CPleaseWaitDlg::CreateModeless(QWidget* parent)
{
    owner_ = parent ? parent->window() : MainWindow();
    if (owner_ && owner_->isEnabled()) {
        owner_->setEnabled(false);
        ownerDisabled_ = true;
    }
    // The owner is disabled while this dialog exists: were the owner raised
    // over it (a click on its tool bar), the dialog's button could not be
    // reached and the program would be stuck. The window manager keeps the
    // dialog above its owner, or above the modal dialog that is open (Setup
    // Parameters, a lane dialog), which itself stands over the owner.
    QWidget* modal = QApplication::activeModalWidget();
    above_ = modal && modal != this ? modal : owner_.data();
    KeepAbove(*this, above_);
}

void CPleaseWaitDlg::DestroyWindow()
{
    if (ownerDisabled_ && owner_)
        owner_->setEnabled(true);
    ownerDisabled_ = false;
    hide();
}

void CPleaseWaitDlg::SetMessage(const std::string& text)
{
    message_->setText(QString::fromStdString(text));
    message_->setAlignment(text.size() <= kCentredLength ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
}

void CPleaseWaitDlg::setVisible(bool visible)
{
    // While the program sits hidden in the tray, progress boxes stay hidden;
    // a message that waits for an answer forces itself out.
    QWidget* main = MainWindow();
    if (visible && !forcedShow_ && main && main != this && !main->isVisible())
        return;
    // In the middle of the screen. Qt would centre a dialog with an owner
    // over the owner's position as Qt last heard it, which at start-up is
    // not yet where the window manager put the main window.
    if (visible && !isVisible() && above_) {
        adjustSize();
        QScreen* screen = above_->screen() ? above_->screen() : QGuiApplication::primaryScreen();
        if (screen)
            move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    QDialog::setVisible(visible);
}

int CPleaseWaitDlg::WaitForAnswer(unsigned timeoutMs, int mode, const char* countdownFormat, bool* shown)
{
    if (shown)
        *shown = false;
    if (!isVisible() && timeoutMs == 0) {
        forcedShow_ = true;
        show();
        forcedShow_ = false;
    }
    const char* label = DefaultLabel(mode);
    mode_ = mode;
    // The default answer's button is drawn as the default; the keyboard
    // still cannot press it (keyPressEvent, no focus).
    yes_->setDefault(mode == IDYES);
    no_->setDefault(mode != IDYES);
    if (mode == IDOK) {
        no_->setText(ShellTexts::kButtonOk);
        yes_->hide();
        no_->show();
    } else {
        yes_->setText(ShellTexts::kButtonYes);
        no_->setText(ShellTexts::kButtonNo);
        yes_->show();
        no_->show();
    }

    int seconds = static_cast<int>(timeoutMs / 1000);
    const bool countdown = seconds > 1;
    const QString keptText = countdown_->text();
    auto countdownText = [&](int s) {
        if (!countdownFormat)
            return QString::fromStdString(FormatText(ShellTexts::kCountdown, s, label));
        // The caller's format takes the seconds only.
        QString text = QString::fromUtf8(countdownFormat);
        text.replace(QStringLiteral("%d"), QString::number(s));
        return text;
    };
    if (countdown)
        countdown_->setText(countdownText(seconds));
    else
        countdown_->hide();

    if (shown)
        *shown = true;
    QEventLoop loop;
    answer_ = 0;
    QTimer timer;
    if (timeoutMs != 0) {
        timer.setSingleShot(!countdown);
        connect(&timer, &QTimer::timeout, &loop, [&] {
            if (countdown && --seconds > 0) {
                countdown_->setText(countdownText(seconds));
                countdown_->repaint();
                return;
            }
            loop.quit();
        });
        timer.start(countdown ? 1000 : static_cast<int>(timeoutMs));
    }
    repaint();
    connect(this, &CPleaseWaitDlg::answered, &loop, &QEventLoop::quit);
    // Ends by a click, by the timer, by a stop signal (EndRunningWaits), or
    // when the application quits (which ends every event loop of the thread).
    RunningWaits().push_back(&loop);
    loop.exec();
    RunningWaits().erase(std::find(RunningWaits().begin(), RunningWaits().end(), &loop));
    timer.stop();
    disconnect(this, &CPleaseWaitDlg::answered, &loop, &QEventLoop::quit);
    int answer = answer_ ? answer_ : mode;
    if (answer_ && shown)
        *shown = false;
    answer_ = 0;

    yes_->hide();
    no_->hide();
    if (countdown)
        countdown_->setText(keptText);
    else
        countdown_->show();
    return answer;
}

bool CPleaseWaitDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonRelease && (watched == yes_ || watched == no_)) {
        auto* me = static_cast<QMouseEvent*>(event);
        auto* button = static_cast<QPushButton*>(watched);
        if (me->button() == Qt::LeftButton && button->rect().contains(me->position().toPoint()) &&
            button->isVisible() && answer_ == 0) {
            if (watched == yes_)
                answer_ = IDYES;
            else
                answer_ = (mode_ == IDOK) ? IDOK : IDNO;
            emit answered();
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CPleaseWaitDlg::closeEvent(QCloseEvent* event)
{
    event->ignore();
}

void CPleaseWaitDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter and Esc would end a dialog; here they do nothing.
    event->accept();
}

void CreatePleaseWaitDlg(CPleaseWaitDlg& dialog)
{
    dialog.CreateModeless(nullptr);
    if (!MainWindow()) {
        // During start-up there is no main window to tell which program asks.
        dialog.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint);
        dialog.setWindowTitle(ShellTexts::kApplicationTitle);
    }
    // While a modal dialog runs (Setup Parameters, Lane Setup, Lane Edit, or
    // another message), every other window is blocked from input, this one
    // too: its button could never be clicked and the program would look
    // hung. Modal itself, it is the one window that takes the click.
    if (QApplication::activeModalWidget())
        dialog.setWindowModality(Qt::ApplicationModal);
}

namespace
{

bool OnUserInterfaceThread()
{
    return qApp && QThread::currentThread() == qApp->thread();
}

}  // namespace

void CPleaseWaitDlg::EndRunningWaits()
{
    for (QEventLoop* loop : RunningWaits()) loop->quit();
}

void CPleaseWaitPresenter::StopWaiting()
{
    stopping_ = true;
    CPleaseWaitDlg::EndRunningWaits();
}

void CPleaseWaitPresenter::Show(const std::string& text, unsigned timeoutMs)
{
    if (!qApp)
        return;
    if (!OnUserInterfaceThread()) {
        QMetaObject::invokeMethod(
            qApp, [this, text, timeoutMs] { Show(text, timeoutMs); }, Qt::QueuedConnection);
        return;
    }
    if (stopping_)
        return;
    CPleaseWaitDlg dialog;
    CreatePleaseWaitDlg(dialog);
    dialog.SetMessage(text);
    dialog.WaitForAnswer(timeoutMs, IDOK);
    dialog.DestroyWindow();
}

int CPleaseWaitPresenter::Ask(const std::string& text, int defaultAnswer, unsigned timeoutMs)
{
    if (!OnUserInterfaceThread() || stopping_)
        return defaultAnswer;
    CPleaseWaitDlg dialog;
    CreatePleaseWaitDlg(dialog);
    dialog.SetMessage(text);
    int answer = dialog.WaitForAnswer(timeoutMs, defaultAnswer);
    dialog.DestroyWindow();
    return answer;
}
