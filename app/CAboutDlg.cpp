/*
 * Builds the About box from a white-and-blue palette, two standard style icons, the partner name
 * read from a copy of the parameter store, and the version text, closed by a single OK button. The
 * dialog's size is fixed last, from the size hint of the finished layout.
 */
#include "app/CAboutDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

#include "app/AppWindows.h"
#include "app/controller/ShellTexts.h"
#include "config/CParmSettingsStore.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(ShellTexts::kAboutTitle);
    // Lets the dialog paint the palette's white Window colour behind its children.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, QColor(0, 0, 255));
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    auto* pictures = new QHBoxLayout;
    // The two icons sit side by side; the stretch after them keeps them at the left.
    for (QStyle::StandardPixmap p : {QStyle::SP_ComputerIcon, QStyle::SP_DriveNetIcon}) {
        auto* picture = new QLabel(this);
        picture->setPixmap(style()->standardIcon(p).pixmap(32, 32));
        pictures->addWidget(picture);
    }
    pictures->addStretch();
    layout->addLayout(pictures);

    // Read once, when the box is built; an empty value leaves the centred label blank.
    std::string partner = GetParmSettingsStore().GetCopy().GetParms().GetValue(ParmNumbers::PartnerName);
    auto* text = new QLabel(QString::fromStdString(partner), this);
    text->setObjectName("partner");
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    auto* version = new QLabel(QString::fromUtf8(ShellTexts::kAboutVersion), this);
    version->setObjectName("version");
    layout->addWidget(version);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    // Taken only after every widget is in the layout, so the fixed size fits them all.
    MakeFixedDialog(*this, sizeHint());
}
