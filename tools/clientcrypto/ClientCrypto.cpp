/*
 * Builds the client half of the POS protocol's cryptography with OpenSSL. ParsePublicKeyText turns
 * the server's DC1/hex/DC2 text into an RSA modulus and exponent, and WrapForServer RSA-encrypts a
 * key or raw block under it behind the SIMPLEBLOB header. CClientSessionKey ties these together:
 * Create or CreateWithKey stores the algorithm, key and wrapped blob, after which EncryptToHex and
 * DecryptFromHex run RunCipher on that stored state. LoginCrypt derives an RC4 key from SHA-1 of a
 * transformed login key text, and AnswerChallenge applies it to a hex challenge. RC4 is fetched
 * from a private library context that is set up once per process.
 */
#include "tools/clientcrypto/ClientCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <mutex>

#include "crypto/OpenSslPtr.h"

namespace zxclient
{
namespace
{
constexpr char kDC1 = '\x11';
constexpr char kDC2 = '\x12';
constexpr std::uint32_t kAlgRsaKeyExchange = 0xA400;

// RC4 lives in OpenSSL's legacy provider; a library context of our own keeps
// it out of the rest of the process.
OSSL_LIB_CTX* LegacyContext()
{
    // Stays null when the context or either provider fails to load, and the once_flag means the
    // attempt is not repeated; callers treat null as RC4 being unavailable.
    static OSSL_LIB_CTX* ctx = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
        // The default provider is loaded too, because once a provider is loaded explicitly into a
        // context, the default one is no longer loaded automatically for it.
        if (c != nullptr && OSSL_PROVIDER_load(c, "legacy") != nullptr && OSSL_PROVIDER_load(c, "default") != nullptr)
            ctx = c;
    });
    return ctx;
}

// Reads four bytes at `at` as a little-endian value, so bytes 34 12 00 00 give 0x1234; the caller
// must ensure at + 3 is inside b, as ParsePublicKeyText does with its 20-byte minimum.
std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Appends v least significant byte first, the inverse of Le32, so 0xA400 becomes 00 A4 00 00.
void PutLe32(std::vector<std::uint8_t>* out, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k) out->push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

using ParamBuildPtr = OpenSslPtr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using ParamPtr = OpenSslPtr<OSSL_PARAM, OSSL_PARAM_free>;
using CipherPtr = OpenSslPtr<EVP_CIPHER, EVP_CIPHER_free>;

// Builds a public-only RSA key from the big-endian modulus (the order BN_bin2bn reads) and the
// exponent through an OSSL_PARAM list; any failed step leaves pkey null, so the caller gets an
// empty pointer rather than an error text.
EvpPkeyPtr MakeRsaKey(const CServerKey& key)
{
    BignumPtr n(BN_bin2bn(key.modulus.data(), static_cast<int>(key.modulus.size()), nullptr));
    BignumPtr e(BN_new());
    ParamBuildPtr bld(OSSL_PARAM_BLD_new());
    EVP_PKEY* pkey = nullptr;
    if (n != nullptr && e != nullptr && bld != nullptr && BN_set_word(e.get(), key.exponent) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 1) {
        ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
        EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        if (params != nullptr && ctx != nullptr && EVP_PKEY_fromdata_init(ctx.get()) == 1)
            EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params.get());
    }
    return EvpPkeyPtr(pkey);
}

