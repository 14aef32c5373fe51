// Outside text on its way into the daily log: card items in any spelling,
// card numbers where no key names them, control characters that would forge
// lines; and what a well-behaved text must keep, byte for byte.

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "foundation/CLogFile.h"
#include "foundation/Controls.h"
#include "foundation/LogMasking.h"
#include "platform/Files.h"

namespace
{

// One-character strings for the control characters, so cases can be joined with +; FS separates
// the key=value items of a request text.
const std::string FS(1, kFS), STX(1, kSTX), ETX(1, kETX), DC1(1, kDC1), DC2(1, kDC2), RS(1, kRS), US(1, kUS);

// `what` names the case in SCOPED_TRACE; `in` and `out` are the text given and the text expected.
struct Case {
    const char* what;
    std::string in;
    std::string out;
};

TEST(LogMasking, OutsideTextLosesCardDataAndControls)
{
    // A mask keeps a card number's last four characters, puts X over the rest and keeps the
    // length: 16 digits give 12 X, 13 digits give 9. Under a card key a number is masked even when
    // it fails the check-digit test, while a following item such as Memo=x stays as it is.
    const Case cases[] = {
        // Card numbers where no key names them.
        {"card number inside a memo", "Memo=card 4916338506082832 thanks", "Memo=card XXXXXXXXXXXX2832 thanks"},
        // A number with 'D' and an expiry after it is a chip track: the hex
        // text it stands in goes with it, letters of the word before too.
        {"card number glued to words", "Memo=Card4916338506082832D3208", "Memo=CarXXXXXXXXXXXXX2832XXXXX"},
        {"13 and 19 digits", "a 4222222222222 b 6011000990139424009 c", "a XXXXXXXXX2222 b XXXXXXXXXXXXXXX4009 c"},
        {"several numbers in one text", "4111111111111111,5500000000000004", "XXXXXXXXXXXX1111,XXXXXXXXXXXX0004"},
        // Card keys in any letter case.
        {"lower-case keys", "acctno=4916338506082832" + FS + "expdate=0832" + FS + "cvvdata=123",
         "acctno=XXXXXXXXXXXX2832" + FS + "expdate=XXXX" + FS + "cvvdata=XXX"},
        {"lower-case key, number failing the check", "acctno=1234567890123" + FS + "Memo=x",
         "acctno=XXXXXXXXX0123" + FS + "Memo=x"},
        {"upper-case track", "TRACK2=;4916338506082832=32081010000?", "TRACK2=XXXXXXXXXXXXX2832=XXXXXXXXXXXX"},
        {"mixed-case pin block", "PinBlock=0123456789ABCDEF", "PinBlock=XXXXXXXXXXXXXXXX"},
        // EMV tags between blanks.
        {"EMV tags with blanks", "EMVData=9F02:1250| 5A:4916338506082832| 5f24 :320831|57 :1234",
         "EMVData=9F02:1250| 5A:XXXXXXXXXXXX2832| 5f24 :XXXXXX|57 :XXXX"},
        // Control characters that would start a line of their own.
        {"injected log line", "Memo=x\r\n[23:59:59]Server Shutdown . . .",
         "Memo=x\\x0D\\x0A[23:59:59]Server Shutdown . . ."},
        {"other controls",
         "a\tb\x07"
         "c\x1B"
         "d\x7F"
         "e\x01"
         "f\x04",
         "a\\x09b\\x07c\\x1Bd\\x7Fe\\x01f\\x04"},
        // The value runs to the end of the text: its last four characters
        // are the line break, which is then escaped.
        {"both at once", "acctno=4916338506082832\r\n", "acctno=XXXXXXXXXXXXXX32\\x0D\\x0A"},
    };
    // Each control character here becomes \x with two upper-case hex digits, so CR LF turns into
    // eight printable characters and no new log line can begin.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MaskForLog(c.in), c.out);
    }
}

// Masking keeps lengths, so expected texts need only state how many X's stand in for a value.
std::string X(std::size_t n)
{
    return std::string(n, 'X');
}

const std::string kCard = "4916338506082832";  // passes the check-digit test
// The masked form of kCard under the keep-last-four rule.
const std::string kCardMasked = X(12) + "2832";

