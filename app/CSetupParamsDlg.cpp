/*
 * Builds the read-only merchant parameter dialog and moves values between a SetupParamsData and
 * its controls. The constructor creates the groups through small factory helpers, each of which
 * makes its value control disabled. DoModal then sets the spin ranges, loads a copy of the store's
 * parameters into data_ and pushes data_ into the controls before running exec. OK reads the
 * controls back into data_ through the same Exchange overloads, so Data() after an accepted run
 * matches what was shown. The Lane Setup button opens the lane dialog on the same store and log.
 */
#include "app/CSetupParamsDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/AppWindows.h"
#include "app/CLaneSetupDlg.h"
#include "app/SetupDialogTexts.h"
#include "config/CParmSettingsStore.h"

namespace T = SetupDialogTexts;

namespace
{

// Uses QString::fromStdString, which reads the bytes as UTF-8.
QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// The arrows of a spin control beside its edit; the edit shows the value.
QSpinBox* SpinArrows(int min, int max, const char* name, QWidget* parent)
{
    // Disabled like the other value controls, and kept narrow so only the arrows show beside the
    // edit that holds the value.
    auto* spin = new QSpinBox(parent);
    spin->setObjectName(name);
    spin->setEnabled(false);
    spin->setRange(min, max);
    spin->setMaximumWidth(18);
    return spin;
}

}  // namespace

CSetupParamsDlg::CSetupParamsDlg(CParmSettingsStore* store, CLogFile* log, QWidget* parent)
    : QDialog(parent), store_(store ? *store : GetParmSettingsStore()), log_(log)
{
    setObjectName("CSetupParamsDlg");
    setWindowTitle(SetupParamsTexts::kCaption);

    // Made in this order, the controls take the focus in this order.
    QGroupBox* merchant = MerchantGroup();
    QGroupBox* batch = BatchGroup();
    QGroupBox* emv = EmvGroup();
    QGroupBox* dial = DialGroup();
    QGroupBox* qvix = QvixGroup();
    QGroupBox* transport = TransportGroup();
    QGroupBox* ip = IpGroup();

    // This is the default button, so Enter ends the dialog through accept. The lane button is kept
    // from taking that role in QvixGroup.
    ok_ = new QPushButton(T::kOk, this);
    ok_->setObjectName("ok");
    ok_->setDefault(true);

    // laneSetup_ only exists after QvixGroup has run, so this connection has to stay after the
    // group calls.
    connect(laneSetup_, &QPushButton::clicked, this, &CSetupParamsDlg::OnLaneSetup);
    connect(ok_, &QPushButton::clicked, this, &CSetupParamsDlg::accept);

    // Two columns: merchant, batch and EMV on the left; dial, password, transport and IP on the
    // right. OK sits alone at the bottom right, after a stretch.
    auto* left = new QVBoxLayout;
    left->addWidget(merchant);
    left->addWidget(batch);
    left->addWidget(emv);
    auto* right = new QVBoxLayout;
    right->addWidget(dial);
    right->addWidget(qvix);
    right->addWidget(transport);
    right->addWidget(ip);
    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(columns);
    layout->addLayout(buttons);
    // 483 by 333 dialog units.
    MakeFixedDialog(*this, QSize(725, 540));
}

QGroupBox* CSetupParamsDlg::MerchantGroup()
{
    auto* merchant = new QGroupBox(T::kMerchantGroup, this);
    merchantId_ = NumberEdit("merchantId");
    terminalId_ = NumberEdit("terminalId");
    checkDigit_ = NumberEdit("checkDigit");
    merchantCategory_ = new QComboBox(this);
    merchantCategory_->setObjectName("merchantCategory");
    merchantCategory_->setEnabled(false);
    for (const char* item : SetupParamsTexts::kMerchantCategories) merchantCategory_->addItem(item);
    contactless_ = Check(T::kContactless, "contactless");
    customerActivated_ = Check(T::kCustomerActivated, "customerActivated");
    doNotConnect_ = Check(T::kDoNotConnect, "doNotConnect");
    verifySsl_ = Check(T::kVerifySsl, "verifySsl");
    goToTray_ = Check(T::kGoToTray, "goToTray");
    auto* mg = new QGridLayout(merchant);
    mg->addWidget(new QLabel(T::kMerchantIdLabel, merchant), 0, 0);
    mg->addWidget(merchantId_, 0, 1);
    mg->addWidget(new QLabel(T::kTerminalIdLabel, merchant), 1, 0);
    mg->addWidget(terminalId_, 1, 1);
    mg->addWidget(new QLabel(T::kCheckDigitLabel, merchant), 2, 0);
    mg->addWidget(checkDigit_, 2, 1);
    mg->addWidget(new QLabel(T::kMerchantCategoryLabel, merchant), 3, 0);
    mg->addWidget(merchantCategory_, 3, 1);
    // Each check box takes a whole row across both columns, so the five of them land in rows 4 to
    // 8.
    int r = 4;
    for (QCheckBox* c : {contactless_, customerActivated_, doNotConnect_, verifySsl_, goToTray_})
        mg->addWidget(c, r++, 0, 1, 2);
    return merchant;
}

