/*
 * Drives the setup parameters, lane setup, lane edit and about dialogs through widgets looked up
 * by object name, and checks what they show, what they accept and what they write to the lane
 * description file. SetupDialogsTest runs a 5 ms timer that answers each plain message box and
 * records its text, so a modal message never stalls a test. SetupCommandTest adds a controller
 * built from journaling parts, so the setup command's stop and restart can be read back as journal
 * entries. MessagesOverDialogsTest replaces that timer with a driver that clicks messages as
 * window-system mouse events and hands every other modal dialog to a per-test handler. Any step
 * meant for a modal dialog must be registered, with OnModal or WhenWaiting, before the call that
 * blocks in that dialog.
 */
#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "AppFixture.h"
#include "ControllerParts.h"
#include "QtTestApp.h"
#include "app/CAboutDlg.h"
#include "app/CLaneEditDlg.h"
#include "app/CLaneSetupDlg.h"
#include "app/CSetupParamsDlg.h"
#include "app/controller/CInterfaceController.h"
#include "app/controller/SetupParamsData.h"
#include "config/ParmNumbers.h"

namespace apptest
{
namespace
{

using namespace ParmNumbers;

// Name of the lane description file; most tests reach it through PathOf, and one test makes a
// directory of this name so that it cannot be read.
const std::string kLanes = "LanesInfo.dat";

// Looks up a widget by object name. A missing widget records a non-fatal failure naming it and
// comes back as null, so the test goes on and the caller decides how to treat null.
template <class W>
W* Child(QWidget* parent, const char* name)
{
    W* w = parent->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
}

std::string Text(QWidget* parent, const char* name)
{
    auto* e = Child<QLineEdit>(parent, name);
    return e ? e->text().toStdString() : "<none>";
}

// Whether a named checkbox or radio button is checked; a missing button reads as unchecked, after
// Child has already recorded the failure.
bool Checked(QWidget* parent, const char* name)
{
    auto* b = Child<QAbstractButton>(parent, name);
    return b && b->isChecked();
}

// Runs `step` on the modal dialog once its event loop runs.
template <class D>
void OnModal(std::function<void(D*)> step)
{
    // The ASSERT only leaves this lambda, so when the active modal widget is not a D, the step is
    // skipped and the failure recorded.
    WhenWaiting([step] {
        auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        step(d);
    });
}

// The lane dialogs tell the operator things in a plain message box.
QMessageBox* PlainMessageBox()
{
    // First visible QMessageBox among the top-level windows, or null; the isVisible check skips a
    // box that is closed but not yet destroyed.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

class SetupDialogsTest : public AppFixture
{
protected:
    void SetUp() override
    {
        // The shared test application is obtained before the fixture's own setup runs.
        TestApp();
        AppFixture::SetUp();
        // An operator who reads each plain message box and presses its OK;
        // what was read joins what the server's own presenter showed.
        boxReader_.setInterval(5);
        // The timer also fires inside the nested event loop of a box that click() or exec()
        // opened, so such a call returns only after this handler has answered the box.
        QObject::connect(&boxReader_, &QTimer::timeout, [this] {
            if (QMessageBox* box = PlainMessageBox()) {
                operator_.seen.push_back("box:" + box->text().toStdString());
                box->button(QMessageBox::Ok)->click();
            }
        });
        boxReader_.start();
    }
    void TearDown() override
    {
        // Stopped before the base teardown so that no tick runs during or after it.
        boxReader_.stop();
        AppFixture::TearDown();
    }
    // Lists the table as "id|description" strings, such as "2|" for a lane with no saved
    // description, and checks along the way that each row's first cell carries its own row index
    // as user data.
    std::vector<std::string> Rows(CLaneSetupDlg& dlg)
    {
        std::vector<std::string> rows;
        QTableWidget* list = dlg.List();
        for (int r = 0; r < list->rowCount(); ++r) {
            EXPECT_EQ(list->item(r, 0)->data(Qt::UserRole).toInt(), r);
            rows.push_back(list->item(r, 0)->text().toStdString() + "|" + list->item(r, 1)->text().toStdString());
        }
        return rows;
    }
    // Whole lane file, compared byte for byte, including the \x1C separators and CRLF line ends.
    std::string LanesFile() { return zxtest::ReadAll(PathOf(kLanes)); }

    // Plays the operator for plain boxes; tests that inspect or click boxes themselves stop it
    // first.
    QTimer boxReader_;
};

// Defaults: merchant-initiated close at 04:00, IP-only transport, no EMV, the first merchant
// category, SSL verification on and no password; the port spin box allows 1 to 255 and the timeout
// spin box 3 to 40.
TEST_F(SetupDialogsTest, SetupDialogShowsTheDefaultsReadOnly)
{
    CSetupParamsDlg dlg(parms_.get(), log_.get());
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Setup Zentrax Parameters");
    EXPECT_TRUE(Checked(&dlg, "merchantInitiated"));
    EXPECT_FALSE(Checked(&dlg, "hostInitiated"));
    EXPECT_EQ(Text(&dlg, "closeTime"), "04:00");
    EXPECT_TRUE(Checked(&dlg, "ipOnly"));
    EXPECT_TRUE(Checked(&dlg, "emvNone"));
    auto* category = Child<QComboBox>(&dlg, "merchantCategory");
    ASSERT_EQ(category->count(), 3);
    EXPECT_EQ(category->itemText(0).toStdString(), "Retail/Grocery");
    EXPECT_EQ(category->itemText(1).toStdString(), "Direct Marketing");
    EXPECT_EQ(category->itemText(2).toStdString(), "eCommerce");
    EXPECT_EQ(category->currentIndex(), 0);
    EXPECT_TRUE(Checked(&dlg, "verifySsl"));
    EXPECT_FALSE(Checked(&dlg, "usePassword"));
    EXPECT_EQ(Text(&dlg, "password"), "");
    EXPECT_EQ(Text(&dlg, "commPort"), "1");
    EXPECT_EQ(Text(&dlg, "connectTimeout"), "3");
    EXPECT_EQ(Text(&dlg, "maxLanes"), "1");
    EXPECT_EQ(Child<QSpinBox>(&dlg, "commPortSpin")->minimum(), 1);
    EXPECT_EQ(Child<QSpinBox>(&dlg, "commPortSpin")->maximum(), 255);
    EXPECT_EQ(Child<QSpinBox>(&dlg, "connectTimeoutSpin")->minimum(), 3);
    EXPECT_EQ(Child<QSpinBox>(&dlg, "connectTimeoutSpin")->maximum(), 40);

    // Nothing can be typed or chosen: only "Lane Setup" and "OK" work.
    for (QWidget* w : dlg.findChildren<QWidget*>()) {
        // Every line edit, button, combo box and spin box must be disabled, except the Lane Setup
        // and OK buttons; any other enabled control fails under its own object name.
        if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
            qobject_cast<QSpinBox*>(w)) {
            bool working = w->objectName() == "laneSetup" || w->objectName() == "ok";
            EXPECT_EQ(w->isEnabled(), working) << w->objectName().toStdString();
        }
    }
    // These line edits must also be read-only, not only disabled.
    for (const char* n : {"merchantId", "terminalId", "checkDigit", "phoneNumber", "maxLanes"})
        EXPECT_TRUE(Child<QLineEdit>(&dlg, n)->isReadOnly()) << n;
}

TEST_F(SetupDialogsTest, SetupDialogShowsAMerchantsValuesAndNeverThePassword)
{
    // Traced values: category "3" selects "Direct Marketing", close option "Y" selects
    // host-initiated, transport "1" selects IP with dial, EMV "2" selects credit and debit, and
    // close time "2330" shows as "23:30".
    Configure({{CheckDigit, "7"},
               {MerchantCategory, "3"},
               {ContactlessCapable, "Y"},
               {CustomerActivated, "Y"},
               {UseClientServerPassword, "Y"},
               {ClientServerPassword, "Secret12"},
               {DoNotConnectOnStartup, "Y"},
               {VerifySslCertificate, "N"},
               {GoToTrayWhenMinimized, "Y"},
               {BatchCloseOption, "Y"},
               {HostCloseTime, "2330"},
               {TransportMethod, "1"},
               {ModemComPort, "4"},
               {DialPrefix, "9,"},
               {AuthorizationPhoneNumber, "18005551234"},
               {IpConnectTimeout, "25"},
               {EmvSupport, "2"},
               {NumberOfLanes, "12"}});
    CSetupParamsDlg dlg(parms_.get(), log_.get());
    dlg.OnInitDialog();
    EXPECT_EQ(Text(&dlg, "merchantId"), "123456789012345");
    EXPECT_EQ(Text(&dlg, "terminalId"), "87654321");
    EXPECT_EQ(Text(&dlg, "checkDigit"), "7");
    EXPECT_EQ(Child<QComboBox>(&dlg, "merchantCategory")->currentText().toStdString(), "Direct Marketing");
    for (const char* n : {"contactless", "customerActivated", "doNotConnect", "goToTray", "usePassword",
                          "hostInitiated", "ipWithDial", "emvCreditDebit"})
        EXPECT_TRUE(Checked(&dlg, n)) << n;
    for (const char* n : {"verifySsl", "merchantInitiated", "ipOnly", "dialOnly", "emvNone", "emvCredit"})
        EXPECT_FALSE(Checked(&dlg, n)) << n;
    EXPECT_EQ(Text(&dlg, "closeTime"), "23:30");
    EXPECT_EQ(Text(&dlg, "commPort"), "4");
    EXPECT_EQ(Child<QSpinBox>(&dlg, "commPortSpin")->value(), 4);
    EXPECT_EQ(Text(&dlg, "dialPrefix"), "9,");
    EXPECT_EQ(Text(&dlg, "phoneNumber"), "18005551234");
    EXPECT_EQ(Text(&dlg, "connectTimeout"), "25");
    EXPECT_EQ(Child<QSpinBox>(&dlg, "connectTimeoutSpin")->value(), 25);
    EXPECT_EQ(Text(&dlg, "maxLanes"), "12");

    // The stored password is set, so the field shows a fixed mask, in
    // password style; the password itself is in no control of the dialog.
    auto* password = Child<QLineEdit>(&dlg, "password");
    EXPECT_EQ(password->text().toStdString(), "********");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(password->maxLength(), 12);
    // Line edits and labels are both searched for part of the stored password, so it can appear
    // neither in the mask field nor in any other text.
    for (QLineEdit* e : dlg.findChildren<QLineEdit*>())
        EXPECT_FALSE(e->text().contains("Secret")) << e->objectName().toStdString();
    for (QLabel* l : dlg.findChildren<QLabel*>()) EXPECT_FALSE(l->text().contains("Secret"));
    // The data read back from the dialog holds the mask as well, never the stored password.
    EXPECT_EQ(dlg.Data().password, "********");

    // With "N" the stored password is not even hinted at.
    Configure({{UseClientServerPassword, "N"}, {ClientServerPassword, "Secret12"}});
    CSetupParamsDlg off(parms_.get(), log_.get());
    off.OnInitDialog();
    EXPECT_EQ(Text(&off, "password"), "");
    EXPECT_FALSE(Checked(&off, "usePassword"));
}

// Calls LoadSetupParamsData directly with one parameter changed per case, and FormatCloseTime with
// edge inputs.
TEST_F(SetupDialogsTest, SetupValuesForOddParameterValues)
{
    // One parameter number, the raw string to store for it, and the check on the loaded data.
    struct Case {
        int number;
        std::string value;
        std::function<void(const SetupParamsData&)> expect;
    };
    // Category "4" loads as index 2, while "7" and "0" fall back to 0; EMV "9" and transport "5"
    // fall back to 0; close option "y" is lower case and loads as 0; a password flag of "Y" with
    // the default password loads an empty password, not the mask.
    const Case cases[] = {
        {MerchantCategory, "7", [](const SetupParamsData& d) { EXPECT_EQ(d.merchantCategory, 0); }},
        {MerchantCategory, "4", [](const SetupParamsData& d) { EXPECT_EQ(d.merchantCategory, 2); }},
        {MerchantCategory, "0", [](const SetupParamsData& d) { EXPECT_EQ(d.merchantCategory, 0); }},
        {EmvSupport, "1", [](const SetupParamsData& d) { EXPECT_EQ(d.emvSupport, 1); }},
        {EmvSupport, "9", [](const SetupParamsData& d) { EXPECT_EQ(d.emvSupport, 0); }},
        {TransportMethod, "2", [](const SetupParamsData& d) { EXPECT_EQ(d.transport, 2); }},
        {TransportMethod, "5", [](const SetupParamsData& d) { EXPECT_EQ(d.transport, 0); }},
        {BatchCloseOption, "y", [](const SetupParamsData& d) { EXPECT_EQ(d.batchCloseOption, 0); }},
        {UseClientServerPassword, "Y", [](const SetupParamsData& d) { EXPECT_EQ(d.password, ""); }},
    };
    for (const auto& c : cases) {
        // Each case starts from fresh defaults, so a changed parameter cannot carry into the next
        // case.
        CParmSettings set;
        set.SetDefaults();
        CParmMap map = set.GetParms();
        CParm parm;
        ASSERT_TRUE(map.Lookup(c.number, parm));
        // The new CParm keeps the type and name of the looked-up entry and swaps only the value;
        // the edited map takes effect through SetParms.
        map.SetAt(c.number, CParm(parm.Type(), parm.Name(), c.value));
        set.SetParms(map);
        // Labels any failure with "number=value", so the failing case can be identified.
        SCOPED_TRACE(std::to_string(c.number) + "=" + c.value);
        c.expect(LoadSetupParamsData(set));
    }
    // A colon goes after the first two characters, so "0400" gives "04:00" and "930" gives
    // "93:30"; an empty time gives "--:--" when the flag is false and ":" when it is true.
    EXPECT_EQ(FormatCloseTime(false, ""), "--:--");
    EXPECT_EQ(FormatCloseTime(true, ""), ":");
    EXPECT_EQ(FormatCloseTime(false, "0400"), "04:00");
    EXPECT_EQ(FormatCloseTime(true, "930"), "93:30");
}

// The controller with parts that write into a journal, and the real dialog
// behind the setup command.
class SetupCommandTest : public SetupDialogsTest
{
protected:
    // Each journaling part appends entries such as "processor.Stop" to journal_, and the server
    // factory logs "server.make" before each new server. The setup step is the real
    // CSetupParamsDlg run modally, and it counts only when its result is QDialog::Accepted.
    void MakeController()
    {
        InterfaceParts parts;
        parts.processor = std::make_unique<CJournalProcessor>(journal_);
        parts.dialBackup = std::make_unique<CJournalDial>(journal_, false);
        parts.statusPipe = std::make_unique<CJournalPipe>(journal_, true);
        parts.queue = std::make_unique<CJournalQueue>(journal_);
        parts.makeClientServer = [this]() -> std::unique_ptr<IClientServerLink> {
            journal_.push_back("server.make");
            return std::make_unique<CJournalServer>(journal_, 0, 0, std::deque<unsigned>{0});
        };
        parts.startBatchBookkeeping = [this] { journal_.push_back("batch.Start"); };
        // Dial backup activation is ignored; no test here checks it.
        parts.setDialBackupActive = [](bool) {};
        parts.runSetupDialog = [this] {
            CSetupParamsDlg dialog(parms_.get(), log_.get());
            return dialog.DoModal() == QDialog::Accepted;
        };
        ControllerTiming timing;
        // Sleeps only advance the fake tick count, so any wait the controller times with sleep and
        // tickCount ends at once.
        timing.sleep = [this](std::uint32_t ms) { tick_ += ms; };
        timing.tickCount = [this] { return tick_; };
        controller_ =
            std::make_unique<CInterfaceController>(view_, std::move(parts), RunModes{}, *parms_, *log_, timing);
    }
    // True if this exact entry appears anywhere in the journal; order is not considered.
    bool Has(const std::string& entry) { return std::find(journal_.begin(), journal_.end(), entry) != journal_.end(); }

