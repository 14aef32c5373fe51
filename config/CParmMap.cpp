#include "config/CParmMap.h"

CParmMap::CParmMap() = default;
CParmMap::~CParmMap() = default;

std::string CParmMap::GetValue(int n) const
{
    auto it = parms_.find(n);
    return it == parms_.end() ? std::string() : it->second.Value();
}

bool CParmMap::IsParamYes(int n) const
{
    return GetValue(n) == "Y";
}

bool CParmMap::IsEqual(const CParmMap& other) const
{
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
    parms_[n] = parm;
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