QGroupBox* CSetupParamsDlg::BatchGroup()
{
    auto* batch = new QGroupBox(T::kBatchGroup, this);
    // Radios installs a vertical layout on the box, and that is the layout batch->layout() returns
    // below. The time edit therefore sits under the two radios. Adding it before Radios would find
    // layout() null.
    batchClose_ = Radios({{T::kMerchantInitiated, "merchantInitiated"}, {T::kHostInitiated, "hostInitiated"}}, batch);
    closeTime_ = TextEdit("closeTime");
    batch->layout()->addWidget(closeTime_);
    return batch;
}

QGroupBox* CSetupParamsDlg::EmvGroup()
{
    auto* emv = new QGroupBox(T::kEmvGroup, this);
    emvSupport_ =
        Radios({{T::kEmvNone, "emvNone"}, {T::kEmvCredit, "emvCredit"}, {T::kEmvCreditDebit, "emvCreditDebit"}}, emv);
    return emv;
}

QGroupBox* CSetupParamsDlg::DialGroup()
{
    auto* dial = new QGroupBox(T::kDialGroup, this);
    commPort_ = TextEdit("commPort");
    // The range stays 0..0 until OnInitDialog, so the real bounds only apply when the dialog is
    // run through DoModal.
    commPortSpin_ = SpinArrows(0, 0, "commPortSpin", dial);
    dialPrefix_ = TextEdit("dialPrefix");
    phoneNumber_ = NumberEdit("phoneNumber");
    auto* dg = new QGridLayout(dial);
    dg->addWidget(new QLabel(T::kCommPort, dial), 0, 0);
    auto* port = new QHBoxLayout;
    port->addWidget(commPort_);
    port->addWidget(commPortSpin_);
    dg->addLayout(port, 0, 1);
    dg->addWidget(new QLabel(T::kDialPrefix, dial), 1, 0);
    dg->addWidget(dialPrefix_, 1, 1);
    dg->addWidget(new QLabel(T::kPhoneNumber, dial), 2, 0);
    dg->addWidget(phoneNumber_, 2, 1);
    return dial;
}

QGroupBox* CSetupParamsDlg::QvixGroup()
{
    auto* qvix = new QGroupBox(T::kQvixGroup, this);
    usePassword_ = Check(T::kUsePassword, "usePassword");
    password_ = TextEdit("password");
    password_->setMaxLength(kPasswordMaxLength);
    password_->setEchoMode(QLineEdit::Password);
    maxLanes_ = NumberEdit("maxLanes");
    maxLanes_->setAlignment(Qt::AlignRight);
    laneSetup_ = new QPushButton(T::kLaneSetup, qvix);
    laneSetup_->setObjectName("laneSetup");
    // Not auto-default, so Enter does not open the lane dialog when this button has focus; Enter
    // stays with OK.
    laneSetup_->setAutoDefault(false);
    auto* qg = new QGridLayout(qvix);
    qg->addWidget(usePassword_, 0, 0, 1, 2);
    qg->addWidget(password_, 1, 0, 1, 2);
    qg->addWidget(new QLabel(T::kMaxLanes, qvix), 2, 0);
    qg->addWidget(maxLanes_, 2, 1);
    qg->addWidget(laneSetup_, 3, 0, 1, 2);
    return qvix;
}

QGroupBox* CSetupParamsDlg::TransportGroup()
{
    auto* transport = new QGroupBox(T::kTransportGroup, this);
    transport_ =
        Radios({{T::kIpOnly, "ipOnly"}, {T::kIpWithDial, "ipWithDial"}, {T::kDialOnly, "dialOnly"}}, transport);
    return transport;
}

QGroupBox* CSetupParamsDlg::IpGroup()
{
    auto* ip = new QGroupBox(T::kIpGroup, this);
    connectTimeout_ = TextEdit("connectTimeout");
    connectTimeoutSpin_ = SpinArrows(0, 0, "connectTimeoutSpin", ip);
    auto* ig = new QHBoxLayout(ip);
    ig->addWidget(new QLabel(T::kConnectTimeout, ip));
    ig->addWidget(connectTimeout_);
    ig->addWidget(connectTimeoutSpin_);
    ig->addWidget(new QLabel(T::kSeconds, ip));
    return ip;
}

QLineEdit* CSetupParamsDlg::NumberEdit(const char* name)
{
    QLineEdit* edit = TextEdit(name);
    edit->setReadOnly(true);
    // The validator is parented to the edit and is deleted with it. It only filters typing, and
    // setText in DoDataExchange is not checked against it, so a stored value with other characters
    // still shows.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
    return edit;
}

QLineEdit* CSetupParamsDlg::TextEdit(const char* name)
{
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    // Every value control starts disabled, and this is what keeps the dialog read-only.
    edit->setEnabled(false);
    return edit;
}

QCheckBox* CSetupParamsDlg::Check(const char* text, const char* name)
{
    auto* check = new QCheckBox(text, this);
    check->setObjectName(name);
    check->setEnabled(false);
    return check;
}

