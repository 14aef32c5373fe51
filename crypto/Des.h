#pragma once
// DES (FIPS 46-3) and two-key triple DES (TDEA keying option 2), the
// system's own code for DUKPT. Each key object holds its own key schedule,
// so decryptions on different threads never share a buffer.

#include <array>
#include <cstddef>
#include <cstdint>

using CDesBlock = std::array<std::uint8_t, 8>;
using CDoubleKey = std::array<std::uint8_t, 16>;

class CDesKey
{
public:
    // Parity bits are ignored, as the standard allows.
    explicit CDesKey(const std::uint8_t* key8);
    ~CDesKey();
    CDesKey(const CDesKey&) = delete;
    CDesKey& operator=(const CDesKey&) = delete;

    CDesBlock Encrypt(const CDesBlock& in) const;
    CDesBlock Decrypt(const CDesBlock& in) const;

private:
    std::uint64_t Crypt(std::uint64_t block, bool decrypt) const;
    std::array<std::uint64_t, 16> subkeys_{};
};

// E(K1) D(K2) E(K1) and D(K1) E(K2) D(K1), K1 = bytes 0-7, K2 = bytes 8-15.
class CTdes2Key
{
public:
    explicit CTdes2Key(const CDoubleKey& key);
    CDesBlock Encrypt(const CDesBlock& in) const;
    CDesBlock Decrypt(const CDesBlock& in) const;
    // CBC decryption in place from a zero IV over count / 8 whole blocks;
    // bytes after the last whole block are left as they are.
    void DecryptCbc(std::uint8_t* data, std::size_t count) const;

private:
    CDesKey k1_;
    CDesKey k2_;
};
