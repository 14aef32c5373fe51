// Code tables, the void rule, the numbers drawn and the tail pieces of the
// host requests.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <vector>

#include "HostRequestFixture.h"
#include "SynchroTestSupport.h"
#include "foundation/TextHelpers.h"
#include "transaction/TranCodes.h"

using namespace hostmsgtest;

namespace
{

// Builds a keyed credit request whose fixed fields the tests read back: ExpDate "1226" reaches the
// card piece as "2612", and TotalAmount "1000" fills head positions 76 to 83 as "00001000". Each
// test then overrides only the fields it is about.
CRequest KeyedCredit(int tranCode, const std::string& cardType = "VISA", const std::string& acct = "4111111111111111")
{
    CRequest r;
    r.TranCode = tranCode;
    r.TranCodeText = CRequest::TranCodeName(tranCode);
    r.CardType = cardType;
    r.AcctNo = acct;
    r.ExpDate = "1226";
    r.Purchase = "1000";
    r.TotalAmount = "1000";
    r.LaneID = "0003";
    return r;
}

// The FS-separated pieces of the tail after the 84-character head.
std::vector<std::string> TailPieces(const std::string& request)
{
    // Starts with one empty piece so that a tail with no FS still gives one piece. Each FS opens a
    // new piece, so a tail ending in FS leaves an empty last piece. A request of exactly 84
    // characters gives one empty piece; a shorter one makes substr throw std::out_of_range.
    std::vector<std::string> pieces(1);
    for (char c : request.substr(84)) {
        if (c == '\x1c')
            pieces.emplace_back();
        else
            pieces.back().push_back(c);
    }
    return pieces;
}

}  // namespace

// The merchant category and customer-activated parameters choose the industry code (head 0 to 1),
// the category code and the terminal type code. The terminal type also follows the TranCode:
// category "0" gives "1" for a credit sale, "2" for debit or EBT, and "3" for debit when
// customer-activated is "Y".
TEST_F(HostRequestTest, MerchantCategoryAndCustomerActivatedDecideHeadCodes)
{
    struct Case {
        const char* category;
        const char* customerActivated;
        int tranCode;
        const char* industry;
        const char* categoryCode;
        const char* terminalType;
    } cases[] = {
        {"0", "N", TranCodes::Sale, "LG", "0", "1"},
        {"4", "N", TranCodes::Sale, "LE", "7", "4"},
        {"3", "N", TranCodes::Sale, "LG", "1", "4"},
        {"04", "Y", TranCodes::DebitSale, "LE", "7", "4"},  // compared as a number
        {"0", "Y", TranCodes::DebitSale, "LG", "0", "3"},
        {"0", "N", TranCodes::DebitSale, "LG", "0", "2"},
        {"0", "N", TranCodes::EbtBalance, "LG", "0", "2"},
        {"0", "N", TranCodes::DebitPreAuthCapture, "LG", "0", "2"},
        {"0", "N", TranCodes::EMVSale, "LG", "0", "1"},
    };
    for (const Case& c : cases) {
        // SetParms rebuilds the whole set from defaults on each call, so one case's parameters
        // never carry into the next.
        SetParms({{ParmNumbers::MerchantCategory, c.category}, {ParmNumbers::CustomerActivated, c.customerActivated}});
        CRequest r;
        // SCOPED_TRACE labels any failure below with the category, the flag and the TranCode of
        // the case.
        SCOPED_TRACE(std::string(c.category) + " " + c.customerActivated + " " + std::to_string(c.tranCode));
        EXPECT_EQ(GetIndustryCode(), c.industry);
        EXPECT_EQ(GetCategoryCode(), c.categoryCode);
        EXPECT_EQ(GetTerminalTypeCode(c.tranCode), c.terminalType);
    }
    // A real build with category "4" shows where the codes land in the head. "LE" is at 0, and
    // "74" at 44 is category code 7 followed by terminal type 4, as the table above gives for that
    // category.
    SetParms({{ParmNumbers::MerchantCategory, "4"}});
    CRequest r = KeyedCredit(TranCodes::Sale);
    ASSERT_TRUE(BuildHostRequest(r, numbers));
    EXPECT_EQ(r.HostRequest.substr(0, 2), "LE");
    EXPECT_EQ(r.HostRequest.substr(44, 2), "74");
    EXPECT_EQ(r.GetMerchantId(), kMid);
    EXPECT_EQ(r.GetTerminalId(), kTid);
    // Merchant, terminal and check digit come back as seeded by the fixture's SetParms.
    EXPECT_EQ(GetCheckDigit(), kCheckDigit);
}