// Only the values of tags that hold no card data show; a client that does
// not keep to the list's form loses the whole value, not just the digits of
// its card number.
TEST(LogMasking, EmvDataShowsOnlyTagsFreeOfCardData)
{
    // Every tag:value item here is passed unchanged when '|' separates them.
    const std::string shown =
        "9F02:000000001250|9F03:000000000000|9A:251231|9C:00|5F2A:0840|9F1A:0840|95:0000008000|9B:E800|"
        "9F34:1E0300|9F37:1A2B3C4D|9F36:0012|9F41:00000042|82:5800|84:A0000000031010|9F06:A0000000031010|9F27:80|"
        "5F34:01";
    const std::string semicolons = "9F02:1250;5A:" + kCard + ";57:" + kCard + "D29121017700112233";
    const std::string commas = "9F02:1250,5A:" + kCard + ",5F24:320831";
    const std::string blanks = "9F02:1250 5A:" + kCard + " 57:" + kCard + "D3208101";
    const std::string tlv = "5A08" + kCard + "5713" + kCard + "D32081010000000000F5F2403320831";
    const std::string tlvLower = "5a08" + kCard + "5713" + kCard + "d32081010000000000f";
    // When items are separated by ';', ',' or blanks, or the value is raw TLV, the whole value
    // turns to X's of the same length. With '|', tag 5A keeps its last four digits, other card and
    // card-holder tags lose all of their value, and an item not of the tag:value form loses all of
    // itself: "card " plus kCard plus ":1" is 23 characters, hence X(23). A shown tag whose value
    // is not hex, like "9F02:12.50", loses tag and value alike: X(10).
    const Case cases[] = {
        {"tags free of card data, in list form", shown, shown},
        {"card and card-holder tags",
         "5A:" + kCard + "|57:" + kCard + "D32081010000000000F|5F20:444F452F4A4F484E|5F24:320831|9F1F:31303030|" +
             "9F20:3132|56:42343931|9F6B:" + kCard + "D3208101|9F02:1250",
         "5A:" + kCardMasked + "|57:" + X(35) + "|5F20:" + X(16) + "|5F24:" + X(6) + "|9F1F:" + X(8) + "|9F20:" + X(4) +
             "|56:" + X(8) + "|9F6B:" + X(24) + "|9F02:1250"},
        {"tags not known to be free of card data",
         "9F26:1A2B3C4D5E6F7081|9F10:06010A03A00000|9F7C:0102|DF01:99|9F02:1250",
         "9F26:" + X(16) + "|9F10:" + X(14) + "|9F7C:" + X(4) + "|DF01:" + X(2) + "|9F02:1250"},
        {"';' between items", semicolons, X(semicolons.size())},
        {"',' between items", commas, X(commas.size())},
        {"blanks between items", blanks, X(blanks.size())},
        {"raw TLV with tags 5A and 57", tlv, X(tlv.size())},
        {"raw TLV in lower case", tlvLower, X(tlvLower.size())},
        {"lower-case tags and track", "5a:" + kCard + "|57:" + kCard + "d3208101|9f02:1250",
         "5a:" + kCardMasked + "|57:" + X(24) + "|9f02:1250"},
        {"repeated tags", "9F02:1250|5A:" + kCard + "|9F02:2500|5A:5500000000000004",
         "9F02:1250|5A:" + kCardMasked + "|9F02:2500|5A:" + X(12) + "0004"},
        {"items not of the tag:value form", "9F02:1250|JOHN DOE|card " + kCard + ":1|9F1A:0840",
         "9F02:1250|" + X(8) + "|" + X(23) + "|9F1A:0840"},
        {"a shown tag with a value that is not its data", "9F02:12.50|9A:251231", X(10) + "|9A:251231"},
        {"empty items and values", "|9F02:1250||5F24:|", "|9F02:1250||5F24:|"},
    };
    // Each value sits between "EMVData=" and FS "Memo=x", so the checks also show that masking
    // stops at the FS and leaves the next item untouched.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MaskForLog("EMVData=" + c.in + FS + "Memo=x"), "EMVData=" + c.out + FS + "Memo=x");
    }
}

