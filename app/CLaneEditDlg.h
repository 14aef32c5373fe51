#pragma once
// "Lane Edit Dialog": the description of one lane. The lane ID is shown,
// not edited. OK keeps the edit only when it passes the lane checks; a
// refused edit shows why and leaves the dialog open.

#include <QDialog>
#include <string>

class QLineEdit;

class CLaneEditDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CLaneEditDlg(QWidget* parent = nullptr);

    // Puts the members into the controls and runs the dialog modally.
    int DoModal();
    // Members <-> controls: `save` reads the controls into the members.
    void DoDataExchange(bool save);

    std::string LaneId;
    std::string Description;

    QLineEdit* LaneIdEdit() const { return laneIdEdit_; }
    QLineEdit* DescriptionEdit() const { return descriptionEdit_; }

public slots:
    // OnOK.
    void accept() override;

private:
    QLineEdit* laneIdEdit_;
    QLineEdit* descriptionEdit_;
};