// The card type code at head positions 40 to 41 depends on the account number as well as CardType.
// The two DCVR accounts, 601104... and 601100..., get different codes. An unknown card type gets
// "01", the same as VISA.
TEST_F(HostRequestTest, CardTypeAndEntryModeCodes)
{
    struct Case {
        const char* cardType;
        const char* acct;
        const char* code;
    } cards[] = {
        {"VISA", "4111111111111111", "01"}, {"M/C", "5454545454545454", "02"},   {"AMEX", "371449635398431", "03"},
        {"DCVR", "6011041234567890", "12"}, {"DCVR", "6011001234567890", "04"},  {"DCLB", "36000000000008", "05"},
        {"JCB", "3530111333300000", "07"},  {"OTHER", "9999999999999999", "01"},
    };
    for (const auto& c : cards) {
        CRequest r = KeyedCredit(TranCodes::Sale, c.cardType, c.acct);
        ASSERT_TRUE(BuildHostRequest(r, numbers));
        EXPECT_EQ(r.HostRequest.substr(40, 2), c.code) << c.cardType << " " << c.acct;
    }

    // For non-EMV requests, entry mode at position 42 is "3" when swiped and contactless and "2"
    // when only swiped. An unswiped request gets "0" whatever Contactless says, even with Track2
    // present.
    struct Entry {
        bool swiped;
        bool contactless;
        const char* mode;
    } entries[] = {{true, true, "3"}, {true, false, "2"}, {false, true, "0"}, {false, false, "0"}};
    for (const auto& e : entries) {
        CRequest r = KeyedCredit(TranCodes::Sale);
        r.Swiped = e.swiped;
        r.Contactless = e.contactless;
        r.Track2 = "4111111111111111=2612101";
        ASSERT_TRUE(BuildHostRequest(r, numbers));
        EXPECT_EQ(r.HostRequest.substr(42, 1), e.mode) << e.swiped << e.contactless;
        // The request still has a tail after the 84-character head.
        EXPECT_EQ(r.HostRequest.size() > 84, true);
    }

    // For EMV TranCodes the entry mode follows EMVEntrySource and Contactless instead of Swiped.
    // Every fallback-to-manual source, and any source not in the table, gives "0".
    struct EmvEntry {
        const char* source;
        bool contactless;
        const char* mode;
    } emv[] = {
        {"ChipRead", true, "7"},
        {"ChipRead", false, "4"},
        {"ChipFallBackMag", true, "3"},
        {"ChipFallBackMag", false, "5"},
        {"MagStripe", true, "3"},
        {"MagStripe", false, "2"},
        {"ChipFallBackMagStripeFallBackMan", false, "0"},
        {"MagStripeFallBackMan", true, "0"},
        // Not in the host's table: sent as keyed, so the head keeps its positions.
        {"Manual", false, "0"},
        {"Whatever", true, "0"},
    };
    for (const auto& e : emv) {
        CRequest r = KeyedCredit(TranCodes::EMVSale);
        r.EMVEntrySource = e.source;
        r.Contactless = e.contactless;
        ASSERT_TRUE(BuildHostRequest(r, numbers));
        EXPECT_EQ(r.HostRequest.substr(42, 1), e.mode) << e.source << e.contactless;
        // The amount staying at 76 to 83 for every source shows the head length does not change
        // with the entry mode.
        EXPECT_EQ(r.HostRequest.substr(76, 8), "00001000") << e.source;
    }
}

// Positions 38 to 39 hold the transaction type code and position 43 the request class. Class is
// "4" only for the capture cases (PreAuthCapture and EMVVoiceAuth) and "3" for the rest. ReplyKind
// records which reply parser the request expects. For an EBT cash sale, a CashBack of "500"
// changes the code from "21" to "22".
TEST_F(HostRequestTest, TransactionTypeCodesFollowTheTranCode)
{
    struct Case {
        int tranCode;
        const char* cashBack;
        const char* cardType;
        const char* code;
        const char* requestClass;
        int replyKind;
    } cases[] = {
        {TranCodes::Sale, "", "VISA", "01", "3", CRequest::ReplyAuth},
        {TranCodes::Return, "", "VISA", "04", "3", CRequest::ReplyAuth},
        {TranCodes::PreAuth, "", "VISA", "02", "3", CRequest::ReplyAuth},
        {TranCodes::AuthOnly, "", "VISA", "02", "3", CRequest::ReplyAuth},
        {TranCodes::ZeroAuth, "", "VISA", "02", "3", CRequest::ReplyAuth},
        {TranCodes::PreAuthCapture, "", "VISA", "03", "4", CRequest::ReplyVoiceForce},
        {TranCodes::FSASale, "", "VISA", "01", "3", CRequest::ReplyAuth},
        {TranCodes::Balance, "", "VISA", "09", "3", CRequest::ReplyAuth},
        {TranCodes::DebitSale, "0", "DEBIT", "11", "3", CRequest::ReplyDebit},
        {TranCodes::DebitReturn, "", "DEBIT", "17", "3", CRequest::ReplyDebit},
        {TranCodes::EbtFoodstampSale, "", "Foodstamp", "21", "3", CRequest::ReplyEbt},
        {TranCodes::EbtFoodstampReturn, "", "Foodstamp", "26", "3", CRequest::ReplyEbt},
        {TranCodes::EbtCashSale, "500", "Cash", "22", "3", CRequest::ReplyEbt},
        {TranCodes::EbtCashSale, "", "Cash", "21", "3", CRequest::ReplyEbt},
        {TranCodes::EbtBalance, "", "Cash", "27", "3", CRequest::ReplyEbt},
        {TranCodes::EMVSale, "", "VISA", "01", "3", CRequest::ReplyAuth},
        {TranCodes::EMVReturn, "", "VISA", "04", "3", CRequest::ReplyAuth},
        {TranCodes::EMVVoiceAuth, "", "VISA", "03", "4", CRequest::ReplyVoiceForce},
        {TranCodes::EMVZeroAuth, "", "VISA", "02", "3", CRequest::ReplyAuth},
    };
    for (const Case& c : cases) {
        CRequest r = KeyedCredit(c.tranCode, c.cardType);
        r.CashBack = c.cashBack;
        // EMVEntrySource and Track2 are set on every case so the EMV TranCodes have chip entry
        // data to build with.
        r.EMVEntrySource = "ChipRead";
        r.Track2 = "4111111111111111=2612101";
        ASSERT_TRUE(BuildHostRequest(r, numbers)) << c.tranCode;
        // The trace is set after the ASSERT, which carries its own message with the TranCode.
        SCOPED_TRACE(c.tranCode);
        EXPECT_EQ(r.HostRequest.substr(38, 2), c.code);
        EXPECT_EQ(r.HostRequest.substr(43, 1), c.requestClass);
        EXPECT_EQ(r.ReplyKind, c.replyKind);
    }
    // EBT card type: "02" for cash, "01" otherwise.
    CRequest cash = KeyedCredit(TranCodes::EbtBalance, "Cash");
    // With card type "Cash", the EBT card code at positions 40 to 41 is "02".
    ASSERT_TRUE(BuildHostRequest(cash, numbers));
    EXPECT_EQ(cash.HostRequest.substr(40, 2), "02");
    // A contactless debit card.
    CRequest tap = KeyedCredit(TranCodes::DebitReturn, "DEBIT");
    // Positions 40 to 42 read card code "00" and entry mode "3". A contactless debit gets mode 3
    // without being swiped, unlike the keyed credit above, which got "0".
    tap.Contactless = true;
    ASSERT_TRUE(BuildHostRequest(tap, numbers));
    EXPECT_EQ(tap.HostRequest.substr(40, 3), "003");
}

