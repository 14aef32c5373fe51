#pragma once
// The key blobs of the Windows provider, byte for byte, because the POS
// clients build and read them with the real one. All numbers little-endian.
//
// PUBLICKEYBLOB: 06 02 00 00 | ALG_ID of the key (CALG_RSA_KEYX: 00 A4 00 00)
//                | "RSA1" | bit length | public exponent | modulus (bitlen/8)
// SIMPLEBLOB:    01 02 00 00 | ALG_ID of the session key | 00 A4 00 00
//                | PKCS#1 v1.5 encryption of the key under the exchange key,
//                  byte-reversed (little-endian, as the provider writes it)

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace KeyBlob
{
inline constexpr std::uint8_t SimpleBlob = 0x01;
inline constexpr std::uint8_t PublicKeyBlob = 0x06;
inline constexpr std::uint8_t CurrentVersion = 0x02;
inline constexpr std::uint32_t RsaPublicMagic = 0x31415352;  // "RSA1"
inline constexpr std::size_t HeaderSize = 8;                 // type, version, reserved, ALG_ID
}  // namespace KeyBlob

namespace AlgId
{
inline constexpr std::uint32_t RsaKeyExchange = 0x0000A400;
inline constexpr std::uint32_t Rc4 = 0x00006801;
inline constexpr std::uint32_t TripleDes = 0x00006603;
inline constexpr std::uint32_t TripleDes112 = 0x00006609;
inline constexpr std::uint32_t Aes128 = 0x0000660E;
inline constexpr std::uint32_t Aes256 = 0x00006610;
}  // namespace AlgId

std::uint32_t ReadLe32(const std::uint8_t* p);
void AppendLe32(std::vector<std::uint8_t>* out, std::uint32_t value);

// The PUBLICKEYBLOB of an RSA key; empty when the key is not RSA.
std::vector<std::uint8_t> ExportPublicKeyBlob(EVP_PKEY* key);
