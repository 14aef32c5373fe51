// Host replies read back into the transaction record, by reply kind.

#include <gtest/gtest.h>

#include "HostRequestFixture.h"
#include "crypto/CryptoTestSupport.h"
#include "foundation/TextHelpers.h"
#include "hostmsg/HostFields.h"
#include "transaction/TranCodes.h"

using namespace hostmsgtest;

namespace
{

// Field 1 of a transaction reply: the echoed head with the approved amount
// at 76, then the response code at 84 and the response text at 88.
std::string AuthHead(const std::string& amount, const std::string& code, const std::string& text)
{
    // PadRight brings the text to 16 characters, so "TEXT" reaches the record as "TEXT" and twelve
    // blanks, as the expectations below show.
    return std::string(76, 'H') + amount + code + PadRight(text, 16);
}

// Joins the fields with FS between them and ETX after the last: {"A", "B"} gives A, FS, B, ETX.
std::string Reply(std::initializer_list<std::string> fields)
{
    std::string reply;
    bool first = true;
    for (const std::string& f : fields) {
        if (!first)
            reply += FS;
        reply += f;
        first = false;
    }
    return reply + ETX;
}

CRequest Parsed(CRequest r, const std::string& reply)
{
    r.HostReply = reply;
    ParseHostResponse(r, GetHostNumbers());
    return r;
}

// HostSeqNo reappears as HostRefNo and HostTranTypeCode as the "|01" suffix of HostAcqRefData once
// an approval is read; TotalAmount is in cents.
CRequest AuthRecord(int tranCode)
{
    CRequest r;
    r.TranCode = tranCode;
    r.TranCodeText = CRequest::TranCodeName(tranCode);
    r.ReplyKind = CRequest::ReplyAuth;
    r.HostSeqNo = "0007";
    r.HostTranTypeCode = "01";
    r.TotalAmount = "1250";
    return r;
}

const std::string kReference30 = "REF0123456789012345678901234X";                      // 29
// Three groups of 27 characters, for credit, debit and EBT: a 3-digit count, then three 8-digit
// cent amounts, 81 characters in all.
const std::string kTotals = std::string("012") + "00154300" + "00002500" + "00151800"  // credit
                            + "003" + "00006000" + "00000000" + "00006000"             // debit
                            + "001" + "00001000" + "00000000" + "00001000";            // EBT

}  // namespace

TEST_F(HostRequestTest, ApprovedAuthorisation)
{
    CRequest r = AuthRecord(TranCodes::Sale);
    // ZipGiven and CvvGiven let the reply replace HostAvsResult: the second and third characters
    // of field 5, "XYM", become the AVS result Y and the CVV result M.
    r.ZipGiven = true;
    r.CvvGiven = true;
    r.HostAvsResult = "request";
    // The 29-character reference plus "Z" gives 30 characters, carried whole into HostAcqRefData.
    const std::string reference = kReference30 + "Z";
    r = Parsed(r, Reply({AuthHead("00001250", "0000", "APPROVAL AUTH12"), reference, "AUTH12", "", "XYM"}));
    EXPECT_TRUE(r.Approved);
    EXPECT_TRUE(r.Captured);
    EXPECT_FALSE(r.PartialApproved);
    EXPECT_EQ(r.HostAuthCode, "AUTH12");
    EXPECT_EQ(r.HostAcqRefData, reference + "|01");
    // HostRefNo is the request number the record went out with, not anything in the reply.
    EXPECT_EQ(r.HostRefNo, "0007");
    EXPECT_EQ(r.HostResponseText, "APPROVAL AUTH12 ");
    EXPECT_EQ(r.HostAvsResult, "Y");
    EXPECT_EQ(r.HostCvvResult, "M");
    EXPECT_EQ(r.TotalAmount, "1250");
    // This reply has no issuer data field, so EmvResult stays empty.
    EXPECT_EQ(r.EmvResult, "");
}

