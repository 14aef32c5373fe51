/*
 * Implements RC4: the constructor runs the key schedule over the 256-byte permutation, and Process
 * XORs data with the next keystream bytes. Because i_ and j_ carry over between calls, consecutive
 * calls continue a single stream.
 */
#include "crypto/CRc4.h"

#include <openssl/crypto.h>

#include <utility>

CRc4::CRc4(std::span<const std::uint8_t> key)
{
    for (std::size_t n = 0; n < s_.size(); ++n) s_[n] = static_cast<std::uint8_t>(n);
    // An empty key leaves the identity permutation, which also avoids the modulo by zero below.
    if (key.empty())
        return;
    std::uint8_t j = 0;
    for (std::size_t n = 0; n < s_.size(); ++n) {
        // The uint8_t cast wraps j modulo 256.
        j = static_cast<std::uint8_t>(j + s_[n] + key[n % key.size()]);
        std::swap(s_[n], s_[j]);
    }
}

CRc4::~CRc4()
{
    OPENSSL_cleanse(s_.data(), s_.size());
}

void CRc4::Process(std::uint8_t* data, std::size_t count)
{
    for (std::size_t n = 0; n < count; ++n) {
        i_ = static_cast<std::uint8_t>(i_ + 1);
        j_ = static_cast<std::uint8_t>(j_ + s_[i_]);
        std::swap(s_[i_], s_[j_]);
        data[n] ^= s_[static_cast<std::uint8_t>(s_[i_] + s_[j_])];
    }
}
