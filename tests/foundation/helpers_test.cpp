/*
 * Checks the small text, amount and vocabulary helpers that the request and host code build on.
 * Substring, padding and trim functions clamp to the text instead of failing, and SplitFields
 * fills a numbered field map that GetField reads with an empty default. The amount functions move
 * between texts and whole cents held in 32 bits, accepting loose input while keeping sign and
 * limits. The constant groups are compared member by member, so a reorder, insertion or removal in
 * any list fails.
 */
#include <gtest/gtest.h>

#include <climits>

#include "foundation/Constants.h"
#include "foundation/TextHelpers.h"

// Start is zero-based and the count is cut to what remains: from 3, five characters of "ABCDE"
// give only "DE"; a start at or past the end gives an empty text.
TEST(TextHelpers, SafeMidNeverFailsOnShortTexts)
{
    EXPECT_EQ(SafeMid("ABCDE", 3, 5), "DE");
    EXPECT_EQ(SafeMid("ABCDE", 5, 1), "");
    EXPECT_EQ(SafeMid("ABCDE", 0, 0), "");
    EXPECT_EQ(SafeMid("ABCDE", 1, 3), "BCD");
    EXPECT_EQ(SafeMidFrom("ABCDE", 7), "");
    EXPECT_EQ(SafeMidFrom("ABCDE", 2), "CDE");
}

// A count larger than the text returns the whole text from either side; zero, or an empty text,
// gives an empty result.
TEST(TextHelpers, LeftAndRightCharsKeepTheWholeOfAShortText)
{
    const struct {
        const char* text;
        std::size_t count;
        const char* left;
        const char* right;
    } cases[] = {
        {"ABCDE", 2, "AB", "DE"}, {"ABCDE", 5, "ABCDE", "ABCDE"}, {"ABCDE", 9, "ABCDE", "ABCDE"}, {"ABCDE", 0, "", ""},
        {"", 4, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LeftChars(c.text, c.count), c.left) << c.text << " " << c.count;
        EXPECT_EQ(RightChars(c.text, c.count), c.right) << c.text << " " << c.count;
    }
}

// In each case the result has exactly the given width: blanks are added on the right or the text
// is cut from the right.
TEST(TextHelpers, PadRightPadsOrCuts)
{
    EXPECT_EQ(PadRight("AB", 5), "AB   ");
    EXPECT_EQ(PadRight("ABCDEF", 3), "ABC");
    EXPECT_EQ(PadRight("AB", 0), "");
}

// Fields are numbered from 1. An empty field between two separators is kept, but a separator at
// the end adds no empty field: "A|B|" gives two entries and "|" gives one, an empty field 1.
TEST(TextHelpers, SplitFieldsNumbersFromOneAndDropsEmptyTail)
{
    struct Case {
        const char* text;
        std::vector<std::pair<unsigned, std::string>> fields;
    } cases[] = {
        {"A|B|C", {{1, "A"}, {2, "B"}, {3, "C"}}},
        {"A||C", {{1, "A"}, {2, ""}, {3, "C"}}},
        {"A|B|", {{1, "A"}, {2, "B"}}},
        {"|", {{1, ""}}},
        {"solo", {{1, "solo"}}},
    };
    for (const auto& c : cases) {
        CFieldMap m;
        // Each of these texts returns true, including one with no separator at all.
        EXPECT_TRUE(SplitFields('|', c.text, m));
        EXPECT_EQ(m.size(), c.fields.size()) << c.text;
        for (const auto& [n, v] : c.fields) EXPECT_EQ(GetField(m, n), v) << c.text << " field " << n;
    }
}

TEST(TextHelpers, SplitFieldsClearsTheMapFirst)
{
    CFieldMap m;
    SplitFields('|', "A|B|C|D", m);
    // The second split starts from an empty map: only field 1 remains, and GetField gives an empty
    // text for the missing field 4.
    EXPECT_TRUE(SplitFields('|', "X", m));
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(GetField(m, 4), "");
    // An empty text returns false and still clears the map.
    EXPECT_FALSE(SplitFields('|', "", m));
    EXPECT_TRUE(m.empty());
}

TEST(TextHelpers, LookupsAndSmallConversions)
{
    CStringMap m{{"a", "1"}};
    // A missing key gives an empty text rather than an error.
    EXPECT_EQ(LookupString(m, "a"), "1");
    EXPECT_EQ(LookupString(m, "b"), "");
    EXPECT_EQ(IntToString(-42), "-42");
    EXPECT_EQ(IntToString(0), "0");
    // Each underscore maps to one blank and back, so runs keep their length.
    EXPECT_EQ(UnderscoresToSpaces("A_B__C"), "A B  C");
    EXPECT_EQ(SpacesToUnderscores("A B  C"), "A_B__C");
}