TEST_F(HostRequestTest, ApprovalRulesOfAuthorisations)
{
    struct Case {
        int tranCode;
        const char* code;
        bool partialAllowed;
        bool approved;
        bool captured;
        bool partial;
        const char* total;
    } cases[] = {
        {TranCodes::Sale, "0000", false, true, true, false, "1250"},
        {TranCodes::Sale, "0011", false, true, true, false, "1250"},
        {TranCodes::Sale, "0010", true, true, true, true, "500"},
        {TranCodes::Sale, "0010", false, false, false, false, "1250"},
        {TranCodes::Sale, "0005", true, false, false, false, "1250"},
        {TranCodes::AuthOnly, "0000", false, true, false, false, "1250"},  // AuthOnly holds without capture
        {TranCodes::PreAuth, "0000", false, true, true, false, "1250"},
    };
    // Codes 0000 and 0011 approve; 0010 approves only when PartialAuthAllowed, and then the total
    // becomes the approved 500; 0005 declines; AuthOnly is approved without capture.
    for (const Case& c : cases) {
        CRequest r = AuthRecord(c.tranCode);
        r.PartialAuthAllowed = c.partialAllowed;
        // The head carries 500 cents against a TotalAmount of 1250, so only an accepted partial
        // approval changes the total.
        r = Parsed(r, Reply({AuthHead("00000500", c.code, "TEXT"), kReference30, "AUTH12"}));
        SCOPED_TRACE(std::to_string(c.tranCode) + " " + c.code);
        EXPECT_EQ(r.Approved, c.approved);
        EXPECT_EQ(r.Captured, c.captured);
        EXPECT_EQ(r.PartialApproved, c.partial);
        EXPECT_EQ(r.TotalAmount, c.total);
        EXPECT_EQ(r.HostResponseText, "TEXT            ");
        // On a decline the auth code, reference number and reference data all stay empty.
        EXPECT_EQ(r.HostAuthCode, c.approved ? "AUTH12" : "");
        EXPECT_EQ(r.HostRefNo, c.approved ? "0007" : "");
        EXPECT_EQ(r.HostAcqRefData, c.approved ? kReference30 + "|01" : "");
    }
}

TEST_F(HostRequestTest, ShortHostReferenceIsSentAsBlanks)
{
    CRequest r = Parsed(AuthRecord(TranCodes::Sale), Reply({AuthHead("00001250", "0000", "OK"), "0123456789", "A"}));
    // A 10-character reference is replaced by 24 blanks before the type code is appended.
    EXPECT_EQ(r.HostAcqRefData, std::string(24, ' ') + "|01");
    // Without ZipGiven/CvvGiven the request's own results stay.
    CRequest kept = AuthRecord(TranCodes::Sale);
    kept.HostAvsResult = "Z";
    // Without ZipGiven and CvvGiven field 5 is not read: the AVS result keeps its Z and the CVV
    // result stays empty.
    kept = Parsed(kept, Reply({AuthHead("00001250", "0000", "OK"), "", "", "", "XYM"}));
    EXPECT_EQ(kept.HostAvsResult, "Z");
    EXPECT_EQ(kept.HostCvvResult, "");
}

