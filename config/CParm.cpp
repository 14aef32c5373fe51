/*
 * Holds one parameter's value either plain or sealed. Sealing and opening are the same SealBytes
 * call, so a sealed value is opened only in copies or in a caller's buffer. KeepSealed turns
 * sealed_ on once, after which SetValue seals each value it stores.
 */
#include "config/CParm.h"

#include "platform/Seal.h"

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
    if (sealed_)
        zx::SealBytes(value_.data(), value_.size());
    return true;
}

std::string CParm::Value() const
{
    std::string value = value_;
    if (sealed_)
        zx::SealBytes(value.data(), value.size());
    return value;
}

void CParm::AppendValueTo(std::string& text) const
{
    const std::size_t at = text.size();
    text += value_;
    if (sealed_)
        zx::SealBytes(text.data() + at, value_.size());
}

void CParm::KeepSealed()
{
    if (sealed_)
        return;
    zx::SealBytes(value_.data(), value_.size());
    sealed_ = true;
}

bool CParm::IsEqual(const CParm& other) const
{
    if (!type_.IsEqual(other.type_) || name_ != other.name_)
        return false;
    // One pad for the whole process: equal values seal to equal bytes.
    if (sealed_ == other.sealed_)
        return value_ == other.value_;
    // One side sealed, one plain: both are opened into temporaries and compared in the clear.
    return Value() == other.Value();
}