// Card numbers and tracks under keys no rule names.
TEST(LogMasking, TrackLikeRunsAreMaskedUnderAnyKey)
{
    // Without a key to go by, a track is found by its shape: the card number keeps its last four
    // digits even without a valid check digit, everything after the separator is masked, and the
    // start and end characters stay.
    const Case cases[] = {
        {"track 2 in a memo", "Memo=;" + kCard + "=32081010000000000?", "Memo=;" + kCardMasked + "=" + X(17) + "?"},
        {"chip track in a memo", "Memo=chip " + kCard + "D32081010000000000F end",
         "Memo=chip " + kCardMasked + X(19) + " end"},
        {"chip track in lower case", "Memo=" + kCard + "d3208101", "Memo=" + kCardMasked + X(8)},
        {"card number without a check digit in a track", "Memo=1234567890123456=2912101?",
         "Memo=" + X(12) + "3456=" + X(7) + "?"},
        {"misspelt track key", "Trak2=;" + kCard + "=3208101?", "Trak2=;" + kCardMasked + "=" + X(7) + "?"},
        {"misspelt EMV key with ';'", "EMVDta=5A:" + kCard + ";57:" + kCard + "D3208101",
         "EMVDta=5A:" + kCardMasked + ";57:" + kCardMasked + X(8)},
        {"raw TLV in a memo", "Memo=5A08" + kCard + "5713" + kCard + "D32081010000000000F",
         "Memo=" + X(16) + "2832" + X(39)},
        {"card number under tag 5A of a long lower-case TLV",
         "Memo=9f02060000000012505a08" + kCard + "5f24033208319f26081a2b3c4d5e6f7081",
         "Memo=" + X(34) + "2832" + X(34)},
        {"card number glued to other digits", "Memo=ref 0012" + kCard, "Memo=ref " + X(16) + "2832"},
        {"track 1 in a memo", "Memo=%B" + kCard + "^DOE/JOHN^32081010000000000?",
         "Memo=%B" + kCardMasked + "^" + X(8) + "^" + X(17) + "?"},
    };
    // In raw TLV only the number under tag 5A shows its last four: the 16 characters before them
    // and the 39 after them, tag 57 and its track included, all become X. A 20-digit run ending in
    // kCard is masked as one number, 16 X before "2832".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MaskForLog(c.in), c.out);
        std::string line = c.in;
        // MaskCardNumbers works in place and must at least hide kCard's first 12 digits; its
        // output is not compared with MaskForLog's.
        MaskCardNumbers(line);
        EXPECT_EQ(line.find(kCard.substr(0, 12)), std::string::npos) << line;
    }
}

// None of these may change: runs of 12 or 26 digits, a 16-digit run that fails the check, digits
// inside a hex text, and the framing characters FS, STX, ETX, RS and US, which pass unescaped
// while other controls are escaped.
TEST(LogMasking, WellBehavedTextStaysByteForByte)
{
    // A key text or checksum is hex: a run of digits inside it is no number.
    const std::string hexKey = "30820122300D06092A864886F70D0101A4916338506082832B0A0282010100C4A8";
    const std::string texts[] = {
        "TStream=Transaction" + FS + "MerchantID=494901" + FS + "TranType=Credit" + FS + "TranCode=Sale" + FS +
            "InvoiceNo=1001" + FS + "RefNo=1001" + FS + "Memo=Lane 3 / till 12" + FS + "Purchase=10.00",
        "lane 1 #7" + FS + "200" + STX + "0123456789ABCDEF" + ETX,
        "Queued:045:003",
        "127.0.0.1:0001 [14:03:59] 12/31/2025 14:03:59",
        "short 491633850608 and long 00000000000000000000001000",  // 12 digits; 26 digits
        "failing the check 4916338506082833",
        // Amounts, dates, sequence numbers and references the operator reads.
        "Purchase=1250.00" + FS + "InvoiceNo=20251231235959" + FS + "SequenceNo=000123" + FS + "RefNo=250314002" + FS +
            "DervdKey=FFFF9876543210E00001" + FS + "Memo=order 2025123100001D7",
        "EMVData=9F02:000000001250|9A:251231|9C:00|9F37:1A2B3C4D",
        hexKey,
        // Digits, 'D' and digits inside a key are no chip track without its tag.
        "ABCDEF1234567890123D6789ABCDEFABCDEFABCDEFABCDEF",
        "Z" + RS + "00112233445566778899AABBCCDDEEFF" + US + ETX,
        "",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(MaskForLog(text), text);
        std::string line = text;
        MaskCardNumbers(line);
        EXPECT_EQ(line, text);
    }
}

