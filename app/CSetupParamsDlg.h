#pragma once
// "Setup Zentrax Parameters": the current merchant parameters, read-only.
// Every value control is disabled; the only working buttons are
// "Lane Setup" and "OK". Closing with OK tells the caller to restart the
// interfaces; Esc or the close box closes without that.

#include <QDialog>

#include "app/controller/SetupParamsData.h"

class CLogFile;
class CParmSettingsStore;
class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class CSetupParamsDlg : public QDialog
{
    Q_OBJECT
public:
    // The store defaults to the process-wide one, the log to the process log
    // (the lane dialog writes to it).
    explicit CSetupParamsDlg(CParmSettingsStore* store = nullptr, CLogFile* log = nullptr, QWidget* parent = nullptr);

    int DoModal();
    void OnInitDialog();
    // The data fields from a copy of the held parameter set.
    void LoadFromParams();
    // Data fields <-> controls; `save` reads the controls back.
    void DoDataExchange(bool save);
    // Runs the lane dialog modally; its result is not used.
    void OnLaneSetup();

    const SetupParamsData& Data() const { return data_; }

public slots:
    // OnOK: the controls back into the fields, then close with OK. Nothing
    // is written to the parameters.
    void accept() override;
    // OnCancel.
    void reject() override;

private:
    // The dialog's groups of controls, each made with its layout.
    QGroupBox* MerchantGroup();
    QGroupBox* BatchGroup();
    QGroupBox* EmvGroup();
    QGroupBox* DialGroup();
    QGroupBox* QvixGroup();
    QGroupBox* TransportGroup();
    QGroupBox* IpGroup();

    QLineEdit* NumberEdit(const char* name);
    QLineEdit* TextEdit(const char* name);
    QCheckBox* Check(const char* text, const char* name);
    QButtonGroup* Radios(std::initializer_list<std::pair<const char*, const char*>> buttons, QWidget* box);

    CParmSettingsStore& store_;
    CLogFile* log_;
    SetupParamsData data_;

    QLineEdit* merchantId_;
    QLineEdit* terminalId_;
    QLineEdit* checkDigit_;
    QComboBox* merchantCategory_;
    QCheckBox* contactless_;
    QCheckBox* customerActivated_;
    QCheckBox* doNotConnect_;
    QCheckBox* verifySsl_;
    QCheckBox* goToTray_;
    QButtonGroup* batchClose_;
    QLineEdit* closeTime_;
    QButtonGroup* emvSupport_;
    QLineEdit* commPort_;
    QSpinBox* commPortSpin_;
    QLineEdit* dialPrefix_;
    QLineEdit* phoneNumber_;
    QCheckBox* usePassword_;
    QLineEdit* password_;
    QLineEdit* maxLanes_;
    QPushButton* laneSetup_;
    QButtonGroup* transport_;
    QLineEdit* connectTimeout_;
    QSpinBox* connectTimeoutSpin_;
    QPushButton* ok_;
};
