// Host requests, byte for byte: the host reads every field by position.

#include <gtest/gtest.h>

#include "HostRequestFixture.h"
#include "foundation/Constants.h"
#include "transaction/TranCodes.h"

using namespace hostmsgtest;

namespace
{

// The numbering tests' swiped Visa sale, with its purchase, invoice and
// partial approval allowed.
CRequest SwipedVisaSale()
{
    // Starts from NumberedSale, a swiped Visa with TotalAmount 1250 on lane 0003, and adds the
    // Purchase, invoice and partial-approval flag that the tail below checks field by field.
    CRequest r = NumberedSale();
    r.Purchase = "1250";
    r.InvoiceNo = "100234";
    r.PartialAuthAllowed = true;
    return r;
}

}  // namespace

// One swiped credit sale is built, and the test checks the whole request string, the fields the
// build sets on the request, and the numbers it leaves in the STAN, request-number and batch
// files.
TEST_F(HostRequestTest, SwipedCreditSaleIsBuiltByteForByte)
{
    CRequest r = SwipedVisaSale();
    // ASSERT rather than EXPECT: if the build fails, every comparison below would only repeat that
    // failure against an empty or partial request.
    ASSERT_TRUE(BuildHostRequest(r, GetHostNumbers()));

    // The head is fixed width, and each trailing comment gives the offset where a field starts.
    // The STAN 42 is zero-filled to four characters, "0042". The amount 1250 is zero-filled to
    // eight, "00001250".
    const std::string head = MerchantPart()  // 0-33
                             + "0042"        // 34 STAN
                             + "01"          // 38 sale
                             + "01"          // 40 Visa
                             + "2"           // 42 swiped
                             + "3"           // 43 authorisation
                             + "0"           // 44 retail
                             + "1"           // 45 standard terminal
                             + "N0000"       // 46
                             + "260314003"   // 51 batch
                             + "0007"        // 60 request number
                             + "260314"      // 64 date
                             + "092653"      // 70 time
                             + "00001250";   // 76 amount
    // Checks the expected string itself: 34 + 4 + 2 + 2 + 1 + 1 + 1 + 1 + 5 + 9 + 4 + 6 + 6 + 8 =
    // 84. A mistyped expected field then fails here, not as an unreadable mismatch of the whole
    // request.
    ASSERT_EQ(head.size(), 84u);
    // After the head, fields are split by FS. An empty field still keeps its separator, so the
    // host's positional read stays aligned. Partial approval is "1" because PartialAuthAllowed is
    // set; the void test, which leaves it unset, sends "0".
    const std::string tail = "4111111111111111=2812101123456789"  // card
                             + FS + ""                            // decline
                             + FS + ""                            // code
                             + FS + ""                            // cash back
                             + FS + FS + ""                       // AVS
                             + FS + FS + "1"                      // partial authorisation allowed
                             + FS + "100234"                      // invoice
                             + FS + FS + "7";                     // EMV SUPPORT 0
    EXPECT_EQ(r.HostRequest, head + tail);
    // HostSeqNo is the same four characters the request carries at offset 60.
    EXPECT_EQ(r.HostSeqNo, "0007");
    // The type code kept on the request is the one sent at offset 38.
    EXPECT_EQ(r.HostTranTypeCode, "01");
    EXPECT_EQ(r.ReplyKind, CRequest::ReplyAuth);
    EXPECT_FALSE(r.ForceCompletion);

    // Both numbers were stored; the batch stays as it was.
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroStan.dat")), "42\r\r\n");
    // The files keep the bare numbers, 42 and 7. The request carries them zero-filled as "0042"
    // and "0007".
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroStan2.dat")), "7\r\r\n");
    // The batch was already open, so the build opened no new batch and left the file byte for
    // byte.
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroBatch.dat")), "260314003\r\nOPEN\r\n");
}