    Journal journal_;
    CJournalView view_{journal_};
    std::unique_ptr<CInterfaceController> controller_;
    // Fake millisecond counter, starting at 1000 and moved only by the fake sleep.
    std::uint32_t tick_ = 1000;
};

TEST_F(SetupCommandTest, OkRestartsTheInterfacesAndEscDoesNothing)
{
    Configure();
    MakeController();
    controller_->StartInterfaces();
    ASSERT_TRUE(controller_->InterfacesRunning());
    // Cleared so that only the setup command's own entries are checked.
    journal_.clear();

    // Registered before OnSetupInformation, which blocks in the dialog's modal loop until OK is
    // clicked.
    OnModal<CSetupParamsDlg>([](CSetupParamsDlg* d) { Child<QPushButton>(d, "ok")->click(); });
    controller_->OnSetupInformation();
    // Only the presence of the stop, delete and start entries is checked, not their order.
    EXPECT_TRUE(Has("processor.Stop"));
    EXPECT_TRUE(Has("server.delete"));
    EXPECT_TRUE(Has("processor.Start"));
    EXPECT_TRUE(Has("server.Start"));
    EXPECT_TRUE(controller_->InterfacesRunning());
    journal_.clear();

    // Esc rejects the dialog; a rejected setup must leave the journal empty, the interfaces
    // running and no message shown.
    OnModal<CSetupParamsDlg>([](CSetupParamsDlg* d) { QTest::keyClick(d, Qt::Key_Escape); });
    controller_->OnSetupInformation();
    EXPECT_TRUE(journal_.empty()) << journal_.front();
    EXPECT_TRUE(controller_->InterfacesRunning());
    EXPECT_TRUE(operator_.seen.empty());
    controller_->StopInterfaces();
}

// The inner step is registered before Lane Setup is clicked, so it runs once the lane dialog's own
// loop starts; Cancel ends that loop, the click returns, and only then does OK close the setup
// dialog.
TEST_F(SetupCommandTest, LaneSetupButtonOpensTheLaneDialogOverTheSetupDialog)
{
    bool laneDialogSeen = false;
    CSetupParamsDlg dlg(parms_.get(), log_.get());
    OnModal<CSetupParamsDlg>([&](CSetupParamsDlg* d) {
        OnModal<CLaneSetupDlg>([&](CLaneSetupDlg* lanes) {
            laneDialogSeen = true;
            EXPECT_EQ(lanes->windowTitle().toStdString(), "Lane Setup");
            EXPECT_EQ(lanes->List()->rowCount(), 1);
            Child<QPushButton>(lanes, "cancel")->click();
        });
        Child<QPushButton>(d, "laneSetup")->click();
        Child<QPushButton>(d, "ok")->click();
    });
    EXPECT_EQ(dlg.DoModal(), QDialog::Accepted);
    EXPECT_TRUE(laneDialogSeen);
}

TEST_F(SetupDialogsTest, LaneDialogListsTheDefaultLaneWithoutDescription)
{
    CLaneSetupDlg dlg(parms_.get(), log_.get());
    dlg.OnInitDialog();
    // With default parameters, the single row is lane 0 with an empty description.
    EXPECT_EQ(Rows(dlg), (std::vector<std::string>{"0|"}));
    QTableWidget* list = dlg.List();
    EXPECT_EQ(list->horizontalHeaderItem(0)->text().toStdString(), "RUVO Lane ID");
    EXPECT_EQ(list->horizontalHeaderItem(1)->text().toStdString(), "Description");
    EXPECT_EQ(list->columnWidth(0), 150);
    EXPECT_EQ(list->columnWidth(1), 200);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_TRUE(list->showGrid());
    // Add and Delete stay disabled and the note tells the operator where those are done; only Edit
    // works.
    EXPECT_FALSE(Child<QPushButton>(&dlg, "add")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(&dlg, "delete")->isEnabled());
    EXPECT_TRUE(dlg.EditButton()->isEnabled());
    EXPECT_EQ(Child<QLabel>(&dlg, "note")->text().toStdString(),
              "Add and Delete Functionality Now Handled Via RUVO Website.");
    EXPECT_TRUE(operator_.seen.empty());
}

TEST_F(SetupDialogsTest, LaneDialogRowsFollowTheLaneIdsParameter)
{
    // Lines are "id\x1Cdescription" with CRLF ends. The literal is split after each \x1C so that a
    // following hex-digit letter, such as the "A" in a later test, is not read as part of the
    // escape.
    zxtest::WriteAll(PathOf(kLanes), std::string("3\x1C"
                                                 "Three\r\n1\x1C"
                                                 "One\r\n"));
    Configure({{LaneIds, "1$2$3"}});
    CLaneSetupDlg dlg(parms_.get(), log_.get());
    dlg.OnInitDialog();
    // Rows follow the order of LaneIds, not of the file: "3|Three" comes last although its line is
    // first, and lane 2 has no line, so its description is blank.
    EXPECT_EQ(Rows(dlg), (std::vector<std::string>{"1|One", "2|", "3|Three"}));

    // A trailing "$" adds no empty lane, so "1$2$" gives two rows.
    Configure({{LaneIds, "1$2$"}});
    dlg.RefreshList();
    EXPECT_EQ(Rows(dlg), (std::vector<std::string>{"1|One", "2|"}));
    EXPECT_TRUE(operator_.seen.empty());

    // A badly formed value is told and leaves the rows as they are.
    for (const char* bad : {"1$$3", "123456789"}) {
        Configure({{LaneIds, bad}});
        operator_.seen.clear();
        dlg.RefreshList();
        EXPECT_EQ(
            operator_.seen,
            (std::vector<std::string>{"box:Lane Id(s) are not formatted correctly -  they should be 1-8 in length."}));
        EXPECT_EQ(Rows(dlg), (std::vector<std::string>{"1|One", "2|"}));
        CLaneSetupDlg fresh(parms_.get(), log_.get());
        fresh.OnInitDialog();
        EXPECT_EQ(fresh.List()->rowCount(), 0) << bad;
    }
}

TEST_F(SetupDialogsTest, EditingALaneSavesItsLineAndKeepsTheOthers)
{
    // Lane 9 has a line but is not in LaneIds, so it is not listed; saving must keep its line.
    zxtest::WriteAll(PathOf(kLanes), std::string("1\x1C"
                                                 "A\r\n9\x1C"
                                                 "Gone lane\r\n"));
    Configure({{LaneIds, "1$2$3"}});
    CLaneSetupDlg dlg(parms_.get(), log_.get());
    dlg.OnInitDialog();

    // No row is selected yet, so Edit only tells the operator and opens nothing.
    dlg.OnEdit();
    EXPECT_EQ(operator_.seen, (std::vector<std::string>{"box:Select the item you wish to Edit."}));
    operator_.seen.clear();

    // Row 1 is lane 2, which has no line in the file; its description starts empty and its ID
    // field is disabled.
    dlg.List()->selectRow(1);
    OnModal<CLaneEditDlg>([](CLaneEditDlg* e) {
        EXPECT_EQ(e->windowTitle().toStdString(), "Lane Edit Dialog");
        EXPECT_EQ(e->LaneIdEdit()->text().toStdString(), "2");
        EXPECT_FALSE(e->LaneIdEdit()->isEnabled());
        EXPECT_EQ(e->DescriptionEdit()->text().toStdString(), "");
        e->DescriptionEdit()->setText("Back door");
        Child<QPushButton>(e, "ok")->click();
    });
    dlg.OnEdit();
    // After the save the file holds lanes 1, 2 and 9 in that order, and the unlisted lane 9 is
    // untouched.
    EXPECT_EQ(LanesFile(), std::string("1\x1C"
                                       "A\r\n2\x1C"
                                       "Back door\r\n9\x1C"
                                       "Gone lane\r\n"));
    EXPECT_EQ(Rows(dlg), (std::vector<std::string>{"1|A", "2|Back door", "3|"}));

    // Cancel changes nothing.
    dlg.List()->selectRow(0);
    OnModal<CLaneEditDlg>([](CLaneEditDlg* e) {
        EXPECT_EQ(e->DescriptionEdit()->text().toStdString(), "A");
        e->DescriptionEdit()->setText("Changed");
        Child<QPushButton>(e, "cancel")->click();
    });
    dlg.OnEdit();
    EXPECT_EQ(LanesFile(), std::string("1\x1C"
                                       "A\r\n2\x1C"
                                       "Back door\r\n9\x1C"
                                       "Gone lane\r\n"));
    // Neither the save nor the cancel showed the operator any message.
    EXPECT_TRUE(operator_.seen.empty());
}

TEST_F(SetupDialogsTest, EditDialogRefusesBadInputAndStaysOpen)
{
    // A bare edit dialog with only LaneId set, run on its own.
    CLaneEditDlg edit;
    edit.LaneId = "1";
    OnModal<CLaneEditDlg>([this](CLaneEditDlg* e) {
        // Each refused OK shows a box that the fixture's reader answers inside click(), and the
        // dialog stays visible. 51 characters and a line break are refused; exactly 50 is
        // accepted.
        e->DescriptionEdit()->setText(QString(51, 'x'));
        Child<QPushButton>(e, "ok")->click();
        EXPECT_TRUE(e->isVisible());
        e->DescriptionEdit()->setText("two\nlines");
        Child<QPushButton>(e, "ok")->click();
        EXPECT_TRUE(e->isVisible());
        e->DescriptionEdit()->setText(QString(50, 'x'));
        Child<QPushButton>(e, "ok")->click();
        // By the time the valid OK is clicked, two boxes have been answered, one per refused
        // attempt.
        EXPECT_EQ(operator_.seen.size(), 2u);
    });
    EXPECT_EQ(edit.DoModal(), QDialog::Accepted);
    EXPECT_EQ(edit.Description, std::string(50, 'x'));
    ASSERT_GE(operator_.seen.size(), 1u);
    // Only the first message's text is checked; the one for the line break is only counted.
    EXPECT_EQ(operator_.seen[0], "box:Description is too long (50 chars max).");

    // With no LaneId set, OK is refused under the ID rule, so the step has to reject the dialog to
    // end it.
    CLaneEditDlg noId;
    OnModal<CLaneEditDlg>([](CLaneEditDlg* e) {
        Child<QPushButton>(e, "ok")->click();
        EXPECT_TRUE(e->isVisible());
        e->reject();
    });
    operator_.seen.clear();
    EXPECT_EQ(noId.DoModal(), QDialog::Rejected);
    EXPECT_EQ(operator_.seen, (std::vector<std::string>{"box:RUVO Lane IDs must be 1-8 digits."}));
}

// The lane dialogs' messages come in a plain message box over the dialog:
// the application title as caption, no icon, one OK button, and OK, Enter
// and Esc each close it. The server's own message dialog is not used.
TEST_F(SetupDialogsTest, LaneMessagesComeInAPlainMessageBoxThatOkEnterAndEscClose)
{
    // The reader is stopped so each box waits for this test's own OK, Enter or Esc.
    boxReader_.stop();
    CLaneSetupDlg dlg(parms_.get(), log_.get());
    dlg.OnInitDialog();
    // No row is selected, so each OnEdit produces the same "select the item" message.
    dlg.List()->clearSelection();
    enum class Closer { Ok, Enter, Esc };
    for (Closer closer : {Closer::Ok, Closer::Enter, Closer::Esc}) {
        std::string caption;
        std::string text;
        bool closed = false;
        WhenWaiting([&] {
            QMessageBox* box = PlainMessageBox();
            ASSERT_NE(box, nullptr);
            caption = box->windowTitle().toStdString();
            text = box->text().toStdString();
            EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
            EXPECT_EQ(box->buttons().size(), 1);
            EXPECT_EQ(box->parentWidget(), &dlg);
            if (closer == Closer::Ok)
                box->button(QMessageBox::Ok)->click();
            else
                QTest::keyClick(box, closer == Closer::Enter ? Qt::Key_Return : Qt::Key_Escape);
            // If the key left the box open, it is closed directly, so that OnEdit returns and the
            // failure shows through closed instead of a hang.
            closed = PlainMessageBox() == nullptr;
            if (!closed)
                box->done(QMessageBox::Ok);
        });
        dlg.OnEdit();
        // The caption is the application title.
        EXPECT_EQ(caption, "Vantrell");
        EXPECT_EQ(text, "Select the item you wish to Edit.");
        EXPECT_TRUE(closed) << static_cast<int>(closer);
    }

    CLaneEditDlg edit;
    edit.LaneId = "1";
    std::string told;
    OnModal<CLaneEditDlg>([&](CLaneEditDlg* e) {
        e->DescriptionEdit()->setText(QString(51, 'x'));
        // Registered inside the edit dialog's step and before OK is clicked, so it runs in the
        // loop of the box that the click opens.
        WhenWaiting([&] {
            if (QMessageBox* box = PlainMessageBox()) {
                told = box->windowTitle().toStdString() + ": " + box->text().toStdString();
                QTest::keyClick(box, Qt::Key_Return);
            }
        });
        Child<QPushButton>(e, "ok")->click();
        // The refused OK leaves the edit dialog open; reject ends it so that DoModal returns.
        EXPECT_TRUE(e->isVisible());
        e->reject();
    });
    edit.DoModal();
    EXPECT_EQ(told, "Vantrell: Description is too long (50 chars max).");
    // Nothing reached the server's presenter: both messages came as plain boxes.
    EXPECT_TRUE(operator_.seen.empty());
}

// Dialogs of a fixed size: a caption and a close box, no minimise or
// maximise button, and the size cannot change.
TEST_F(SetupDialogsTest, FixedDialogsHaveNeitherMinimiseNorMaximise)
{
    CSetupParamsDlg setup(parms_.get(), log_.get());
    CLaneSetupDlg lanes(parms_.get(), log_.get());
    CLaneEditDlg edit;
    CAboutDlg about;
    // The four dialogs are each checked for the same window flags and a fixed size.
    for (QDialog* d : std::initializer_list<QDialog*>{&setup, &lanes, &edit, &about}) {
        const Qt::WindowFlags flags = d->windowFlags();
        const std::string name = d->metaObject()->className();
        // Without CustomizeWindowHint the window manager picks the buttons.
        EXPECT_TRUE(flags & Qt::CustomizeWindowHint) << name;
        EXPECT_TRUE(flags & Qt::WindowTitleHint) << name;
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint) << name;
        EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)) << name;
        // Equal minimum and maximum sizes lock the size; the non-empty check rules out both being
        // zero.
        EXPECT_EQ(d->minimumSize(), d->maximumSize()) << name;
        EXPECT_FALSE(d->minimumSize().isEmpty()) << name;
    }
}