// Only the one kind of character goes, and only at the end: a host field
// padded with blanks, a text saved by an editor with its line break.
TEST(TextHelpers, TrimsDropOnlyTheirCharactersAtTheEnd)
{
    struct Case {
        const char* text;
        const char* withoutBlanks;
        const char* withoutLineEnds;
    };
    // A tab is not a blank, so "x\t " keeps its tab; any mix of CR and LF at the end goes, but a
    // blank before them stays, so "a \n" becomes "a ".
    const Case cases[] = {
        {"AB12  ", "AB12", "AB12  "},
        {" A B ", " A B", " A B "},
        {"    ", "", "    "},
        {"", "", ""},
        {"x\t ", "x\t", "x\t "},
        {"PARM\r\n\r\n", "PARM\r\n\r\n", "PARM"},
        {"a\r\nb\n", "a\r\nb\n", "a\r\nb"},
        {"a \n", "a \n", "a "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TrimTrailingBlanks(c.text), c.withoutBlanks) << c.text;
        EXPECT_EQ(TrimTrailingLineEnds(c.text), c.withoutLineEnds) << c.text;
    }
}

// The accepted form is fixed here only by example: two digits after a single point, with ".00"
// alone accepted. A minus sign passes even inside the digits, as in "9-9.99", yet "-12345.67"
// fails where "123456.78" passes; commas, letters and a leading blank fail.
TEST(AmountHelpers, IsAmount2)
{
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {".00", true},        {"0.00", true},        {"123456.78", true}, {"-1234.56", true}, {"9-9.99", true},
        {"-12345.67", false}, {"1.5", false},        {"12", false},       {"1,00.00", false}, {"99999.9", false},
        {"1.2.00", false},    {"1234567.89", false}, {"", false},         {"12.3a", false},   {" 1.00", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsAmount2(c.text), c.ok) << c.text;
}

