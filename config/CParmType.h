#pragma once
// The type of one merchant parameter: a type code ("NS1", "YN1", "AN1",
// "AN2"; anything else is invalid) and a length range.

#include <string>

class CParmType
{
public:
    // Type code "INV", lengths 0 and 0: no value validates.
    CParmType();
    CParmType(const std::string& typeCode, int minLen, int maxLen);
    virtual ~CParmType();
    CParmType(const CParmType&) = default;
    CParmType& operator=(const CParmType&) = default;

    // The value a parameter of this type takes when no other is given.
    std::string DefaultValue() const;
    bool Validate(const std::string& value) const;

    const std::string& TypeCode() const { return typeCode_; }
    int MinLen() const { return minLen_; }
    int MaxLen() const { return maxLen_; }
    // Set for "NS1", "AN1" and "AN2"; "YN1" and invalid codes have no length rule.
    bool LengthChecked() const { return lengthChecked_; }

    bool IsEqual(const CParmType& other) const;

private:
    bool LengthFits(const std::string& value) const;

    std::string typeCode_;
    int minLen_ = 0;
    int maxLen_ = 0;
    bool lengthChecked_ = false;
};