TEST_F(SetupDialogsTest, AnUnreadableLaneFileIsToldAndNeverOverwritten)
{
    // A directory with the file's name makes the read fail; the file placed inside shows
    // afterwards whether anything was written over it.
    ASSERT_EQ(mkdir(kLanes.c_str(), 0755), 0);
    zxtest::WriteAll(PathOf(kLanes + "/inside"), "x");
    CLaneSetupDlg dlg(parms_.get(), log_.get());
    dlg.OnInitDialog();
    // The list still shows lane 0, with no description.
    EXPECT_EQ(Rows(dlg), (std::vector<std::string>{"0|"}));
    ASSERT_EQ(operator_.seen.size(), 1u);
    // rfind at position 0 checks that the text starts with this prefix; the rest of the message is
    // not checked.
    EXPECT_EQ(operator_.seen[0].rfind("box:The lane descriptions could not be read from LanesInfo.dat: ", 0), 0u)
        << operator_.seen[0];
    // The failed read is also written to the log.
    EXPECT_TRUE(log_->Has("Exception Reading Lanes File 21"));

    operator_.seen.clear();
    dlg.List()->selectRow(0);
    OnModal<CLaneEditDlg>([](CLaneEditDlg* e) {
        e->DescriptionEdit()->setText("Front");
        Child<QPushButton>(e, "ok")->click();
    });
    // Saving is refused because the file could not be read, and the file inside the directory
    // keeps its content.
    dlg.OnEdit();
    ASSERT_FALSE(operator_.seen.empty());
    EXPECT_EQ(operator_.seen[0].rfind("box:The lane descriptions could not be read from LanesInfo.dat, so the "
                                      "edited description was not saved",
                                      0),
              0u)
        << operator_.seen[0];
    EXPECT_EQ(zxtest::ReadAll(PathOf(kLanes + "/inside")), "x");
}