TEST_F(HostRequestTest, IssuerDataOfEmvReplies)
{
    const std::string head = AuthHead("00001250", "0000", "OK");
    // Field 9 becomes tag 91 with its length in bytes: 8 hex digits give "04".
    CRequest one = Parsed(AuthRecord(TranCodes::EMVSale), Reply({head, "", "", "", "", "", "", "", "8A023030"}));
    EXPECT_EQ(one.EmvResult,
              "91"
              "04"
              "8A023030");

    const std::string script(40, 'C');
    CRequest two = AuthRecord(TranCodes::EMVSale);
    two.EmvResult = "old";
    // Field 11 follows as tag 72: 40 hex digits are 20 bytes, "14" in hex. The old EmvResult is
    // replaced, not appended to.
    two = Parsed(two, Reply({head, "", "", "", "", "", "", "", "8A023030", "", script}));
    EXPECT_EQ(two.EmvResult,
              "91048A023030"
              "72"
              "14" +
                  script);

    // The length is the whole number of bytes, written in lower-case hex.
    CRequest odd =
        Parsed(AuthRecord(TranCodes::EMVSale), Reply({head, "", "", "", "", "", "", "", "", std::string(61, 'A')}));
    // 61 hex digits count as 30 whole bytes, written "1e"; with field 9 empty no tag 91 comes
    // before the tag 71 of field 10.
    EXPECT_EQ(odd.EmvResult,
              "71"
              "1e" +
                  std::string(61, 'A'));

    // Issuer data is read from a decline too.
    CRequest declined =
        Parsed(AuthRecord(TranCodes::EMVSale),
               Reply({AuthHead("00001250", "0005", "DECLINE"), "", "", "", "", "", "", "", "8A023035"}));
    EXPECT_FALSE(declined.Approved);
    EXPECT_EQ(declined.EmvResult, "91048A023035");
}

TEST_F(HostRequestTest, BalanceInquiryOfACreditCard)
{
    // Field 5 holds the balance as 8 cent digits at offset 13, after a leading X: 00012345 gives
    // 123.45.
    const std::string balances = "X" + std::string(12, ' ') + "00012345";
    CRequest r =
        Parsed(AuthRecord(TranCodes::Balance), Reply({AuthHead("00000000", "0000", "OK"), "", "", "", balances}));
    EXPECT_EQ(r.Balance, "123.45");
    CRequest none =
        Parsed(AuthRecord(TranCodes::Balance), Reply({AuthHead("00000000", "0000", "OK"), "", "", "", "X"}));
    // A field 5 too short to hold the balance leaves Balance empty, and a Sale does not read it at
    // all.
    EXPECT_EQ(none.Balance, "");
    CRequest sale =
        Parsed(AuthRecord(TranCodes::Sale), Reply({AuthHead("00000000", "0000", "OK"), "", "", "", balances}));
    EXPECT_EQ(sale.Balance, "");
}

TEST_F(HostRequestTest, VoiceAndForceReplies)
{
    CRequest voice = AuthRecord(TranCodes::VoiceAuth);
    voice.ReplyKind = CRequest::ReplyVoiceForce;
    voice.HostTranTypeCode = "03";
    // A voice or force head: the upload answer padded to 16 at 60, eight zeros up to 76, the code
    // at 84, then text at 88; on UPLOADED the text is set to APPROVED and "IGNORED" is not used.
    const std::string uploaded = std::string(60, 'H') + "UPLOADED        " + std::string(8, '0') + "0000" + "IGNORED";
    CRequest ok = Parsed(voice, Reply({uploaded, "REFERENCE", "AUTH"}));
    EXPECT_TRUE(ok.Approved);
    EXPECT_TRUE(ok.Captured);
    EXPECT_EQ(ok.HostResponseText, "APPROVED");
    // HostAcqRefData is 24 blanks and the record's own type code 03, whatever fields 2 and 3 hold.
    EXPECT_EQ(ok.HostAcqRefData, std::string(24, ' ') + "|03");
    EXPECT_EQ(ok.HostAuthCode, "");  // fields 2 and 3 are not read

    const std::string refused =
        std::string(60, 'H') + "NOT UPLOADED    " + std::string(8, '0') + "0005" + "INVALID CARD    ";
    // NOT UPLOADED declines and takes the text at 88 as the response text.
    CRequest no = Parsed(voice, Reply({refused}));
    EXPECT_FALSE(no.Approved);
    EXPECT_FALSE(no.Captured);
    EXPECT_EQ(no.HostResponseText, "INVALID CARD    ");
    EXPECT_EQ(no.HostAcqRefData, std::string(24, ' ') + "|03");

    // An empty reply declines and sets no text.
    CRequest empty = Parsed(voice, "");
    EXPECT_FALSE(empty.Approved);
    EXPECT_EQ(empty.HostResponseText, "");
}