// RSA encryption under the server's key with the given padding; the result
// byte-reversed as the provider stores it, behind the SIMPLEBLOB header.
bool WrapForServer(const std::string& publicKeyText, std::uint32_t algId, const std::vector<std::uint8_t>& input,
                   int padding, std::vector<std::uint8_t>* blob, std::string* err)
{
    CServerKey key;
    if (!ParsePublicKeyText(publicKeyText, &key, err))
        return false;
    EvpPkeyPtr pkey = MakeRsaKey(key);
    // A null key gives a null context, which the ok check below turns into the error.
    EvpPkeyCtxPtr ctx(pkey ? EVP_PKEY_CTX_new(pkey.get(), nullptr) : nullptr);
    // RSA output is exactly the modulus size, and a shorter cipherLen is rejected, so the blob
    // always carries a full-width value.
    std::vector<std::uint8_t> cipher(key.modulus.size());
    std::size_t cipherLen = cipher.size();
    bool ok = ctx != nullptr && EVP_PKEY_encrypt_init(ctx.get()) == 1 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) == 1 &&
              EVP_PKEY_encrypt(ctx.get(), cipher.data(), &cipherLen, input.data(), input.size()) == 1 &&
              cipherLen == cipher.size();
    if (!ok) {
        *err = "RSA encryption under the server key failed";
        return false;
    }
    // OpenSSL writes the ciphertext big-endian; reversing it gives the little-endian order the
    // blob holds, the same order ParsePublicKeyText undoes for the modulus.
    std::reverse(cipher.begin(), cipher.end());
    // Four fixed header bytes, then the session algorithm and the key-exchange algorithm as
    // little-endian words: 12 bytes in all before the reversed ciphertext.
    blob->assign({0x01, 0x02, 0x00, 0x00});
    PutLe32(blob, algId);
    PutLe32(blob, kAlgRsaKeyExchange);
    blob->insert(blob->end(), cipher.begin(), cipher.end());
    return true;
}

// The cipher picked for an algorithm id. When RC4 is chosen, `fetched` owns it, so `cipher` stays
// valid only while this struct lives; `key` is the caller's key, possibly padded.
struct CCipherChoice {
    const EVP_CIPHER* cipher = nullptr;
    CipherPtr fetched;  // RC4 from the legacy context
    std::vector<std::uint8_t> key;
};

bool ChooseCipher(std::uint32_t algId, const std::vector<std::uint8_t>& key, CCipherChoice* c)
{
    c->key = key;
    switch (algId) {
        case kAlgRc4:
            if (LegacyContext() == nullptr)
                return false;
            c->fetched.reset(EVP_CIPHER_fetch(LegacyContext(), "RC4", nullptr));
            c->cipher = c->fetched.get();
            // A 5-byte (40-bit) key is extended to 16 bytes with zeros, so RC4 runs with a 128-bit
            // key whose last 11 bytes are zero; other RC4 lengths are used as given.
            if (c->key.size() == 5)
                c->key.resize(16, 0);  // the 40-bit key's zero salt
            return c->cipher != nullptr;
        // Block ciphers take the key as given; a key of the wrong length makes RunCipher fail at
        // its key-length call, because these ciphers have a fixed key size.
        case kAlgTripleDes112:
            c->cipher = EVP_des_ede_cbc();
            return true;
        case kAlgTripleDes:
            c->cipher = EVP_des_ede3_cbc();
            return true;
        case kAlgAes128:
            c->cipher = EVP_aes_128_cbc();
            return true;
        case kAlgAes256:
            c->cipher = EVP_aes_256_cbc();
            return true;
        default:
            return false;
    }
}

// Runs the whole input through one update and one final call from a zero IV, so every call starts
// a fresh CBC chain or RC4 keystream at byte 0.
bool RunCipher(std::uint32_t algId, const std::vector<std::uint8_t>& key, bool encrypt,
               const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>* out)
{
    CCipherChoice choice;
    if (!ChooseCipher(algId, key, &choice))
        return false;
    std::uint8_t iv[16] = {};
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    // Room for the input plus padding: CBC adds at most one block (16 bytes for AES, 8 for 3DES),
    // so 32 spare bytes cover it; RC4 output equals the input size.
    out->assign(in.size() + 32, 0);
    int n1 = 0;
    int n2 = 0;
    // The first init picks only the cipher, so the key length can be set before the second init
    // supplies key and IV; RC4's variable key length needs this order.
    bool ok = ctx != nullptr && EVP_CipherInit_ex(ctx.get(), choice.cipher, nullptr, nullptr, nullptr, encrypt) == 1 &&
              EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(choice.key.size())) == 1 &&
              EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, choice.key.data(), iv, encrypt) == 1 &&
              EVP_CipherUpdate(ctx.get(), out->data(), &n1, in.data(), static_cast<int>(in.size())) == 1 &&
              EVP_CipherFinal_ex(ctx.get(), out->data() + n1, &n2) == 1;
    if (ok)
        out->resize(static_cast<std::size_t>(n1 + n2));
    return ok;
}

