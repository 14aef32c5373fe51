/*
 * Two line edits in a form, the lane ID shown but disabled, the description editable, over OK and
 * Cancel. Callers set the public LaneId and Description members, call DoModal, and read the
 * members back once it returns Accepted. DoModal fills the controls from the members; accept
 * copies the controls back and asks CheckLaneEdit, which refuses with a non-empty message.
 */
#include "app/CLaneEditDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppWindows.h"
#include "app/SetupDialogTexts.h"
#include "config/LanesInfo.h"

CLaneEditDlg::CLaneEditDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName("CLaneEditDlg");
    setWindowTitle(SetupDialogTexts::kEditCaption);

    laneIdEdit_ = new QLineEdit(this);
    laneIdEdit_->setObjectName("laneId");
    laneIdEdit_->setReadOnly(true);
    // Disabled as well as read-only, so the field never takes focus and Tab goes straight to the
    // description.
    laneIdEdit_->setEnabled(false);
    laneIdEdit_->setAlignment(Qt::AlignRight);
    descriptionEdit_ = new QLineEdit(this);
    descriptionEdit_->setObjectName("description");

    auto* form = new QFormLayout;
    form->addRow(SetupDialogTexts::kLaneIdLabel, laneIdEdit_);
    form->addRow(SetupDialogTexts::kDescriptionLabel, descriptionEdit_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName("ok");
    buttons->button(QDialogButtonBox::Ok)->setText(SetupDialogTexts::kOk);
    // Enter presses OK, which runs accept and so the lane check.
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancel");
    buttons->button(QDialogButtonBox::Cancel)->setText(SetupDialogTexts::kCancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CLaneEditDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CLaneEditDlg::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // 186 by 89 dialog units.
    MakeFixedDialog(*this, QSize(280, 145));
}

int CLaneEditDlg::DoModal()
{
    // The members are set after construction, so they reach the controls only here, before exec.
    DoDataExchange(false);
    return exec();
}

void CLaneEditDlg::DoDataExchange(bool save)
{
    if (save) {
        LaneId = laneIdEdit_->text().toStdString();
        Description = descriptionEdit_->text().toStdString();
    } else {
        laneIdEdit_->setText(QString::fromStdString(LaneId));
        descriptionEdit_->setText(QString::fromStdString(Description));
    }
}

void CLaneEditDlg::accept()
{
    // Saved before the check: after a refusal the members hold the refused text, and the controls
    // keep it for correction.
    DoDataExchange(true);
    std::string refusal = CheckLaneEdit(LaneId, Description);
    if (!refusal.empty()) {
        ShowPlainMessage(this, refusal);
        return;
    }
    QDialog::accept();
}