TEST_F(SetupDialogsTest, ALaneFileWithUnreadableLinesIsToldAsDamaged)
{
    zxtest::WriteAll(PathOf(kLanes), std::string("0\x1C"
                                                 "Front\r\n\r\n5\x1C"
                                                 "Lost\r\n"));
    CLaneSetupDlg dlg(parms_.get(), log_.get());
    dlg.OnInitDialog();
    // Only lane 0 is listed, as with default parameters.
    EXPECT_EQ(Rows(dlg), (std::vector<std::string>{"0|Front"}));
    // One line is counted as unreadable, and the operator is told once when the dialog opens.
    EXPECT_EQ(operator_.seen,
              (std::vector<std::string>{"box:LanesInfo.dat is damaged: 1 line(s) could not be read and are not shown. "
                                        "They are dropped from the file when a description is saved."}));

    // Saving an edit writes what could be read and the edit.
    operator_.seen.clear();
    dlg.List()->selectRow(0);
    OnModal<CLaneEditDlg>([](CLaneEditDlg* e) {
        e->DescriptionEdit()->setText("Front door");
        Child<QPushButton>(e, "ok")->click();
    });
    dlg.OnEdit();
    // After the save, the file holds only the edited lane's line.
    EXPECT_EQ(LanesFile(), std::string("0\x1C"
                                       "Front door\r\n"));
    EXPECT_TRUE(operator_.seen.empty());
}