// Line breaks and tabs between elements are kept as the document's layout, but inside an element's
// value they are escaped. A key's value ends where its element closes, so "</Memo>" survives the
// mask, and a hex modulus that holds kCard's digits stays whole.
TEST(LogMasking, DocumentKeepsItsLinesAndLosesWhatItsValuesCarry)
{
    const std::string head = "<?xml version=\"1.0\"?>\r\n<RStream>\r\n\t<CmdResponse>\r\n";
    const std::string tail = "\t</CmdResponse>\r\n</RStream>\r\n";
    const std::string caKeys = "\t<PKeyRID1>A000000003</PKeyRID1>\t<PKeyMOD1>" + std::string(64, 'C') +
                               "A4916338506082832B" + std::string(64, 'D') +
                               "</PKeyMOD1>\t<SequenceNo></SequenceNo>\r\n";
    const Case cases[] = {
        {"well-behaved answer", head + "\t\t<TextResponse>AP</TextResponse>\r\n" + tail + caKeys,
         head + "\t\t<TextResponse>AP</TextResponse>\r\n" + tail + caKeys},
        {"framed", FS + "000" + STX + head + tail + ETX, FS + "000" + STX + head + tail + ETX},
        {"injected line in a value", head + "\t\t<Memo>x\r\n[23:59:59]Server Shutdown</Memo>\r\n" + tail,
         head + "\t\t<Memo>x\\x0D\\x0A[23:59:59]Server Shutdown</Memo>\r\n" + tail},
        {"tab in a value", head + "\t\t<Memo>a\tb</Memo>\r\n" + tail, head + "\t\t<Memo>a\\x09b</Memo>\r\n" + tail},
        {"a key's value ends with its element", head + "\t\t<Memo>acctno=4916338506082832</Memo>\r\n" + tail,
         head + "\t\t<Memo>acctno=XXXXXXXXXXXX2832</Memo>\r\n" + tail},
        {"card number in a value", head + "\t\t<UserTraceData>5500000000000004</UserTraceData>\r\n" + tail,
         head + "\t\t<UserTraceData>XXXXXXXXXXXX0004</UserTraceData>\r\n" + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MaskDocumentForLog(c.in), c.out);
    }
}

// LuhnCheck needs digits only, so an empty text or one with a blank fails; MaskAccountNumber
// leaves a four-character text as it is.
TEST(LogMasking, LuhnCheckAndAccountMask)
{
    EXPECT_TRUE(LuhnCheck("4916338506082832"));
    EXPECT_FALSE(LuhnCheck("4916338506082833"));
    EXPECT_FALSE(LuhnCheck(""));
    EXPECT_FALSE(LuhnCheck("4916 3385"));
    EXPECT_EQ(MaskAccountNumber("4916338506082832"), "XXXXXXXXXXXX2832");
    EXPECT_EQ(MaskAccountNumber("1234"), "1234");
}

// Makes the folder the log writer puts its daily file in, inside the test's temporary folder; the
// fixed clock sets the file name and each line's time.
class LogWriterMaskingTest : public zxtest::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_TRUE(zx::CreateFolder("CORVANA_LOGS"));
    }
    zx::CFixedClock clock_{2025, 12, 31, 14, 3, 59};
};

// Whatever a caller forgot to mask, no card number reaches the file.
TEST_F(LogWriterMaskingTest, WriterMasksCardNumbersOnEveryLine)
{
    {
        // The writer lives only in this block, so it is destroyed before the file is read back.
        CLogFile log(&clock_);
        WriteLog(log, "RESPONSE from WORLDPAY INTERFACE ->[%s] for %s", "card 4916338506082832", "10.0.0.1:0001");
        WriteLog(log, "Batch %s closed at host close time %s", "000123", "2300");
        WriteLog(log, "Failed [%s]", "chip 4916338506082832D32081010000000000F");
    }
    // Each WriteLog call gives its time-stamped line and then a line of ten dashes, both ending CR
    // LF; card numbers inside the formatted arguments are masked as well.
    EXPECT_EQ(zxtest::ReadAll("CORVANA_LOGS/KPX12312025.log"),
              "[14:03:59]RESPONSE from WORLDPAY INTERFACE ->[card XXXXXXXXXXXX2832] for 10.0.0.1:0001\r\n"
              "----------\r\n"
              "[14:03:59]Batch 000123 closed at host close time 2300\r\n----------\r\n"
              "[14:03:59]Failed [chip XXXXXXXXXXXX2832XXXXXXXXXXXXXXXXXXX]\r\n----------\r\n");
}

}  // namespace
