#pragma once
// A symmetric key of the provider: a client's session key imported from its
// SIMPLEBLOB, or a login key derived from a hash. Encrypt and Decrypt behave
// as the provider's final calls: RC4 restarts at keystream byte 0 on every
// call; the block ciphers run CBC from a zero IV with PKCS#5 padding.

#include <cstddef>
#include <cstdint>
#include <span>

#include "crypto/KeyMemory.h"

class CKeyContainer;

class CSessionKey
{
public:
    // A client's session key lives for one request; the provider's login
    // keys are LongLived (crypto/KeyMemory.h says what that changes).
    explicit CSessionKey(KeyLife life = KeyLife::PerRequest);
    ~CSessionKey();
    // A copy holds its own key bytes and wipes them when it goes; a request
    // record carries the key imported for it to its answer this way. A copy
    // that finds no memory for the bytes holds no key (IsSet false), never
    // a part of one: its holder imports the key again when it needs it.
    CSessionKey(const CSessionKey& other);
    CSessionKey& operator=(const CSessionKey& other);

    // CryptDeriveKey to RC4 of keyBits (40 to 128, whole bytes): the first
    // keyBits / 8 bytes of the hash; a 40-bit key carries 11 zero salt bytes.
    // False, no key held, when the lengths are wrong or memory is out.
    bool DeriveRc4(std::span<const std::uint8_t> hash, unsigned keyBits);

    // Imports a SIMPLEBLOB with the container's exchange key; 0 or the error.
    // A malformed header or an algorithm the provider does not offer fails.
    // A blob whose RSA padding or key length is wrong does not: it yields a
    // key derived from the container's secret and the blob, so that a client
    // cannot tell it from a blob that carries a wrong key. A failure of the
    // RSA step itself (the library out of memory or random bytes) or of the
    // key's memory fails with CryptoError::Fail and leaves no key: the
    // stand-in is only ever made from a blob the exchange key did open.
    std::uint32_t Import(const std::uint8_t* blob, std::size_t blobLength, const CKeyContainer& container);

    // In place. Encrypt needs room for the padded length; when bufferLength
    // is short it fails with ERROR_MORE_DATA and sets *dataLength to the
    // length it needs. Both return 0 or the error.
    std::uint32_t Encrypt(std::uint8_t* data, std::uint32_t* dataLength, std::uint32_t bufferLength) const;
    std::uint32_t Decrypt(std::uint8_t* data, std::uint32_t* dataLength) const;

    bool IsSet() const { return algorithm_ != 0; }
    std::uint32_t Algorithm() const { return algorithm_; }
    void Clear();

private:
    // The steps of Import; bad_alloc leaves it for Import to clear.
    std::uint32_t ImportBlob(const std::uint8_t* blob, std::size_t blobLength, const CKeyContainer& container);

    std::uint32_t algorithm_ = 0;
    // In key memory: a login key lives as long as the provider, and a
    // session key opens the card data of its request.
    CKeyBytes key_;
};
