#pragma once
// The client side of the POS protocol's cryptography, for the test peers.
// A real POS client does this with the Windows provider; this helper does it
// with OpenSSL alone, byte-compatible with that provider, so that it also
// checks the server's stand-in from the outside.
//
//  - the server's public key text: DC1 + hex of a PUBLICKEYBLOB + DC2;
//  - a session key: a fresh key, wrapped in a SIMPLEBLOB (PKCS#1 v1.5 under
//    the server's key, byte-reversed), sent as hex between DC1 and DC2;
//  - encryption as the provider's final calls: RC4 from keystream byte 0
//    (a 40-bit key carries 11 zero salt bytes), or CBC from a zero IV with
//    PKCS#5 padding for 3DES (112, 168) and AES (128, 256);
//  - a login key: SHA-1 of the login key text's key buffer, the first 16
//    bytes as an RC4 key.

#include <cstdint>
#include <string>
#include <vector>

namespace zxclient
{

// Session key algorithms (the provider's ALG_IDs).
inline constexpr std::uint32_t kAlgRc4 = 0x6801;
inline constexpr std::uint32_t kAlgTripleDes112 = 0x6609;
inline constexpr std::uint32_t kAlgTripleDes = 0x6603;
inline constexpr std::uint32_t kAlgAes128 = 0x660E;
inline constexpr std::uint32_t kAlgAes256 = 0x6610;

// The RSA key inside a public key text (with or without DC1/DC2).
struct CServerKey {
    std::vector<std::uint8_t> modulus;  // big-endian
    std::uint32_t exponent = 0;
    std::uint32_t bits = 0;
};
bool ParsePublicKeyText(const std::string& publicKeyText, CServerKey* key, std::string* err);

class CClientSessionKey
{
public:
    // A fresh random key: RC4 of keyBits (40 to 128), or the block cipher's
    // own size (keyBits ignored).
    bool Create(const std::string& publicKeyText, std::uint32_t algId, unsigned keyBits, std::string* err);
    // The same with the key bytes given.
    bool CreateWithKey(const std::string& publicKeyText, std::uint32_t algId, const std::vector<std::uint8_t>& key,
                       std::string* err);

    const std::vector<std::uint8_t>& Blob() const { return blob_; }
    std::string BlobHex() const;
    const std::vector<std::uint8_t>& Key() const { return key_; }
    std::uint32_t Algorithm() const { return algId_; }

    // The request body: upper-case hex of the cipher bytes.
    bool EncryptToHex(const std::string& plain, std::string* hex) const;
    // An answer body back to its plain bytes (all of them).
    bool DecryptFromHex(const std::string& hex, std::string* plain) const;

private:
    std::uint32_t algId_ = 0;
    std::vector<std::uint8_t> key_;
    std::vector<std::uint8_t> blob_;
};

// A SIMPLEBLOB around a given RSA input block (raw RSA, no padding added), to
// send the server blobs whose padding is wrong. The block has the modulus's
// size and must be below it (a leading 00 byte does).
bool BuildRawSimpleBlob(const std::string& publicKeyText, std::uint32_t algId, const std::vector<std::uint8_t>& block,
                        std::vector<std::uint8_t>* blob, std::string* err);

// RC4 under the login key of an assembled login key text, from keystream
// byte 0 (encrypting and decrypting are the same).
bool LoginCrypt(const std::string& loginKeyText, std::vector<std::uint8_t>* data);
// The answer to the greeting's challenge (32 hex digits): the challenge
// bytes under the login key, as upper-case hex.
bool AnswerChallenge(const std::string& loginKeyText, const std::string& challengeHex, std::string* answerHex);

std::string ToHex(const std::vector<std::uint8_t>& bytes);
// Strict: upper- or lower-case digits, even count.
bool FromHex(const std::string& hex, std::vector<std::uint8_t>* bytes);

}  // namespace zxclient