TEST_F(HostRequestTest, DebitReplies)
{
    CRequest debit;
    debit.TranCode = TranCodes::DebitSale;
    debit.ReplyKind = CRequest::ReplyDebit;
    debit.TotalAmount = "5000";
    const std::string reply = Reply({AuthHead("00003000", "0000", "APPROVED"), "SHORTREF", "D12345"});
    CRequest full = Parsed(debit, reply);
    EXPECT_TRUE(full.Approved);
    EXPECT_TRUE(full.Captured);
    EXPECT_EQ(full.HostAcqRefData, "SHORTREF");  // as sent, no type code
    EXPECT_EQ(full.HostAuthCode, "D12345");
    // The total stays 5000 although the host approved 3000, until PartialAuthAllowed is set below.
    EXPECT_EQ(full.TotalAmount, "5000");
    EXPECT_EQ(full.HostResponseText, "APPROVED        ");

    debit.PartialAuthAllowed = true;
    EXPECT_EQ(Parsed(debit, reply).TotalAmount, "3000");

    // Code 0100 declines a debit sale, clearing the auth code but keeping the total and the text.
    CRequest declined = Parsed(debit, Reply({AuthHead("00003000", "0100", "DECLINED"), "SHORTREF", "D12345"}));
    EXPECT_FALSE(declined.Approved);
    EXPECT_EQ(declined.HostAuthCode, "");
    EXPECT_EQ(declined.TotalAmount, "5000");
    EXPECT_EQ(declined.HostResponseText, "DECLINED        ");
}

TEST_F(HostRequestTest, EbtRepliesCarryBothBalances)
{
    // An E, 12 blanks, then the food balance and the cash balance as 8 cent digits each: 4550 and
    // 75 cents.
    const std::string balances = "E" + std::string(12, ' ') + "00004550" + "00000075";
    struct Case {
        const char* cardType;
        int tranCode;
        const char* code;
        bool approved;
        bool captured;
        const char* balance;
    } cases[] = {
        {"Foodstamp", TranCodes::EbtFoodstampSale, "0000", true, true, "45.50"},
        {"Cash", TranCodes::EbtCashSale, "0000", true, true, "0.75"},
        {"Cash", TranCodes::EbtBalance, "0100", true, false, "0.75"},
        {"Foodstamp", TranCodes::EbtBalance, "0000", true, false, "45.50"},
        {"Foodstamp", TranCodes::EbtFoodstampSale, "0100", false, false, "45.50"},  // balances come with a decline too
    };
    // Balance follows CardType, food for Foodstamp and cash for Cash; EbtBalance is approved
    // without capture under both 0000 and 0100, while 0100 declines an EbtFoodstampSale.
    for (const Case& c : cases) {
        CRequest r;
        r.TranCode = c.tranCode;
        r.CardType = c.cardType;
        r.ReplyKind = CRequest::ReplyEbt;
        r = Parsed(r, Reply({AuthHead("00000000", c.code, "TEXT"), "REF", "E1", "", balances}));
        SCOPED_TRACE(std::string(c.cardType) + " " + std::to_string(c.tranCode) + " " + c.code);
        EXPECT_EQ(r.Approved, c.approved);
        EXPECT_EQ(r.Captured, c.captured);
        EXPECT_EQ(r.FoodBalance, "45.50");
        EXPECT_EQ(r.CashBalance, "0.75");
        EXPECT_EQ(r.Balance, c.balance);
    }
    CRequest noBalances;
    noBalances.TranCode = TranCodes::EbtFoodstampSale;
    noBalances.CardType = "Foodstamp";
    noBalances.ReplyKind = CRequest::ReplyEbt;
    noBalances.Balance = "kept";
    // Without the leading E the balances are not read: Balance keeps its earlier value and
    // FoodBalance stays empty.
    noBalances = Parsed(noBalances, Reply({AuthHead("00000000", "0000", "OK"), "", "", "", "X" + balances.substr(1)}));
    EXPECT_EQ(noBalances.Balance, "kept");
    EXPECT_EQ(noBalances.FoodBalance, "");
}

