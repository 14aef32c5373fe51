#pragma once
// One certification authority public key of a card scheme, as handed to chip
// readers. Every member is text exactly as the client receives it.

#include <string>

class CCaPublicKey
{
public:
    CCaPublicKey() = default;
    CCaPublicKey(std::string rid, std::string keyIndex, std::string modulus, std::string exponent,
                 std::string checkValue, std::string expiryDate);
    CCaPublicKey(const CCaPublicKey&) = default;
    CCaPublicKey& operator=(const CCaPublicKey&) = default;
    virtual ~CCaPublicKey() = default;

    bool operator==(const CCaPublicKey&) const = default;

    std::string Rid;         // 10 upper-case hex characters
    std::string KeyIndex;    // 2 hex characters
    std::string Modulus;     // upper-case hex
    std::string Exponent;    // hex
    std::string CheckValue;  // SHA-1 over RID, index, modulus and exponent: 40 upper-case hex characters
    std::string ExpiryDate;  // six digits as the schemes publish them (311224: 31 December 2024)
};