// A keyed MasterCard void must point the host at the sale it voids: that sale's number, date,
// time, reference and AuthCode.
TEST_F(HostRequestTest, KeyedVoidRefersToTheVoidedTransaction)
{
    CRequest r;
    r.TranCode = TranCodes::VoidSale;
    r.TranCodeText = "VoidSale";
    r.CardType = "M/C";
    r.AcctNo = "5454545454545454";
    r.ExpDate = "1226";
    r.Purchase = "1250";
    r.TotalAmount = "1250";
    r.AuthCode = "A1B2C3";
    // RefNo "0031" takes the request-number slot and becomes HostSeqNo in place of a freshly drawn
    // number.
    r.RefNo = "0031";
    // The part before '|' is sent whole as the voided reference. Its last twelve characters,
    // 260301 and 143015, are what the head carries as date and time.
    r.AcqRefData = "0000123456AB260301143015|01";
    r.LaneID = "0003";
    ASSERT_TRUE(BuildHostRequest(r, GetHostNumbers()));

    const std::string head = MerchantPart() + "0042" + "05"                      // void of a sale
                             + "02"                                              // MasterCard
                             + "0"                                               // keyed
                             + "3" + "0" + "1" + "N0000" + "260314003" + "0031"  // the voided transaction's number
                             + "260301"                                          // its date
                             + "143015"                                          // its time
                             + "00001250";
    // No Track2 is given, so the card goes in keyed form. ExpDate 1226 is reordered to 2612.
    const std::string tail = "5454545454545454=2612"            // MMYY sent as YYMM
                             + FS + "0000123456AB260301143015"  // voided reference
                             + FS + "A1B2C3"                    // its AuthCode
                             + FS + "" + FS + FS + "" + FS + FS + "0" + FS + "" + FS + FS + "7";
    EXPECT_EQ(r.HostRequest, head + tail);
    EXPECT_EQ(r.HostSeqNo, "0031");
    EXPECT_EQ(r.HostTranTypeCode, "05");
    EXPECT_FALSE(r.ForceCompletion);
    // A void still draws its own request number.
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroStan2.dat")), "7\r\r\n");
}

// A PIN debit sale with cash back: the PIN block and key travel at the end, and the reply is read
// as debit.
TEST_F(HostRequestTest, DebitSaleWithCashBackIsBuiltByteForByte)
{
    CRequest r;
    r.TranCode = TranCodes::DebitSale;
    r.TranCodeText = "Sale";
    r.CardType = "DEBIT";
    r.Swiped = true;
    r.Track2 = "6011000990139424=2512101";
    r.AcctNo = "6011000990139424";
    r.Purchase = "3000";
    r.CashBack = "2000";
    r.TotalAmount = "5000";
    r.PINBlock = "1234567890ABCDEF";
    r.DervdKey = "9876543210E00001";
    r.InvoiceNo = "000777";
    r.LaneID = "12";
    r.ReplyKind = CRequest::ReplyDebit;
    ASSERT_TRUE(BuildHostRequest(r, numbers));

    // The merchant part is built with lane "12", matching r.LaneID.
    const std::string head = MerchantPart("LG", "12") + "0042" + "12"  // sale with cash back
                             + "00"                                    // debit
                             + "2"                                     // swiped, not contactless
                             + "3" + "0" + "2"                         // PIN pad terminal
                             + "N0000" + "260314003" + "0007" + "260314" + "092653" + "00005000";
    const std::string tail = "6011000990139424=2512101" + FS + FS + FS + "00002000"  // cash back
                             + FS + FS + "D" + FS + FS + "0" + FS + "000777" + FS + FS + "7" + FS + FS +
                             "FFFF9876543210E00001" + "1234567890ABCDEF"  // key filled to 20, PIN block
                             + FS;
    EXPECT_EQ(r.HostRequest, head + tail);
    EXPECT_EQ(r.ReplyKind, CRequest::ReplyDebit);
    EXPECT_EQ(r.HostTranTypeCode, "");  // debit keeps no type code
}

