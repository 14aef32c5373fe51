#pragma once
// The merchant's whole configuration: 24 numbered parameters (0 to 23) and the
// set's version. It knows every parameter's key, type and default, turns
// itself into the saved parameter text ("2;" followed by the values, each
// ended by ';') and back, and writes a dump for the start-up log.
//
// Read path of every component:
//   GetParmSettingsStore().GetValue(ParmNumbers::MerchantId)

#include <string>

#include "config/CParmMap.h"
#include "config/ParmNumbers.h"

// The host's dial-up number, the default of "AUTHORIZATION PHONE NUMBER".
inline constexpr char kDefaultAuthorizationPhone[] = "18005550100";

class CParmSettings
{
public:
    // Empty map, version "2".
    CParmSettings();
    virtual ~CParmSettings();
    CParmSettings(const CParmSettings&) = default;
    CParmSettings& operator=(const CParmSettings&) = default;

    // Version "2" and all 24 parameters at their defaults.
    void SetDefaults();
    // The saved parameter text: "2;" and, in number order, each value and ';'.
    std::string ToString() const;
    // Reads a saved parameter text. The set first takes the defaults; false
    // (defaults kept) when the first field is not "2". A value that does not
    // validate leaves its parameter at the default.
    bool FromString(const std::string& text);
    // The parameter dump for the log. The client/server password is masked.
    std::string Dump() const;

    CParmMap GetParms() const { return parms_; }
    // The map itself, for a reader that holds the set steady.
    const CParmMap& Parms() const { return parms_; }
    // Replaces the map by a copy; the version stays.
    void SetParms(const CParmMap& parms) { parms_ = parms; }
    std::string GetVersion() const { return version_; }

private:
    CParmMap parms_;
    std::string version_;
};