TEST_F(HostRequestTest, BatchCloseAcceptedClosesTheBatch)
{
    for (const char* answer : {"BATCH CLOSED", "BTCH PREV CLOSED", "OUT OF BALANCE"}) {
        // The batch file is written OPEN before each answer, because Parsed works through the
        // source that keeps it and the previous pass has closed it.
        zxtest::WriteAll(PathOf("SynchroBatch.dat"), "260314003\r\nOPEN\r\n");
        CRequest r;
        r.TranCode = TranCodes::BatchClose;
        r.ReplyKind = CRequest::ReplyBatch;
        const std::string head = std::string(51, 'H') + "260314003" + PadRight(answer, 16) + kTotals;
        r = Parsed(r, Reply({head}));
        SCOPED_TRACE(answer);
        EXPECT_TRUE(r.AdminSuccess);
        EXPECT_EQ(r.AdminResponseText, PadRight(answer, 16));
        EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroBatch.dat")), "260314003\r\nCLOSED\r\n");
        // Counts lose their leading zeros and amounts are read as cents: 012 gives 12 and 00154300
        // gives 1543.00.
        const std::array<std::string, 12> totals = {"12",   "1543.00", "25.00", "1518.00", "3",    "60.00",
                                                    "0.00", "60.00",   "1",     "10.00",   "0.00", "10.00"};
        EXPECT_EQ(r.HostTotals, totals);
        // 12 + 3 + 1 items give 16; the net is 1543.00 + 60.00 + 10.00 less the returns of 25.00,
        // which is 1588.00.
        EXPECT_EQ(r.HostBatchItemCount, "16");
        EXPECT_EQ(r.HostNetBatchTotal, "1588.00");  // purchases less returns; the net fields are not read
        EXPECT_EQ(r.HostBatchNo, "260314003");
        // Ten characters at offset 92 of field 1: the last three of the credit returns, "500", and
        // the first seven of the credit net, "0015180".
        EXPECT_EQ(r.HostControlNo, "5000015180");  // lies inside the credit totals
    }
}

TEST_F(HostRequestTest, BatchCloseRefusedLeavesTheBatchOpen)
{
    CRequest r;
    r.TranCode = TranCodes::BatchClose;
    r.ReplyKind = CRequest::ReplyBatch;
    // HOST TOTALS is not among the accepted answers, so AdminSuccess stays false and the batch
    // file is not rewritten.
    r = Parsed(r, Reply({std::string(51, 'H') + "260314003" + PadRight("HOST TOTALS", 16) + kTotals}));
    EXPECT_FALSE(r.AdminSuccess);
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroBatch.dat")), "260314003\r\nOPEN\r\n");

    CRequest empty;
    empty.TranCode = TranCodes::BatchClose;
    empty.ReplyKind = CRequest::ReplyBatch;
    empty = Parsed(empty, "");
    EXPECT_FALSE(empty.AdminSuccess);
    // With no reply every count reads 0 and every amount 0.00, and the batch number stays empty.
    const std::array<std::string, 12> zero = {"0",    "0.00", "0.00", "0.00", "0",    "0.00",
                                              "0.00", "0.00", "0",    "0.00", "0.00", "0.00"};
    EXPECT_EQ(empty.HostTotals, zero);
    EXPECT_EQ(empty.HostBatchItemCount, "0");
    EXPECT_EQ(empty.HostNetBatchTotal, "0.00");
    EXPECT_EQ(empty.HostBatchNo, "");
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroBatch.dat")), "260314003\r\nOPEN\r\n");
}

