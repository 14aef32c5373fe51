#pragma once
// The numbered merchant parameters. Readers take a copy of the whole set from
// the holder and read single values by number with GetValue or IsParamYes.

#include <cstddef>
#include <map>
#include <string>

#include "config/CParm.h"

class CParmMap
{
public:
    CParmMap();
    virtual ~CParmMap();
    CParmMap(const CParmMap&) = default;
    CParmMap& operator=(const CParmMap&) = default;

    // A copy of the value of parameter n; "" when the map has no entry n.
    // The lane password (parameter 8) is held sealed and opened into the
    // copy, which a caller that keeps it wipes (platform/Wipe.h).
    std::string GetValue(int n) const;
    // Parameter n holds a non-empty value; a sealed one stays sealed.
    bool HasValue(int n) const;
    // The value of parameter n is exactly "Y".
    bool IsParamYes(int n) const;
    // Same entries: the same count, and every number of this map in the other
    // with the same type, key and value.
    bool IsEqual(const CParmMap& other) const;

    // Copies parameter n into `parm`; false (buffer untouched) when absent.
    bool Lookup(int n, CParm& parm) const;
    bool Contains(int n) const;
    // Stores a copy of `parm` as parameter n; the copy is sealed when n is
    // the lane password.
    void SetAt(int n, const CParm& parm);
    // Offers a value to parameter n (see CParm::SetValue); false when absent
    // or refused.
    bool SetValue(int n, const std::string& value);
    bool RemoveKey(int n);
    void RemoveAll();
    std::size_t GetCount() const { return parms_.size(); }

private:
    std::map<int, CParm> parms_;
};
