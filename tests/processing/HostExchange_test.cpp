/*
 * Tests completion advices and when they are due. An advice is built from the first 43 characters
 * of the original host request, followed by "6", "0", and the terminal type ("1", or "2" for PIN
 * debit). Next come "N0000", the number passed in, the HostSeqNo, and a 16-character status that
 * depends on whether a reply came. Then a separator, the card data, and for swiped cards the host
 * reference. The fixture resets parameters to defaults in a temporary folder that has a log
 * folder.
 */
#include "processing/HostExchange.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "TestSupport.h"
#include "config/CParmSettingsStore.h"
#include "transaction/TranCodes.h"

namespace
{

// Field separator between the advice's variable fields.
const std::string FS = "\x1C";

// A credit sale's host request as the builders lay it out: industry code
// through entry mode in positions 0 to 42, then the rest of the head.
const std::string kHead43 =
    "LG08A411"
    "000000000000000"
    "00000000"
    "0"
    "01"
    "0042"
    "01"
    "01"
    "2";
// Everything after the 43-character head differs from the advice. The builder must cut the request
// at 43 and drop the rest, including the separator and "tail".
const std::string kHostRequest = kHead43 +
                                 "301N0000260314001"
                                 "0007"
                                 "260314"
                                 "093000"
                                 "00001250" +
                                 FS + "tail";

class CompletionAdviceTest : public zxtest::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_EQ(mkdir("CORVANA_LOGS", 0755), 0);
        // MERCHANT CATEGORY 0, CUSTOMER ACTIVATED "N": category "0"; the
        // terminal type is "1", or "2" for PIN debit and EBT.
        ASSERT_TRUE(GetParmSettingsStore().ResetToDefaults());
    }

    static CRequest Sale()
    {
        CRequest r;
        r.TranCode = TranCodes::Sale;
        r.HostRequest = kHostRequest;
        r.HostSeqNo = "0007";
        r.AcctNo = "4111111111111111";
        r.ExpDate = "1229";
        r.Track2 = "4111111111111111=29121010000012345678";
        return r;
    }
};

TEST_F(CompletionAdviceTest, SwipedCardCarriesTheWholeTrackAndTheHostReference)
{
    CRequest r = Sale();
    r.Swiped = true;
    // Only the part before the '|' appears in the advice, after a second separator.
    r.HostAcqRefData =
        "FAKEHOST0042260314093000"
        "01|01";
    // A true reply flag gives "COMPLETED" padded with spaces to 16 characters. For a swiped card,
    // the whole Track2 is carried.
    EXPECT_EQ(BuildCompletionAdvice(r, true, "260314001"), kHead43 +
                                                               "6"
                                                               "0"
                                                               "1"
                                                               "N0000"
                                                               "260314001"
                                                               "0007"
                                                               "COMPLETED       " +
                                                               FS + "4111111111111111=29121010000012345678" + FS +
                                                               "FAKEHOST0042260314093000"
                                                               "01");
}

TEST_F(CompletionAdviceTest, KeyedCardCarriesAccountAndExpiryAsYymmAndNoTrailingSeparator)
{
    CRequest r = Sale();
    r.Swiped = false;
    // With no reply the status is "REPLY NOT RECVD ". A keyed card becomes AcctNo, '=' and the
    // MMYY expiry swapped to YYMM: "1229" becomes "2912". With an empty HostAcqRefData, nothing
    // follows the card data.
    EXPECT_EQ(BuildCompletionAdvice(r, false, "260314001"), kHead43 +
                                                                "6"
                                                                "0"
                                                                "1"
                                                                "N0000"
                                                                "260314001"
                                                                "0007"
                                                                "REPLY NOT RECVD " +
                                                                FS + "4111111111111111=2912");
}

TEST_F(CompletionAdviceTest, ShortExpiryDatesAndShortRequestsGiveWhatTheRulesGive)
{
    struct Case {
        std::string expDate;
        std::string card;
    } cases[] = {{"", "4111="}, {"5", "4111=55"}, {"123", "4111=2312"}};
    for (const Case& c : cases) {
        CRequest r = Sale();
        r.HostRequest = "LG08A4";  // shorter than 43: taken whole
        r.AcctNo = "4111";
        r.ExpDate = c.expDate;
        EXPECT_EQ(BuildCompletionAdvice(r, true, "260314001"),
                  "LG08A4"
                  "6"
                  "0"
                  "1"
                  "N0000"
                  "260314001"
                  "0007"
                  "COMPLETED       " +
                      FS + c.card)
            << c.expDate;
    }
}

TEST_F(CompletionAdviceTest, PinDebitAdviceTakesTheDebitTerminalType)
{
    CRequest r = Sale();
    r.TranCode = TranCodes::DebitSale;
    r.Swiped = true;
    // Only the head, the "6" and "0", and the terminal type are compared. DebitSale selects "2"
    // instead of the default "1".
    EXPECT_EQ(BuildCompletionAdvice(r, true, "260314001").substr(0, 46), kHead43 +
                                                                             "6"
                                                                             "0"
                                                                             "2");
}

TEST(CompletionAdvice, IsDueForTheListedTranCodesOrWhenForced)
{
    // Every code from 0 to 70 is checked. Those listed here are due on their own, and
    // ForceCompletion makes any code due.
    const int due[] = {1, 2, 5, 6, 7, 9, 10, 14, 15, 16, 17, 30, 31, 32, 34, 56, 57, 60};
    for (int code = 0; code <= 70; ++code) {
        CRequest r;
        r.TranCode = code;
        bool expected = std::find(std::begin(due), std::end(due), code) != std::end(due);
        EXPECT_EQ(NeedsCompletion(r), expected) << code;
        r.ForceCompletion = true;
        EXPECT_TRUE(NeedsCompletion(r)) << code;
    }
}

}  // namespace