// Key bytes per block cipher: two-key 3DES and AES-128 take 16, three-key 3DES 24, AES-256 32.
// Zero marks any other id, RC4 included, whose length Create takes from keyBits.
std::size_t BlockCipherKeyLength(std::uint32_t algId)
{
    switch (algId) {
        case kAlgTripleDes112:
        case kAlgAes128:
            return 16;
        case kAlgTripleDes:
            return 24;
        case kAlgAes256:
            return 32;
        default:
            return 0;
    }
}
}  // namespace

// Upper-case, two digits per byte, no separators: {0x0A, 0xFF} gives "0AFF".
std::string ToHex(const std::vector<std::uint8_t>& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

bool FromHex(const std::string& hex, std::vector<std::uint8_t>* bytes)
{
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    // Cleared first, so an odd length leaves bytes empty, and a bad digit leaves only the pairs
    // decoded before it.
    bytes->clear();
    if (hex.size() % 2 != 0)
        return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = nibble(hex[i]);
        int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        bytes->push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return true;
}

// Strips one optional DC1 at the front and DC2 at the end, then checks a 20-byte header: two fixed
// leading bytes, the key-exchange algorithm, a fixed signature word, the bit length and the
// exponent, followed by the modulus in little-endian order.
bool ParsePublicKeyText(const std::string& publicKeyText, CServerKey* key, std::string* err)
{
    std::string hex = publicKeyText;
    if (!hex.empty() && hex.front() == kDC1)
        hex.erase(0, 1);
    if (!hex.empty() && hex.back() == kDC2)
        hex.pop_back();
    std::vector<std::uint8_t> b;
    if (!FromHex(hex, &b) || b.size() < 20) {
        *err = "public key text is not hex of a key blob";
        return false;
    }
    if (b[0] != 0x06 || b[1] != 0x02 || Le32(b, 4) != kAlgRsaKeyExchange || Le32(b, 8) != 0x31415352) {
        *err = "public key text is not an RSA key-exchange PUBLICKEYBLOB";
        return false;
    }
    key->bits = Le32(b, 12);
    key->exponent = Le32(b, 16);
    // A 1024-bit key gives 128 modulus bytes, so the blob must be exactly 148 bytes; a bit count
    // not divisible by 8 is refused.
    std::size_t modulusBytes = key->bits / 8;
    if (key->bits % 8 != 0 || b.size() != 20 + modulusBytes) {
        *err = "public key blob has the wrong length";
        return false;
    }
    // The blob's last modulusBytes bytes, read backwards, turn its little-endian modulus into the
    // big-endian order CServerKey holds.
    key->modulus.assign(b.rbegin(), b.rbegin() + static_cast<std::ptrdiff_t>(modulusBytes));
    return true;
}

bool CClientSessionKey::Create(const std::string& publicKeyText, std::uint32_t algId, unsigned keyBits,
                               std::string* err)
{
    // For RC4 the length comes from keyBits (40 bits gives 5 bytes, 128 gives 16), and anything
    // outside 5 to 16 bytes or not a whole byte count is refused; block ciphers ignore keyBits.
    std::size_t length = algId == kAlgRc4 ? keyBits / 8 : BlockCipherKeyLength(algId);
    if (length == 0 || (algId == kAlgRc4 && (keyBits % 8 != 0 || length < 5 || length > 16))) {
        *err = "unsupported session key algorithm or length";
        return false;
    }
    std::vector<std::uint8_t> key(length);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        *err = "no random bytes";
        return false;
    }
    return CreateWithKey(publicKeyText, algId, key, err);
}

