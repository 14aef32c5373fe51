// Parsing of the decrypted key=value record: the item rules, the checks
// every request passes in their order, and the dispatch by TStream and
// TranType.

#include <gtest/gtest.h>

#include <string>

#include "IntakeTestSupport.h"
#include "transaction/CRequestMap.h"
#include "transaction/TranCodes.h"

namespace
{

using namespace intaketest;

// Checks how CRequest splits the decrypted record into items and how ParseRequest runs the shared
// checks, stores the common values and picks the parser by TranType. The fixture tests build a
// request from key=value items, vary a few items per case and compare the return code and
// TranCode, with 1003 meaning the request parsed. A case that breaks two rules shows by its
// expected code which check runs first. SetParm changes settings such as merchant category and EMV
// support before the cases that need them.
TEST(RequestMap, ReadsItemsByTheRecordRules)
{
    // The leading separator and the empty item between two separators add no key. NoEquals has no
    // '=' and is dropped. Memo=x=y splits at its first '='. Empty= stores an empty value. A=2
    // replaces A=1, and " Key = v " keeps its blanks. That leaves four keys: A, Memo, Empty and "
    // Key ".
    const std::string record = std::string("\x1C") + "A=1" + "\x1C\x1C" + "NoEquals" + "\x1C" + "Memo=x=y" + "\x1C" +
                               "Empty=" + "\x1C" + "A=2" + "\x1C" + " Key = v ";
    const CRequest::CRequestMap map(record);
    EXPECT_EQ(map.Count(), 4u);
    EXPECT_EQ(map.Get("A"), "2");  // the later item wins
    EXPECT_EQ(map.Get("Memo"), "x=y");
    ASSERT_NE(map.Find("Empty"), nullptr);
    EXPECT_EQ(*map.Find("Empty"), "");
    EXPECT_FALSE(map.Has("NoEquals"));
    EXPECT_EQ(map.Get(" Key "), " v ");  // nothing is trimmed
    EXPECT_FALSE(map.Has("Key"));
    EXPECT_FALSE(map.Has("a"));  // keys are case-sensitive
}

class RequestFieldsTest : public IntakeTest
{
};

const Items kSale =
    Join(TransactionBase("Credit"), {"TranCode=Sale", "AcctNo=4111111111111111", "ExpDate=1229", "Purchase=10.00"});

// CanadianDebit, PrePaid and a lower-case credit all get 100201, the code for a missing TranType.
// The unknown Gift with no InvoiceNo gets 4022, so InvoiceNo presence is checked before the
// TranType value is judged. Empty values pass the presence checks.
TEST_F(RequestFieldsTest, CommonChecksRefuseInTheirOrder)
{
    // Each row gives a label, the keys taken out of kSale, the items added, the expected return
    // code and the expected TranCode. The rows with two faults show this order: the TStream value
    // (exact match, else 100221), MerchantID, ClientID, the LaneID characters, TranType presence,
    // InvoiceNo, then RefNo. With TStream and MerchantID both absent the code is 4019. EMV support
    // is judged before any EMV item.
    RunCases(kSale,
             {
                 {"accepted", {}, {}, 1003, TranCodes::Sale},
                 {"no TStream and no MerchantID", {"TStream", "MerchantID"}, {}, 4019, TranCodes::None},
                 {"unknown TStream", {}, {"TStream=Batch"}, 100221, TranCodes::None},
                 {"empty TStream", {}, {"TStream="}, 100221, TranCodes::None},
                 {"TStream case matters", {}, {"TStream=transaction"}, 100221, TranCodes::None},
                 {"unknown TStream before missing MerchantID", {"MerchantID"}, {"TStream=X"}, 100221, TranCodes::None},
                 {"no MerchantID", {"MerchantID"}, {}, 4018, TranCodes::None},
                 {"empty MerchantID is present", {}, {"MerchantID="}, 1003, TranCodes::Sale},
                 {"no MerchantID before no ClientID", {"MerchantID", "ClientID"}, {}, 4018, TranCodes::None},
                 {"no ClientID", {"ClientID"}, {}, 4201, TranCodes::None},
                 {"no ClientID before a bad LaneID", {"ClientID"}, {"LaneID=A-1"}, 4201, TranCodes::None},
                 {"LaneID with a dash", {}, {"LaneID=A-1"}, 100257, TranCodes::None},
                 {"LaneID with a blank", {}, {"LaneID=A 1"}, 100257, TranCodes::None},
                 {"bad LaneID before no TranType", {"TranType"}, {"LaneID=_"}, 100257, TranCodes::None},
                 {"empty LaneID", {}, {"LaneID="}, 1003, TranCodes::Sale},
                 {"no TranType", {"TranType"}, {}, 100201, TranCodes::None},
                 {"no TranType before no InvoiceNo", {"TranType", "InvoiceNo"}, {}, 100201, TranCodes::None},
                 {"unknown TranType and no InvoiceNo", {"InvoiceNo"}, {"TranType=Gift"}, 4022, TranCodes::None},
                 {"no RefNo", {"RefNo"}, {}, 4023, TranCodes::None},
                 {"no InvoiceNo before no RefNo", {"InvoiceNo", "RefNo"}, {}, 4022, TranCodes::None},
                 {"empty InvoiceNo and RefNo are present", {}, {"InvoiceNo=", "RefNo="}, 1003, TranCodes::Sale},
                 {"CanadianDebit", {}, {"TranType=CanadianDebit"}, 100201, TranCodes::None},
                 {"PrePaid", {}, {"TranType=PrePaid"}, 100201, TranCodes::None},
                 {"TranType case matters", {}, {"TranType=credit"}, 100201, TranCodes::None},
                 {"unknown reader format", {}, {"EncryptedFormat=UniMag"}, 100252, TranCodes::None},
                 {"reader format without block or key", {}, {"EncryptedFormat=UniMagIIKpx"}, 100254, TranCodes::None},
                 {"reader format without key",
                  {},
                  {"EncryptedFormat=InfiniteKpx", "EncryptedBlock=00"},
                  100255,
                  TranCodes::None},
                 {"EMV while EMV SUPPORT is 0, before any EMV key", {}, {"TranType=EMVCredit"}, 4301, TranCodes::None},
             });
}

// Admin skips the TranType, InvoiceNo and RefNo checks and does not read TranType. ClientID and
// LaneID are still checked, and a dot in LaneID is refused like a dash or a blank.
TEST_F(RequestFieldsTest, AdminRequestsSkipTheTransactionKeys)
{
    const Items admin = {"TStream=Admin", "MerchantID=1", "ClientID=1", "TranCode=BatchSummary"};
    RunCases(admin, {
                        {"no TranType, InvoiceNo or RefNo", {}, {}, 1003, TranCodes::BatchSummary},
                        {"bad LaneID still counts", {}, {"LaneID=a.b"}, 100257, TranCodes::None},
                        {"no ClientID still counts", {"ClientID"}, {}, 4201, TranCodes::None},
                        {"unknown TranType is not read", {}, {"TranType=Whatever"}, 1003, TranCodes::BatchSummary},
                    });
    // The later TStream item decides the kind of request.
    const CRequest request = Parse(Join(kSale, {"TStream=Admin", "TranCode=BatchSummary"}));
    // Join adds its items after kSale's. The later TStream and TranCode therefore replace the
    // credit ones, and the admin path takes the request.
    EXPECT_EQ(request.TStream, "Admin");
    EXPECT_EQ(request.TranCode, TranCodes::BatchSummary);
}

// The TerminalID check runs only when MerchantCategory is 5. It then needs exactly three
// characters, with a blank counting as one, and it comes before the InvoiceNo check.
TEST_F(RequestFieldsTest, TerminalIdCountsOnlyForMerchantCategoryFive)
{
    RunCases(kSale, {{"category 0 ignores a bad TerminalID", {}, {"TerminalID=1"}, 1003, TranCodes::Sale}});
    SetParm(ParmNumbers::MerchantCategory, "5");
    RunCases(kSale,
             {
                 {"missing", {}, {}, 100242, TranCodes::None},
                 {"two characters", {}, {"TerminalID=12"}, 100242, TranCodes::None},
                 {"four characters", {}, {"TerminalID=1234"}, 100242, TranCodes::None},
                 {"bad TerminalID before no InvoiceNo", {"InvoiceNo"}, {"TerminalID=1"}, 100242, TranCodes::None},
                 {"three characters", {}, {"TerminalID=A1 "}, 1003, TranCodes::Sale},
             });
    EXPECT_EQ(Parse(Join(kSale, {"TerminalID=007"})).TerminalID, "007");
    SetParm(ParmNumbers::MerchantCategory, "05");
    EXPECT_EQ(Parse(Join(kSale, {"TerminalID=007"})).TerminalID, "007");
}

// Name is cut to 30 characters and OperatorID, ShiftID and TerminalName to 20. Memo keeps its
// first 40, including the '=' inside it. The item without '=' is ignored, not refused.
TEST_F(RequestFieldsTest, StoresTheCommonValues)
{
    const CRequest request = Parse(Join(kSale, {
                                                   "Name=" + std::string(35, 'N'),
                                                   "OperatorID=" + std::string(25, 'O'),
                                                   "ShiftID=" + std::string(21, 'S'),
                                                   "TerminalName=" + std::string(22, 'T'),
                                                   "Memo=a=b" + std::string(45, 'm'),
                                                   "Memo without equals",
                                                   "Duplicate=Override",
                                                   "AccountSource=Contactless",
                                                   "PartialAuth=Allow",
                                                   "VSPActivation=12abc",
                                                   "InvoiceNo=" + std::string(5, 'x') + std::string(25, 'I'),
                                                   "RefNo=A_B_C_D_E_F_G_H_IJK",
                                               }));
    ASSERT_EQ(request.ReturnCode, 1003);
    EXPECT_EQ(request.Name, std::string(30, 'N'));
    EXPECT_EQ(request.OperatorID, std::string(20, 'O'));
    EXPECT_EQ(request.ShiftID, std::string(20, 'S'));
    EXPECT_EQ(request.TerminalName, std::string(20, 'T'));
    EXPECT_EQ(request.Memo, "a=b" + std::string(37, 'm'));
    // These flags need the exact values Override, Contactless and Allow. The plain request below
    // leaves all three false.
    EXPECT_TRUE(request.DuplicateOverride);
    EXPECT_TRUE(request.Contactless);
    EXPECT_TRUE(request.PartialAuthAllowed);
    // VSPActivation reads the number at the start of its value, so 12abc gives 12. With no item it
    // is 0, and a value past the int range is held at 2147483647.
    EXPECT_EQ(request.VSPActivation, 12);
    EXPECT_EQ(request.TStream, "Transaction");
    // The credit parser keeps the last six of the invoice number.
    EXPECT_EQ(request.InvoiceNo, "IIIIII");
    // RefNo keeps its first 16 characters and turns each '_' into a blank.
    EXPECT_EQ(request.RefNo, "A B C D E F G H ");

    const CRequest plain = Parse(Join(kSale, {"Duplicate=override", "AccountSource=Reader", "PartialAuth="}));
    EXPECT_FALSE(plain.DuplicateOverride);
    EXPECT_FALSE(plain.Contactless);
    EXPECT_FALSE(plain.PartialAuthAllowed);
    EXPECT_EQ(plain.VSPActivation, 0);
    EXPECT_EQ(Parse(Join(kSale, {"VSPActivation=99999999999"})).VSPActivation, 2147483647);
}

// The shared step keeps the last 25 characters of InvoiceNo, and only the credit parser cuts it to
// six. Without a TranCode, parsing stops at 100219, before that cut.
TEST_F(RequestFieldsTest, InvoiceNumberKeepsItsLastTwentyFiveUntilTheParserCutsIt)
{
    // A refused request keeps what was stored before the failing check.
    const CRequest request =
        Parse(Vary(kSale, {"TranCode"}, {"InvoiceNo=" + std::string(5, 'x') + std::string(25, 'I')}));
    EXPECT_EQ(request.ReturnCode, 100219);
    EXPECT_EQ(request.InvoiceNo, std::string(25, 'I'));
}

// The lane is the last four characters of an all-digit ClientID, so 0012345 gives 2345. A LaneID
// item is cut the same way (Lane12 gives ne12) and overrides the lane in either order. A ClientID
// containing a non-digit is stored empty but still counts as present.
TEST_F(RequestFieldsTest, LaneComesFromClientIdOrLaneId)
{
    const struct {
        const char* what;
        Items add;
        const char* clientId;
        const char* lane;
    } cases[] = {
        {"digits", {"ClientID=0012345"}, "0012345", "2345"},
        {"LaneID after ClientID", {"ClientID=0012345", "LaneID=7"}, "0012345", "7"},
        {"LaneID before ClientID", {"LaneID=7", "ClientID=0012345"}, "0012345", "7"},
        {"letter in ClientID", {"ClientID=00A2345"}, "", ""},
        {"letter in ClientID, LaneID given", {"ClientID=00A2345", "LaneID=Lane12"}, "", "ne12"},
        {"empty ClientID counts as digits", {"ClientID="}, "", ""},
        {"short ClientID", {"ClientID=12"}, "12", "12"},
        {"empty LaneID empties the lane", {"ClientID=0012345", "LaneID="}, "0012345", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CRequest request = Parse(Vary(kSale, {"ClientID"}, c.add));
        EXPECT_EQ(request.ReturnCode, 1003);
        EXPECT_EQ(request.ClientID, c.clientId);
        EXPECT_EQ(request.LaneID, c.lane);
    }
}

// The TranType picks the parser and so the TranCode: Debit gives DebitSale, EBT with CardType=Cash
// gives EbtCashSale, and CheckAuth gives PersonalCheckSale. EMV support is set first, because EMV
// requests get 4301 while it is 0.
TEST_F(RequestFieldsTest, DispatchByTranType)
{
    SetParm(ParmNumbers::EmvSupport, "1");
    const Items debit = {"TStream=Transaction",
                         "MerchantID=1",
                         "ClientID=1",
                         "InvoiceNo=1",
                         "RefNo=1",
                         "TranType=Debit",
                         "TranCode=Sale",
                         "Track2=4111111111111111=2912",
                         "Purchase=1.00",
                         "PINBlock=0123456789ABCDEF",
                         "DervdKey=FFFF9876543210E00001"};
    EXPECT_EQ(Parse(debit).TranCode, TranCodes::DebitSale);
    EXPECT_EQ(Parse(Join(debit, {"TranType=EBT", "CardType=Cash"})).TranCode, TranCodes::EbtCashSale);
    EXPECT_EQ(Parse(Join(kSale, {"TranType=EMVCredit", "TranCode=EMVSale", "EMVEntrySource=ChipRead"})).TranCode,
              TranCodes::EMVSale);
    const CRequest check =
        Parse(Join(TransactionBase("CheckAuth"), {"TranCode=Sale", "MICR=Keyed", "RoutingNo=123456789", "AcctNo=1",
                                                  "SequenceNo=1", "StateCode=CA", "Purchase=1.00"}));
    EXPECT_EQ(check.TranCode, TranCodes::PersonalCheckSale);
    EXPECT_EQ(check.Disposition, CRequest::DispProcess);
}

// With Disposition DispAbort or DispAnswered, ParseRequest changes nothing. The earlier return
// code, the Disposition, the empty TStream and TranCode None all survive.
TEST_F(RequestFieldsTest, OnlyAnAcceptedEnvelopeIsParsed)
{
    for (int disposition : {CRequest::DispAbort, CRequest::DispAnswered}) {
        CRequest request;
        request.RequestText = Record(kSale);
        request.Disposition = disposition;
        request.ReturnCode = 4010;
        request.ParseRequest();
        EXPECT_EQ(request.ReturnCode, 4010);
        EXPECT_EQ(request.TranCode, TranCodes::None);
        EXPECT_EQ(request.Disposition, disposition);
        EXPECT_TRUE(request.TStream.empty());
    }
}

}  // namespace
