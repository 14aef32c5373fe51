#include "app/CKPXView.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>

#include "app/AppWindows.h"
#include "app/CPleaseWaitDlg.h"
#include "app/WindowMessageRelay.h"
#include "app/controller/ShellTexts.h"
#include "config/CParmSettingsStore.h"
#include "foundation/CLogFile.h"
#include "platform/WindowMessages.h"

CKPXView::CKPXView(InterfaceParts parts, RunModes modes, ControllerTiming timing, QWidget* parent)
    : QTreeWidget(parent), silent_(modes.service)
{
    setObjectName("CKPXView");
    setColumnCount(1);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // A selected line cut off the bottom must not drag the view down to the
    // row that becomes current: ShowPendingTraffic places the view.
    setAutoScroll(false);
    controller_ = std::make_unique<CInterfaceController>(*this, std::move(parts), modes, GetParmSettingsStore(),
                                                         GetLogFile(), std::move(timing));
    // The timer only posts: the title is brought up to date behind whatever
    // the thread is doing.
    connect(&statusTimer_, &QTimer::timeout, this, [] { zx::PostViewMessage(zx::WM_UPDATE_STATUS); });
    trafficTimer_.setSingleShot(true);
    trafficTimer_.setInterval(kTrafficRefreshMs);
    connect(&trafficTimer_, &QTimer::timeout, this, [this] { ShowPendingTraffic(); });
}

CKPXView::~CKPXView()
{
    SetViewWindow(nullptr);
    statusTimer_.stop();
    // The controller stops what still runs before the list goes.
    controller_.reset();
    progress_.reset();
}

void CKPXView::OnInitialUpdate()
{
    setHeaderLabels({QString::fromUtf8(ShellTexts::kTrafficColumn)});
    header()->setDefaultAlignment(Qt::AlignLeft);
    setColumnWidth(0, viewport()->width());
    SetViewWindow(this);
    zx::PostViewMessage(zx::WM_START_INTERFACES);
}

void CKPXView::OnViewMessage(unsigned msg)
{
    if (msg == zx::WM_START_INTERFACES) {
        controller_->StartInterfaces();
        CarryOutPendingClose();
        return;
    }
    controller_->HandleViewMessage(msg);
}

int CKPXView::QueryStop()
{
    // An ordered stop (File | Exit, a stop signal) never waits for a person:
    // a message or question on the screen takes its default answer, and the
    // stop goes on once it has returned.
    CPleaseWaitDlg::EndRunningWaits();
    return controller_->QueryStop();
}

void CKPXView::OnSetupInformation()
{
    controller_->OnSetupInformation();
    CarryOutPendingClose();
}

void CKPXView::CarryOutPendingClose()
{
    if (controller_->TakePendingClose())
        emit closeRequested();
}

void CKPXView::PostShowOffline()
{
    zx::PostViewMessage(zx::WM_SHOW_OFFLINE);
}

bool CKPXView::MainWindowExists() const
{
    return MainWindow() != nullptr;
}

void CKPXView::SetMainWindowTitle(const std::string& title)
{
    if (QWidget* main = MainWindow())
        main->setWindowTitle(QString::fromStdString(title));
}

void CKPXView::BeginProgress()
{
    // In service mode no dialog of any kind is shown.
    if (!silent_ && !progress_) {
        progress_ = std::make_unique<CPleaseWaitDlg>();
        progress_->CreateModeless(nullptr);
        progress_->SetMessage(ShellTexts::kPleaseWait);
        progress_->show();
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void CKPXView::SetProgressText(const std::string& text)
{
    if (progress_) {
        progress_->SetMessage(text);
        progress_->repaint();
    }
}

void CKPXView::EndProgress()
{
    QApplication::restoreOverrideCursor();
    if (progress_) {
        progress_->DestroyWindow();
        progress_.reset();
    }
}

void CKPXView::StartStatusTimer(unsigned periodMs)
{
    statusTimer_.start(static_cast<int>(periodMs));
}

void CKPXView::KillStatusTimer()
{
    statusTimer_.stop();
}

void CKPXView::InsertTrafficLine(const std::string& line)
{
    pendingTraffic_.push_front(line);
    ++trafficRows_;
    // The first line after a batch starts the wait; later ones join it.
    if (!trafficTimer_.isActive())
        trafficTimer_.start();
}

void CKPXView::TrimTrafficLines(std::size_t keep)
{
    if (trafficRows_ > keep)
        trafficRows_ = keep;
    if (pendingTraffic_.size() > keep)
        pendingTraffic_.resize(keep);
}

void CKPXView::ShowPendingTraffic()
{
    // Where the operator is: at the top, where new lines appear, or scrolled
    // away on purpose to read older lines, which then stay in view.
    QScrollBar* bar = verticalScrollBar();
    QTreeWidgetItem* readRow = bar->value() == bar->minimum() ? nullptr : itemAt(0, 0);
    // The list keeps the newest lines ever added; so the rows it ends with
    // are the pending lines over the newest rows shown already.
    const std::size_t keptRows = trafficRows_ - pendingTraffic_.size();
    const bool readRowCut = readRow && static_cast<std::size_t>(indexOfTopLevelItem(readRow)) >= keptRows;
    setUpdatesEnabled(false);
    while (static_cast<std::size_t>(topLevelItemCount()) > keptRows) delete takeTopLevelItem(topLevelItemCount() - 1);
    QList<QTreeWidgetItem*> rows;
    rows.reserve(static_cast<qsizetype>(pendingTraffic_.size()));
    for (const std::string& line : pendingTraffic_)
        rows.append(new QTreeWidgetItem(QStringList{QString::fromStdString(line)}));
    insertTopLevelItems(0, rows);
    pendingTraffic_.clear();
    // The scroll bar is sized for these rows at once, not at some later
    // layout.
    doItemsLayout();
    if (readRowCut)
        scrollToBottom();  // the lines read were the oldest and are cut
    else if (readRow)
        scrollToItem(readRow, QAbstractItemView::PositionAtTop);
    else
        scrollToTop();
    setUpdatesEnabled(true);
}