bool CClientSessionKey::CreateWithKey(const std::string& publicKeyText, std::uint32_t algId,
                                      const std::vector<std::uint8_t>& key, std::string* err)
{
    // Algorithm and key are stored before wrapping, so after a failed wrap they are set while
    // blob_ keeps whatever it held before.
    algId_ = algId;
    key_ = key;
    return WrapForServer(publicKeyText, algId, key, RSA_PKCS1_PADDING, &blob_, err);
}

std::string CClientSessionKey::BlobHex() const
{
    return ToHex(blob_);
}

// Encrypts the string's raw bytes; each call restarts the cipher, so the same plain text always
// gives the same hex.
bool CClientSessionKey::EncryptToHex(const std::string& plain, std::string* hex) const
{
    std::vector<std::uint8_t> out;
    if (!RunCipher(algId_, key_, true, std::vector<std::uint8_t>(plain.begin(), plain.end()), &out))
        return false;
    *hex = ToHex(out);
    return true;
}

bool CClientSessionKey::DecryptFromHex(const std::string& hex, std::string* plain) const
{
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
    // An odd length, a bad hex digit, or wrong CBC padding at the final call all give false.
    if (!FromHex(hex, &in) || !RunCipher(algId_, key_, false, in, &out))
        return false;
    plain->assign(out.begin(), out.end());
    return true;
}

bool BuildRawSimpleBlob(const std::string& publicKeyText, std::uint32_t algId, const std::vector<std::uint8_t>& block,
                        std::vector<std::uint8_t>* blob, std::string* err)
{
    // With RSA_NO_PADDING the block is encrypted as given, so it must be exactly the modulus size
    // and numerically below the modulus, or the encryption fails.
    return WrapForServer(publicKeyText, algId, block, RSA_NO_PADDING, blob, err);
}

bool LoginCrypt(const std::string& loginKeyText, std::vector<std::uint8_t>* data)
{
    if (loginKeyText.size() > 100)
        return false;
    // The key buffer: each character shifted by 2 (even places) or 1 (odd),
    // a resulting 0 stored as 1.
    std::vector<std::uint8_t> buffer;
    for (std::size_t i = 0; i < loginKeyText.size(); ++i) {
        // Worked example: "AB" gives 0x43 ('A' 0x41 + 2) then 0x43 ('B' 0x42 + 1); a byte 0xFE at
        // an even place wraps to 0 and is stored as 1.
        auto b = static_cast<std::uint8_t>(static_cast<unsigned char>(loginKeyText[i]) + (i % 2 == 0 ? 2 : 1));
        buffer.push_back(b == 0 ? 1 : b);
    }
    std::uint8_t hash[EVP_MAX_MD_SIZE];
    unsigned int hashLen = 0;
    if (EVP_Digest(buffer.data(), buffer.size(), hash, &hashLen, EVP_sha1(), nullptr) != 1)
        return false;
    // SHA-1 yields 20 bytes; only the first 16 form the 128-bit RC4 key.
    std::vector<std::uint8_t> key(hash, hash + 16);
    std::vector<std::uint8_t> out;
    // RC4 is its own inverse, so this single encrypt call serves both directions.
    if (!RunCipher(kAlgRc4, key, true, *data, &out))
        return false;
    *data = out;
    return true;
}

// Any even-length hex challenge is accepted; its bytes are run through LoginCrypt and hex-encoded
// in upper case.
bool AnswerChallenge(const std::string& loginKeyText, const std::string& challengeHex, std::string* answerHex)
{
    std::vector<std::uint8_t> challenge;
    if (!FromHex(challengeHex, &challenge) || !LoginCrypt(loginKeyText, &challenge))
        return false;
    *answerHex = ToHex(challenge);
    return true;
}

}  // namespace zxclient