// AcqRefData is the stored reference, then "|" and the voided transaction's type code. That
// suffix, not the void TranCode, picks the head code. "01", "99", a one-character suffix or no
// suffix give "05". "04" gives "06" and "02" gives "08". "03" is not sent as a void at all: it
// gets code "04", ForceCompletion, a fresh sequence number and the current time.
TEST_F(HostRequestTest, VoidRuleByTheVoidedTransactionsCode)
{
    // The reference's last 12 characters, "260301143015", go into head positions 64 to 75 of a
    // void after the 4-character RefNo. The whole 24 characters travel as tail piece 1.
    const std::string reference = "0000123456AB260301143015";
    struct Case {
        int tranCode;
        std::string acqRefData;
        const char* code;
        bool isVoid;
    } cases[] = {
        {TranCodes::VoidSale, reference + "|01", "05", true},
        {TranCodes::VoidReturn, reference + "|04", "06", true},
        {TranCodes::ReverseFSASale, reference + "|02", "08", true},
        {TranCodes::EMVVoidSale, reference + "|02", "08", true},
        {TranCodes::EMVVoidReturn, reference + "|99", "05", true},
        {TranCodes::EMVChipOverrideSale, reference + "|1", "05", true},  // not two characters: counts as a sale
        {TranCodes::VoidSale, reference, "05", true},
        {TranCodes::VoidSale, reference + "|03", "04", false},  // a voice capture is undone as a new transaction
        {TranCodes::EMVVoidSale, reference + "|03", "04", false},
    };
    for (const Case& c : cases) {
        CRequest r = KeyedCredit(c.tranCode);
        r.AcqRefData = c.acqRefData;
        r.RefNo = "0031";
        r.AuthCode = "A1B2C3";
        r.EMVEntrySource = "ChipRead";
        ASSERT_TRUE(BuildHostRequest(r, numbers));
        SCOPED_TRACE(std::to_string(c.tranCode) + " " + c.acqRefData);
        EXPECT_EQ(r.HostRequest.substr(38, 2), c.code);
        // HostTranTypeCode holds the same two characters as the head.
        EXPECT_EQ(r.HostTranTypeCode, c.code);
        EXPECT_EQ(r.ForceCompletion, !c.isVoid);
        const std::vector<std::string> tail = TailPieces(r.HostRequest);
        if (c.isVoid) {
            // A real void uses the client's RefNo as its sequence number instead of drawing one,
            // and sends the reference and AuthCode in tail pieces 1 and 2.
            EXPECT_EQ(r.HostSeqNo, "0031");
            EXPECT_EQ(r.HostRequest.substr(60, 16), "0031260301143015");
            EXPECT_EQ(tail.at(1), reference);
            EXPECT_EQ(tail.at(2), "A1B2C3");
        } else {
            // The non-void path uses the drawn sequence number followed by the fixed clock as
            // "260314092653", and leaves the reference and AuthCode pieces empty.
            EXPECT_EQ(r.HostRequest.substr(60, 16), r.HostSeqNo + "260314092653");
            EXPECT_NE(r.HostSeqNo, "0031");
            EXPECT_EQ(tail.at(1), "");
            EXPECT_EQ(tail.at(2), "");
        }
    }
}