// An Amex voice authorisation: the card goes in keyed form even though it was swiped, and the
// approval got by phone goes in the AuthCode field.
TEST_F(HostRequestTest, VoiceAuthorisationSendsTheKeyedCardAndTheVoiceApproval)
{
    CRequest r;
    r.TranCode = TranCodes::VoiceAuth;
    r.TranCodeText = "VoiceAuth";
    r.CardType = "AMEX";
    r.Swiped = true;
    r.Track2 = "371449635398431=2712101";
    r.AcctNo = "371449635398431";
    r.ExpDate = "1227";
    r.Purchase = "5000";
    r.Gratuity = "150";
    r.TotalAmount = "5150";
    r.AuthCode = "V12345";
    r.OperatorID = "CASHIER0042";
    r.InvoiceNo = "4711";
    r.LaneID = "0003";
    ASSERT_TRUE(BuildHostRequest(r, numbers));

    // The amount is TotalAmount 5150, which includes the gratuity of 150. The gratuity is also
    // sent on its own further on.
    const std::string head = MerchantPart() + "0042" + "03"  // voice authorisation
                             + "03"                          // Amex
                             + "2" + "4"                     // capture of an earlier authorisation
                             + "0" + "1" + "N0000" + "260314003" + "0007" + "260314" + "092653" + "00005150";
    // Sixteen zeros follow the amount directly. The card field starts after them, with no FS
    // between.
    const std::string tail = std::string("0000000000000000")         // no separator after the amount
                             + "371449635398431=2712"                // keyed form although swiped
                             + FS + FS + "V12345" + FS + "00000150"  // gratuity
                             + FS + "HIER0042"                       // last 8 of the operator
                             + FS + "4711" + FS + FS + FS + FS + FS + "3";
    EXPECT_EQ(r.HostRequest, head + tail);
    // The voice request is answered as a voice/force reply, not the ReplyAuth of an ordinary sale.
    EXPECT_EQ(r.ReplyKind, CRequest::ReplyVoiceForce);
    EXPECT_EQ(r.HostTranTypeCode, "03");
}

TEST_F(HostRequestTest, EbtVoucherCarriesVoucherAndApprovalInsteadOfPin)
{
    CRequest r;
    r.TranCode = TranCodes::EbtVoucher;
    r.TranCodeText = "Voucher";
    r.CardType = "Foodstamp";
    r.AcctNo = "5077081234567890";
    r.ExpDate = "1249";
    r.Purchase = "2500";
    r.TotalAmount = "2500";
    r.VoucherNo = "123";
    r.AuthCode = "9876";
    r.LaneID = "0003";
    // PartialAuthAllowed is set, but the tail below still sends "0" in the partial-approval field.
    r.PartialAuthAllowed = true;  // EBT never sends it
    ASSERT_TRUE(BuildHostRequest(r, numbers));

    const std::string head = MerchantPart() + "0042" + "21"  // voucher
                             + "01"                          // food stamp
                             + "0"                           // keyed
                             + "3" + "0" + "2" + "N0000" + "260314003" + "0007" + "260314" + "092653" + "00002500";
    // After "E", the voucher "123" is space-filled on the right to 15 characters and the approval
    // "9876" to 6, giving 21 characters with no separator between them. No PIN block or key is
    // sent.
    const std::string tail = "5077081234567890=4912" + FS + FS + FS + "" + FS + FS + "E" + "123            " +
                             "9876  "  // voucher 15, approval 6
                             + FS + FS + "0" + FS + "" + FS + FS + "7" + FS + FS;
    EXPECT_EQ(r.HostRequest, head + tail);
    EXPECT_EQ(r.ReplyKind, CRequest::ReplyEbt);
}

// The batch summary has no card fields: it ends after the batch number with three fixed
// eight-character texts.
TEST_F(HostRequestTest, BatchSummaryIsEightyCharactersAndChangesNoBatch)
{
    CRequest r;
    r.TranCode = TranCodes::BatchSummary;
    r.TranCodeText = "BatchSummary";
    r.ReplyKind = CRequest::ReplyBatch;
    r.LaneID = "0003";
    ASSERT_TRUE(BuildHostRequest(r, GetHostNumbers()));
    // r.LaneID is "0003", but the request names lane 01.
    const std::string expected = MerchantPart("LG", "01")  // batch requests always name lane 01
                                 + "0042" + "61000" + "2" + "0" + "0" + "N0000" + "260314003" + "ZNTX" + "HOST0001" +
                                 "CORVANA1";
    EXPECT_EQ(r.HostRequest, expected);
    // 34 + 4 + 5 + 1 + 1 + 1 + 5 + 9 + 4 + 8 + 8 = 80.
    EXPECT_EQ(r.HostRequest.size(), 80u);
    EXPECT_EQ(r.HostSeqNo, "");
    EXPECT_EQ(r.ReplyKind, CRequest::ReplyBatch);
    // Only the STAN moves.
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroStan.dat")), "42\r\r\n");
    // The sale test leaves this file at 7 after one draw. Here it stays at 6, so the summary drew
    // no request number.
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroStan2.dat")), "6\r\r\n");
    EXPECT_EQ(zxtest::ReadAll(PathOf("SynchroBatch.dat")), "260314003\r\nOPEN\r\n");
}