TEST_F(HostRequestTest, BatchSummaryReadsItsOwnPositions)
{
    CRequest r;
    r.TranCode = TranCodes::BatchSummary;
    r.ReplyKind = CRequest::ReplyBatch;
    // Four bytes after the batch number move the answer to 64, and 35 filler bytes after it put
    // the totals at 115 instead of 76; the assert checks that the first count lands there.
    const std::string head =
        std::string(51, 'H') + "260314003" + "SUMM" + PadRight("  HOST TOTALS", 16) + std::string(35, 'x') + kTotals;
    ASSERT_EQ(head.substr(115, 3), "012");
    r = Parsed(r, Reply({head}));
    EXPECT_TRUE(r.AdminSuccess);  // the answer may stand anywhere in its field
    EXPECT_EQ(r.AdminResponseText, "  HOST TOTALS   ");
    EXPECT_EQ(r.HostTotals[1], "1543.00");
    // The EBT count, 001, gives "1".
    EXPECT_EQ(r.HostTotals[8], "1");
    EXPECT_EQ(r.HostBatchItemCount, "16");
    // A summary reads no control number and leaves the batch open.
    EXPECT_EQ(r.HostControlNo, "");
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroBatch.dat")), "260314003\r\nOPEN\r\n");
}

TEST_F(HostRequestTest, EmvParameterDownloadAndUnknownKinds)
{
    CRequest download;
    download.TranCode = TranCodes::EMVParamDownload;
    download.ReplyKind = CRequest::ReplyEmvParams;
    // Approved is set beforehand to show that the download clears it.
    download.Approved = true;
    // The reply's content is not read for this kind.
    download = Parsed(download, "ignored");
    EXPECT_TRUE(download.AdminSuccess);
    EXPECT_FALSE(download.Approved);
    EXPECT_EQ(download.AdminResponseText, "SUCCESS");

    // ReplyNotSet and the kinds 3, 6, 7 and 9 are each expected to be answered with 4002, whatever
    // the reply holds.
    for (int kind : {int(CRequest::ReplyNotSet), 3, 6, 7, 9}) {
        CRequest r = AuthRecord(TranCodes::Sale);
        r.ReplyKind = kind;
        r.HostResponseText = "kept";
        r = Parsed(r, Reply({AuthHead("00001250", "0000", "APPROVED"), kReference30, "AUTH12"}));
        EXPECT_EQ(r.ReturnCode, 4002) << kind;
        EXPECT_FALSE(r.Approved);
        // Nothing from the reply reaches the record: the text keeps its earlier value and no auth
        // code is set.
        EXPECT_EQ(r.HostResponseText, "kept");
        EXPECT_EQ(r.HostAuthCode, "");
        // Answered in clear with the error's code and text.
        EXPECT_EQ(r.Disposition, CRequest::DispAnswered);
        EXPECT_EQ(r.ResponseText, "Unable to parse response from WorldPay(Tran Type not distinguishable).");
        // The return code is written six digits wide, 4002 as 004002.
        EXPECT_NE(r.WireResponse.find("<KPXXReturnCode>004002</KPXXReturnCode>"), std::string::npos);
    }
}

TEST_F(HostRequestTest, ParsedReplyLeavesTheAnswerToSend)
{
    // Without a usable session key the answer cannot be encrypted: the
    // client gets the plain 4020 answer instead of nothing.
    CRequest r = AuthRecord(TranCodes::Sale);
    // DispProcess asks for the answer; after parsing the record reads DispAnswered with the 4020
    // answer in WireResponse.
    r.Disposition = CRequest::DispProcess;
    r = Parsed(r, Reply({AuthHead("00001250", "0000", "APPROVED"), kReference30, "AUTH12"}));
    EXPECT_TRUE(r.Approved);
    EXPECT_NE(r.WireResponse.find("<KPXXReturnCode>004020</KPXXReturnCode>"), std::string::npos) << r.WireResponse;
    EXPECT_EQ(r.Disposition, CRequest::DispAnswered);
}