// A void with neither AcqRefData nor RefNo still builds a full head: positions 60 to 75 are zeros,
// so the amount stays at 76.
TEST_F(HostRequestTest, VoidWithoutReferenceKeepsEveryPosition)
{
    CRequest r = KeyedCredit(TranCodes::VoidSale);
    r.AuthCode = "A1B2C3";
    ASSERT_TRUE(BuildHostRequest(r, numbers));
    EXPECT_EQ(r.HostRequest.substr(38, 2), "05");
    EXPECT_EQ(r.HostRequest.substr(60, 16), "0000000000000000");
    EXPECT_EQ(r.HostRequest.substr(76, 8), "00001000");
    EXPECT_EQ(TailPieces(r.HostRequest).at(0), "4111111111111111=2612");

    // A 16-character reference leaves only "2603" after position 12. The time part is right-filled
    // with zeros to 12, and RefNo "31" is left-filled to "0031".
    CRequest shortRef = KeyedCredit(TranCodes::VoidSale);
    shortRef.RefNo = "31";
    shortRef.AcqRefData = "0000123456AB2603|01";
    ASSERT_TRUE(BuildHostRequest(shortRef, numbers));
    EXPECT_EQ(shortRef.HostRequest.substr(60, 24), std::string("0031") + "260300000000" + "00001000");
}

