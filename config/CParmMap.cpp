/*
 * Maps parameter numbers to CParm entries in a std::map, so iteration and lookups run in number
 * order. SetAt seals the lane password as it stores it. Later SetValue calls on that entry keep
 * sealing, since the flag stays on the held CParm.
 */
#include "config/CParmMap.h"

#include "config/ParmNumbers.h"

namespace
{
// The parameters whose values are secrets, held sealed (see CParm.h): the
// password lanes log in with.
bool IsSecretParm(int n)
{
    return n == ParmNumbers::ClientServerPassword;
}
}  // namespace

CParmMap::CParmMap() = default;
CParmMap::~CParmMap() = default;

std::string CParmMap::GetValue(int n) const
{
    auto it = parms_.find(n);
    return it == parms_.end() ? std::string() : it->second.Value();
}

bool CParmMap::HasValue(int n) const
{
    auto it = parms_.find(n);
    return it != parms_.end() && it->second.HasValue();
}

bool CParmMap::IsParamYes(int n) const
{
    return GetValue(n) == "Y";
}

bool CParmMap::IsEqual(const CParmMap& other) const
{
    // Equal sizes, plus every key of this map found equal in the other, proves that both key sets
    // match.
    if (parms_.size() != other.parms_.size())
        return false;
    for (const auto& [n, parm] : parms_) {
        auto it = other.parms_.find(n);
        if (it == other.parms_.end() || !parm.IsEqual(it->second))
            return false;
    }
    return true;
}

bool CParmMap::Lookup(int n, CParm& parm) const
{
    auto it = parms_.find(n);
    if (it == parms_.end())
        return false;
    parm = it->second;
    return true;
}

bool CParmMap::Contains(int n) const
{
    return parms_.count(n) != 0;
}

void CParmMap::SetAt(int n, const CParm& parm)
{
    // operator[] default-constructs a missing entry first. The assignment then copies parm's seal
    // state over it, so the sealing step comes after.
    CParm& held = parms_[n];
    held = parm;
    if (IsSecretParm(n))
        held.KeepSealed();
}

bool CParmMap::SetValue(int n, const std::string& value)
{
    auto it = parms_.find(n);
    return it != parms_.end() && it->second.SetValue(value);
}

bool CParmMap::RemoveKey(int n)
{
    return parms_.erase(n) != 0;
}

void CParmMap::RemoveAll()
{
    parms_.clear();
}
