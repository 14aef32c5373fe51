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

const std::string FS(1, kFS), STX(1, kSTX), ETX(1, kETX), DC1(1, kDC1), DC2(1, kDC2), RS(1, kRS), US(1, kUS);

struct Case {
    const char* what;
    std::string in;
    std::string out;
};

TEST(LogMasking, OutsideTextLosesCardDataAndControls)
{
    const Case cases[] = {
        // Card numbers where no key names them.
        {"card number inside a memo", "Memo=card 4916338506082832 thanks", "Memo=card XXXXXXXXXXXX2832 thanks"},
        {"card number glued to words", "Memo=Card4916338506082832D3208", "Memo=CardXXXXXXXXXXXX2832D3208"},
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MaskForLog(c.in), c.out);
    }
}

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
        hexKey,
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

TEST(LogMasking, LuhnCheckAndAccountMask)
{
    EXPECT_TRUE(LuhnCheck("4916338506082832"));
    EXPECT_FALSE(LuhnCheck("4916338506082833"));
    EXPECT_FALSE(LuhnCheck(""));
    EXPECT_FALSE(LuhnCheck("4916 3385"));
    EXPECT_EQ(MaskAccountNumber("4916338506082832"), "XXXXXXXXXXXX2832");
    EXPECT_EQ(MaskAccountNumber("1234"), "1234");
}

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
        CLogFile log(&clock_);
        WriteLog(log, "RESPONSE from WORLDPAY INTERFACE ->[%s] for %s", "card 4916338506082832", "10.0.0.1:0001");
        WriteLog(log, "Batch %s closed at host close time %s", "000123", "2300");
    }
    EXPECT_EQ(zxtest::ReadAll("CORVANA_LOGS/KPX12312025.log"),
              "[14:03:59]RESPONSE from WORLDPAY INTERFACE ->[card XXXXXXXXXXXX2832] for 10.0.0.1:0001\r\n"
              "----------\r\n"
              "[14:03:59]Batch 000123 closed at host close time 2300\r\n----------\r\n");
}

}  // namespace
