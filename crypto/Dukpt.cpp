/*
 * Takes DUKPT keys step by step from the BDK to one transaction's data key, built on the single
 * and two-key triple DES classes. A caller runs DukptInitialKey, then DukptTransactionKey over
 * that IPEK, then DukptDataKey over the result. Masked and variant keys are wiped before each
 * function returns.
 */
#include "crypto/Dukpt.h"

#include <openssl/crypto.h>

namespace
{
// The counter is the low five bits of KSN byte 7 and all of bytes 8 and 9.
constexpr std::uint32_t kCounterMask = 0x1FFFFF;

CDesBlock Half(const CDoubleKey& key, std::size_t first)
{
    CDesBlock out;
    for (std::size_t k = 0; k < 8; ++k) out[k] = key[first + k];
    return out;
}

CDesBlock Xor(const CDesBlock& a, const CDesBlock& b)
{
    CDesBlock out;
    for (std::size_t k = 0; k < 8; ++k) out[k] = static_cast<std::uint8_t>(a[k] ^ b[k]);
    return out;
}

CDoubleKey Join(const CDesBlock& left, const CDesBlock& right)
{
    CDoubleKey out;
    for (std::size_t k = 0; k < 8; ++k) {
        out[k] = left[k];
        out[8 + k] = right[k];
    }
    return out;
}

CDoubleKey XorKeyMask(CDoubleKey key)
{
    // Taken by value, so the caller's key is left unchanged and only the copy is masked.
    for (std::size_t k : {0U, 1U, 2U, 3U, 8U, 9U, 10U, 11U}) key[k] ^= 0xC0;
    return key;
}

// One DES encryption under the key's left half, with the right half XORed in
// before and after.
CDesBlock HalfStep(const CDoubleKey& key, const CDesBlock& data)
{
    CDesBlock right = Half(key, 8);
    CDesKey left(key.data());
    return Xor(left.Encrypt(Xor(data, right)), right);
}

// The non-reversible key generation process for double-length keys.
CDoubleKey NextKey(const CDoubleKey& key, const CDesBlock& ksnRegister)
{
    // Both halves are made over the same register: the right half under the key as given, the left
    // half under its masked copy.
    CDesBlock right = HalfStep(key, ksnRegister);
    CDoubleKey masked = XorKeyMask(key);
    CDesBlock left = HalfStep(masked, ksnRegister);
    OPENSSL_cleanse(masked.data(), masked.size());
    return Join(left, right);
}
}  // namespace

std::uint32_t DukptCounter(const CKsn& ksn)
{
    return ((static_cast<std::uint32_t>(ksn[7]) << 16) | (static_cast<std::uint32_t>(ksn[8]) << 8) | ksn[9]) &
           kCounterMask;
}

CDoubleKey DukptInitialKey(const CDoubleKey& bdk, const CKsn& ksn)
{
    CDesBlock serial;
    for (std::size_t k = 0; k < 8; ++k) serial[k] = ksn[k];
    // Clears the counter's top five bits, so every KSN of one reader gives the same IPEK.
    serial[7] &= 0xE0;
    CDoubleKey variant = XorKeyMask(bdk);
    CDoubleKey ipek = Join(CTdes2Key(bdk).Encrypt(serial), CTdes2Key(variant).Encrypt(serial));
    OPENSSL_cleanse(variant.data(), variant.size());
    return ipek;
}

CDoubleKey DukptTransactionKey(const CDoubleKey& initialKey, const CKsn& ksn)
{
    // The KSN register: the rightmost 64 bits of the KSN, counter cleared.
    CDesBlock reg;
    for (std::size_t k = 0; k < 8; ++k) reg[k] = ksn[2 + k];
    // reg[5] to reg[7] are KSN bytes 7 to 9, so these three steps clear all 21 counter bits.
    reg[5] &= 0xE0;
    reg[6] = 0;
    reg[7] = 0;
    std::uint32_t counter = DukptCounter(ksn);
    CDoubleKey key = initialKey;
    // Bits set into the register stay set. For example, counter 5 sets 0x04 and steps once, then
    // sets 0x01 (register ending 05) and steps again: two key generations.
    for (std::uint32_t bit = 0x100000; bit != 0; bit >>= 1) {
        if ((counter & bit) == 0)
            continue;
        // Bits above 0xFFFF land in the low five bits of reg[5].
        reg[5] = static_cast<std::uint8_t>(reg[5] | ((bit >> 16) & 0x1F));
        reg[6] = static_cast<std::uint8_t>(reg[6] | ((bit >> 8) & 0xFF));
        reg[7] = static_cast<std::uint8_t>(reg[7] | (bit & 0xFF));
        key = NextKey(key, reg);
    }
    return key;
}

CDoubleKey DukptDataKey(const CDoubleKey& transactionKey)
{
    CDoubleKey variant = transactionKey;
    variant[5] ^= 0xFF;
    variant[13] ^= 0xFF;
    CTdes2Key tdes(variant);
    CDoubleKey dataKey = Join(tdes.Encrypt(Half(variant, 0)), tdes.Encrypt(Half(variant, 8)));
    OPENSSL_cleanse(variant.data(), variant.size());
    return dataKey;
}