TEST_F(SetupDialogsTest, ADamagedLaneFileIsToldOncePerOpening)
{
    const std::string damaged = std::string(
        "0\x1C"
        "Front\r\n\r\n5\x1C"
        "Lost\r\n");
    const std::string told =
        "box:LanesInfo.dat is damaged: 1 line(s) could not be read and are not shown. "
        "They are dropped from the file when a description is saved.";
    zxtest::WriteAll(PathOf(kLanes), damaged);
    CLaneSetupDlg dlg(parms_.get(), log_.get());
    dlg.OnInitDialog();
    // Refreshing the list again, as after each edit, repeats nothing.
    dlg.RefreshList();
    dlg.RefreshList();
    EXPECT_EQ(Rows(dlg), (std::vector<std::string>{"0|Front"}));
    EXPECT_EQ(operator_.seen, (std::vector<std::string>{told}));

    // The next opening tells it again.
    operator_.seen.clear();
    // Calling OnInitDialog again counts as a new opening, so the damage is reported a second time.
    dlg.OnInitDialog();
    EXPECT_EQ(operator_.seen, (std::vector<std::string>{told}));
}

// The real message presenter over the real dialogs, driven the way an
// operator drives them: every click on a message goes through the window
// system, where a window that a modal dialog blocks gets no input at all.
class MessagesOverDialogsTest : public SetupDialogsTest
{
protected:
    // The presenter is installed so the server's own messages appear as dialogs. The driver is
    // connected but not started; each test starts it before its DoModal.
    void SetUp() override
    {
        SetupDialogsTest::SetUp();
        boxReader_.stop();  // the driver clicks the boxes as a user
        SetUserMessagePresenter(&presenter_);
        driver_.setInterval(10);
        QObject::connect(&driver_, &QTimer::timeout, [this] { Tick(); });
    }
    void TearDown() override
    {
        // Stopped before the base teardown so that no tick runs afterwards.
        driver_.stop();
        SetupDialogsTest::TearDown();
    }