TEST_F(HostRequestTest, BatchCloseSendsClientTotalsThenZeros)
{
    CRequest r;
    r.TranCode = TranCodes::BatchClose;
    r.TranCodeText = "BatchClose";
    r.ReplyKind = CRequest::ReplyBatch;
    // Twelve totals in three groups of four: a count filled to 3 digits and three amounts filled
    // to 8. Empty and non-numeric entries ("", "abc") are sent as zeros.
    r.ClientTotals = {"12", "154300", "2500", "151800", "3", "6000", "", "6000", "1000", "", "abc", ""};
    ASSERT_TRUE(BuildHostRequest(r, numbers));
    const std::string totals = std::string("012") + "00154300" + "00002500" + "00151800"  // credit
                               + "003" + "00006000" + "00000000" + "00006000"             // debit
                               + "000" + "00000000" + "00000000" + "00000000";            // EBT: 1000 keeps 000
    // Three groups of 3 + 3 × 8 = 27 characters make 81.
    ASSERT_EQ(totals.size(), 81u);
    // After the client totals come 78 zeros: 3 + 40 + 3 + 32.
    const std::string zeros = std::string(3, '0') + std::string(40, '0') + std::string(3, '0') + std::string(32, '0');
    const std::string expected = MerchantPart("LG", "01") + "0042" + "64000" + "2" + "0" + "0" + "N0000" + "260314003" +
                                 totals + zeros + "ZNTXHOST0001CORVANA1";
    EXPECT_EQ(r.HostRequest, expected);
    EXPECT_EQ(r.HostRequest.size(), 239u);

    // A second batch request carries the same batch and the next STAN.
    CRequest again;
    again.TranCode = TranCodes::BatchClose;
    ASSERT_TRUE(BuildHostRequest(again, numbers));
    EXPECT_EQ(again.HostRequest.size(), 239u);
    // The STAN at offset 34 moved from 0042 to 0043, while the batch at offset 51 stayed the same.
    EXPECT_EQ(again.HostRequest.substr(34, 4), "0043");
    EXPECT_EQ(again.HostRequest.substr(51, 9), "260314003");
    // With no ClientTotals set, all 159 characters from offset 60, the 81 of totals and the 78 of
    // zeros, are zeros.
    EXPECT_EQ(again.HostRequest.substr(60, 159), std::string(159, '0'));
}