TEST_F(HostRequestTest, EmptyReplyIsADecline)
{
    // An empty reply gives a decline with no response text and no reference data.
    CRequest r = Parsed(AuthRecord(TranCodes::Sale), "");
    EXPECT_FALSE(r.Approved);
    EXPECT_EQ(r.HostResponseText, "");
    EXPECT_EQ(r.HostAcqRefData, "");
}

TEST_F(HostRequestTest, ClearHostResponseEmptiesOnlyTheHostResults)
{
    CRequest r =
        Parsed(AuthRecord(TranCodes::Sale), Reply({AuthHead("00001250", "0000", "OK"), kReference30, "AUTH12"}));
    r.HostRequest = "request";
    r.ErrorText = "error";
    r.HostTotals[3] = "1.00";
    r.AdminSuccess = true;
    // LoadBuiltIn fills the CA keys, so the check at the end can show the EMV parameters outlive
    // the clear.
    r.EmvParams.LoadBuiltIn();
    r.ClearHostResponse();
    EXPECT_FALSE(r.Approved);
    EXPECT_FALSE(r.Captured);
    EXPECT_FALSE(r.AdminSuccess);
    EXPECT_EQ(r.HostRequest, "");
    EXPECT_EQ(r.HostReply, "");
    EXPECT_EQ(r.HostAuthCode, "");
    EXPECT_EQ(r.ErrorText, "");
    EXPECT_EQ(r.HostAcqRefData, "");
    EXPECT_EQ(r.HostTotals[3], "");
    EXPECT_FALSE(r.EmvParams.CaKeys.empty());
    // Request-side fields such as HostSeqNo and TotalAmount are kept; what the builder and the
    // host produced is emptied.
    EXPECT_EQ(r.HostSeqNo, "0007");
    EXPECT_EQ(r.TotalAmount, "1250");
}

// The builder, the parser and the answer the parser has the record build log
// into the log the caller gives them.
TEST_F(HostRequestTest, BuilderParserAndAnswerLogIntoTheLogTheyAreGiven)
{
    cryptotest::CCaptureLog log;
    CRequest tooLarge = AuthRecord(TranCodes::Sale);
    // 100009999 cents needs nine digits; the builder refuses it and writes the first log line.
    tooLarge.TotalAmount = "100009999";
    EXPECT_FALSE(BuildHostRequest(tooLarge, numbers, &log));

    const std::string reply = Reply({AuthHead("00001250", "0000", "APPROVED"), kReference30, "AUTH12"});
    CRequest unknown = AuthRecord(TranCodes::Sale);
    unknown.ReplyKind = 3;
    unknown.HostReply = reply;
    // Kind 3 gives the second line, the one about the 4002 answer.
    ParseHostResponse(unknown, numbers, &log);

    CRequest approved = AuthRecord(TranCodes::Sale);
    approved.Disposition = CRequest::DispProcess;
    // ClientDesc names the client at the end of the "Response Built" line.
    approved.ClientDesc = "10.0.0.9:0014";
    approved.HostReply = reply;
    ParseHostResponse(approved, numbers, &log);

    const std::vector<std::string> lines = log.Lines();
    // The builder's refusal, the unknown kind and the built answer come in that order; more lines
    // may follow them.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "Host request not built for Sale: total of 100009999 cents does not fit the host's amount field");
    EXPECT_EQ(lines[1], "Host reply of unknown kind 3 for Sale answered with 4002");
    EXPECT_EQ(lines[2].rfind("Response Built [<?xml", 0), 0u) << lines[2];
    EXPECT_NE(lines[2].find("] for 10.0.0.9:0014"), std::string::npos) << lines[2];
}