    // A mouse click on the button, as the window system delivers it.
    static void ClickAsUser(QPushButton* button)
    {
        // The click goes to the window handle at the button's centre, in window coordinates, so
        // Qt's modal blocking applies to it as it would to a real user.
        QWidget* window = button->window();
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, button->mapTo(window, button->rect().center()));
    }

    // Runs `action` from the event loop, not from inside the driver's tick,
    // so that the modal loops it opens leave the driver running.
    static void Later(std::function<void()> action) { QTimer::singleShot(0, &TestApp(), std::move(action)); }

    // Each tick: a message on the screen (the server's own, or a plain
    // message box) gets one click on its Yes button (answerYes_) or its
    // OK/No button; after several clicks that did not land it is answered
    // behind the window system's back, so that the test ends and tells. Any
    // other modal dialog goes to `onModal`.
    void Tick()
    {
        // The server's dialog is looked for first; a plain box is looked for only when none is
        // showing.
        CPleaseWaitDlg* message = VisibleDialog();
        QMessageBox* box = message ? nullptr : PlainMessageBox();
        // With no message up, the flag is reset so the next message counts as new. The active
        // modal dialog goes to onModal on every tick, so handlers must remember what they have
        // already done.
        if (!message && !box) {
            onMessage_ = false;
            if (QWidget* modal = QApplication::activeModalWidget())
                onModal(modal);
            return;
        }
        // On the first tick over a message, its text is recorded once and the click count
        // restarts.
        if (!onMessage_) {
            onMessage_ = true;
            clicks_ = 0;
            messages_.push_back(message ? message->MessageLabel()->text().toStdString() : box->text().toStdString());
        }
        // clicks_ counts from 0, so five ticks click and the sixth tick on the same message
        // answers it directly.
        if (clicks_++ < 5) {
            if (message)
                ClickAsUser(answerYes_ ? message->YesButton() : message->NoButton());
            else
                ClickAsUser(qobject_cast<QPushButton*>(box->button(QMessageBox::Ok)));
        } else {
            unanswerable_ = true;
            if (message)
                emit message->answered();
            else
                box->done(QMessageBox::Ok);
        }
    }

    CPleaseWaitPresenter presenter_;
    QTimer driver_;
    // Handler for a modal dialog with no message over it; by default it does nothing.
    std::function<void(QWidget*)> onModal = [](QWidget*) {};
    // Button the driver clicks on a server question: Yes when true, otherwise No.
    bool answerYes_ = false;
    // Text of each message, recorded once per message, in order of appearance.
    std::vector<std::string> messages_;
    // Whether the last tick saw a message; a change from false to true marks a new message.
    bool onMessage_ = false;
    // Clicks delivered so far to the current message.
    int clicks_ = 0;
    // Set when a message had to be answered without a click.
    bool unanswerable_ = false;
};

