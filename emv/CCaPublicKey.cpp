/*
 * Builds a CA public key from its six texts, moving each parameter into its member.
 */
#include "emv/CCaPublicKey.h"

#include <utility>

CCaPublicKey::CCaPublicKey(std::string rid, std::string keyIndex, std::string modulus, std::string exponent,
                           std::string checkValue, std::string expiryDate)
    : Rid(std::move(rid)),
      KeyIndex(std::move(keyIndex)),
      Modulus(std::move(modulus)),
      Exponent(std::move(exponent)),
      CheckValue(std::move(checkValue)),
      ExpiryDate(std::move(expiryDate))
{
}