// A chip-read Visa with PIN and AVS. EMVData, given as tag:value pairs split by '|', is laid out
// as a 546-character block of fixed slots.
TEST_F(HostRequestTest, EmvChipSaleWithPinIsBuiltByteForByte)
{
    CRequest r;
    r.TranCode = TranCodes::EMVSale;
    r.TranCodeText = "EMVSale";
    r.CardType = "VISA";
    r.Swiped = true;
    // With entry source ChipRead, the entry mode sent at offset 42 is "4", not the "2" of a swipe.
    r.EMVEntrySource = "ChipRead";
    r.Track2 = "4761739001010010=2212201";
    r.AcctNo = "4761739001010010";
    r.ExpDate = "1222";
    r.Purchase = "1250";
    r.TotalAmount = "1250";
    r.InvoiceNo = "8800";
    r.ZipGiven = true;
    r.Zip = "30301";
    r.Address = "1 Main St";
    r.PINBlock = "0123456789ABCDEF";
    r.DervdKey = "9876543210E00002";
    // The block puts these tags in its own fixed order, not the order given here. Absent tags are
    // filled with spaces or zeros. 9F41 "123" becomes "00000123", and 9F03 "0" becomes twelve
    // zeros.
    r.EMVData =
        "5F34:01|9F02:000000001250|9F26:A1B2C3D4E5F60718|82:1980|9F36:0042|9F27:80|9F1A:840|"
        "95:0000008000|5F2A:840|9A:260314|9C:00|9F37:1A2B3C4D|84:A0000000031010|9F10:06010A03A0B800|"
        "9F33:E0F8C8|9F34:1E0300|9F35:22|9F41:123|9F09:0096|5F24:281231|9F6E:20700000|9F53:R|9F03:0";
    r.LaneID = "0003";
    ASSERT_TRUE(BuildHostRequest(r, numbers));

    const std::string head = MerchantPart() + "0042" + "01"  // EMV sale
                             + "01"                          // Visa
                             + "4"                           // chip read, not contactless
                             + "3" + "0" + "1" + "N0000" + "260314003" + "0007" + "260314" + "092653" + "00001250";
    const std::string block = std::string("01")                                    // 5F34
                              + "4761739001010010=2212201" + std::string(14, ' ')  // Track2 in 38
                              + "000000000000"                                     // 9F03 zero, no cash back
                              + "A0000000031010" + std::string(18, ' ')            // 84
                              + "0096"                                             // 9F09
                              + "1E0300"                                           // 9F34
                              + std::string(16, ' ')                               // 9F1E absent
                              + "E0F8C8"                                           // 9F33
                              + "22"                                               // 9F35
                              + "00000123"                                         // 9F41
                              + "A1B2C3D4E5F60718"                                 // 9F26
                              + "1980"                                             // 82
                              + "0042"                                             // 9F36
                              + "80"                                               // 9F27
                              + "06010A03A0B800" + std::string(50, ' ')            // 9F10
                              + "000000001250"                                     // 9F02
                              + "840"                                              // 9F1A
                              + "0000008000"                                       // 95
                              + "840"                                              // 5F2A
                              + "260314"                                           // 9A
                              + "000"                                              // 9F3C absent
                              + "00"                                               // 9C
                              + "1A2B3C4D"                                         // 9F37
                              + "   " + "   "                                      // 9F07, 8A absent
                              + std::string(32, ' ') + std::string(32, ' ')        // 9F06, 91 absent
                              + std::string(10, ' ')                               // 9F5B absent
                              + std::string(74, ' ') + "20700000"                  // 9F6E
                              + std::string(20, ' ')                               // 9F7C absent
                              + "R"                                                // 9F53
                              + "281231"                                           // 5F24
                              + std::string(94, ' ');
    // Checks the block's own length, so a slot miscounted in the expectation fails here.
    ASSERT_EQ(block.size(), 546u);
    const std::string tail = "4761739001010010=2212201" + FS + ""                                   // no reference
                             + FS + ""                                                              // no AuthCode
                             + FS + ""                                                              // no cash back
                             + FS + FS + "A" + "1 Main St           " + "303019999" + "    " + "D"  // AVS, PIN flag
                             + FS + FS + "0"  // no partial approval
                             + FS + "8800" + FS + FS + "9" + FS + block + FS + "FFFF9876543210E00002" +
                             "0123456789ABCDEF" + FS;
    EXPECT_EQ(r.HostRequest, head + tail);
    EXPECT_EQ(r.HostTranTypeCode, "01");
    EXPECT_EQ(r.ReplyKind, CRequest::ReplyAuth);
}

// An EBT cash sale with cash back, taken contactless, with PIN.
TEST_F(HostRequestTest, EbtCashSaleWithCashBackIsBuiltByteForByte)
{
    CRequest r;
    r.TranCode = TranCodes::EbtCashSale;
    r.TranCodeText = "Sale";
    r.CardType = "Cash";
    r.Swiped = true;
    r.Contactless = true;
    r.Track2 = "5077081234567890=49121010";
    r.AcctNo = "5077081234567890";
    r.Purchase = "2000";
    r.CashBack = "500";
    r.TotalAmount = "2500";
    r.PINBlock = "1234567890ABCDEF";
    r.DervdKey = "9876543210E00001";
    r.InvoiceNo = "12";
    r.PartialAuthAllowed = true;  // EBT never sends it
    r.LaneID = "0003";
    ASSERT_TRUE(BuildHostRequest(r, numbers));

    const std::string head = MerchantPart() + "0042" + "22"  // cash benefit with cash back
                             + "02"                          // cash card
                             + "3"                           // swiped contactless
                             + "3" + "0" + "2"               // PIN pad terminal
                             + "N0000" + "260314003" + "0007" + "260314" + "092653" + "00002500";
    const std::string tail = "5077081234567890=49121010" + FS + FS + FS + "00000500" + FS + FS + "D" + FS + FS + "0" +
                             FS + "12" + FS + FS + "7" + FS + FS + "FFFF9876543210E00001" + "1234567890ABCDEF" + FS;
    EXPECT_EQ(r.HostRequest, head + tail);
    // Like debit, the EBT cash sale keeps no type code.
    EXPECT_EQ(r.HostTranTypeCode, "");
    EXPECT_EQ(r.ReplyKind, CRequest::ReplyEbt);
}
