/*
 * Checks the parameter set: its table of 24 defaults, its saved text of ';'-separated fields that
 * starts with version "2", and how FromString reads that text field by field and keeps the default
 * for each field its parameter refuses. Dump gives a log listing with the password masked. The
 * password is held sealed but compares and saves as its value. Equality covers value, presence and
 * type, and a copy is independent of its source.
 */
#include "config/CParmSettings.h"

#include <gtest/gtest.h>

#include <string>

#include "ParmTestData.h"

namespace
{

// Builds a set holding the default table.
CParmSettings Defaults()
{
    CParmSettings set;
    set.SetDefaults();
    return set;
}

// An empty set saves as its version followed by one separator.
TEST(ParmSettings, NewSetIsEmptyWithVersion2)
{
    CParmSettings set;
    EXPECT_EQ(set.GetVersion(), "2");
    EXPECT_EQ(set.GetParms().GetCount(), 0u);
    EXPECT_EQ(set.ToString(), "2;");
}

// Rows are indexed by parameter number 0 to 23, and each default value passes its own parameter's
// Validate.
TEST(ParmSettings, DefaultsHoldEveryRowOfTheTable)
{
    struct Row {
        const char* key;
        const char* type;
        int minLen;
        int maxLen;
        const char* value;
    } rows[] = {
        {"NUMPARMS", "NS1", 1, 2, "23"},
        {"MERCHANT ID", "NS1", 15, 15, "000000000000000"},
        {"TERMINAL ID", "NS1", 8, 8, "00000000"},
        {"CHECK DIGIT", "NS1", 1, 1, "0"},
        {"MERCHANT CATEGORY", "NS1", 1, 2, "0"},
        {"CONTACTLESS CAPABALE", "YN1", 0, 0, "N"},
        {"CUSTOMER ACTIVATED", "YN1", 0, 0, "N"},
        {"USE QVIX CLIENT/SERVER PASSWORD", "YN1", 0, 0, "N"},
        {"QVIX CLIENT/SERVER PASSWORD", "AN2", 0, 12, ""},
        {"DO NOT CONNECT TO HOST ON STARTUP", "YN1", 0, 0, "N"},
        {"VERIFY SSL CERTIFICATE", "YN1", 0, 0, "Y"},
        {"GO TO SYSTEM TRAY WHEN MINIMIZED", "YN1", 0, 0, "N"},
        {"Batch Close Option", "YN1", 0, 0, "N"},
        {"Host Close Time", "NS1", 4, 4, "0400"},
        {"TRANSPORT METHOD", "NS1", 1, 2, "0"},
        {"MODEM COM PORT", "NS1", 1, 3, "1"},
        {"DIAL PREFIX", "AN2", 0, 24, ""},
        {"AUTHORIZATION PHONE NUMBER", "NS1", 1, 11, "18005550100"},
        {"IP CONNECT TIMEOUT", "NS1", 1, 2, "3"},
        {"EMV SUPPORT", "NS1", 1, 1, "0"},
        {"PARTNER NAME", "AN2", 1, 40, " "},
        {"NUMBER OF LANES", "NS1", 1, 2, "1"},
        {"LANE SPECIAL", "AN1", 2, 6, "00"},
        {"LANE IDS", "AN2", 1, 300, "0"},
    };
    CParmMap parms = Defaults().GetParms();
    ASSERT_EQ(parms.GetCount(), 24u);
    for (int n = 0; n < 24; ++n) {
        CParm parm;
        ASSERT_TRUE(parms.Lookup(n, parm)) << n;
        EXPECT_EQ(parm.Name(), rows[n].key) << n;
        EXPECT_EQ(parm.Type().TypeCode(), rows[n].type) << n;
        EXPECT_EQ(parm.Type().MinLen(), rows[n].minLen) << n;
        EXPECT_EQ(parm.Type().MaxLen(), rows[n].maxLen) << n;
        EXPECT_EQ(parm.Value(), rows[n].value) << n;
        EXPECT_TRUE(parm.Validate(parm.Value())) << n;
    }
}

TEST(ParmSettings, DefaultSavedText)
{
    EXPECT_EQ(Defaults().ToString(), parmtest::kDefaultText);
}

// Numbers outside 0–23 read as an empty value and as not yes.
TEST(ParmSettings, ReadersGetValuesByNumber)
{
    CParmMap parms = Defaults().GetParms();
    EXPECT_EQ(parms.GetValue(ParmNumbers::HostCloseTime), "0400");
    EXPECT_EQ(parms.GetValue(24), "");
    EXPECT_EQ(parms.GetValue(-1), "");
    EXPECT_TRUE(parms.IsParamYes(ParmNumbers::VerifySslCertificate));
    EXPECT_FALSE(parms.IsParamYes(ParmNumbers::BatchCloseOption));
    EXPECT_FALSE(parms.IsParamYes(24));
}

TEST(ParmSettings, SavedTextRoundTrips)
{
    CParmSettings set;
    ASSERT_TRUE(set.FromString(parmtest::kGoodText));
    EXPECT_EQ(set.ToString(), parmtest::kGoodText);
    EXPECT_EQ(set.GetParms().GetValue(ParmNumbers::ClientServerPassword), "s3cret pass");
    EXPECT_EQ(set.GetParms().GetValue(ParmNumbers::LaneIds), "1$2$3$4");
}

// After FromString every case holds 24 parameters and version "2". Only empty text and text of
// another version return false, and both leave the defaults. A field its parameter refuses, such
// as timeout 120 over its 2-character maximum, "04:0" or lower-case 'y', keeps its default without
// failing the call. Missing trailing fields keep their defaults, and extra ones are ignored.
// Category 7 loads because only the type is checked here.
TEST(ParmSettings, FromStringReadsEachFieldAndKeepsDefaultsForBadOnes)
{
    struct Case {
        const char* name;
        std::string text;
        bool ok;
        std::string expected;  // ToString afterwards
    } cases[] = {
        {"version alone", "2", true, parmtest::kDefaultText},
        {"empty text", "", false, parmtest::kDefaultText},
        {"other version", "1;23;123456789012345;87654321;7;3;Y;N;Y;pw;", false, parmtest::kDefaultText},
        {"category 7 loads, only the type is checked", "2;23;000000000000000;00000000;0;7;", true,
         "2;23;000000000000000;00000000;0;7;N;N;N;;N;Y;N;N;0400;0;1;;18005550100;3;0; ;1;00;0;"},
        {"empty password field", "2;23;000000000000000;00000000;0;0;N;N;Y;;", true,
         "2;23;000000000000000;00000000;0;0;N;N;Y;;N;Y;N;N;0400;0;1;;18005550100;3;0; ;1;00;0;"},
        {"3-digit connect timeout keeps 3",
         "2;23;000000000000000;00000000;0;0;N;N;N;;N;Y;N;N;0400;0;1;;18005550100;120;0;Shop;1;00;0;", true,
         "2;23;000000000000000;00000000;0;0;N;N;N;;N;Y;N;N;0400;0;1;;18005550100;3;0;Shop;1;00;0;"},
        {"bad close time and lower-case flag keep defaults",
         "2;23;123456789012345;00000000;0;0;y;N;N;;N;Y;N;N;04:0;0;1;;", true,
         "2;23;123456789012345;00000000;0;0;N;N;N;;N;Y;N;N;0400;0;1;;18005550100;3;0; ;1;00;0;"},
        {"fields after the last parameter are ignored", parmtest::kGoodText + "extra;more;", true, parmtest::kGoodText},
    };
    for (const Case& c : cases) {
        CParmSettings set;
        EXPECT_EQ(set.FromString(c.text), c.ok) << c.name;
        EXPECT_EQ(set.GetParms().GetCount(), 24u) << c.name;
        EXPECT_EQ(set.ToString(), c.expected) << c.name;
        EXPECT_EQ(set.GetVersion(), "2") << c.name;
    }
}

// Each line reads "No.<number> <name>.<type>.<min>.<max>.<value>" and ends in a bare LF.
TEST(ParmSettings, DumpOfTheDefaults)
{
    EXPECT_EQ(Defaults().Dump(),
              "Param Settings:\n"
              "Ver=2\n"
              "No.0 NUMPARMS.NS1.1.2.23\n"
              "No.1 MERCHANT ID.NS1.15.15.000000000000000\n"
              "No.2 TERMINAL ID.NS1.8.8.00000000\n"
              "No.3 CHECK DIGIT.NS1.1.1.0\n"
              "No.4 MERCHANT CATEGORY.NS1.1.2.0\n"
              "No.5 CONTACTLESS CAPABALE.YN1.0.0.N\n"
              "No.6 CUSTOMER ACTIVATED.YN1.0.0.N\n"
              "No.7 USE QVIX CLIENT/SERVER PASSWORD.YN1.0.0.N\n"
              "No.8 QVIX CLIENT/SERVER PASSWORD.AN2.0.12.\n"
              "No.9 DO NOT CONNECT TO HOST ON STARTUP.YN1.0.0.N\n"
              "No.10 VERIFY SSL CERTIFICATE.YN1.0.0.Y\n"
              "No.11 GO TO SYSTEM TRAY WHEN MINIMIZED.YN1.0.0.N\n"
              "No.12 Batch Close Option.YN1.0.0.N\n"
              "No.13 Host Close Time.NS1.4.4.0400\n"
              "No.14 TRANSPORT METHOD.NS1.1.2.0\n"
              "No.15 MODEM COM PORT.NS1.1.3.1\n"
              "No.16 DIAL PREFIX.AN2.0.24.\n"
              "No.17 AUTHORIZATION PHONE NUMBER.NS1.1.11.18005550100\n"
              "No.18 IP CONNECT TIMEOUT.NS1.1.2.3\n"
              "No.19 EMV SUPPORT.NS1.1.1.0\n"
              "No.20 PARTNER NAME.AN2.1.40. \n"
              "No.21 NUMBER OF LANES.NS1.1.2.1\n"
              "No.22 LANE SPECIAL.AN1.2.6.00\n"
              "No.23 LANE IDS.AN2.1.300.0\n");
}

// The password is shown as eight asterisks, whatever its length. '%' in other values is copied as
// written.
TEST(ParmSettings, DumpMasksThePasswordAndKeepsPercentSigns)
{
    CParmSettings set;
    ASSERT_TRUE(
        set.FromString("2;23;000000000000000;00000000;0;0;N;N;Y;pa%sword;N;Y;N;N;0400;0;1;;18005550100;3;0;"
                       "100% Shop;"));
    std::string dump = set.Dump();
    EXPECT_NE(dump.find("No.8 QVIX CLIENT/SERVER PASSWORD.AN2.0.12.********\n"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("pa%sword"), std::string::npos);
    EXPECT_NE(dump.find("No.20 PARTNER NAME.AN2.1.40.100% Shop\n"), std::string::npos) << dump;
}

// The lane password is held sealed in the set and in every copy of it;
// readers, the saved text and equality see its value all the same.
TEST(ParmSettings, ThePasswordIsHeldSealedAndReadsAsItself)
{
    CParmSettings set;
    ASSERT_TRUE(set.FromString(parmtest::kGoodText));
    const CParmSettings copy = set;
    CParm held;
    ASSERT_TRUE(copy.Parms().Lookup(ParmNumbers::ClientServerPassword, held));
    EXPECT_TRUE(held.IsSealed());
    EXPECT_EQ(held.Value(), "s3cret pass");
    EXPECT_TRUE(copy.Parms().HasValue(ParmNumbers::ClientServerPassword));
    EXPECT_EQ(copy.ToString(), parmtest::kGoodText);
    CParm other;
    ASSERT_TRUE(copy.Parms().Lookup(ParmNumbers::PartnerName, other));
    EXPECT_FALSE(other.IsSealed());

    // A plain parameter of the same value is equal, either way round.
    CParm plain(held.Type(), held.Name(), "s3cret pass");
    EXPECT_TRUE(plain.IsEqual(held));
    EXPECT_TRUE(held.IsEqual(plain));
    ASSERT_TRUE(plain.SetValue("s3cret pasS"));
    EXPECT_FALSE(plain.IsEqual(held));
    EXPECT_FALSE(held.IsEqual(plain));

    // A new value stays sealed; a refused one changes nothing.
    CParmMap parms = copy.GetParms();
    // SetValue checks the new value against the type, so 13 characters over the 12-character
    // maximum are refused and the held value stays "new pw".
    ASSERT_TRUE(parms.SetValue(ParmNumbers::ClientServerPassword, "new pw"));
    EXPECT_FALSE(parms.SetValue(ParmNumbers::ClientServerPassword, "thirteen char"));
    ASSERT_TRUE(parms.Lookup(ParmNumbers::ClientServerPassword, held));
    EXPECT_TRUE(held.IsSealed());
    EXPECT_EQ(parms.GetValue(ParmNumbers::ClientServerPassword), "new pw");
    EXPECT_FALSE(parms.IsEqual(copy.Parms()));
    ASSERT_TRUE(parms.SetValue(ParmNumbers::ClientServerPassword, ""));
    // An empty password counts as having no value.
    EXPECT_FALSE(parms.HasValue(ParmNumbers::ClientServerPassword));

    // Put in whole, plain, it is sealed as it is stored.
    parms.SetAt(ParmNumbers::ClientServerPassword, CParm(held.Type(), held.Name(), "s3cret pass"));
    ASSERT_TRUE(parms.Lookup(ParmNumbers::ClientServerPassword, held));
    EXPECT_TRUE(held.IsSealed());
    EXPECT_TRUE(parms.IsEqual(copy.Parms()));
}

// Maps are unequal when a value differs, when one lacks a key (checked both ways round), or when
// the types differ even though the values match.
TEST(ParmSettings, EqualityComparesEveryEntry)
{
    CParmSettings a = Defaults();
    CParmSettings b = Defaults();
    EXPECT_TRUE(a.GetParms().IsEqual(b.GetParms()));

    CParmMap changed = b.GetParms();
    ASSERT_TRUE(changed.SetValue(ParmNumbers::EmvSupport, "1"));
    EXPECT_FALSE(a.GetParms().IsEqual(changed));

    CParmMap shorter = a.GetParms();
    shorter.RemoveKey(ParmNumbers::LaneIds);
    EXPECT_FALSE(a.GetParms().IsEqual(shorter));
    EXPECT_FALSE(shorter.IsEqual(a.GetParms()));

    // Same value, other type: still different.
    CParmMap retyped = a.GetParms();
    retyped.SetAt(ParmNumbers::LaneSpecial, CParm(CParmType("AN2", 2, 6), "LANE SPECIAL", "00"));
    EXPECT_FALSE(a.GetParms().IsEqual(retyped));
}

// GetParms returns a map that is changed and put back through SetParms; the source set keeps its
// own value.
TEST(ParmSettings, CopiesShareNothing)
{
    CParmSettings a = Defaults();
    CParmSettings b = a;
    CParmMap parms = b.GetParms();
    parms.SetValue(ParmNumbers::MerchantId, "123456789012345");
    b.SetParms(parms);
    EXPECT_EQ(a.GetParms().GetValue(ParmNumbers::MerchantId), "000000000000000");
    EXPECT_EQ(b.GetParms().GetValue(ParmNumbers::MerchantId), "123456789012345");
}

}  // namespace