QButtonGroup* CSetupParamsDlg::Radios(std::initializer_list<std::pair<const char*, const char*>> buttons, QWidget* box)
{
    auto* group = new QButtonGroup(box);
    auto* layout = new QVBoxLayout(box);
    // Ids follow the list order from 0, so the int stored for a group is the position of its
    // radio: for emvSupport_, id 2 is the third radio, emvCreditDebit.
    int id = 0;
    for (const auto& [text, name] : buttons) {
        auto* radio = new QRadioButton(text, box);
        radio->setObjectName(name);
        radio->setEnabled(false);
        group->addButton(radio, id++);
        layout->addWidget(radio);
    }
    return group;
}

int CSetupParamsDlg::DoModal()
{
    // The ranges and loaded values must be in place before exec shows the dialog. exec alone would
    // leave the controls as the constructor made them.
    OnInitDialog();
    return exec();
}

void CSetupParamsDlg::OnInitDialog()
{
    // Set before the exchange, so ShowSpinValue checks against these bounds instead of the 0..0
    // from construction.
    commPortSpin_->setRange(kCommPortMin, kCommPortMax);
    connectTimeoutSpin_->setRange(kConnectTimeoutMin, kConnectTimeoutMax);
    LoadFromParams();
    DoDataExchange(false);
}

void CSetupParamsDlg::LoadFromParams()
{
    // Works on a copy, so nothing in the dialog changes the held parameter set.
    data_ = LoadSetupParamsData(store_.GetCopy());
}

namespace
{

void Exchange(bool save, QLineEdit* edit, std::string& field)
{
    if (save)
        field = edit->text().toStdString();
    else
        edit->setText(Q(field));
}

void Exchange(bool save, QCheckBox* check, bool& field)
{
    if (save)
        field = check->isChecked();
    else
        check->setChecked(field);
}

void Exchange(bool save, QButtonGroup* group, int& field)
{
    if (save) {
        // checkedId gives -1 when no radio is checked, so a start value outside the group comes
        // back from OK as -1.
        field = group->checkedId();
        return;
    }
    // No selection for a value outside the group (only the start value).
    if (QAbstractButton* b = group->button(field)) {
        b->setChecked(true);
    } else if (QAbstractButton* c = group->checkedButton()) {
        // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted for
        // this one call and then restored.
        group->setExclusive(false);
        c->setChecked(false);
        group->setExclusive(true);
    }
}

void Exchange(bool save, QComboBox* combo, int& field)
{
    // currentIndex is -1 when the combo has no current item.
    if (save)
        field = combo->currentIndex();
    else
        combo->setCurrentIndex(field);
}

void ShowSpinValue(QSpinBox* spin, const std::string& text)
{
    bool ok = false;
    // Only a text that parses as an integer inside the spin's range moves the spin. With "abc",
    // toInt fails and the arrows keep their previous value.
    int v = QString::fromStdString(text).toInt(&ok);
    if (ok && v >= spin->minimum() && v <= spin->maximum())
        spin->setValue(v);
}

}  // namespace

void CSetupParamsDlg::DoDataExchange(bool save)
{
    Exchange(save, merchantId_, data_.merchantId);
    Exchange(save, terminalId_, data_.terminalId);
    Exchange(save, checkDigit_, data_.checkDigit);
    Exchange(save, merchantCategory_, data_.merchantCategory);
    Exchange(save, contactless_, data_.contactlessCapable);
    Exchange(save, customerActivated_, data_.customerActivated);
    Exchange(save, doNotConnect_, data_.doNotConnectOnStartup);
    Exchange(save, verifySsl_, data_.verifySslCertificate);
    Exchange(save, goToTray_, data_.goToTrayWhenMinimized);
    Exchange(save, batchClose_, data_.batchCloseOption);
    Exchange(save, closeTime_, data_.closeTime);
    Exchange(save, emvSupport_, data_.emvSupport);
    Exchange(save, commPort_, data_.commPort);
    Exchange(save, dialPrefix_, data_.dialPrefix);
    Exchange(save, phoneNumber_, data_.phoneNumber);
    Exchange(save, usePassword_, data_.useClientServerPassword);
    Exchange(save, password_, data_.password);
    Exchange(save, maxLanes_, data_.maxLanes);
    Exchange(save, transport_, data_.transport);
    Exchange(save, connectTimeout_, data_.connectTimeout);
    // The arrows only mirror the edits; their values are never read back.
    if (!save) {
        ShowSpinValue(commPortSpin_, data_.commPort);
        ShowSpinValue(connectTimeoutSpin_, data_.connectTimeout);
    }
}

void CSetupParamsDlg::OnLaneSetup()
{
    // The lane dialog works on the same store and log, and its result is dropped.
    CLaneSetupDlg lanes(&store_, log_);
    lanes.DoModal();
}

void CSetupParamsDlg::accept()
{
    // Reads the controls first, so Data() after exec holds what they showed. The store is not
    // written.
    DoDataExchange(true);
    QDialog::accept();
}

void CSetupParamsDlg::reject()
{
    // Closes with Rejected and leaves data_ as it was loaded.
    QDialog::reject();
}
