#pragma once
// The About box: white background, texts in blue, the version line and the
// merchant's partner name.

#include <QDialog>

class CAboutDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
};
