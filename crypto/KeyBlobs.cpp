/*
 * Reads and writes little-endian 32-bit values and exports an RSA public key as a public key blob.
 * The export reads the modulus and exponent from the key and writes each least significant byte
 * first. It then lays out the header, algorithm id, magic and bit length, followed by a 4-byte
 * exponent and the modulus. An empty vector means it failed.
 */
#include "crypto/KeyBlobs.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>

#include <algorithm>

#include "crypto/OpenSslPtr.h"

std::uint32_t ReadLe32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void AppendLe32(std::vector<std::uint8_t>* out, std::uint32_t value)
{
    for (int k = 0; k < 4; ++k) out->push_back(static_cast<std::uint8_t>((value >> (8 * k)) & 0xFF));
}

std::vector<std::uint8_t> ExportPublicKeyBlob(EVP_PKEY* key)
{
    std::vector<std::uint8_t> blob;
    // A null key or one that is not RSA gives an empty blob.
    if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
        return blob;
    BIGNUM* rawN = nullptr;
    BIGNUM* rawE = nullptr;
    const bool gotN = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &rawN) == 1;
    BignumPtr n(rawN);
    // The exponent is fetched only when the modulus was.
    const bool gotE = gotN && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &rawE) == 1;
    BignumPtr e(rawE);
    // The exponent must fit the blob's 4-byte field; 65537 has 17 bits and passes.
    if (!gotE || BN_num_bits(e.get()) > 32)
        return blob;
    int bits = EVP_PKEY_get_bits(key);
    // Rounded up to whole bytes: 2048 bits gives 256 bytes and 1023 gives 128.
    std::size_t modulusBytes = static_cast<std::size_t>(bits + 7) / 8;
    std::vector<std::uint8_t> modulus(modulusBytes);
    std::vector<std::uint8_t> exponent(4);
    // Both values are written least significant byte first, zero-padded to the field length.
    if (BN_bn2lebinpad(n.get(), modulus.data(), static_cast<int>(modulus.size())) <= 0 ||
        BN_bn2lebinpad(e.get(), exponent.data(), 4) <= 0)
        return blob;
    // Bytes 2 and 3 are zero, the reserved bytes that CSessionKey's import requires to be zero.
    blob = {KeyBlob::PublicKeyBlob, KeyBlob::CurrentVersion, 0, 0};
    AppendLe32(&blob, AlgId::RsaKeyExchange);
    AppendLe32(&blob, KeyBlob::RsaPublicMagic);
    AppendLe32(&blob, static_cast<std::uint32_t>(bits));
    blob.insert(blob.end(), exponent.begin(), exponent.end());
    blob.insert(blob.end(), modulus.begin(), modulus.end());
    return blob;
}
