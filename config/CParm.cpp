#include "config/CParm.h"

CParm::CParm() = default;

CParm::CParm(const CParmType& type, const std::string& name, const std::string& value)
    : name_(name), value_(value), type_(type)
{
}

CParm::~CParm() = default;

bool CParm::SetValue(const std::string& value)
{
    if (!Validate(value))
        return false;
    value_ = value;
    return true;
}

bool CParm::IsEqual(const CParm& other) const
{
    return type_.IsEqual(other.type_) && name_ == other.name_ && value_ == other.value_;
}
