// Field rules shared by the request parsers and the host message builders:
// amounts, card type by account number, the mod-10 check, tran code names
// and the host lane number.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "transaction/CRequest.h"

namespace
{

// Only digits survive, so signs and every dot are dropped. An empty amount gives "00", and a bare
// "7" stays "7" with no padding.
TEST(FieldRules, StripAmountKeepsOnlyTheDigitsOfCents)
{
    const struct {
        const char* amount;
        const char* cents;
    } cases[] = {
        {"1.00", "100"},  {"12.34", "1234"}, {"0.05", "005"}, {"+1.50", "150"},
        {"-5.00", "500"}, {"", "00"},        {"7", "7"},      {"1.2.3-+4", "1234"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CRequest::StripAmount(c.amount), c.cents) << c.amount;
    }
}

// An account number of `length` characters that starts with `prefix`,
// filled with zeros.
std::string Account(const std::string& prefix, std::size_t length)
{
    // resize pads with '0' up to the length; a prefix longer than the length would be cut short.
    std::string account = prefix;
    account.resize(length, '0');
    return account;
}

TEST(FieldRules, CardTypeAtEveryBoundaryOfTheTable)
{
    const struct {
        const char* prefix;
        std::size_t length;
        const char* type;
    } cases[] = {
        // 2: MasterCard 2-series, 16 digits, 222100 <= L6 < 272100
        {"222099", 16, "OTHER"},
        {"222100", 16, "M/C"},
        {"2720", 16, "M/C"},
        {"272099", 16, "M/C"},
        {"2721", 16, "OTHER"},
        {"272100", 16, "OTHER"},
        {"222100", 15, "OTHER"},
        {"222100", 17, "OTHER"},
        // 3, 15 digits: 34 and 37 only
        {"34", 15, "AMEX"},
        {"37", 15, "AMEX"},
        {"33", 15, "OTHER"},
        {"35", 15, "OTHER"},
        {"36", 15, "OTHER"},
        {"38", 15, "OTHER"},
        {"34", 14, "OTHER"},
        {"37", 16, "OTHER"},
        // 3, 14 digits: 36 only
        {"36", 14, "DCVR"},
        {"35", 14, "OTHER"},
        {"37", 14, "OTHER"},
        {"36", 13, "OTHER"},
        // 3, 16 digits: 3000-3099, 3528-3589, 3800-3999
        {"2999", 16, "OTHER"},
        {"3000", 16, "DCVR"},
        {"3099", 16, "DCVR"},
        {"3100", 16, "OTHER"},
        {"3527", 16, "OTHER"},
        {"3528", 16, "DCVR"},
        {"3589", 16, "DCVR"},
        {"3590", 16, "OTHER"},
        {"3799", 16, "OTHER"},
        {"3800", 16, "DCVR"},
        {"3999", 16, "DCVR"},
        {"36", 16, "OTHER"},
        {"3528", 17, "OTHER"},
        // 4: 13, 16 or 19 digits
        {"4", 12, "OTHER"},
        {"4", 13, "VISA"},
        {"4", 14, "OTHER"},
        {"4", 15, "OTHER"},
        {"4", 16, "VISA"},
        {"4", 17, "OTHER"},
        {"4", 18, "OTHER"},
        {"4", 19, "VISA"},
        {"4", 20, "OTHER"},
        // 5: length alone decides
        {"51", 16, "M/C"},
        {"59", 16, "M/C"},
        {"50", 16, "M/C"},
        {"51", 15, "OTHER"},
        {"51", 17, "OTHER"},
        // 6: 16 to 19 digits and one of five ranges
        {"6011", 15, "OTHER"},
        {"6011", 16, "DCVR"},
        {"6011", 19, "DCVR"},
        {"6011", 20, "OTHER"},
        {"601099", 16, "OTHER"},
        {"601100", 16, "DCVR"},
        {"601199", 16, "DCVR"},
        {"601200", 16, "OTHER"},
        {"639999", 16, "OTHER"},
        {"640000", 17, "DCVR"},
        {"659999", 18, "DCVR"},
        {"660000", 16, "OTHER"},
        {"622125", 16, "OTHER"},
        {"622126", 16, "DCVR"},
        {"622925", 16, "DCVR"},
        {"622926", 16, "OTHER"},
        {"623999", 16, "OTHER"},
        {"624000", 16, "DCVR"},
        {"626999", 16, "DCVR"},
        {"627000", 16, "OTHER"},
        {"628199", 16, "OTHER"},
        {"628200", 16, "DCVR"},
        {"628899", 19, "DCVR"},
        {"628900", 16, "OTHER"},
        // every other first character
        {"0", 16, "OTHER"},
        {"1", 16, "OTHER"},
        {"7", 16, "OTHER"},
        {"8", 16, "OTHER"},
        {"9", 16, "OTHER"},
        {"A", 16, "OTHER"},
        {" 4", 16, "OTHER"},
    };
    // Prefix and length decide the type together. For example, "222100" padded to 16 digits is
    // M/C, but the same prefix at 15 or 17 digits is OTHER. A leading blank gives OTHER, so no
    // trimming takes place.
    for (const auto& c : cases) {
        const std::string account = Account(c.prefix, c.length);
        EXPECT_EQ(CRequest::CardTypeFromAccount(account), c.type) << account;
    }
    // An empty account answers OTHER rather than failing.
    EXPECT_EQ(CRequest::CardTypeFromAccount(""), "OTHER");
    EXPECT_EQ(CRequest::CardTypeFromAccount("4111111111111111"), "VISA");
    // A 15-digit number starting with 4 is not a length Visa allows, so it is OTHER.
    EXPECT_EQ(CRequest::CardTypeFromAccount("411111111111111"), "OTHER");
}

TEST(FieldRules, LuhnCheckPassesKnownGoodNumbers)
{
    for (const char* account :
         {"4111111111111111", "4012888888881881", "4222222222222", "378282246310005", "371449635398431",
          "5555555555554444", "5105105105105100", "2221000000000009", "6011111111111117", "6011000990139424",
          "30569309025904", "3530111333300000", "0", "18"}) {
        EXPECT_TRUE(CRequest::LuhnCheck(account)) << account;
    }
}

TEST(FieldRules, LuhnCheckFailsBadCheckDigitsEmptyAndNonDigits)
{
    for (const char* account : {"4111111111111112", "4111111111111121", "378282246310006", "5555555555554440",
                                "6011111111111118", "1", "19", ""}) {
        EXPECT_FALSE(CRequest::LuhnCheck(account)) << account;
    }
    // ';' counts 11 by its code, so this would add up to a multiple of ten;
    // the account still is not a card number.
    EXPECT_FALSE(CRequest::LuhnCheck("411111111111111;"));
    // Separators are not stripped, so spaced or dashed forms of a valid number fail.
    EXPECT_FALSE(CRequest::LuhnCheck("4111 1111 1111 1111"));
    EXPECT_FALSE(CRequest::LuhnCheck("4111-1111-1111-1111"));
}

TEST(FieldRules, TranCodeNameOfEveryNumberUpTo999)
{
    // Several numbers share a name; 1, 14, 30, 32, 40 and 41 are all "Sale". Any number in range
    // that is not listed, 0 and 13 among them, must answer "INVALID".
    const std::map<int, std::string> named = {
        {1, "Sale"},
        {2, "Return"},
        {3, "VoidSale"},
        {4, "VoidReturn"},
        {5, "VoiceAuth"},
        {6, "PreAuth"},
        {7, "AuthOnly"},
        {8, "ZeroAuth"},
        {9, "PreAuthCapture"},
        {10, "FSASale"},
        {11, "ReverseFSASale"},
        {12, "Balance"},
        {14, "Sale"},
        {15, "Return"},
        {16, "PreAuth"},
        {17, "PreAuthCapture"},
        {18, "BatchSummary"},
        {19, "BatchClose"},
        {30, "Sale"},
        {31, "Return"},
        {32, "Sale"},
        {34, "Voucher"},
        {36, "Balance"},
        {40, "Sale"},
        {41, "Sale"},
        {54, "EMVParamDownload"},
        {56, "EMVSale"},
        {57, "EMVReturn"},
        {58, "EMVVoidSale"},
        {59, "EMVVoidReturn"},
        {60, "EMVVoiceAuth"},
        {62, "EMVZeroAuth"},
        {65, "EMVChipOverrideSale"},
        {66, "EMVTimeoutReversal"},
        {900, "ServerVersion"},
        {901, "GetZentraxParms"},
    };
    for (int code = 0; code <= 999; ++code) {
        const auto it = named.find(code);
        const std::string expected = it == named.end() ? "INVALID" : it->second;
        EXPECT_EQ(CRequest::TranCodeName(code), expected) << code;
    }
    // Numbers below 0 or above 999 also answer "INVALID".
    for (int code : {-1, 1000, 1001, 9000}) {
        EXPECT_EQ(CRequest::TranCodeName(code), "INVALID") << code;
    }
}

TEST(FieldRules, LaneNumberFromTheLastTwoCharactersOfTheLane)
{
    const struct {
        const char* lane;
        const char* number;
    } cases[] = {
        {"07", "07"}, {"7A", "07"}, {"0007", "07"}, {"AB", "01"},   {"A7", "01"},   {"00", "01"},
        {"", "01"},   {"99", "99"}, {"5", "05"},    {"1234", "34"}, {"0100", "01"}, {"-5", "01"},
    };
    for (const auto& c : cases) {
        CRequest r;
        r.LaneID = c.lane;
        EXPECT_EQ(r.FormatLaneNumber(), c.number) << "lane '" << c.lane << "'";
    }
}

}  // namespace