// Positions 60 to 63 of a void take RefNo as sent when it has four characters, blanks, '_' and
// letters included. Shorter values are left-filled with '0', and an empty one becomes "0000".
TEST_F(HostRequestTest, VoidRefNoReachesTheHostAsTheClientSentIt)
{
    // Credit intake has turned '_' into a blank; EMV intake keeps it.
    const std::string reference = "0000123456AB260301143015";
    struct Case {
        int tranCode;
        std::string refNo;
        std::string field;  // positions 60 to 63
    } cases[] = {
        {TranCodes::EMVVoidSale, "0_28", "0_28"}, {TranCodes::EMVChipOverrideSale, "0_28", "0_28"},
        {TranCodes::VoidSale, "0 28", "0 28"},    {TranCodes::VoidSale, "AB12", "AB12"},
        {TranCodes::VoidReturn, "0000", "0000"},  {TranCodes::ReverseFSASale, "  12", "  12"},
        {TranCodes::EMVVoidReturn, "31", "0031"}, {TranCodes::VoidSale, "7", "0007"},
        {TranCodes::EMVVoidSale, "A", "000A"},    {TranCodes::VoidSale, "", "0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tranCode) + " [" + c.refNo + "]");
        CRequest r = KeyedCredit(c.tranCode);
        r.AcqRefData = reference + "|01";
        r.RefNo = c.refNo;
        r.AuthCode = "A1B2C3";
        r.EMVEntrySource = "ChipRead";
        ASSERT_TRUE(BuildHostRequest(r, numbers));
        EXPECT_EQ(r.HostRequest.substr(60, 24), c.field + "260301143015" + "00001000");
        EXPECT_EQ(r.HostSeqNo, c.field);

        // The approval echoes the same characters back to the client.
        r.HostReply = std::string(76, 'H') + "00001000" + "0000" + PadRight("APPROVED", 16) + FS + reference + FS +
                      "AUTH12" + ETX;
        // The reply's positions 60 to 63 are 'H' filler, so HostRefNo matching the field shows it
        // comes from the request's HostSeqNo, not from the reply head.
        ParseHostResponse(r, numbers);
        ASSERT_TRUE(r.Approved);
        EXPECT_EQ(r.HostRefNo, c.field);
    }
}

TEST_F(HostRequestTest, SequenceNumbersWrapAndRestartWithANewBatch)
{
    // GetHostNumbers reads the files on each call, so rewriting the STAN file to 9999 takes effect
    // at once. The next STAN wraps to 0001, not 10000.
    zxtest::WriteAll(PathOf("SynchroStan.dat"), "9999\r\r\n");
    CRequest first = KeyedCredit(TranCodes::Sale);
    ASSERT_TRUE(BuildHostRequest(first, GetHostNumbers()));
    EXPECT_EQ(first.HostRequest.substr(34, 4), "0001");

    // A closed batch: the next request opens batch 004 of today and carries
    // request number 0001.
    zxtest::WriteAll(PathOf("SynchroBatch.dat"), "260314003\r\nCLOSED\r\n");
    CRequest second = KeyedCredit(TranCodes::Sale);
    ASSERT_TRUE(BuildHostRequest(second, GetHostNumbers()));
    EXPECT_EQ(second.HostRequest.substr(34, 4), "0002");
    EXPECT_EQ(second.HostRequest.substr(51, 9), "260314004");
    EXPECT_EQ(second.HostSeqNo, "0001");
    EXPECT_EQ(second.HostRequest.substr(60, 4), "0001");
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroBatch.dat")), "260314004\r\nOPEN\r\n");
}

TEST_F(HostRequestTest, RequestWhoseSequenceNumberCannotBeStoredIsNotBuilt)
{
    // Seeding HostRequest and HostSeqNo first shows that a refusal clears the request but leaves
    // HostSeqNo as it was, and sets SequenceNotStored and ErrorText.
    auto expectRefused = [](CRequest& r, const std::string& fileText) {
        r.HostRequest = "stale";
        r.HostSeqNo = "kept";
        EXPECT_FALSE(BuildHostRequest(r, GetHostNumbers()));
        EXPECT_TRUE(r.SequenceNotStored);
        EXPECT_EQ(r.HostRequest, "");
        EXPECT_EQ(r.HostSeqNo, "kept");
        EXPECT_EQ(r.ErrorText, fileText);
    };
    // A full disk: no builder gets a number (credit, void, voice, FSA,
    // debit, EBT, EMV, batch summary and close).
    {
        // As the comment above says, writes fail while this object lives. Each TranCode from the
        // credit, void, voice, FSA, debit, EBT, EMV and batch builders is refused with the STAN
        // file's message.
        synchrotest::NoFileWrites full;
        for (int tranCode :
             {TranCodes::Sale, TranCodes::VoidSale, TranCodes::VoiceAuth, TranCodes::FSASale, TranCodes::DebitSale,
              TranCodes::EbtCashSale, TranCodes::EMVSale, TranCodes::BatchSummary, TranCodes::BatchClose}) {
            SCOPED_TRACE(tranCode);
            CRequest r = KeyedCredit(tranCode);
            expectRefused(r, "SynchroStan.dat: Synchronized Stan File could not be opened for writing...");
        }
    }
    // After the block, neither file has advanced, so no number was used by the refused requests.
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroStan.dat")), "41\r\r\n");
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroStan2.dat")), "6\r\r\n");

    // A request-number file that cannot be read: the STAN already stored is
    // spent, the request is not built.
    const std::string secondary = PathOf("SynchroStan2.dat");
    // Replacing the request-number file with a directory makes reading it fail with EISDIR, whose
    // value appears in the expected error text.
    ASSERT_EQ(unlink(secondary.c_str()), 0);
    ASSERT_EQ(mkdir(secondary.c_str(), 0700), 0);
    CRequest unreadable = KeyedCredit(TranCodes::Sale);
    expectRefused(unreadable,
                  "SynchroStan2.dat: Synchronized Stan File Exception [5},[" + std::to_string(EISDIR) + "]...");
    ASSERT_EQ(rmdir(secondary.c_str()), 0);
    zxtest::WriteAll(secondary, "6\r\r\n");

    // STAN 0043 shows that 42 was stored and spent by the refused request. The request number is
    // 0007 because the file was restored to 6.
    CRequest next = KeyedCredit(TranCodes::Sale);
    ASSERT_TRUE(BuildHostRequest(next, GetHostNumbers()));
    EXPECT_FALSE(next.SequenceNotStored);
    EXPECT_EQ(next.HostRequest.substr(34, 4), "0043");
    EXPECT_EQ(next.HostSeqNo, "0007");
    EXPECT_EQ(next.HostRequest.substr(60, 4), "0007");
}

// When batch 004 cannot be stored, the build is refused before any STAN or request number is
// drawn. All three files stay as they were, so the later build still gets STAN 0042.
TEST_F(HostRequestTest, BatchOpenedWhileTheBatchFileCannotTakeItNumbersNothingUntilStored)
{
    // The host closed batch 003; the disk is full when the next sale opens
    // batch 004. Requests numbered in a batch the file does not hold would be
    // numbered again after a restart, which opens 004 anew from the file.
    zxtest::WriteAll(PathOf("SynchroBatch.dat"), "260314003\r\nCLOSED\r\n");
    {
        synchrotest::NoFileWrites full;
        CRequest refused = KeyedCredit(TranCodes::Sale);
        EXPECT_FALSE(BuildHostRequest(refused, GetHostNumbers()));
        EXPECT_TRUE(refused.SequenceNotStored);
        EXPECT_EQ(refused.HostRequest, "");
        EXPECT_EQ(refused.ErrorText, "SynchroBatch.dat: Batch 260314004 could not be stored");
    }
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroBatch.dat")), "260314003\r\nCLOSED\r\n");
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroStan.dat")), "41\r\r\n");
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroStan2.dat")), "6\r\r\n");

    // Room again: batch 004 is stored, and its first request is number 0001.
    CRequest first = KeyedCredit(TranCodes::Sale);
    ASSERT_TRUE(BuildHostRequest(first, GetHostNumbers()));
    // Once the write succeeds, the file holds batch 004 as OPEN. Its requests number 0001, then
    // 0002.
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroBatch.dat")), "260314004\r\nOPEN\r\n");
    EXPECT_EQ(first.HostRequest.substr(34, 4), "0042");
    EXPECT_EQ(first.HostRequest.substr(51, 9), "260314004");
    EXPECT_EQ(first.HostSeqNo, "0001");
    CRequest second = KeyedCredit(TranCodes::Sale);
    ASSERT_TRUE(BuildHostRequest(second, GetHostNumbers()));
    EXPECT_EQ(second.HostSeqNo, "0002");
}

TEST_F(HostRequestTest, TranCodesWithoutHostMessage)
{
    // Every TranCode here makes BuildHostRequest return false, leave HostRequest untouched and
    // leave ReplyKind unset.
    constexpr int kNoTranCode = 13;  // between Balance and DebitSale: names no transaction
    for (int tranCode : std::initializer_list<int>{
             TranCodes::None, kNoTranCode, TranCodes::DebitPreAuth, TranCodes::DebitPreAuthCapture,
             TranCodes::EMVAdjust, TranCodes::EMVOfflineApprovedSale, TranCodes::EMVOfflineDeclinedSale,
             TranCodes::EMVTimeoutReversal, TranCodes::ServerVersion, TranCodes::GetZentraxParms}) {
        CRequest r = KeyedCredit(tranCode);
        r.HostRequest = "unchanged";
        EXPECT_FALSE(BuildHostRequest(r, GetHostNumbers())) << tranCode;
        EXPECT_EQ(r.HostRequest, "unchanged");
        EXPECT_EQ(r.ReplyKind, CRequest::ReplyNotSet);
    }
    // Check sales succeed without a host request and without a reply kind.
    for (int tranCode : {TranCodes::PersonalCheckSale, TranCodes::CompanyCheckSale}) {
        CRequest r = KeyedCredit(tranCode);
        EXPECT_TRUE(BuildHostRequest(r, GetHostNumbers()));
        EXPECT_EQ(r.HostRequest, "");
        EXPECT_EQ(r.ReplyKind, CRequest::ReplyNotSet);
    }
    CRequest download;
    download.TranCode = TranCodes::EMVParamDownload;
    // A parameter download succeeds with no request text but expects the EMV parameter reply.
    EXPECT_TRUE(BuildHostRequest(download, GetHostNumbers()));
    EXPECT_EQ(download.HostRequest, "");
    EXPECT_EQ(download.ReplyKind, CRequest::ReplyEmvParams);
    // Nothing was drawn.
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroStan.dat")), "41\r\r\n");
}

// A total wider than the eight-digit amount field is refused before any number is drawn, as the
// unchanged STAN file shows. Eight digits is the largest that is sent.
TEST_F(HostRequestTest, TotalBeyondTheAmountFieldIsNotSent)
{
    CRequest r = KeyedCredit(TranCodes::Sale);
    r.TotalAmount = "100009999";  // 1,000,099.99: cut to eight digits it would read 99.99
    EXPECT_FALSE(BuildHostRequest(r, GetHostNumbers()));
    EXPECT_EQ(r.HostRequest, "");
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroStan.dat")), "41\r\r\n");
    r.TotalAmount = "99999999";
    EXPECT_TRUE(BuildHostRequest(r, GetHostNumbers()));
    EXPECT_EQ(r.HostRequest.substr(76, 8), "99999999");
}

TEST_F(HostRequestTest, CreditTailPieces)
{
    // AVS block with a five-digit zip and no CVV, for a Sale only.
    CRequest sale = KeyedCredit(TranCodes::Sale);
    sale.ZipGiven = true;
    sale.Zip = "30301";
    sale.Address = "12 Peachtree St";
    ASSERT_TRUE(BuildHostRequest(sale, numbers));
    const std::string avs = "A" + std::string("12 Peachtree St     ") + "303019999" + "    ";
    ASSERT_EQ(avs.size(), 34u);
    EXPECT_EQ(TailPieces(sale.HostRequest).at(5), avs);
    EXPECT_EQ(TailPieces(sale.HostRequest).at(0), "4111111111111111=2612");

    // The keyed expiry is sent as its last two characters, then its first
    // two, whatever its length.
    struct Expiry {
        const char* expDate;
        const char* card;
    } expiries[] = {{"1226", "4111=2612"}, {"123", "4111=2312"}, {"5", "4111=55"}, {"", "4111="}};
    // "123" gives "2312" and "5" gives "55". A voice authorisation has 16 characters before its
    // card piece, so its card starts at 84 + 16.
    for (const auto& e : expiries) {
        CRequest keyed = KeyedCredit(TranCodes::Sale, "VISA", "4111");
        keyed.ExpDate = e.expDate;
        ASSERT_TRUE(BuildHostRequest(keyed, numbers));
        EXPECT_EQ(TailPieces(keyed.HostRequest).at(0), e.card) << e.expDate;
        CRequest voice = KeyedCredit(TranCodes::VoiceAuth, "VISA", "4111");
        voice.ExpDate = e.expDate;
        ASSERT_TRUE(BuildHostRequest(voice, numbers));
        EXPECT_EQ(voice.HostRequest.substr(84 + 16, std::string(e.card).size() + 1), e.card + FS) << e.expDate;
    }

    // A copy of the sale as a Return sends no AVS block.
    CRequest refund = sale;
    refund.TranCode = TranCodes::Return;
    ASSERT_TRUE(BuildHostRequest(refund, numbers));
    EXPECT_EQ(TailPieces(refund.HostRequest).at(5), "");

    // CVV sent only when all digits; a CVV alone brings the block too.
    struct Cvv {
        const char* data;
        const char* sent;
    } cvvs[] = {{"123", "123 "}, {"1234", "1234"}, {"12a", "    "}, {"12", "    "}, {"12345", "    "}};
    // A three-digit CVV is padded with a blank to four, and four digits go as they are. Any other
    // length or a non-digit gives four blanks. With no zip given, the address and zip places are
    // 29 blanks.
    for (const auto& c : cvvs) {
        CRequest r = KeyedCredit(TranCodes::AuthOnly);
        r.CvvGiven = true;
        r.CVVData = c.data;
        ASSERT_TRUE(BuildHostRequest(r, numbers));
        EXPECT_EQ(TailPieces(r.HostRequest).at(5), "A" + std::string(29, ' ') + c.sent) << c.data;
    }

    // Stand-in decline codes replace the reference and AuthCode whatever the TranCode.
    struct Vsp {
        int activation;
        int tranCode;
        const char* decline;
        const char* code;
    } vsps[] = {
        {TranCodes::Return, 1, "Denied Transaction            ", "0941  "},
        {TranCodes::VoidSale, 3, "Denied Transaction            ", "0942  "},
        {TranCodes::VoidReturn, 9, "Denied Transaction            ", ""},
        {TranCodes::Sale, 9, "", "AUTH01"},
        {TranCodes::None, 1, "", ""},
    };
    // The first column goes into VSPActivation and the second is the TranCode given to
    // KeyedCredit. Pieces 1 and 2 carry a 30-character decline text and a code, a blank code, or
    // the AuthCode, as the pair decides.
    for (const auto& v : vsps) {
        CRequest r = KeyedCredit(v.tranCode);
        r.VSPActivation = v.activation;
        r.AuthCode = "AUTH01";
        r.AcqRefData = "0000123456AB260301143015|01";
        r.RefNo = "0031";
        ASSERT_TRUE(BuildHostRequest(r, numbers));
        const auto tail = TailPieces(r.HostRequest);
        EXPECT_EQ(tail.at(1), v.decline) << v.activation << " " << v.tranCode;
        EXPECT_EQ(tail.at(2), v.code) << v.activation << " " << v.tranCode;
    }

    // Cash back, and the EMV support flag at the end.
    CRequest cashBack = KeyedCredit(TranCodes::Sale);
    cashBack.CashBack = "2000";
    ASSERT_TRUE(BuildHostRequest(cashBack, numbers));
    // Cash back goes in piece 3 zero-padded to eight digits; "0" counts as none and leaves the
    // piece empty.
    EXPECT_EQ(TailPieces(cashBack.HostRequest).at(3), "00002000");
    EXPECT_EQ(TailPieces(cashBack.HostRequest).back(), "7");
    CRequest noCashBack = KeyedCredit(TranCodes::Sale);
    noCashBack.CashBack = "0";
    ASSERT_TRUE(BuildHostRequest(noCashBack, numbers));
    EXPECT_EQ(TailPieces(noCashBack.HostRequest).at(3), "");
    SetParms({{ParmNumbers::EmvSupport, "2"}});
    CRequest emvMerchant = KeyedCredit(TranCodes::Sale);
    ASSERT_TRUE(BuildHostRequest(emvMerchant, numbers));
    // The last piece is "7" with default parameters and "9" when EmvSupport is "2". A plain credit
    // sale has 11 pieces.
    EXPECT_EQ(TailPieces(emvMerchant.HostRequest).back(), "9");
    EXPECT_EQ(TailPieces(emvMerchant.HostRequest).size(), 11u);
}

TEST_F(HostRequestTest, EmvSaleWithPinAndChipData)
{
    CRequest r = KeyedCredit(TranCodes::EMVSale);
    r.EMVEntrySource = "ChipRead";
    r.Swiped = true;
    r.Track2 = "4111111111111111=2612101";
    r.PINBlock = "1234567890ABCDEF";
    r.DervdKey = "9876543210E00001";
    r.EMVData = "9F02:000000001000|5F34:01";
    r.InvoiceNo = "55";
    ASSERT_TRUE(BuildHostRequest(r, numbers));
    const auto tail = TailPieces(r.HostRequest);
    ASSERT_EQ(tail.size(), 14u);
    EXPECT_EQ(tail[0], "4111111111111111=2612101");
    EXPECT_EQ(tail[1], "");
    EXPECT_EQ(tail[2], "");
    EXPECT_EQ(tail[5], "D");  // no AVS data: the PIN flag stands alone
    EXPECT_EQ(tail[7], "0");
    EXPECT_EQ(tail[8], "55");
    EXPECT_EQ(tail[10], "9");
    ASSERT_EQ(tail[11].size(), 546u);
    EXPECT_EQ(tail[11].substr(0, 2), "01");
    EXPECT_EQ(tail[11].substr(2, 38), "4111111111111111=2612101" + std::string(14, ' '));
    EXPECT_EQ(tail[11].substr(216, 12), "000000001000");
    EXPECT_EQ(tail[12],
              "FFFF9876543210E00001"
              "1234567890ABCDEF");
    EXPECT_EQ(tail[13], "");  // the tail ends with FS

    // Without chip data or PIN the block and PIN places stay empty; AVS with the flag.
    CRequest plain = KeyedCredit(TranCodes::EMVSale);
    plain.EMVEntrySource = "MagStripe";
    plain.ZipGiven = true;
    plain.Zip = "123456789";
    plain.PINBlock = "1234567890ABCDEF";
    plain.DervdKey = "12345678901234567890";
    ASSERT_TRUE(BuildHostRequest(plain, numbers));
    const auto plainTail = TailPieces(plain.HostRequest);
    EXPECT_EQ(plainTail[5], "A" + std::string(20, ' ') + "123456789" + "    " + "D");
    EXPECT_EQ(plainTail[11], "");
    EXPECT_EQ(plainTail[12],
              "12345678901234567890"
              "1234567890ABCDEF");

    // An EMV voice authorisation sends its AuthCode and is a capture.
    CRequest voice = KeyedCredit(TranCodes::EMVVoiceAuth);
    voice.EMVEntrySource = "ChipRead";
    voice.AuthCode = "654321";
    // The AuthCode goes in piece 2 and no PIN block is sent.
    ASSERT_TRUE(BuildHostRequest(voice, numbers));
    EXPECT_EQ(TailPieces(voice.HostRequest)[2], "654321");
    EXPECT_EQ(TailPieces(voice.HostRequest)[12], "");
}

TEST_F(HostRequestTest, FsaSaleSendsHealthcareAmounts)
{
    // The healthcare piece 6 is "S" and the total in twelve digits, then one ":"-joined entry per
    // given amount.
    CRequest r = KeyedCredit(TranCodes::FSASale);
    r.FSAVision = "2500";
    ASSERT_TRUE(BuildHostRequest(r, numbers));
    const std::string expectedTail = "4111111111111111=2612" + FS + FS + FS + FS + FS + "" + FS +
                                     "S000000001000:V000000002500" + FS + "0" + FS + "" + FS + FS + "7";
    EXPECT_EQ(r.HostRequest.substr(84), expectedTail);
    EXPECT_EQ(r.HostTranTypeCode, "01");

    CRequest all = KeyedCredit(TranCodes::FSASale);
    all.FSAPrescription = "100";
    all.FSAVision = "200";
    all.FSAClinical = "300";
    all.FSADental = "400";
    all.ZipGiven = true;
    all.Zip = "30301";
    // Given amounts follow in U, V, W, X order: prescription, vision, clinical, dental. The zip
    // brings the 34-character AVS block into piece 5.
    ASSERT_TRUE(BuildHostRequest(all, numbers));
    const auto tail = TailPieces(all.HostRequest);
    EXPECT_EQ(tail[6], "S000000001000:U000000000100:V000000000200:W000000000300:X000000000400");
    EXPECT_EQ(tail[5].size(), 34u);
}

TEST_F(HostRequestTest, DebitAndEbtVariants)
{
    CRequest refund = KeyedCredit(TranCodes::DebitReturn, "DEBIT");
    refund.Swiped = true;
    refund.Track2 = "6011000990139424=2512101";
    refund.CashBack = "2000";  // never sent with a return
    refund.PINBlock = "1234567890ABCDEF";
    refund.DervdKey = "9876543210E00001";
    // A debit return sends code "17" and drops the cash back from piece 3.
    ASSERT_TRUE(BuildHostRequest(refund, numbers));
    EXPECT_EQ(refund.HostRequest.substr(38, 2), "17");
    EXPECT_EQ(TailPieces(refund.HostRequest).at(3), "");

    CRequest cashSale = KeyedCredit(TranCodes::EbtCashSale, "Cash");
    cashSale.CashBack = "500";
    cashSale.PINBlock = "1234567890ABCDEF";
    cashSale.DervdKey = "9876543210E00001";
    // An EBT cash sale sends cash back in piece 3, "D" in piece 5 and the F-padded key and PIN
    // block in piece 12, for 14 pieces.
    ASSERT_TRUE(BuildHostRequest(cashSale, numbers));
    const auto cashTail = TailPieces(cashSale.HostRequest);
    EXPECT_EQ(cashTail.at(3), "00000500");
    EXPECT_EQ(cashTail.at(5), "D");
    EXPECT_EQ(cashTail.at(12),
              "FFFF9876543210E00001"
              "1234567890ABCDEF");
    EXPECT_EQ(cashTail.size(), 14u);

    CRequest balance = KeyedCredit(TranCodes::EbtBalance, "Foodstamp");
    balance.TotalAmount = "";
    balance.PINBlock = "1234567890ABCDEF";
    balance.DervdKey = "9876543210E00001";
    // An empty TotalAmount is sent as "00000000" at 76, and the PIN block is still carried in
    // piece 12.
    ASSERT_TRUE(BuildHostRequest(balance, numbers));
    EXPECT_EQ(balance.HostRequest.substr(38, 2), "27");
    EXPECT_EQ(balance.HostRequest.substr(76, 8), "00000000");
    EXPECT_EQ(TailPieces(balance.HostRequest).at(12),
              "FFFF9876543210E00001"
              "1234567890ABCDEF");
}
