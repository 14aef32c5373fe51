#pragma once
// One merchant parameter: its key, its current value and its type.
//
// A parameter that holds a secret (the lane password) is kept sealed: its
// value is held XORed with the process's seal pad (platform/Seal.h), which no
// core file carries, and is opened only into the text Value() returns. The
// seal travels with every copy of the parameter, so no copy of the set,
// however long it lives, holds the secret in the clear.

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
    // The value, opened when the parameter is sealed: a text of the caller's
    // own, to be wiped by a caller that keeps it.
    std::string Value() const;
    const CParmType& Type() const { return type_; }
    // The value is not empty; a sealed one is not opened for it.
    bool HasValue() const { return !value_.empty(); }
    // Appends the value to `text`, opening a sealed one in place there, so
    // no text of its own holds it on the way.
    void AppendValueTo(std::string& text) const;

    // From now on the value is held sealed, in this parameter and in every
    // copy made of it.
    void KeepSealed();
    bool IsSealed() const { return sealed_; }

    // Same type, key and value (sealed or not).
    bool IsEqual(const CParm& other) const;

private:
    std::string name_;
    std::string value_;  // sealed when sealed_ is set
    CParmType type_;
    bool sealed_ = false;
};
