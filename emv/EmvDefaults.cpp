/*
 * Holds the built-in terminal parameters of the four schemes as columns of 24 texts in member
 * order. It copies the column whose RID matches into a record through the member table of
 * CEmvTerminalParams. The lookup goes through a small table tying each RID to its column, and a
 * RID found nowhere leaves the record as it was.
 */
#include "emv/EmvDefaults.h"

namespace
{

// One scheme's 24 values, in member order.
using SchemeColumn = const char * [CEmvTerminalParams::kMemberCount];

// Read left to right, row by row: index 0 is the RID, index 1 AidList, and index 14 (ReservedText)
// is "Merchant", following the member order exactly.
const SchemeColumn kVisa = {
    RidVisa,      "A0000000031010.2.008C.0096.VISA,A0000000032010.2.008C.0096.VISA ELECTRON",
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

const SchemeColumn kMasterCard = {
    RidMasterCard, "A0000000041010.2.0002.0002.MASTERCARD",
    "0",           "0",
    "20",          "60",
    "Y",           "FC50B8A000",
    "0000000000",  "FC50B8F800",
    "9F3704",      "9F02065F2A029A039C0195059F3704",
    "E0F0C8",      "F000F0A001",
    "Merchant",    "A0000000041010.1.193",
    "000",         "000",
    "2500",        "FC509C8800",
    "0000000000",  "FC509C8800",
    "E02888",      "F000F0A001",
};

const SchemeColumn kAmex = {
    RidAmex,      "A00000002501.2.0001.0001.AMEX",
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

const SchemeColumn kDiscover = {
    RidDiscover,  "A0000001523010.2.0001.0001.DISCOVER",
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

// Ties a RID to its column; the lookup compares this Rid, not the column's own first entry.
struct Scheme {
    const char* Rid;
    const SchemeColumn* Values;
};

const Scheme kSchemes[] = {
    {RidVisa, &kVisa},
    {RidMasterCard, &kMasterCard},
    {RidAmex, &kAmex},
    {RidDiscover, &kDiscover},
};

}  // namespace

// Compares the RID by value against each scheme in turn. The first match empties the record, then
// writes all 24 values by position and returns, so later schemes are never looked at.
void SetDefaultEmvParams(CEmvTerminalParams& record, const std::string& rid)
{
    for (const Scheme& scheme : kSchemes) {
        if (rid != scheme.Rid) {
            continue;
        }
        record.Reset();
        const auto& members = CEmvTerminalParams::Members();
        for (std::size_t i = 0; i < members.size(); ++i) {
            record.*(members[i].Field) = (*scheme.Values)[i];
        }
        return;
    }
}
