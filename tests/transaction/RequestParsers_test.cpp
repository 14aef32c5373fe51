// The parsers of each request kind: which code wins when checks fail, the
// values they store, and the totals they form.

#include <gtest/gtest.h>

#include <string>

#include "IntakeTestSupport.h"
#include "transaction/TranCodes.h"

namespace
{

using namespace intaketest;

// Exercises the credit, EMV, debit, EBT, check and admin parsers with one table method: a base
// item list that parses, then rows that drop or add items and expect a return code and TranCode,
// with 1003 where parsing goes through. A row with two faults shows which check of that parser
// runs first. Other tests parse single requests and compare stored fields: how amounts lose their
// '.', how text is cut, and which amounts each TranCode adds into TotalAmount. EmvParsersTest
// differs from RequestParsersTest only in turning EMV support on before each test.
class RequestParsersTest : public IntakeTest
{
};

// kVisa passes both the card-type and check-digit tests. The same digits ending in 2 fail the
// check digit with 4017, and a leading 9 gives no card type, 4040.
const std::string kVisa = "4111111111111111";

// A keyed credit sale that parses to TranCodes::Sale. Amounts in the rows must have exactly two
// decimals: 10, 1.0 and 1.000 are refused, and an empty Tax, Purchase or FSA amount is bad as
// well.
const Items kCredit =
    Join(TransactionBase("Credit"), {"TranCode=Sale", "AcctNo=" + kVisa, "ExpDate=1229", "Purchase=10.00"});

// The rows with two faults show the credit order. TranCode comes before card data, and a missing
// ExpDate before a short card. The FSA amounts go Prescription, Vision, Dental, Clinical, all
// before a short card. A short card comes before Tax, Tax before CashBack, and a zero total before
// card type. Card type comes before both the check digit and AuthCode. Track2 may be 37 characters
// but not 38. A keyed ExpDate needs four characters, not four digits, and a swiped card ignores
// ExpDate.
TEST_F(RequestParsersTest, CreditChecksInTheirOrder)
{
    // PreAuth needs a well-formed, non-zero Authorize, else 100208. AuthOnly may leave out
    // Purchase, but any Purchase it carries must be well formed. Balance needs a Purchase item of
    // any content, ZeroAuth needs none, and a Sale ignores Authorize. VoidSale, VoiceAuth,
    // PreAuthCapture and ReverseFSASale need a non-empty AuthCode (100206); VoidReturn does not.
    // Only blanks are trimmed from AcctNo, so seven digits inside blanks are still too short. A
    // Track2 starting with ';' yields no card type.
    RunCases(
        kCredit,
        {
            {"no TranCode", {"TranCode"}, {}, 100219, TranCodes::None},
            {"TranCode case matters", {}, {"TranCode=sale"}, 100219, TranCodes::None},
            {"EMV TranCode on Credit", {}, {"TranCode=EMVSale"}, 100219, TranCodes::None},
            {"bad TranCode before no card", {"AcctNo"}, {"TranCode=X"}, 100219, TranCodes::None},
            {"no card data", {"AcctNo"}, {}, 100204, TranCodes::None},
            {"Track2 of 38", {}, {"Track2=" + kVisa + "=2912" + std::string(17, '1')}, 100212, TranCodes::None},
            {"Track2 of 37", {}, {"Track2=" + kVisa + "=2912" + std::string(16, '1')}, 1003, TranCodes::Sale},
            {"keyed without ExpDate", {"ExpDate"}, {}, 100205, TranCodes::None},
            {"keyed ExpDate of 3", {}, {"ExpDate=123"}, 100205, TranCodes::None},
            {"keyed ExpDate of 5", {}, {"ExpDate=12345"}, 100205, TranCodes::None},
            {"ExpDate not tested for digits", {}, {"ExpDate=AB12"}, 1003, TranCodes::Sale},
            {"swiped card ignores ExpDate",
             {"AcctNo"},
             {"Track2=" + kVisa + "=2912", "ExpDate=1"},
             1003,
             TranCodes::Sale},
            {"no ExpDate before a short card", {"ExpDate"}, {"AcctNo=4111"}, 100205, TranCodes::None},
            {"bad FSAPrescription", {}, {"FSAPrescription=1.0"}, 100248, TranCodes::None},
            {"bad FSAVision", {}, {"FSAVision=1"}, 100249, TranCodes::None},
            {"bad FSADental", {}, {"FSADental="}, 100250, TranCodes::None},
            {"bad FSAClinical", {}, {"FSAClinical=x.00"}, 100251, TranCodes::None},
            {"FSA checks in their order", {}, {"FSAClinical=1", "FSAVision=1"}, 100249, TranCodes::None},
            {"bad FSA amount before a short card", {}, {"AcctNo=4111", "FSADental=1"}, 100250, TranCodes::None},
            {"short keyed card", {}, {"AcctNo=4111111"}, 100204, TranCodes::None},
            {"blanks do not count", {}, {"AcctNo=  4111111  "}, 100204, TranCodes::None},
            {"blanks around a good card are dropped", {}, {"AcctNo=  4111111111111111  "}, 1003, TranCodes::Sale},
            // Only blanks are trimmed: a tab stays part of the number, which then
            // has no card type.
            {"tab before the card", {}, {"AcctNo=\t4111111111111111"}, 4040, TranCodes::None},
            {"line end after the card", {}, {"AcctNo=4111111111111111\r\n"}, 4040, TranCodes::None},
            {"short swiped card", {"AcctNo"}, {"Track2=4111111"}, 100204, TranCodes::None},
            {"short card before bad Tax", {}, {"AcctNo=4111111", "Tax=1"}, 100204, TranCodes::None},
            {"bad Tax", {}, {"Tax=1.5"}, 100230, TranCodes::None},
            {"empty Tax", {}, {"Tax="}, 100230, TranCodes::None},
            {"bad Tax before bad CashBack", {}, {"Tax=1", "CashBack=1"}, 100230, TranCodes::None},
            {"bad CashBack", {}, {"CashBack=1.000"}, 100209, TranCodes::None},
            {"no Purchase", {"Purchase"}, {}, 100211, TranCodes::None},
            {"empty Purchase", {}, {"Purchase="}, 100211, TranCodes::None},
            {"Purchase without cents", {}, {"Purchase=10"}, 100211, TranCodes::None},
            {"bad Gratuity", {}, {"Gratuity=1"}, 100210, TranCodes::None},
            {"zero Purchase", {}, {"Purchase=0.00"}, 100208, TranCodes::None},
            {"Sale ignores a bad Authorize", {}, {"Authorize=abc"}, 1003, TranCodes::Sale},
            {"PreAuth", {}, {"TranCode=PreAuth", "Purchase=0.00", "Authorize=10.00"}, 1003, TranCodes::PreAuth},
            {"PreAuth without Authorize", {}, {"TranCode=PreAuth"}, 100208, TranCodes::None},
            {"PreAuth with a bad Authorize", {}, {"TranCode=PreAuth", "Authorize=10"}, 100208, TranCodes::None},
            {"PreAuth with zero Authorize", {}, {"TranCode=PreAuth", "Authorize=0.00"}, 100208, TranCodes::None},
            {"PreAuth with a bad Purchase",
             {},
             {"TranCode=AuthOnly", "Authorize=1.00", "Purchase=1"},
             100211,
             TranCodes::None},
            {"PreAuth without Purchase",
             {"Purchase"},
             {"TranCode=AuthOnly", "Authorize=1.00"},
             1003,
             TranCodes::AuthOnly},
            {"PreAuth with a bad Gratuity",
             {},
             {"TranCode=PreAuth", "Authorize=1.00", "Gratuity=1"},
             100210,
             TranCodes::None},
            {"ZeroAuth needs no amount", {"Purchase"}, {"TranCode=ZeroAuth"}, 1003, TranCodes::ZeroAuth},
            {"Balance with any Purchase", {}, {"TranCode=Balance", "Purchase=abc"}, 1003, TranCodes::Balance},
            {"Balance without Purchase", {"Purchase"}, {"TranCode=Balance"}, 100211, TranCodes::None},
            {"Balance with a bad Gratuity", {}, {"TranCode=Balance", "Gratuity=1"}, 100210, TranCodes::None},
            {"OTHER card type", {}, {"AcctNo=9111111111111111"}, 4040, TranCodes::None},
            {"OTHER before the check digit", {}, {"AcctNo=9111111111111112"}, 4040, TranCodes::None},
            {"bad check digit", {}, {"AcctNo=4111111111111112"}, 4017, TranCodes::None},
            {"track sentinel left in", {"AcctNo"}, {"Track2=;" + kVisa + "=2912"}, 4040, TranCodes::None},
            {"amount before card type", {}, {"AcctNo=9111111111111111", "Purchase=0.00"}, 100208, TranCodes::None},
            {"VoidSale without AuthCode", {}, {"TranCode=VoidSale"}, 100206, TranCodes::None},
            {"VoidSale with empty AuthCode", {}, {"TranCode=VoidSale", "AuthCode="}, 100206, TranCodes::None},
            {"VoiceAuth without AuthCode", {}, {"TranCode=VoiceAuth"}, 100206, TranCodes::None},
            {"PreAuthCapture without AuthCode", {}, {"TranCode=PreAuthCapture"}, 100206, TranCodes::None},
            {"ReverseFSASale without AuthCode", {}, {"TranCode=ReverseFSASale"}, 100206, TranCodes::None},
            {"card type before AuthCode", {}, {"TranCode=VoidSale", "AcctNo=4111111111111112"}, 4017, TranCodes::None},
            {"VoidReturn without AuthCode", {}, {"TranCode=VoidReturn"}, 1003, TranCodes::VoidReturn},
            {"VoidSale", {}, {"TranCode=VoidSale", "AuthCode=A1"}, 1003, TranCodes::VoidSale},
            {"Return", {}, {"TranCode=Return"}, 1003, TranCodes::Return},
            {"FSASale", {}, {"TranCode=FSASale", "FSAPrescription=1.00"}, 1003, TranCodes::FSASale},
            {"the later Purchase wins", {}, {"Purchase=0.00", "Purchase=1.00"}, 1003, TranCodes::Sale},
        });
}

// Vary drops the keyed card, so Track2 supplies it. AcctNo is the part before '=', Swiped is set,
// and the sent ExpDate=0101 loses to the track's 2912, read as YYMM and stored as 1229. Amounts
// are stored as their digits without the '.', so 2.00 becomes 200 and 0.05 becomes 005. The sale
// total is 200 + 1000 + 5 = 1205, leaving out Tax, Authorize and FSAVision.
TEST_F(RequestParsersTest, CreditStoresItsValues)
{
    const CRequest request = Parse(Vary(kCredit, {"AcctNo", "ExpDate"},
                                        {
                                            "Track2=" + kVisa + "=29121010000",
                                            "ExpDate=0101",
                                            "Zip=123456789012",
                                            "Address=" + std::string(25, 'a'),
                                            "Tax=1.50",
                                            "CustomerCode=" + std::string(3, 'x') + std::string(17, 'c'),
                                            "CashBack=2.00",
                                            "Gratuity=0.05",
                                            "Authorize=9.99",
                                            "AuthCode=ABCDEFGH",
                                            "AcqRefData=a_b_c",
                                            "CVVData=123",
                                            "CVVResult=M",
                                            "AVSResult=Y",
                                            "FSAVision=3.00",
                                        }));
    ASSERT_EQ(request.ReturnCode, 1003);
    EXPECT_EQ(request.TranCodeText, "Sale");
    EXPECT_EQ(request.CardType, "VISA");
    EXPECT_TRUE(request.Swiped);
    EXPECT_EQ(request.Track2, kVisa + "=29121010000");
    EXPECT_EQ(request.AcctNo, kVisa);
    EXPECT_EQ(request.ExpDate, "1229");  // the track's YYMM as MMYY
    // Zip keeps its first nine characters and Address is cut to 20. CustomerCode keeps its last
    // 17, so the three leading x are dropped.
    EXPECT_EQ(request.Zip, "123456789");
    EXPECT_TRUE(request.ZipGiven);
    EXPECT_EQ(request.Address, std::string(20, 'a'));
    EXPECT_EQ(request.Tax, "150");
    EXPECT_TRUE(request.TaxGiven);
    EXPECT_EQ(request.CustomerCode, std::string(17, 'c'));
    EXPECT_EQ(request.CashBack, "200");
    EXPECT_EQ(request.Gratuity, "005");
    EXPECT_EQ(request.Purchase, "1000");
    EXPECT_EQ(request.Authorize, "999");
    EXPECT_EQ(request.TotalAmount, "1205");
    // Credit keeps the first six characters of AuthCode. AcqRefData has each '_' turned into a
    // blank, as RefNo does.
    EXPECT_EQ(request.AuthCode, "ABCDEF");
    EXPECT_EQ(request.AcqRefData, "a b c");
    EXPECT_EQ(request.CVVData, "123");
    EXPECT_TRUE(request.CvvGiven);
    EXPECT_EQ(request.HostCvvResult, "M");
    EXPECT_EQ(request.HostAvsResult, "Y");
    EXPECT_EQ(request.FSAVision, "300");
    EXPECT_EQ(request.InvoiceNo, "1001");
    EXPECT_EQ(request.RefNo, "1001");
}

// A keyed AcctNo loses its surrounding blanks and keeps ExpDate as sent. A track with no '=', or
// with fewer than four characters after it, gives an empty ExpDate. Four or more characters give
// the MMYY form of the first four.
TEST_F(RequestParsersTest, CreditCardTextEdges)
{
    const struct {
        const char* what;
        Items add;
        const char* acctNo;
        const char* expDate;
        bool swiped;
    } cases[] = {
        {"keyed, blanks trimmed", {"AcctNo= " + kVisa + " ", "ExpDate=0530"}, "4111111111111111", "0530", false},
        {"track without '='", {"Track2=" + kVisa}, "4111111111111111", "", true},
        {"track with a short expiry", {"Track2=" + kVisa + "=291"}, "4111111111111111", "", true},
        {"track with exactly an expiry", {"Track2=" + kVisa + "=2912"}, "4111111111111111", "1229", true},
        {"track with one more", {"Track2=" + kVisa + "=29121"}, "4111111111111111", "1229", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CRequest request = Parse(Vary(kCredit, {"AcctNo", "ExpDate"}, c.add));
        ASSERT_EQ(request.ReturnCode, 1003);
        EXPECT_EQ(request.AcctNo, c.acctNo);
        EXPECT_EQ(request.ExpDate, c.expDate);
        EXPECT_EQ(request.Swiped, c.swiped);
    }
    // Zip present but empty is no AVS data; Address is read only with a Zip.
    const CRequest noZip = Parse(Join(kCredit, {"Zip=", "Address=Main"}));
    // An empty Zip still counts as a Zip item for Address, so Main is stored while ZipGiven stays
    // false.
    EXPECT_FALSE(noZip.ZipGiven);
    EXPECT_EQ(noZip.Address, "Main");
    EXPECT_EQ(Parse(Join(kCredit, {"Address=Main"})).Address, "");
    // CustomerCode goes only with Tax.
    EXPECT_EQ(Parse(Join(kCredit, {"CustomerCode=C1"})).CustomerCode, "");
}

// Each TranCode adds its own amounts. A sale adds CashBack, Purchase and Gratuity: 100 + 1000 + 50
// = 1150. PreAuth and AuthOnly total their Authorize, and AuthOnly leaves the CashBack it stores
// out of the total. ZeroAuth and Balance set the total and Purchase to 0 and store no Gratuity or
// CashBack even when sent. A Purchase of 0.00 is kept as 000.
TEST_F(RequestParsersTest, CreditTotalsByTranCode)
{
    const struct {
        const char* what;
        Items add;
        const char* total;
        const char* purchase;
        const char* gratuity;
        const char* cashBack;
    } cases[] = {
        {"sale sums cash back, purchase and gratuity",
         {"CashBack=1.00", "Gratuity=0.50"},
         "1150",
         "1000",
         "050",
         "100"},
        {"PreAuth takes Authorize", {"TranCode=PreAuth", "Purchase=0.00", "Authorize=10.00"}, "1000", "000", "", ""},
        {"AuthOnly ignores cash back in the total",
         {"TranCode=AuthOnly", "Authorize=0.05", "CashBack=1.00"},
         "005",
         "1000",
         "",
         "100"},
        {"ZeroAuth", {"TranCode=ZeroAuth", "Gratuity=1.00", "CashBack=1.00"}, "0", "0", "", ""},
        {"Balance", {"TranCode=Balance", "Purchase=12", "Gratuity=1.00"}, "0", "0", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Join keeps kCredit's Purchase=10.00 unless a row sends its own, which is why AuthOnly
        // still stores 1000.
        const CRequest request = Parse(Join(kCredit, c.add));
        ASSERT_EQ(request.ReturnCode, 1003);
        EXPECT_EQ(request.TotalAmount, c.total);
        EXPECT_EQ(request.Purchase, c.purchase);
        EXPECT_EQ(request.Gratuity, c.gratuity);
        EXPECT_EQ(request.CashBack, c.cashBack);
    }
}

// The host message carries the total in eight digits of cents; a larger
// total must be refused rather than reach the host cut short.
TEST_F(RequestParsersTest, TotalsBeyondEightDigitsAreRefused)
{
    // The debit and EBT cash bases carry the card and PIN items their parsers require, so only the
    // amounts decide these rows.
    const Items debitBase = Join(
        TransactionBase("Debit"),
        {"TranCode=Sale", "Track2=" + kVisa + "=2912", "PINBlock=0123456789ABCDEF", "DervdKey=FFFF9876543210E00001"});
    const Items ebtBase = Join(TransactionBase("EBT"), {"CardType=Cash", "TranCode=Sale", "AcctNo=" + kVisa,
                                                        "PINBlock=0123456789ABCDEF", "DervdKey=FFFF9876543210E00001"});
    // The EMV rows need EMV support switched on, since EMV requests get 4301 while it is 0. This
    // test uses the value 2.
    SetParm(ParmNumbers::EmvSupport, "2");
    const Items emvBase = Join(kCredit, {"TranType=EMVCredit", "TranCode=EMVSale", "EMVEntrySource=ChipRead"});
    // 999999.98 + 0.01 is 99999998 + 1 = 99999999 cents, eight digits, and is accepted. 999999.99
    // + 0.01 is 100000000, nine digits, and is refused with 100208, the same code as a zero total.
    // EMV, debit and EBT cash add CashBack into the total, so one cent of it over the largest
    // Purchase is refused the same way.
    const struct {
        const char* what;
        Items items;
        int code;
        const char* total;
    } cases[] = {
        {"credit at the limit", Join(kCredit, {"Purchase=999999.98", "Gratuity=0.01"}), 1003, "99999999"},
        {"credit one cent over", Join(kCredit, {"Purchase=999999.99", "Gratuity=0.01"}), 100208, nullptr},
        {"credit all three at their largest",
         Join(kCredit, {"Purchase=999999.99", "Gratuity=999999.99", "CashBack=999999.99"}), 100208, nullptr},
        {"EMV over", Join(emvBase, {"Purchase=999999.99", "CashBack=0.01"}), 100208, nullptr},
        {"EMV at the limit", Join(emvBase, {"Purchase=999999.99"}), 1003, "99999999"},
        {"debit over", Join(debitBase, {"Purchase=999999.99", "CashBack=0.01"}), 100208, nullptr},
        {"EBT cash over", Join(ebtBase, {"Purchase=999999.99", "CashBack=0.01"}), 100208, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CRequest request = Parse(c.items);
        EXPECT_EQ(request.ReturnCode, c.code);
        // A refused row has no total to compare, so it checks instead that no TranCode was chosen.
        if (c.total) {
            EXPECT_EQ(request.TotalAmount, c.total);
        } else {
            EXPECT_EQ(request.TranCode, TranCodes::None);
        }
    }
}

// Every EMV test needs EMV support, because the common checks refuse EMV TranTypes with 4301 while
// it is 0.
class EmvParsersTest : public IntakeTest
{
protected:
    void SetUp() override
    {
        // The base setup runs first, so the EMV setting is applied after the state it prepares.
        IntakeTest::SetUp();
        SetParm(ParmNumbers::EmvSupport, "1");
    }
};

// A keyed chip-read EMVSale. EMVEntrySource must be present but may be empty.
const Items kEmv = Join(TransactionBase("EMVCredit"), {"TranCode=EMVSale", "EMVEntrySource=ChipRead", "AcctNo=" + kVisa,
                                                       "ExpDate=1229", "Purchase=10.00"});

// The rows with two faults show the EMV order: EMVEntrySource (100245) before the TranCode, a
// reversal's OriginalTranCode (100246) before card data, the check digit before the PIN block, the
// PIN block before AuthCode, and AuthCode before RefNo. Sale, Balance, EMVChipOverrideReturn and
// EMVOfflineApprovedSale are refused as EMV TranCodes. EMVOfflineApprovedSale is still accepted as
// a reversal's original, while EMVZeroAuth is not. FSA amounts are not read.
TEST_F(EmvParsersTest, EmvChecksInTheirOrder)
{
    // A 16-character PINBlock passes, and one of 15 gives 100213. A PINBlock needs a DervdKey,
    // which passes at 20 characters and fails at 15 and 21 with 100214; a DervdKey alone is
    // ignored. EMVVoidReturn and EMVAdjust refuse an empty RefNo with 100207, while EMVSale
    // accepts it. EMVVoidReturn needs no AuthCode.
    RunCases(
        kEmv,
        {
            {"accepted", {}, {}, 1003, TranCodes::EMVSale},
            {"no EMVEntrySource before a bad TranCode", {"EMVEntrySource"}, {"TranCode=Sale"}, 100245, TranCodes::None},
            {"empty EMVEntrySource is present", {}, {"EMVEntrySource="}, 1003, TranCodes::EMVSale},
            {"credit TranCode", {}, {"TranCode=Sale"}, 100219, TranCodes::None},
            {"EMVChipOverrideReturn", {}, {"TranCode=EMVChipOverrideReturn"}, 100219, TranCodes::None},
            {"EMVOfflineApprovedSale is no TranCode of its own",
             {},
             {"TranCode=EMVOfflineApprovedSale"},
             100219,
             TranCodes::None},
            {"reversal without OriginalTranCode", {}, {"TranCode=EMVTimeoutReversal"}, 100246, TranCodes::None},
            {"reversal of a zero auth",
             {},
             {"TranCode=EMVTimeoutReversal", "OriginalTranCode=EMVZeroAuth"},
             100246,
             TranCodes::None},
            {"reversal before card data", {"AcctNo"}, {"TranCode=EMVTimeoutReversal"}, 100246, TranCodes::None},
            {"reversal of an offline approval",
             {},
             {"TranCode=EMVTimeoutReversal", "OriginalTranCode=EMVOfflineApprovedSale"},
             1003,
             TranCodes::EMVTimeoutReversal},
            {"offline declined sale", {}, {"TranCode=EMVOfflineDeclinedSale"}, 1003, TranCodes::EMVOfflineDeclinedSale},
            {"no card", {"AcctNo"}, {}, 100204, TranCodes::None},
            {"Track2 of 38", {}, {"Track2=" + std::string(38, '4')}, 100212, TranCodes::None},
            {"keyed without ExpDate", {"ExpDate"}, {}, 100205, TranCodes::None},
            {"FSA amounts are not read", {}, {"FSAVision=x"}, 1003, TranCodes::EMVSale},
            {"short card", {}, {"AcctNo=4111111"}, 100204, TranCodes::None},
            {"bad Tax", {}, {"Tax=1"}, 100230, TranCodes::None},
            {"bad CashBack", {}, {"CashBack=1"}, 100209, TranCodes::None},
            {"no Purchase", {"Purchase"}, {}, 100211, TranCodes::None},
            {"bad Gratuity", {}, {"Gratuity=1"}, 100210, TranCodes::None},
            {"zero total", {}, {"Purchase=0.00"}, 100208, TranCodes::None},
            {"Balance is no EMV TranCode", {}, {"TranCode=Balance"}, 100219, TranCodes::None},
            {"zero auth needs no amount", {"Purchase"}, {"TranCode=EMVZeroAuth"}, 1003, TranCodes::EMVZeroAuth},
            {"OTHER card", {}, {"AcctNo=9111111111111111"}, 4040, TranCodes::None},
            {"bad check digit", {}, {"AcctNo=4111111111111112"}, 4017, TranCodes::None},
            {"PIN block of 15",
             {},
             {"PINBlock=0123456789ABCDE", "DervdKey=FFFF9876543210E00001"},
             100213,
             TranCodes::None},
            {"PIN block without DervdKey", {}, {"PINBlock=0123456789ABCDEF"}, 100214, TranCodes::None},
            {"DervdKey of 21",
             {},
             {"PINBlock=0123456789ABCDEF", "DervdKey=" + std::string(21, '1')},
             100214,
             TranCodes::None},
            {"DervdKey of 15",
             {},
             {"PINBlock=0123456789ABCDEF", "DervdKey=" + std::string(15, '1')},
             100214,
             TranCodes::None},
            {"DervdKey without PIN block is not read", {}, {"DervdKey=1"}, 1003, TranCodes::EMVSale},
            {"check digit before PIN block", {}, {"AcctNo=4111111111111112", "PINBlock=1"}, 4017, TranCodes::None},
            {"void without AuthCode", {}, {"TranCode=EMVVoidSale"}, 100206, TranCodes::None},
            {"voice auth with empty AuthCode", {}, {"TranCode=EMVVoiceAuth", "AuthCode="}, 100206, TranCodes::None},
            {"chip override without AuthCode", {}, {"TranCode=EMVChipOverrideSale"}, 100206, TranCodes::None},
            {"PIN block before AuthCode", {}, {"TranCode=EMVVoidSale", "PINBlock=1"}, 100213, TranCodes::None},
            {"void return needs no AuthCode", {}, {"TranCode=EMVVoidReturn"}, 1003, TranCodes::EMVVoidReturn},
            {"void return with empty RefNo", {}, {"TranCode=EMVVoidReturn", "RefNo="}, 100207, TranCodes::None},
            {"adjust with empty RefNo", {}, {"TranCode=EMVAdjust", "RefNo="}, 100207, TranCodes::None},
            {"AuthCode before RefNo", {}, {"TranCode=EMVChipOverrideSale", "RefNo="}, 100206, TranCodes::None},
            {"sale with empty RefNo", {}, {"RefNo="}, 1003, TranCodes::EMVSale},
        });
}

// On credit the four-character limit holds for VoidSale, VoidReturn and ReverseFSASale, and a
// missing AuthCode is reported first. PreAuthCapture, which also needs AuthCode, keeps a
// five-character RefNo.
TEST_F(EmvParsersTest, VoidRefNoLongerThanTheHostFieldIsRefused)
{
    // The host message has four characters for a void's RefNo; a longer one
    // is refused rather than cut. Other tran codes keep up to 16.
    RunCases(kCredit,
             {
                 {"VoidSale of 5", {}, {"TranCode=VoidSale", "AuthCode=A1", "RefNo=12345"}, 100207, TranCodes::None},
                 {"VoidReturn of 5", {}, {"TranCode=VoidReturn", "RefNo=0_281"}, 100207, TranCodes::None},
                 {"ReverseFSASale of 5",
                  {},
                  {"TranCode=ReverseFSASale", "AuthCode=A1", "RefNo=AB123"},
                  100207,
                  TranCodes::None},
                 {"AuthCode before RefNo", {}, {"TranCode=VoidSale", "RefNo=12345"}, 100206, TranCodes::None},
                 {"VoidSale of 4 letters",
                  {},
                  {"TranCode=VoidSale", "AuthCode=A1", "RefNo=AB12"},
                  1003,
                  TranCodes::VoidSale},
                 {"VoidSale of 2", {}, {"TranCode=VoidSale", "AuthCode=A1", "RefNo=28"}, 1003, TranCodes::VoidSale},
                 {"Sale of 16", {}, {"RefNo=" + std::string(16, '9')}, 1003, TranCodes::Sale},
                 {"PreAuthCapture of 5",
                  {},
                  {"TranCode=PreAuthCapture", "AuthCode=A1", "RefNo=12345"},
                  1003,
                  TranCodes::PreAuthCapture},
             });
    // On EMV the limit holds for EMVVoidSale and EMVVoidReturn, with four blanks counting as four
    // characters. EMVChipOverrideSale is refused at 17, while EMVAdjust and EMVSale keep five.
    RunCases(
        kEmv,
        {
            {"EMVVoidSale of 5", {}, {"TranCode=EMVVoidSale", "AuthCode=A1", "RefNo=0_281"}, 100207, TranCodes::None},
            {"EMVVoidReturn of 5", {}, {"TranCode=EMVVoidReturn", "RefNo=12345"}, 100207, TranCodes::None},
            {"EMVChipOverrideSale of 17",
             {},
             {"TranCode=EMVChipOverrideSale", "AuthCode=A1", "RefNo=" + std::string(17, '1')},
             100207,
             TranCodes::None},
            {"EMVVoidSale of 4 with '_'",
             {},
             {"TranCode=EMVVoidSale", "AuthCode=A1", "RefNo=0_28"},
             1003,
             TranCodes::EMVVoidSale},
            {"EMVVoidReturn of 4 blanks", {}, {"TranCode=EMVVoidReturn", "RefNo=    "}, 1003, TranCodes::EMVVoidReturn},
            {"EMVAdjust of 5", {}, {"TranCode=EMVAdjust", "RefNo=12345"}, 1003, TranCodes::EMVAdjust},
            {"EMVSale of 5", {}, {"RefNo=12345"}, 1003, TranCodes::EMVSale},
        });

    // The refusal names the field.
    CRequest refused = Parse(Join(kEmv, {"TranCode=EMVVoidSale", "AuthCode=A1", "RefNo=12345"}));
    const std::string answer = refused.BuildErrorResponse();
    // BuildErrorResponse puts the return code and the refused field's text into the reply. Each is
    // searched as a whole element, and the full reply is printed if one is missing.
    EXPECT_NE(answer.find("<KPXXReturnCode>100207</KPXXReturnCode>"), std::string::npos) << answer;
    EXPECT_NE(answer.find("<TextResponse>Invalid Field - Reference Number</TextResponse>"), std::string::npos)
        << answer;

    // What was accepted is kept as sent.
    EXPECT_EQ(Parse(Join(kEmv, {"TranCode=EMVVoidSale", "AuthCode=A1", "RefNo=0_28"})).RefNo, "0_28");
    EXPECT_EQ(Parse(Join(kCredit, {"TranCode=VoidSale", "AuthCode=A1", "RefNo=AB12"})).RefNo, "AB12");
}

// The EMV parser stores its EMV items as sent and cuts RefNo to 16 characters. It keeps the last
// six of InvoiceNo, so 123456789 gives 456789, and records a reversal's original as a TranCode
// value.
TEST_F(EmvParsersTest, EmvStoresItsValues)
{
    const CRequest request = Parse(Join(kEmv, {
                                                  "TranCode=EMVTimeoutReversal",
                                                  "OriginalTranCode=EMVOfflineApprovedSale",
                                                  "EMVData=9F02:000000001000|5F2A:0840",
                                                  "EMVAppID=A0000000031010",
                                                  "EMVTSCounter=0001",
                                                  "EMVPANSeqNo=01",
                                                  "PinPadSerialNo=PP-1",
                                                  "PINBlock=0123456789ABCDEF",
                                                  "DervdKey=FFFF9876543210E00001",
                                                  "AuthCode=ABCDEFGH",
                                                  "RefNo=A_B" + std::string(20, 'r'),
                                                  "InvoiceNo=123456789",
                                              }));
    ASSERT_EQ(request.ReturnCode, 1003);
    EXPECT_EQ(request.TranCode, TranCodes::EMVTimeoutReversal);
    EXPECT_EQ(request.TranCodeText, "EMVTimeoutReversal");
    EXPECT_EQ(request.OriginalTranCode, TranCodes::EMVOfflineApprovedSale);
    EXPECT_EQ(request.EMVEntrySource, "ChipRead");
    EXPECT_EQ(request.EMVData, "9F02:000000001000|5F2A:0840");
    EXPECT_EQ(request.EMVAppID, "A0000000031010");
    EXPECT_EQ(request.EMVTSCounter, "0001");
    EXPECT_EQ(request.EMVPANSeqNo, "01");
    EXPECT_EQ(request.PinPadSerialNo, "PP-1");
    EXPECT_EQ(request.PINBlock, "0123456789ABCDEF");
    EXPECT_EQ(request.DervdKey, "FFFF9876543210E00001");
    EXPECT_EQ(request.AuthCode, "CDEFGH");                   // the last six, unlike credit
    EXPECT_EQ(request.RefNo, "A_B" + std::string(13, 'r'));  // '_' kept
    EXPECT_EQ(request.InvoiceNo, "456789");
    EXPECT_EQ(request.CardType, "VISA");

    // EMVOfflineDeclinedSale is accepted as its own TranCode, but its TranCodeText is INVALID.
    const CRequest offline = Parse(Join(kEmv, {"TranCode=EMVOfflineDeclinedSale"}));
    EXPECT_EQ(offline.TranCode, TranCodes::EMVOfflineDeclinedSale);
    EXPECT_EQ(offline.TranCodeText, "INVALID");

    // EMVZeroAuth sets the total, Purchase and Gratuity to 0 and stores no CashBack, though one
    // was sent.
    const CRequest zero = Parse(Join(kEmv, {"TranCode=EMVZeroAuth", "CashBack=1.00"}));
    EXPECT_EQ(zero.TotalAmount, "0");
    EXPECT_EQ(zero.Purchase, "0");
    EXPECT_EQ(zero.Gratuity, "0");
    EXPECT_EQ(zero.CashBack, "");

    // The same RefNo on a credit request is stored with blanks.
    const CRequest credit = Parse(Join(kEmv, {"TranType=Credit", "TranCode=Sale", "RefNo=A_B"}));
    EXPECT_EQ(credit.RefNo, "A B");
}

// A swiped debit sale. Debit takes the card only from Track2 and needs both PINBlock and DervdKey.
const Items kDebit = Join(TransactionBase("Debit"), {"TranCode=Sale", "Track2=" + kVisa + "=2912101", "Purchase=10.00",
                                                     "PINBlock=0123456789ABCDEF", "DervdKey=FFFF9876543210E00001"});

// The rows with two faults show the debit order: TranCode before Track2, Track2 before Purchase,
// Gratuity before CashBack, and a zero total before the PIN block. A keyed AcctNo is refused for
// want of Track2 with 100212. A track of 8 characters passes, while 7 and 38 fail. CashBack takes
// seven digits but not eight. PreAuth is refused, and a Return also needs the PIN block. Debit
// checks neither card type nor check digit.
TEST_F(RequestParsersTest, DebitChecksInTheirOrder)
{
    RunCases(kDebit,
             {
                 {"accepted", {}, {}, 1003, TranCodes::DebitSale},
                 {"Return", {}, {"TranCode=Return"}, 1003, TranCodes::DebitReturn},
                 {"PreAuth is no debit TranCode", {}, {"TranCode=PreAuth"}, 100219, TranCodes::None},
                 {"no TranCode before no track", {"TranCode", "Track2"}, {}, 100219, TranCodes::None},
                 {"keyed card", {"Track2"}, {"AcctNo=" + kVisa, "ExpDate=1229"}, 100212, TranCodes::None},
                 {"Track2 of 7", {}, {"Track2=4111111"}, 100212, TranCodes::None},
                 {"Track2 of 8", {}, {"Track2=41111111"}, 1003, TranCodes::DebitSale},
                 {"Track2 of 38", {}, {"Track2=" + std::string(38, '4')}, 100212, TranCodes::None},
                 {"no track before no Purchase", {"Track2", "Purchase"}, {}, 100212, TranCodes::None},
                 {"no Purchase", {"Purchase"}, {}, 100211, TranCodes::None},
                 {"bad Gratuity", {}, {"Gratuity=1"}, 100210, TranCodes::None},
                 {"bad Gratuity before bad CashBack", {}, {"Gratuity=1", "CashBack=1"}, 100210, TranCodes::None},
                 {"CashBack of seven digits", {}, {"CashBack=12345.67"}, 1003, TranCodes::DebitSale},
                 {"CashBack of eight digits", {}, {"CashBack=123456.78"}, 100209, TranCodes::None},
                 {"zero total", {}, {"Purchase=0.00"}, 100208, TranCodes::None},
                 {"zero total before no PIN block", {"PINBlock"}, {"Purchase=0.00"}, 100208, TranCodes::None},
                 {"no PIN block", {"PINBlock"}, {}, 100213, TranCodes::None},
                 {"Return without PIN block", {"PINBlock"}, {"TranCode=Return"}, 100213, TranCodes::None},
                 {"PIN block of 17", {}, {"PINBlock=0123456789ABCDEF0"}, 100213, TranCodes::None},
                 {"DervdKey of 15", {}, {"DervdKey=" + std::string(15, '1')}, 100214, TranCodes::None},
                 {"DervdKey of 16", {}, {"DervdKey=" + std::string(16, '1')}, 1003, TranCodes::DebitSale},
                 {"no DervdKey", {"DervdKey"}, {}, 100214, TranCodes::None},
                 {"no card type or check digit", {}, {"Track2=9111111111111112=2912"}, 1003, TranCodes::DebitSale},
             });
    // The debit total adds Purchase, Gratuity and CashBack: 1000 + 100 + 2000 = 3100. No ExpDate
    // is stored, though the track has 2912 after '='.
    const CRequest request = Parse(Join(kDebit, {"Gratuity=1.00", "CashBack=20.00"}));
    EXPECT_EQ(request.TotalAmount, "3100");
    EXPECT_EQ(request.AcctNo, kVisa);
    EXPECT_EQ(request.ExpDate, "");
    EXPECT_EQ(request.Track2, kVisa + "=2912101");
    EXPECT_EQ(request.CardType, "DEBIT");
    EXPECT_EQ(request.ReplyKind, CRequest::ReplyDebit);
    EXPECT_TRUE(request.Swiped);
    EXPECT_EQ(request.PINBlock, "0123456789ABCDEF");
    EXPECT_EQ(request.DervdKey, "FFFF9876543210E00001");
    EXPECT_EQ(request.TranCodeText, "Sale");
}

// A keyed Foodstamp EBT sale. Besides the TranCode, EBT needs a CardType, which is Foodstamp or
// Cash in these rows.
const Items kEbt =
    Join(TransactionBase("EBT"), {"CardType=Foodstamp", "TranCode=Sale", "AcctNo=" + kVisa, "Purchase=10.00",
                                  "PINBlock=0123456789ABCDEF", "DervdKey=FFFF9876543210E00001"});

// A missing TranCode is reported before a missing CardType, yet an unknown CardType is reported
// before an unknown TranCode. The order is therefore TranCode presence, then CardType, then the
// TranCode value. Cash allows Sale and Balance but refuses Return and Voucher, and Foodstamp
// refuses any CashBack with 100209. A three-character keyed ExpDate is refused, and a swiped card
// ignores it. Neither card type nor check digit is checked.
TEST_F(RequestParsersTest, EbtChecksInTheirOrder)
{
    // Balance needs the PIN items but no Purchase. Voucher needs no PIN items but needs AuthCode
    // (100206) and VoucherNo (100229) present, with empty values allowed.
    RunCases(
        kEbt,
        {
            {"Foodstamp Sale", {}, {}, 1003, TranCodes::EbtFoodstampSale},
            {"Foodstamp Return", {}, {"TranCode=Return"}, 1003, TranCodes::EbtFoodstampReturn},
            {"Cash Sale", {}, {"CardType=Cash"}, 1003, TranCodes::EbtCashSale},
            {"Cash Return", {}, {"CardType=Cash", "TranCode=Return"}, 100219, TranCodes::None},
            {"Cash Voucher", {}, {"CardType=Cash", "TranCode=Voucher"}, 100219, TranCodes::None},
            {"Cash Balance", {"Purchase"}, {"CardType=Cash", "TranCode=Balance"}, 1003, TranCodes::EbtBalance},
            {"no TranCode before no CardType", {"TranCode", "CardType"}, {}, 100219, TranCodes::None},
            {"no CardType", {"CardType"}, {}, 100228, TranCodes::None},
            {"unknown CardType before an unknown TranCode",
             {},
             {"CardType=Credit", "TranCode=X"},
             100228,
             TranCodes::None},
            {"Track2 of 38", {}, {"Track2=" + std::string(38, '6')}, 100212, TranCodes::None},
            {"no card", {"AcctNo"}, {}, 100204, TranCodes::None},
            {"keyed ExpDate of 3", {}, {"ExpDate=123"}, 100205, TranCodes::None},
            {"swiped card ignores ExpDate", {}, {"Track2=" + kVisa, "ExpDate=1"}, 1003, TranCodes::EbtFoodstampSale},
            {"short card", {}, {"AcctNo=6001234"}, 100204, TranCodes::None},
            {"no Purchase", {"Purchase"}, {}, 100211, TranCodes::None},
            {"Foodstamp with CashBack", {}, {"CashBack=1.00"}, 100209, TranCodes::None},
            {"Cash with a bad CashBack", {}, {"CardType=Cash", "CashBack=1"}, 100209, TranCodes::None},
            {"zero total", {}, {"Purchase=0.00"}, 100208, TranCodes::None},
            {"no PIN block", {"PINBlock"}, {}, 100213, TranCodes::None},
            {"Balance without PIN block", {"Purchase", "PINBlock"}, {"TranCode=Balance"}, 100213, TranCodes::None},
            {"Balance with a short DervdKey",
             {"Purchase"},
             {"TranCode=Balance", "DervdKey=1"},
             100214,
             TranCodes::None},
            {"Voucher needs no PIN",
             {"PINBlock", "DervdKey"},
             {"TranCode=Voucher", "AuthCode=1", "VoucherNo=2"},
             1003,
             TranCodes::EbtVoucher},
            {"Voucher without AuthCode", {}, {"TranCode=Voucher", "VoucherNo=2"}, 100206, TranCodes::None},
            {"Voucher without VoucherNo", {}, {"TranCode=Voucher", "AuthCode=1"}, 100229, TranCodes::None},
            {"Voucher with empty values",
             {},
             {"TranCode=Voucher", "AuthCode=", "VoucherNo="},
             1003,
             TranCodes::EbtVoucher},
            {"no card type or check digit", {}, {"AcctNo=6001234567890"}, 1003, TranCodes::EbtFoodstampSale},
        });
}

TEST_F(RequestParsersTest, EbtStoresItsValues)
{
    const CRequest keyed = Parse(kEbt);
    EXPECT_EQ(keyed.ExpDate, "1249");
    EXPECT_EQ(keyed.AcctNo, kVisa);
    EXPECT_EQ(keyed.CardType, "Foodstamp");
    EXPECT_EQ(keyed.TotalAmount, "1000");

    // Cash adds Purchase and CashBack, 1000 + 500 = 1500, and a keyed ExpDate is stored as sent.
    const CRequest cash = Parse(Join(kEbt, {"CardType=Cash", "CashBack=5.00", "ExpDate=0930"}));
    EXPECT_EQ(cash.TotalAmount, "1500");
    EXPECT_EQ(cash.CashBack, "500");
    EXPECT_EQ(cash.ExpDate, "0930");
    EXPECT_EQ(cash.CardType, "Cash");

    // Track2 is stored raw, blanks included. AcctNo is taken from it without the blanks, and
    // ExpDate from the four characters after '=' in MMYY order.
    const CRequest swiped = Parse(Join(kEbt, {"Track2= 6001234567890=2912 "}));
    EXPECT_TRUE(swiped.Swiped);
    EXPECT_EQ(swiped.Track2, " 6001234567890=2912 ");
    EXPECT_EQ(swiped.AcctNo, "6001234567890");
    EXPECT_EQ(swiped.ExpDate, "1229");

    // An EBT Balance without Purchase leaves TotalAmount empty, where a credit Balance gives 0.
    const CRequest balance = Parse(Vary(kEbt, {"Purchase"}, {"TranCode=Balance"}));
    EXPECT_EQ(balance.TotalAmount, "");
    EXPECT_EQ(balance.TranCodeText, "Balance");

    // EBT keeps the first six characters of AuthCode, so 1234567 gives 123456.
    const CRequest voucher = Parse(Join(kEbt, {"TranCode=Voucher", "AuthCode=1234567", "VoucherNo=V1"}));
    EXPECT_EQ(voucher.AuthCode, "123456");
    EXPECT_EQ(voucher.VoucherNo, "V1");
    EXPECT_EQ(voucher.TranCodeText, "Voucher");
}

// A check sale read by MICR reader. The check parser stores AcctNo with its blanks, unlike the
// credit parser, which trims them.
const Items kCheck =
    Join(TransactionBase("CheckAuth"), {"TranCode=Sale", "MICR=Reader", "RoutingNo=123456789", "AcctNo= 12 ",
                                        "SequenceNo=1234", "StateCode=CA", "Purchase=25.00"});

// CardType is judged before MICR, and StateCode before Purchase. MICR must be present and may be
// Reader or Keyed but not Swiped (100224). A RoutingNo of 8 characters is refused with 100218, and
// StateCode needs two characters. AcctNo must be present but may be empty, SequenceNo must be
// present, and a Return is refused with 100219.
TEST_F(RequestParsersTest, CheckChecksInTheirOrder)
{
    RunCases(kCheck, {
                         {"personal check", {}, {}, 1003, TranCodes::PersonalCheckSale},
                         {"company check", {}, {"CardType=CompanyCheck"}, 1003, TranCodes::CompanyCheckSale},
                         {"Return", {}, {"TranCode=Return"}, 100219, TranCodes::None},
                         {"no TranCode", {"TranCode"}, {}, 100219, TranCodes::None},
                         {"unknown CardType", {}, {"CardType=Business"}, 100228, TranCodes::None},
                         {"no MICR", {"MICR"}, {}, 4025, TranCodes::None},
                         {"MICR Swiped", {}, {"MICR=Swiped"}, 100224, TranCodes::None},
                         {"CardType before MICR", {"MICR"}, {"CardType=X"}, 100228, TranCodes::None},
                         {"RoutingNo of 8", {}, {"RoutingNo=12345678"}, 100218, TranCodes::None},
                         {"no AcctNo", {"AcctNo"}, {}, 100204, TranCodes::None},
                         {"empty AcctNo", {}, {"AcctNo="}, 1003, TranCodes::PersonalCheckSale},
                         {"no SequenceNo", {"SequenceNo"}, {}, 100226, TranCodes::None},
                         {"StateCode of 3", {}, {"StateCode=CAL"}, 100215, TranCodes::None},
                         {"no StateCode", {"StateCode"}, {}, 100215, TranCodes::None},
                         {"no Purchase", {"Purchase"}, {}, 100211, TranCodes::None},
                         {"zero Purchase", {}, {"Purchase=0.00"}, 100208, TranCodes::None},
                         {"StateCode before Purchase", {"Purchase"}, {"StateCode=C"}, 100215, TranCodes::None},
                     });
    // SequenceNo is cut to ten characters and InvoiceNo to 16. RefNo is cut to 16 with '_' made a
    // blank, so ten r, '_' and ten r give ten r, a blank and five r.
    const CRequest reader = Parse(Join(
        kCheck, {"SequenceNo=" + std::string(12, '9'), "RefNo=" + std::string(10, 'r') + "_" + std::string(10, 'r'),
                 "InvoiceNo=" + std::string(20, 'i')}));
    // Without a CardType item the check is PersonalCheck. MICR=Reader marks it swiped with
    // MicrSource 0, and Keyed below gives 1.
    EXPECT_EQ(reader.CardType, "PersonalCheck");
    EXPECT_TRUE(reader.Swiped);
    EXPECT_EQ(reader.MicrSource, 0);
    EXPECT_EQ(reader.AcctNo, " 12 ");
    EXPECT_EQ(reader.RoutingNo, "123456789");
    EXPECT_EQ(reader.SequenceNo, std::string(10, '9'));
    EXPECT_EQ(reader.StateCode, "CA");
    EXPECT_EQ(reader.Purchase, "2500");
    EXPECT_EQ(reader.TotalAmount, "2500");
    EXPECT_EQ(reader.RefNo, std::string(10, 'r') + " " + std::string(5, 'r'));
    EXPECT_EQ(reader.InvoiceNo, std::string(16, 'i'));

    const CRequest keyed = Parse(Join(kCheck, {"MICR=Keyed", "CardType=CompanyCheck"}));
    EXPECT_FALSE(keyed.Swiped);
    EXPECT_EQ(keyed.MicrSource, 1);
    EXPECT_EQ(keyed.CardType, "CompanyCheck");
    EXPECT_EQ(keyed.TranCodeText, "Sale");
}

const Items kAdmin = {"TStream=Admin", "MerchantID=494901", "ClientID=0012345"};

// BatchSummary, BatchClose and ServerVersion need no TranType. EMVParamDownload and
// GetZentraxParms need TranType=Administrative, and Credit or no TranType gives 100219. KeyChange
// and BatchClear are refused either way.
TEST_F(RequestParsersTest, AdminTranCodes)
{
    RunCases(
        kAdmin,
        {
            {"no TranCode", {}, {}, 100219, TranCodes::None},
            {"BatchSummary", {}, {"TranCode=BatchSummary"}, 1003, TranCodes::BatchSummary},
            {"BatchClose without TranType", {}, {"TranCode=BatchClose"}, 1003, TranCodes::BatchClose},
            {"ServerVersion without TranType", {}, {"TranCode=ServerVersion"}, 1003, TranCodes::ServerVersion},
            {"EMVParamDownload without TranType", {}, {"TranCode=EMVParamDownload"}, 100219, TranCodes::None},
            {"EMVParamDownload",
             {},
             {"TranCode=EMVParamDownload", "TranType=Administrative"},
             1003,
             TranCodes::EMVParamDownload},
            {"EMVParamDownload with another TranType",
             {},
             {"TranCode=EMVParamDownload", "TranType=Credit"},
             100219,
             TranCodes::None},
            {"GetZentraxParms without TranType", {}, {"TranCode=GetZentraxParms"}, 100219, TranCodes::None},
            {"GetZentraxParms",
             {},
             {"TranCode=GetZentraxParms", "TranType=Administrative"},
             1003,
             TranCodes::GetZentraxParms},
            {"KeyChange", {}, {"TranCode=KeyChange"}, 100219, TranCodes::None},
            {"KeyChange with TranType", {}, {"TranCode=KeyChange", "TranType=Administrative"}, 100219, TranCodes::None},
            {"BatchClear", {}, {"TranCode=BatchClear", "TranType=Administrative"}, 100219, TranCodes::None},
        });
    const CRequest summary = Parse(Join(kAdmin, {"TranCode=BatchSummary"}));
    // An accepted BatchSummary answers with ReplyBatch and proceeds with DispProcess.
    EXPECT_EQ(summary.ReplyKind, CRequest::ReplyBatch);
    EXPECT_EQ(summary.TranCodeText, "BatchSummary");
    EXPECT_EQ(summary.Disposition, CRequest::DispProcess);
    EXPECT_EQ(Parse(Join(kAdmin, {"TranCode=ServerVersion"})).TranCodeText, "ServerVersion");
}

TEST_F(RequestParsersTest, BatchCloseFollowsTheMerchantSetting)
{
    // BatchClose sets DispBatchClose rather than DispProcess. With no totals sent, every entry of
    // ClientTotals and ClientNetBatchTotal stays empty.
    const CRequest bare = Parse(Join(kAdmin, {"TranCode=BatchClose"}));
    EXPECT_EQ(bare.Disposition, CRequest::DispBatchClose);
    EXPECT_EQ(bare.ReplyKind, CRequest::ReplyBatch);
    EXPECT_EQ(bare.TranCodeText, "BatchClose");
    for (const std::string& total : bare.ClientTotals) {
        EXPECT_EQ(total, "");
    }
    EXPECT_EQ(bare.ClientNetBatchTotal, "");

    // The twelve totals are stored in the order credit, debit, EBT, each as count, purchase,
    // return and net. Amounts lose '.', '-' and '+', so -5.00 gives 500 and +1.50 gives 150.
    // Counts and malformed values such as x, 1 and 1.0 are not refused. NetBatchTotal keeps its
    // last eleven characters, '.' included, so 0123456789012.34 gives 56789012.34.
    const CRequest totals = Parse(Join(kAdmin, {
                                                   "TranCode=BatchClose",
                                                   "CreditCount=12",
                                                   "CreditPurchaseAmount=100.00",
                                                   "CreditReturnAmount=-5.00",
                                                   "NetCreditAmount=95.00",
                                                   "DebitCount=x",
                                                   "DebitPurchaseAmount=1",
                                                   "DebitReturnAmount=",
                                                   "NetDebitAmount=+1.50",
                                                   "EBTCount=3",
                                                   "EBTPurchaseAmount=0.05",
                                                   "EBTReturnAmount=1.0",
                                                   "NetEBTAmount=7.00",
                                                   "NetBatchTotal=0123456789012.34",
                                               }));
    ASSERT_EQ(totals.ReturnCode, 1003);
    const std::array<std::string, 12> expected = {"12", "10000", "500", "9500", "x",  "1",
                                                  "00", "150",   "3",   "005",  "10", "700"};
    EXPECT_EQ(totals.ClientTotals, expected);
    EXPECT_EQ(totals.ClientNetBatchTotal, "56789012.34");

    // With BatchCloseOption Y the close is refused with 4003 and DispAnswered. ClientTotals[0]
    // stays empty, so the totals are not stored.
    SetParm(ParmNumbers::BatchCloseOption, "Y");
    const CRequest refused = Parse(Join(kAdmin, {"TranCode=BatchClose", "CreditCount=1"}));
    EXPECT_EQ(refused.ReturnCode, 4003);
    EXPECT_EQ(refused.ErrorText, "Merchant setting does not allow Merchant Initiated Batch Close.");
    EXPECT_EQ(refused.TranCode, TranCodes::None);
    EXPECT_EQ(refused.Disposition, CRequest::DispAnswered);
    EXPECT_EQ(refused.ClientTotals[0], "");
    // The setting concerns only the close.
    EXPECT_EQ(Parse(Join(kAdmin, {"TranCode=BatchSummary"})).TranCode, TranCodes::BatchSummary);
}

}  // namespace