TEST_F(MessagesOverDialogsTest, LaneMessagesOverTheSetupDialogsTakeTheClick)
{
    Configure({{LaneIds, "1$2"}});
    bool laneSetupPressed = false;
    bool editPressed = false;
    bool editSeen = false;
    // Each branch acts once, then closes its dialog on a later tick once its work is done,
    // innermost first: the edit dialog, then Lane Setup once the edit was seen, then Setup
    // Parameters.
    onModal = [&](QWidget* modal) {
        if (auto* edit = qobject_cast<CLaneEditDlg*>(modal)) {
            // Lane Edit over Lane Setup over Setup Parameters.
            if (!editSeen) {
                editSeen = true;
                edit->DescriptionEdit()->setText(QString(51, 'x'));
                // OK with 51 characters opens the too-long message, which the driver must then
                // click through the window system.
                Later([edit] { Child<QPushButton>(edit, "ok")->click(); });
            } else {
                edit->reject();
            }
        } else if (auto* lanes = qobject_cast<CLaneSetupDlg*>(modal)) {
            // Between pressing Edit and seeing the edit dialog, Lane Setup is left alone.
            if (!editPressed) {
                editPressed = true;
                lanes->List()->clearSelection();
                // No row selected: told so; then a row and the edit dialog.
                Later([lanes] {
                    // The first OnEdit blocks in its box until the driver clicks it; then row 0 is
                    // selected and the second OnEdit opens the edit dialog.
                    lanes->OnEdit();
                    lanes->List()->selectRow(0);
                    lanes->OnEdit();
                });
            } else if (editSeen) {
                lanes->reject();
            }
        } else if (auto* setup = qobject_cast<CSetupParamsDlg*>(modal)) {
            if (!laneSetupPressed) {
                laneSetupPressed = true;
                Later([setup] { Child<QPushButton>(setup, "laneSetup")->click(); });
            } else {
                setup->reject();
            }
        }
    };
    CSetupParamsDlg dlg(parms_.get(), log_.get());
    // The driver starts before DoModal, which blocks until the handlers have closed every dialog.
    driver_.start();
    dlg.DoModal();
    driver_.stop();
    EXPECT_TRUE(editSeen);
    // Exactly two messages, in this order, each answered by a click that landed.
    EXPECT_EQ(messages_, (std::vector<std::string>{"Select the item you wish to Edit.",
                                                   "Description is too long (50 chars max)."}));
    EXPECT_FALSE(unanswerable_) << "a message over a modal dialog ignored the mouse";
    EXPECT_EQ(VisibleDialog(), nullptr);
}

