// The built-in EMV terminal parameters, the scheme lookup by RID and the
// refill of a transaction's EMV parameter set.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emv/CEmvParamTables.h"
#include "emv/EmvDefaults.h"
#include "transaction/CRequest.h"

namespace
{

using Column = std::vector<std::string>;

// The scheme columns as clients must receive them, members 1 to 24.
const Column kVisa = {
    "A000000003", "A0000000031010.2.008C.0096.VISA,A0000000032010.2.008C.0096.VISA ELECTRON",
    "0",          "0",
    "20",         "60",
    "Y",          "DC4000A800",
    "0010000000", "DC4004F800",
    "9F3704",     "NotUsed",
    "E0F0C8",     "F000F0A001",
    "Merchant",   "A0000000031010.6.192,A0000000032010.6.192",
    "000",        "99999998",
    "2500",       "DC4000A800",
    "0010000000", "DC4004F800",
    "E02888",     "F000F0A001",
};
// Member 18, CtlsTranLimit, is "000" in this column and the two after it, while kVisa has
// "99999998", which the report prints as 999999.98.
const Column kMasterCard = {
    "A000000004", "A0000000041010.2.0002.0002.MASTERCARD",
    "0",          "0",
    "20",         "60",
    "Y",          "FC50B8A000",
    "0000000000", "FC50B8F800",
    "9F3704",     "9F02065F2A029A039C0195059F3704",
    "E0F0C8",     "F000F0A001",
    "Merchant",   "A0000000041010.1.193",
    "000",        "000",
    "2500",       "FC509C8800",
    "0000000000", "FC509C8800",
    "E02888",     "F000F0A001",
};
// Here CtlsTACOnline and TACOnline differ; EachSchemeGetsItsBuiltInColumn also checks that member
// by name for RidAmex.
const Column kAmex = {
    "A000000025", "A00000002501.2.0001.0001.AMEX",
    "0",          "0",
    "20",         "60",
    "Y",          "C800000000",
    "0000000000", "C800000000",
    "9F3704",     "9F02065F2A029A039C0195059F3704",
    "E0F0C8",     "F000F0A001",
    "Merchant",   "A00000002501.2.194",
    "000",        "000",
    "2500",       "DC50840000",
    "0000000000", "C400000000",
    "E02888",     "F000F0A001",
};
// In this column TerminalCapabilities and CtlsTerminalCapabilities hold the same text, unlike the
// other three columns.
const Column kDiscover = {
    "A000000152", "A0000001523010.2.0001.0001.DISCOVER",
    "0",          "0",
    "20",         "60",
    "Y",          "DC00002000",
    "0010000000", "FCE09CF800",
    "9F3704",     "9F02065F2A029A039C0195059F3704",
    "E0B0C8",     "F000F0A001",
    "Merchant",   "A0000001523010.13.128,A0000003241010.13.128",
    "000",        "000",
    "2500",       "0000000000",
    "0000000000", "0000000000",
    "E0B0C8",     "F000F0A001",
};

// Reads each member through its pointer-to-member Field in Members() order, so index i of the
// result matches index i of a Column constant and of the names checked below.
Column Values(const CEmvTerminalParams& record)
{
    Column values;
    for (const auto& member : CEmvTerminalParams::Members()) {
        values.push_back(record.*member.Field);
    }
    return values;
}

// A record whose members all hold text, none of it a scheme's.
CEmvTerminalParams Scribbled()
{
    // Members get "old1" to "old24" in Members() order; no built-in value and no empty string
    // looks like these, so a member that a call leaves untouched shows up in a comparison.
    CEmvTerminalParams record;
    int n = 0;
    for (const auto& member : CEmvTerminalParams::Members()) {
        record.*member.Field = "old" + std::to_string(++n);
    }
    return record;
}

TEST(EmvTerminalParams, MembersAreNamedInAnswerOrder)
{
    // Members() must hold exactly these 24 names in this order, and kReservedTextIndex must point
    // at the fifteenth, index 14.
    const char* names[] = {"EMVParamsRid",
                           "AidList",
                           "FloorLimit",
                           "RSThreshold",
                           "TargetRSPercent",
                           "MaxTargetRSPercent",
                           "FallBackIndicator",
                           "TACDefault",
                           "TACDenial",
                           "TACOnline",
                           "DefaultDDOL",
                           "DefaultTDOL",
                           "TerminalCapabilities",
                           "AdditionalCapabilities",
                           "ReservedText",
                           "CtlsAidList",
                           "CtlsFloorLimit",
                           "CtlsTranLimit",
                           "CtlsCVMLimit",
                           "CtlsTACDefault",
                           "CtlsTACDenial",
                           "CtlsTACOnline",
                           "CtlsTerminalCapabilities",
                           "CtlsAdditionalCapabilities"};
    const auto& members = CEmvTerminalParams::Members();
    ASSERT_EQ(members.size(), 24u);
    for (std::size_t i = 0; i < members.size(); ++i) {
        EXPECT_STREQ(members[i].Name, names[i]);
    }
    EXPECT_STREQ(members[CEmvTerminalParams::kReservedTextIndex].Name, "ReservedText");
}

TEST(EmvTerminalParams, ResetEmptiesAllMembers)
{
    CEmvTerminalParams record = Scribbled();
    record.Reset();
    // Reset must bring the record back to a default-constructed one; a default record has every
    // member empty, as UnknownRidLeavesTheRecordAsItWas also checks.
    EXPECT_EQ(record, CEmvTerminalParams());
    EXPECT_EQ(Values(record), Column(24, ""));
}

TEST(EmvDefaults, EachSchemeGetsItsBuiltInColumn)
{
    const struct {
        const char* rid;
        const Column* column;
    } schemes[] = {
        {"A000000003", &kVisa},
        {"A000000004", &kMasterCard},
        {"A000000025", &kAmex},
        {"A000000152", &kDiscover},
    };
    for (const auto& scheme : schemes) {
        CEmvTerminalParams fresh;
        // A fresh record and a scribbled one must end equal, so SetDefaultEmvParams assigns all 24
        // members instead of filling only empty ones.
        SetDefaultEmvParams(fresh, scheme.rid);
        EXPECT_EQ(Values(fresh), *scheme.column) << scheme.rid;

        // Over a filled record every member is rewritten.
        CEmvTerminalParams filled = Scribbled();
        SetDefaultEmvParams(filled, scheme.rid);
        EXPECT_EQ(filled, fresh) << scheme.rid;
    }
    // RidAmex gives the same values as the column for A000000025.
    CEmvTerminalParams amex;
    SetDefaultEmvParams(amex, RidAmex);
    EXPECT_EQ(amex.AidList, "A00000002501.2.0001.0001.AMEX");
    EXPECT_EQ(amex.CtlsTACOnline, "C400000000");
    EXPECT_EQ(amex.CtlsTerminalCapabilities, "E02888");
}

TEST(EmvDefaults, UnknownRidLeavesTheRecordAsItWas)
{
    // Only an exact RID matches: lower case, one character short or long, a surrounding blank, a
    // letter O for a zero, an empty text and a RID outside the table all fall through.
    for (const char* rid :
         {"a000000003", "A00000000", "", "A0000000031", " A000000003", "A000000003 ", "A000000065", "A0000000O3"}) {
        CEmvTerminalParams fresh;
        SetDefaultEmvParams(fresh, rid);
        EXPECT_EQ(Values(fresh), Column(24, "")) << rid;

        // An unmatched RID leaves every member as it was, filled or empty.
        const CEmvTerminalParams before = Scribbled();
        CEmvTerminalParams filled = before;
        SetDefaultEmvParams(filled, rid);
        EXPECT_EQ(filled, before) << rid;
    }
}

TEST(EmvParamTables, LoadingTwiceStillGivesEightKeysAndFourRecordsInOrder)
{
    // Loading twice still yields 8 keys and 4 records, so each load replaces what the set held
    // instead of appending.
    CRequest r;
    r.LoadEmvParameters();
    r.LoadEmvParameters();
    const auto& keys = r.EmvParams.CaKeys;
    const auto& records = r.EmvParams.TerminalParams;
    ASSERT_EQ(keys.size(), 8u);
    ASSERT_EQ(records.size(), 4u);

    // Keys come two per scheme, in the same scheme order as the records, each with its own index.
    const char* rids[] = {"A000000003", "A000000003", "A000000004", "A000000004",
                          "A000000025", "A000000025", "A000000152", "A000000152"};
    const char* indexes[] = {"08", "09", "05", "06", "0F", "10", "04", "05"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].Rid, rids[i]) << i;
        EXPECT_EQ(keys[i].KeyIndex, indexes[i]) << i;
        EXPECT_EQ(keys[i].Exponent, "03") << i;
        EXPECT_EQ(keys[i].ExpiryDate, "311224") << i;
        // Within each scheme's pair the first key's modulus has 352 hex characters and the
        // second's 496.
        EXPECT_EQ(keys[i].Modulus.size(), i % 2 == 0 ? 352u : 496u) << i;
        EXPECT_EQ(keys[i].CheckValue.size(), 40u) << i;
        // Modulus and check value may hold only upper-case hex digits.
        for (const std::string* hex : {&keys[i].Modulus, &keys[i].CheckValue}) {
            EXPECT_EQ(hex->find_first_not_of("0123456789ABCDEF"), std::string::npos) << i;
        }
    }
    const Column* columns[] = {&kVisa, &kMasterCard, &kAmex, &kDiscover};
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(Values(records[i]), *columns[i]) << i;
    }
}

TEST(EmvParamTables, LoadReplacesWhateverTheSetHeld)
{
    CEmvParamTables tables;
    // Three default keys and nine scribbled records must all be gone after LoadBuiltIn, leaving
    // the set equal to a freshly loaded one.
    tables.CaKeys.resize(3);
    tables.TerminalParams.assign(9, Scribbled());
    tables.LoadBuiltIn();
    CEmvParamTables fresh;
    fresh.LoadBuiltIn();
    EXPECT_EQ(tables, fresh);
    EXPECT_EQ(tables.CaKeys.size(), 8u);
    EXPECT_EQ(tables.TerminalParams.size(), 4u);
}

TEST(EmvParamTables, NewSetIsEmpty)
{
    // A default-constructed set holds no keys and no records; LoadBuiltIn is what fills it.
    const CEmvParamTables tables;
    EXPECT_TRUE(tables.CaKeys.empty());
    EXPECT_TRUE(tables.TerminalParams.empty());
}

}  // namespace
