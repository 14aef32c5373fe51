#pragma once
// One merchant parameter: its key, its current value and its type.

#include <string>

#include "config/CParmType.h"

class CParm
{
public:
    // Empty key and value, invalid type: a lookup buffer.
    CParm();
    // Stores the three as given; the value is not checked here.
    CParm(const CParmType& type, const std::string& name, const std::string& value);
    virtual ~CParm();
    CParm(const CParm&) = default;
    CParm& operator=(const CParm&) = default;

    bool Validate(const std::string& value) const { return type_.Validate(value); }
    // Stores the value only when it validates; a refused value changes nothing.
    bool SetValue(const std::string& value);

    const std::string& Name() const { return name_; }
    const std::string& Value() const { return value_; }
    const CParmType& Type() const { return type_; }

    // Same type, key and value.
    bool IsEqual(const CParm& other) const;

private:
    std::string name_;
    std::string value_;
    CParmType type_;
};