TEST_F(MessagesOverDialogsTest, NoLaneIdsMessageOverSetupParametersTakesTheClick)
{
    // An empty LANE IDS, which the parameter rules do not let SetValue store.
    CParmSettings set = parms_->GetCopy();
    // The parameter is emptied in a copy, which then goes back in through Replace.
    CParmMap map = set.GetParms();
    CParm lanesParm;
    ASSERT_TRUE(map.Lookup(LaneIds, lanesParm));
    map.SetAt(LaneIds, CParm(lanesParm.Type(), lanesParm.Name(), ""));
    set.SetParms(map);
    ASSERT_TRUE(parms_->Replace(set));
    bool laneSetupPressed = false;
    bool laneDialogSeen = false;
    // Lane Setup is rejected on the first tick that finds it active with no message over it.
    onModal = [&](QWidget* modal) {
        if (auto* lanes = qobject_cast<CLaneSetupDlg*>(modal)) {
            laneDialogSeen = true;
            lanes->reject();
        } else if (auto* setup = qobject_cast<CSetupParamsDlg*>(modal)) {
            if (!laneSetupPressed) {
                laneSetupPressed = true;
                Later([setup] { Child<QPushButton>(setup, "laneSetup")->click(); });
            } else {
                setup->reject();
            }
        }
    };
    CSetupParamsDlg dlg(parms_.get(), log_.get());
    driver_.start();
    dlg.DoModal();
    driver_.stop();
    EXPECT_TRUE(laneDialogSeen);
    EXPECT_EQ(messages_, (std::vector<std::string>{"No LaneId(s) stored."}));
    EXPECT_FALSE(unanswerable_) << "a message over a modal dialog ignored the mouse";
}

TEST_F(MessagesOverDialogsTest, QuestionWhileSetupIsOpenTakesTheClick)
{
    // A stop arrives while the operator has Setup Parameters open.
    int answer = 0;
    // The driver answers the server's question with Yes.
    answerYes_ = true;
    bool asked = false;
    onModal = [&](QWidget* modal) {
        auto* setup = qobject_cast<CSetupParamsDlg*>(modal);
        if (!setup)
            return;
        if (!asked) {
            asked = true;
            // AskUser runs from the event loop and blocks while the question is up; answer stays 0
            // until it returns, which keeps the setup dialog open until then.
            Later([&] { answer = AskUser("Are you sure you want to close Zentrax?", false, IDNO); });
        } else if (answer != 0) {
            setup->reject();
        }
    };
    CSetupParamsDlg dlg(parms_.get(), log_.get());
    driver_.start();
    dlg.DoModal();
    driver_.stop();
    EXPECT_EQ(messages_, (std::vector<std::string>{"Are you sure you want to close Zentrax?"}));
    EXPECT_FALSE(unanswerable_) << "a question over a modal dialog ignored the mouse";
    // The Yes click reached the question even with Setup Parameters modal, so AskUser returns
    // IDYES.
    EXPECT_EQ(answer, IDYES);
}

}  // namespace
}  // namespace apptest