// Without a point the digits are already cents, so "1234" is 1234; with one, the fraction is
// padded or cut to two digits, so "12.3" is 1230 and "12.345" is 1234. A C at either end or a
// minus sign makes the value negative, and both together, as in "C-1.00", still give -100. Blanks
// are skipped, and reading stops at a character it does not take, so "12x34" is 12 and "abc" is 0.
TEST(AmountHelpers, AmountToCents)
{
    struct Case {
        const char* text;
        std::int32_t cents;
    } cases[] = {
        {"1234", 1234},
        {"12.34", 1234},
        {"12.3", 1230},
        {"12.345", 1234},
        {"12.34C", -1234},
        {"-12.34", -1234},
        {"", 0},
        {"1.2.3", 12},
        {"C-1.00", -100},
        {"+5.00", 500},
        {" 1 2.50", 1250},
        {"abc", 0},
        {"12x34", 12},
        {".5", 50},
        // Range-checked: far past 32 bits the value stops at the limit.
        {"99999999999999999999", INT32_MAX},
        {"-99999999999999999999", INT32_MIN},
        {"21474836.47", 2147483647},
        {"-21474836.48", INT32_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(AmountToCents(c.text), c.cents) << c.text;
}

// Text without a point counts as cents, so "123" gives "1.23"; with a point the fraction is padded
// or cut to two digits. Blanks inside are removed, leading zeros kept, a trailing C turns the
// result negative, and "-0" keeps its sign as "-0.00".
TEST(AmountHelpers, NormalizeAmountKeepsLeadingZerosAndSign)
{
    struct Case {
        const char* text;
        const char* out;
    } cases[] = {
        {"5", "0.05"},   {"1.5", "1.50"},          {"123", "1.23"},    {"", "0.00"},        {"0012.50", "0012.50"},
        {"-0", "-0.00"}, {" 1 234.5 ", "1234.50"}, {"-0.00", "-0.00"}, {"12.345", "12.34"}, {"1234C", "-12.34"},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalizeAmount(c.text), c.out) << c.text;
}

TEST(AmountHelpers, CentsToAmount)
{
    // INT32_MIN has no positive 32-bit counterpart, yet it must format fully as "-21474836.48".
    EXPECT_EQ(CentsToAmount(-5), "-0.05");
    EXPECT_EQ(CentsToAmount(0), "0.00");
    EXPECT_EQ(CentsToAmount(123456), "1234.56");
    EXPECT_EQ(CentsToAmount(INT32_MIN), "-21474836.48");
}

TEST(Constants, VocabularyFacts)
{
    EXPECT_STREQ(CardTypeNames::MC, "M/C");
    EXPECT_EQ(std::string(CardTypeNames::MC).size(), 3u);
    // Some texts are shared across groups or within one: the two debit names are equal, and Keyed
    // and Keyed2 hold the same text, which is why AccountSourceNames lists it twice below.
    EXPECT_STREQ(CardTypeNames::Debit, CardKindNames::Debit);
    EXPECT_STREQ(AccountSourceNames::Keyed, AccountSourceNames::Keyed2);
    EXPECT_EQ(std::size(RequestFieldNames::All), 110u);
    EXPECT_EQ(std::size(HostCodes::All), 47u);
    EXPECT_EQ(NUM_PARMS, 23);
    EXPECT_EQ(LAST_PARM - FIRST_PARM + 1, 24);
    // Indexes 70 to 105 hold nine items of four fields each, 36 entries, between FleetDervdKey at
    // 69 and the four trailing fields that end at 109.
    EXPECT_STREQ(RequestFieldNames::All[69], "FleetDervdKey");
    EXPECT_STREQ(RequestFieldNames::All[70], "ItemCode1");
    EXPECT_STREQ(RequestFieldNames::All[105], "ItemTotal9");
    EXPECT_STREQ(RequestFieldNames::All[109], "RawReversalReason");
    EXPECT_STREQ(HostCodes::All[6], "08A");
    EXPECT_STREQ(HostCodes::All[38], "12");
    EXPECT_STREQ(TranCodeNames::Override, "Override");
}

namespace
{
// N is deduced from the array's type, so the vector holds every entry of the group and a
// comparison also checks its length.
template <std::size_t N>
std::vector<std::string> Texts(const char* const (&group)[N])
{
    return std::vector<std::string>(group, group + N);
}
}  // namespace

// Every group of the vocabulary, member by member in header order, as the
// request parser and the host request builders rely on it. A value that
// stands twice is listed twice.
TEST(Constants, EveryGroupHoldsItsTextsInOrder)
{
    // Each case pairs a group's texts, copied by Texts, with the list they must equal; the group
    // name labels a failure.
    struct Case {
        const char* group;
        std::vector<std::string> texts, expected;
    } cases[] = {
        {"ParmTypeCodes", Texts(ParmTypeCodes::All), {"NS1", "YN1", "AN1", "AN2"}},
        {"CardTypeNames",
         Texts(CardTypeNames::All),
         {"AMEX", "VISA", "M/C", "DCLB", "CART", "DCVR", "JCB", "OTHER", "WEX", "VOYAGER", "DEBIT"}},
        {"CheckTypeNames", Texts(CheckTypeNames::All), {"PersonalCheck", "CompanyCheck"}},
        {"EbtCardTypes", Texts(EbtCardTypes::All), {"Foodstamp", "Cash"}},
        {"CardKindNames", Texts(CardKindNames::All), {"PrePaid", "DEBIT", "RETAIL", "MOTO", "ECOMMERCE", "PETROL"}},
        {"HostCodes", Texts(HostCodes::All), {"LG", "LF", "LE", "LG", "11", "10", "08A", "1",  "4",  "0",  "2",  "3",
                                              "4",  "5",  "6",  "7",  "01", "02", "03",  "04", "05", "06", "08", "09",
                                              "11", "12", "17", "21", "22", "21", "26",  "27", "01", "02", "03", "04",
                                              "05", "07", "12", "00", "01", "02", "01",  "02", "0",  "2",  "3"}},
        {"ReversalReasons",
         Texts(ReversalReasons::All),
         {"WorldPayTimeout", "UndeliverableToClient", "PreviousReversalFailed", "MACFailure", "00000"}},
        {"TStreamKinds", Texts(TStreamKinds::All), {"Transaction", "Admin", "Corvana"}},
        {"TranTypeNames",
         Texts(TranTypeNames::All),
         {"Administrative", "Credit", "EMVCredit", "Debit", "CanadianDebit", "EBT", "CheckAuth", "PrePaid"}},
        {"AccountSourceNames", Texts(AccountSourceNames::All), {"Reader", "Keyed", "Contactless", "Swiped", "Keyed"}},
        {"AccountKindNames", Texts(AccountKindNames::All), {"Savings", "Checking", "Chequing"}},
        {"TranCodeNames",
         Texts(TranCodeNames::All),
         {"Sale",       "FSASale",    "ReverseFSASale", "NoNSFSale",    "Return",         "Reload",   "VoidSale",
          "VoidReturn", "VoidReload", "PreAuth",        "VoiceAuth",    "PreAuthCapture", "AuthOnly", "ZeroAuth",
          "Override",   "Adjust",     "None",           "Illegible",    "Balance",        "Voucher",  "VoucherReturn",
          "Issue",      "VoidIssue",  "ReverseSale",    "ReverseReturn"}},
        {"EncryptedFieldNames", Texts(EncryptedFieldNames::All), {"EncryptedFormat", "EncryptedBlock", "EncryptedKey"}},
        {"EncryptedFormatNames",
         Texts(EncryptedFormatNames::All),
         {"UniMagIIKpx", "UniMagSecureMagKpx", "InfiniteKpx"}},
        {"AdminTranCodeNames",
         Texts(AdminTranCodeNames::All),
         {"BatchClear", "BatchClose", "BatchSummary", "ItemDetail", "KeyChange", "ServerVersion", "GetZentraxParms",
          "SQLQuery", "Brevatel", "EMVParamDownload"}},
        {"EmvEntrySourceNames",
         Texts(EmvEntrySourceNames::All),
         {"ChipRead", "Manual", "MagStripe", "MagStripeFallBackMan", "ChipFallBackMag",
          "ChipFallBackMagStripeFallBackMan"}},
        {"EmvFieldNames", Texts(EmvFieldNames::All), {"EMVAppID", "EMVTSCounter", "EMVPANSeqNo"}},
        {"EmvTranCodeNames",
         Texts(EmvTranCodeNames::All),
         {"EMVSale", "EMVReturn", "EMVVoidSale", "EMVVoidReturn", "EMVVoiceAuth", "EMVAdjust", "EMVZeroAuth",
          "EMVOfflineApprovedSale", "EMVOfflineDeclinedSale", "EMVChipOverrideSale", "EMVChipOverrideReturn",
          "EMVTimeoutReversal"}},
        // clang-format off
        {"RequestFieldNames", Texts(RequestFieldNames::All), {
            "TStream", "CardType", "Track2", "AcctNo", "ExpDate", "DriversLicense", "StateCode", "DateOfBirth", "MICR",
            "RoutingNo", "TranCode", "OriginalTranCode", "TranType", "Purchase", "CashBack", "Tax", "FSAPrescription",
            "FSAVision", "FSADental", "FSAClinical", "CustomerCode", "Authorize", "Gratuity", "Selection", "AccountSource",
            "EMVData", "EMVEntrySource", "PINBlock", "DervdKey", "MACValue", "SequenceNo", "PinPadSerialNo",
            "ReversalQueNo", "AuthCode", "RefNo", "InvoiceNo", "VoucherNo", "Address", "Zip", "ShiftID", "TerminalName",
            "MerchantID", "TerminalID", "OperatorID", "LaneID", "Memo", "AcqRefData", "CVVData", "CVVResult", "AVSResult",
            "Duplicate", "Name", "BatchNo", "BatchItemCount", "NetBatchTotal", "PartialAuth", "ClientID",
            "CreditPurchaseCount", "CreditPurchaseAmount", "CreditReturnCount", "CreditReturnAmount", "DebitPurchaseCount",
            "DebitPurchaseAmount", "DebitReturnCount", "DebitReturnAmount", "DriverNumber", "VehicleNumber",
            "OdometerReading", "FleetPINBlock", "FleetDervdKey",
            "ItemCode1", "ItemQuantity1", "ItemUnitCost1", "ItemTotal1",
            "ItemCode2", "ItemQuantity2", "ItemUnitCost2", "ItemTotal2",
            "ItemCode3", "ItemQuantity3", "ItemUnitCost3", "ItemTotal3",
            "ItemCode4", "ItemQuantity4", "ItemUnitCost4", "ItemTotal4",
            "ItemCode5", "ItemQuantity5", "ItemUnitCost5", "ItemTotal5",
            "ItemCode6", "ItemQuantity6", "ItemUnitCost6", "ItemTotal6",
            "ItemCode7", "ItemQuantity7", "ItemUnitCost7", "ItemTotal7",
            "ItemCode8", "ItemQuantity8", "ItemUnitCost8", "ItemTotal8",
            "ItemCode9", "ItemQuantity9", "ItemUnitCost9", "ItemTotal9",
            "Query", "NumFields", "Special", "RawReversalReason"
        }},
        // clang-format on
    };
    for (const auto& c : cases) EXPECT_EQ(c.texts, c.expected) << c.group;
    EXPECT_STREQ(kPartialAuthAllow, "Allow");
}
