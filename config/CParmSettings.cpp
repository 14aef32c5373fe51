#include "config/CParmSettings.h"

#include <string>

#include "config/ConfigTexts.h"
#include "foundation/Constants.h"
#include "foundation/TextHelpers.h"
#include "platform/Wipe.h"

namespace
{

struct ParmRow {
    const char* key;
    const char* type;
    int minLen;
    int maxLen;
    const char* value;  // nullptr: the type's default value
};

// The keys are the host's and the lanes' spelling ("CAPABALE" included); the
// saved text and the dump rely on them.
constexpr ParmRow kParmTable[NUM_PARMS + 1] = {
    {"NUMPARMS", ParmTypeCodes::NS1, 1, 2, nullptr},  // NUM_PARMS as text, set below
    {"MERCHANT ID", ParmTypeCodes::NS1, 15, 15, nullptr},
    {"TERMINAL ID", ParmTypeCodes::NS1, 8, 8, nullptr},
    {"CHECK DIGIT", ParmTypeCodes::NS1, 1, 1, nullptr},
    {"MERCHANT CATEGORY", ParmTypeCodes::NS1, 1, 2, "0"},
    {"CONTACTLESS CAPABALE", ParmTypeCodes::YN1, 0, 0, "N"},
    {"CUSTOMER ACTIVATED", ParmTypeCodes::YN1, 0, 0, "N"},
    {"USE QVIX CLIENT/SERVER PASSWORD", ParmTypeCodes::YN1, 0, 0, nullptr},
    {"QVIX CLIENT/SERVER PASSWORD", ParmTypeCodes::AN2, 0, 12, nullptr},
    {"DO NOT CONNECT TO HOST ON STARTUP", ParmTypeCodes::YN1, 0, 0, "N"},
    {"VERIFY SSL CERTIFICATE", ParmTypeCodes::YN1, 0, 0, "Y"},
    {"GO TO SYSTEM TRAY WHEN MINIMIZED", ParmTypeCodes::YN1, 0, 0, "N"},
    {"Batch Close Option", ParmTypeCodes::YN1, 0, 0, "N"},
    {"Host Close Time", ParmTypeCodes::NS1, 4, 4, "0400"},
    {"TRANSPORT METHOD", ParmTypeCodes::NS1, 1, 2, "0"},
    {"MODEM COM PORT", ParmTypeCodes::NS1, 1, 3, "1"},
    {"DIAL PREFIX", ParmTypeCodes::AN2, 0, 24, nullptr},
    {"AUTHORIZATION PHONE NUMBER", ParmTypeCodes::NS1, 1, 11, kDefaultAuthorizationPhone},
    {"IP CONNECT TIMEOUT", ParmTypeCodes::NS1, 1, 2, "3"},
    {"EMV SUPPORT", ParmTypeCodes::NS1, 1, 1, "0"},
    {"PARTNER NAME", ParmTypeCodes::AN2, 1, 40, " "},
    {"NUMBER OF LANES", ParmTypeCodes::NS1, 1, 2, "1"},
    {"LANE SPECIAL", ParmTypeCodes::AN1, 2, 6, nullptr},
    {"LANE IDS", ParmTypeCodes::AN2, 1, 300, nullptr},
};

}  // namespace

CParmSettings::CParmSettings() : version_(ConfigTexts::kParmSetVersion) {}

CParmSettings::~CParmSettings() = default;

void CParmSettings::SetDefaults()
{
    version_ = ConfigTexts::kParmSetVersion;
    parms_.RemoveAll();
    for (int n = FIRST_PARM; n <= LAST_PARM; ++n) {
        const ParmRow& row = kParmTable[n];
        CParmType type(row.type, row.minLen, row.maxLen);
        std::string value = row.value ? std::string(row.value) : type.DefaultValue();
        if (n == ParmNumbers::NumParms)
            value = IntToString(NUM_PARMS);
        parms_.SetAt(n, CParm(type, row.key, value));
    }
}

std::string CParmSettings::ToString() const
{
    std::string text = std::string(ConfigTexts::kParmSetVersion) + ";";
    CParm parm;
    for (int n = FIRST_PARM; n <= LAST_PARM; ++n) {
        if (parms_.Lookup(n, parm)) {
            parm.AppendValueTo(text);
            text += ';';
        }
    }
    return text;
}

bool CParmSettings::FromString(const std::string& text)
{
    CFieldMap fields;
    SplitFields(';', text, fields);
    std::string version = GetField(fields, 1);
    SetDefaults();
    if (version != version_)
        return false;
    for (int n = FIRST_PARM; n <= LAST_PARM; ++n) {
        // The field of the lane password is its one text in the clear: wiped
        // once the parameter holds it sealed.
        std::string field = GetField(fields, static_cast<unsigned>(n + 2));
        parms_.SetValue(n, field);
        zx::WipeText(field);
    }
    return true;
}

std::string CParmSettings::Dump() const
{
    std::string text = std::string(ConfigTexts::kDumpHeader) + ConfigTexts::kDumpVersion + version_ + "\n";
    CParm parm;
    for (int n = FIRST_PARM; n <= LAST_PARM; ++n) {
        if (!parms_.Lookup(n, parm))
            continue;
        // The log is read by support staff; the password clients log in with
        // stays out of it, and is not even opened for it. An empty one is
        // shown, so "no password" is visible.
        std::string value;
        if (n != ParmNumbers::ClientServerPassword)
            value = parm.Value();
        else if (parm.HasValue())
            value = ConfigTexts::kMaskedSecret;
        text += FormatText(ConfigTexts::kDumpLine, n, parm.Name().c_str(), parm.Type().TypeCode().c_str(),
                           parm.Type().MinLen(), parm.Type().MaxLen(), value.c_str());
    }
    return text;
}
