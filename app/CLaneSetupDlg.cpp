/*
 * Shows a two-column table of lane IDs split from the stored LaneIds parameter, beside each ID's
 * description from the lane file, with OK, Cancel, a disabled Add and Delete, and Edit. DoModal
 * calls OnInitDialog, which sets headers and widths, resets damagedTold_ and fills the rows
 * through RefreshList. OnEdit runs a CLaneEditDlg on the selected row, rereads the lane file,
 * stores the new description under that ID, writes the file and refreshes. File access goes
 * through the member ReadLanesFile and WriteLanesFile, which hand log_ to the free functions.
 */
#include "app/CLaneSetupDlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/AppWindows.h"
#include "app/CLaneEditDlg.h"
#include "app/SetupDialogTexts.h"
#include "config/CParmSettingsStore.h"
#include "config/ParmNumbers.h"
#include "foundation/TextHelpers.h"

namespace
{

QPushButton* MakeButton(const char* text, const char* name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    // Without auto-default, a focused button never takes Enter from OK, the one default.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

CLaneSetupDlg::CLaneSetupDlg(CParmSettingsStore* store, CLogFile* log, QWidget* parent)
    : QDialog(parent), store_(store ? *store : GetParmSettingsStore()), log_(log)
{
    setObjectName("CLaneSetupDlg");
    setWindowTitle(SetupDialogTexts::kSetupCaption);

    list_ = new QTableWidget(0, 2, this);
    list_->setObjectName("lanes");
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->verticalHeader()->setVisible(false);

    auto* ok = MakeButton(SetupDialogTexts::kOk, "ok", this);
    ok->setDefault(true);
    auto* cancel = MakeButton(SetupDialogTexts::kCancel, "cancel", this);
    auto* add = MakeButton(SetupDialogTexts::kAdd, "add", this);
    // Add and Delete are shown disabled and are never connected.
    add->setEnabled(false);
    auto* del = MakeButton(SetupDialogTexts::kDelete, "delete", this);
    del->setEnabled(false);
    edit_ = MakeButton(SetupDialogTexts::kEdit, "edit", this);

    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(edit_, &QPushButton::clicked, this, &CLaneSetupDlg::OnEdit);

    auto* side = new QVBoxLayout;
    for (QPushButton* b : {ok, cancel, add, del, edit_}) side->addWidget(b);
    side->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(list_, 1);
    top->addLayout(side);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    auto* note = new QLabel(SetupDialogTexts::kAddDeleteNote, this);
    note->setObjectName("note");
    layout->addWidget(note);
    // 326 by 138 dialog units.
    MakeFixedDialog(*this, QSize(490, 225));
}

int CLaneSetupDlg::DoModal()
{
    OnInitDialog();
    return exec();
}

void CLaneSetupDlg::OnInitDialog()
{
    // Whole-row selection and grid lines.
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setShowGrid(true);
    auto* idHeader = new QTableWidgetItem(SetupDialogTexts::kLaneIdColumn);
    idHeader->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    list_->setHorizontalHeaderItem(0, idHeader);
    auto* descriptionHeader = new QTableWidgetItem(SetupDialogTexts::kDescriptionColumn);
    descriptionHeader->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    list_->setHorizontalHeaderItem(1, descriptionHeader);
    list_->setColumnWidth(0, SetupDialogTexts::kLaneIdColumnWidth);
    list_->setColumnWidth(1, SetupDialogTexts::kDescriptionColumnWidth);
    // Reset on each opening, so a damaged file is told again when the dialog opens next time.
    damagedTold_ = false;
    RefreshList();
}

void CLaneSetupDlg::RefreshList()
{
    std::string value = store_.GetCopy().GetParms().GetValue(ParmNumbers::LaneIds);
    std::vector<std::string> ids;
    LaneIdsResult split = SplitLaneIds(value, ids);
    // Returns before the table is touched, so the rows of the last refresh stay.
    if (split != LaneIdsResult::Ok) {
        ShowPlainMessage(this, LaneIdsMessage(split));
        return;
    }

    // Updates are off while the rows are cleared and rebuilt, so the table is drawn once.
    list_->setUpdatesEnabled(false);
    list_->setRowCount(0);
    CLaneMap lanes;
    LanesFileStatus status;
    // The rows are built even when the read fails; the failure is told only after the table is
    // redrawn.
    bool read = ReadLanesFile(lanes, &status);
    list_->setRowCount(static_cast<int>(ids.size()));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        int row = static_cast<int>(i);
        auto* id = new QTableWidgetItem(QString::fromStdString(ids[i]));
        id->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        id->setData(Qt::UserRole, row);
        list_->setItem(row, 0, id);
        list_->setItem(row, 1, new QTableWidgetItem(QString::fromStdString(LookupString(lanes, ids[i]))));
    }
    list_->setUpdatesEnabled(true);

    if (!read)
        ShowPlainMessage(this, FormatText(LaneTexts::kReadFailed, status.errorText.c_str()));
    else if (status.ignoredLines > 0 && !damagedTold_) {
        damagedTold_ = true;
        ShowPlainMessage(this, FormatText(LaneTexts::kDamaged, status.ignoredLines));
    }
}

void CLaneSetupDlg::OnEdit()
{
    // Without a selection model the list is empty, and the operator is asked to select a lane.
    QModelIndexList selected = list_->selectionModel() ? list_->selectionModel()->selectedRows() : QModelIndexList();
    if (selected.isEmpty()) {
        ShowPlainMessage(this, LaneTexts::kSelectItem);
        return;
    }
    int row = selected.first().row();
    QTableWidgetItem* idItem = list_->item(row, 0);
    QTableWidgetItem* descriptionItem = list_->item(row, 1);
    // A row without an ID item ends the edit silently.
    if (!idItem)
        return;
    std::string laneId = idItem->text().toStdString();

    // Built without a parent: its constructor places it above the active modal widget, which is
    // this dialog while DoModal runs.
    CLaneEditDlg edit;
    edit.LaneId = laneId;
    edit.Description = descriptionItem ? descriptionItem->text().toStdString() : std::string();
    if (edit.DoModal() != QDialog::Accepted)
        return;

    // Read again at save time rather than reusing the map behind the rows, so any change written
    // to the file since the refresh is kept.
    CLaneMap lanes;
    LanesFileStatus status;
    // Writing back a map that could not be read would wipe every other
    // lane's description.
    if (!ReadLanesFile(lanes, &status)) {
        ShowPlainMessage(this, FormatText(LaneTexts::kEditNotSaved, status.errorText.c_str()));
        return;
    }
    // Adds the lane when the file lacked it, else replaces its description; every other entry is
    // written back as read.
    lanes[laneId] = edit.Description;
    if (!WriteLanesFile(lanes, &status))
        ShowPlainMessage(this, FormatText(LaneTexts::kWriteFailed, status.errorText.c_str()));
    // Refreshed even after a failed write, so the table shows what the file now holds.
    RefreshList();
}

bool CLaneSetupDlg::ReadLanesFile(CLaneMap& lanes, LanesFileStatus* status)
{
    return ::ReadLanesFile(lanes, status, log_);
}

bool CLaneSetupDlg::WriteLanesFile(const CLaneMap& lanes, LanesFileStatus* status)
{
    return ::WriteLanesFile(lanes, status, log_);
}
