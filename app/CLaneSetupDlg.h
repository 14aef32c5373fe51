#pragma once
// "Lane Setup": the lane IDs of merchant parameter 23 with their
// descriptions from the lane file. Lanes are neither added nor deleted here
// (that is done on the RUVO website); "Edit" changes the description of the
// selected lane and saves it to the file at once. OK and Cancel only close.

#include <QDialog>

#include "config/LanesInfo.h"

class CLogFile;
class CParmSettingsStore;
class QPushButton;
class QTableWidget;

class CLaneSetupDlg : public QDialog
{
    Q_OBJECT
public:
    // The store defaults to the process-wide one, the log to the process log.
    explicit CLaneSetupDlg(CParmSettingsStore* store = nullptr, CLogFile* log = nullptr, QWidget* parent = nullptr);

    int DoModal();
    // Columns and rows; each opening tells a damaged lane file once.
    void OnInitDialog();
    // The rows from parameter 23 and the lane file; a badly formed parameter
    // shows why and leaves the rows as they were.
    void RefreshList();
    // Edits the description of the selected lane (button "Edit").
    void OnEdit();

    bool ReadLanesFile(CLaneMap& lanes, LanesFileStatus* status = nullptr);
    bool WriteLanesFile(const CLaneMap& lanes, LanesFileStatus* status = nullptr);

    QTableWidget* List() const { return list_; }
    QPushButton* EditButton() const { return edit_; }

private:
    CParmSettingsStore& store_;
    CLogFile* log_;
    QTableWidget* list_;
    QPushButton* edit_;
    // The damaged-file message was shown since the dialog opened: once is
    // enough, every later refresh would only repeat it.
    bool damagedTold_ = false;
};
