#include "crypto/CSessionKey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

#include "crypto/CKeyContainer.h"
#include "crypto/CRc4.h"
#include "crypto/CryptoErrors.h"
#include "crypto/KeyBlobs.h"
#include "crypto/OpenSslPtr.h"

namespace
{
constexpr std::size_t kSimpleBlobHeader = KeyBlob::HeaderSize + 4;
constexpr std::size_t kRc4SaltedLength = 16;
constexpr std::size_t kMaxKeyLength = 32;

struct CCipherInfo {
    std::uint32_t id;
    std::size_t minLength;  // key bytes carried in the blob
    std::size_t maxLength;
    std::size_t blockSize;  // 0 for the stream cipher
    const EVP_CIPHER* (*cipher)();
    const char* name;  // the library's name of the cipher
};

const CCipherInfo kAlgorithms[] = {
    {AlgId::Rc4, 5, 16, 0, nullptr, nullptr},
    {AlgId::TripleDes112, 16, 16, 8, EVP_des_ede_cbc, "DES-EDE-CBC"},
    {AlgId::TripleDes, 24, 24, 8, EVP_des_ede3_cbc, "DES-EDE3-CBC"},
    {AlgId::Aes128, 16, 16, 16, EVP_aes_128_cbc, "AES-128-CBC"},
    {AlgId::Aes256, 32, 32, 16, EVP_aes_256_cbc, "AES-256-CBC"},
};

const CCipherInfo* FindAlgorithm(std::uint32_t id)
{
    for (const CCipherInfo& a : kAlgorithms) {
        if (a.id == id)
            return &a;
    }
    return nullptr;
}

// Wipe buffers of key bytes on every way out, a thrown bad_alloc included.
struct CWipeVector {
    std::vector<std::uint8_t>& bytes;
    ~CWipeVector() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};
struct CWipeArray {
    std::uint8_t (&bytes)[kMaxKeyLength];
    ~CWipeArray() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// Constant-time helpers: masks are all ones for true, zero for false.
std::uint32_t IsZeroMask(std::uint32_t x)
{
    return 0U - ((~x & (x - 1U)) >> 31);
}
std::uint32_t EqMask(std::uint32_t a, std::uint32_t b)
{
    return IsZeroMask(a ^ b);
}
std::uint32_t LtMask(std::uint32_t a, std::uint32_t b)
{
    return 0U - ((a ^ ((a ^ b) | ((a - b) ^ b))) >> 31);
}
std::uint32_t Select(std::uint32_t mask, std::uint32_t a, std::uint32_t b)
{
    return (mask & a) | (~mask & b);
}

// Whether the number (big-endian, the modulus's length) lies below the
// modulus: public values only. Unknown (the library out of memory) counts as
// an error of its own.
enum class Range { Below, NotBelow, Unknown };
Range CompareWithModulus(EVP_PKEY* key, const std::vector<std::uint8_t>& cipher)
{
    BIGNUM* modulus = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &modulus) != 1 || modulus == nullptr)
        return Range::Unknown;
    std::vector<std::uint8_t> n(cipher.size(), 0);
    const bool written = BN_bn2binpad(modulus, n.data(), static_cast<int>(n.size())) == static_cast<int>(n.size());
    BN_free(modulus);
    if (!written)
        return Range::Unknown;
    return std::memcmp(cipher.data(), n.data(), n.size()) < 0 ? Range::Below : Range::NotBelow;
}

// Raw RSA with the exchange key, for a number below the modulus. False only
// when the library fails the operation itself: the private key step draws
// random numbers (blinding) and memory, both of which can run out, and such
// a failure must not pass for a blob that does not open.
bool RawDecrypt(EVP_PKEY* key, const std::vector<std::uint8_t>& cipher, std::vector<std::uint8_t>* em)
{
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    std::size_t outLen = em->size();
    return ctx != nullptr && EVP_PKEY_decrypt_init(ctx.get()) == 1 &&
           EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) == 1 &&
           EVP_PKEY_decrypt(ctx.get(), em->data(), &outLen, cipher.data(), cipher.size()) == 1 && outLen == em->size();
}

// The block ciphers, looked up once for the process: an implicit lookup on
// every call takes the library's global locks and walks its tables. A
// cipher the lookup does not find falls back to the implicit one.
class CFetchedCiphers
{
public:
    CFetchedCiphers()
    {
        for (std::size_t i = 0; i < std::size(kAlgorithms); ++i) {
            if (kAlgorithms[i].name != nullptr)
                fetched_[i] = EVP_CIPHER_fetch(nullptr, kAlgorithms[i].name, nullptr);
        }
    }
    ~CFetchedCiphers()
    {
        for (EVP_CIPHER* c : fetched_) EVP_CIPHER_free(c);
    }
    CFetchedCiphers(const CFetchedCiphers&) = delete;
    CFetchedCiphers& operator=(const CFetchedCiphers&) = delete;

    const EVP_CIPHER* For(const CCipherInfo& alg) const
    {
        const auto i = static_cast<std::size_t>(&alg - kAlgorithms);
        return fetched_[i] != nullptr ? fetched_[i] : alg.cipher();
    }

private:
    std::array<EVP_CIPHER*, std::size(kAlgorithms)> fetched_{};
};

const EVP_CIPHER* CipherOf(const CCipherInfo& alg)
{
    // Built at first use, after the library's own start-up, so it is torn
    // down before the library's exit clean-up.
    static const CFetchedCiphers ciphers;
    return ciphers.For(alg);
}

// Runs one final CBC call through EVP.
bool BlockCrypt(const CCipherInfo& alg, std::span<const std::uint8_t> key, bool encrypt, const std::uint8_t* in,
                std::size_t inLen, std::vector<std::uint8_t>* out)
{
    std::uint8_t iv[16] = {};
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    out->assign(inLen + alg.blockSize, 0);
    int n1 = 0;
    int n2 = 0;
    bool ok = ctx != nullptr &&
              EVP_CipherInit_ex(ctx.get(), CipherOf(alg), nullptr, key.data(), iv, encrypt ? 1 : 0) == 1 &&
              EVP_CipherUpdate(ctx.get(), out->data(), &n1, in, static_cast<int>(inLen)) == 1 &&
              EVP_CipherFinal_ex(ctx.get(), out->data() + n1, &n2) == 1;
    if (!ok) {
        OPENSSL_cleanse(out->data(), out->size());
        out->clear();
        return false;
    }
    out->resize(static_cast<std::size_t>(n1 + n2));
    return true;
}
}  // namespace

CSessionKey::CSessionKey(KeyLife life) : key_(CKeyAllocator<std::uint8_t>(life)) {}

CSessionKey::~CSessionKey()
{
    Clear();
}

CSessionKey::CSessionKey(const CSessionKey& other) : key_(other.key_.get_allocator())
{
    *this = other;
}

CSessionKey& CSessionKey::operator=(const CSessionKey& other)
{
    if (this != &other) {
        // Wiped first: a reallocation must not leave the old bytes behind.
        Clear();
        try {
            key_ = other.key_;
            algorithm_ = other.algorithm_;
        } catch (const std::bad_alloc&) {
            Clear();
        }
    }
    return *this;
}

void CSessionKey::Clear()
{
    OPENSSL_cleanse(key_.data(), key_.size());
    // The piece goes back too (wiped as it goes): a cleared key holds no
    // memory, and the next key is made in memory of its own life.
    CKeyBytes released(key_.get_allocator());
    key_.swap(released);
    algorithm_ = 0;
}

bool CSessionKey::DeriveRc4(std::span<const std::uint8_t> hash, unsigned keyBits)
{
    Clear();
    std::size_t bytes = keyBits / 8;
    if (keyBits % 8 != 0 || bytes < 5 || bytes > 16 || hash.size() < bytes)
        return false;
    try {
        key_.assign(hash.begin(), hash.begin() + static_cast<std::ptrdiff_t>(bytes));
        if (bytes == 5)
            key_.resize(kRc4SaltedLength, 0);
    } catch (const std::bad_alloc&) {
        Clear();
        return false;
    }
    algorithm_ = AlgId::Rc4;
    return true;
}

std::uint32_t CSessionKey::Import(const std::uint8_t* blob, std::size_t blobLength, const CKeyContainer& container)
{
    Clear();
    try {
        return ImportBlob(blob, blobLength, container);
    } catch (const std::bad_alloc&) {
        Clear();
        return CryptoError::Fail;
    }
}

std::uint32_t CSessionKey::ImportBlob(const std::uint8_t* blob, std::size_t blobLength, const CKeyContainer& container)
{
    EVP_PKEY* exchange = container.ExchangeKey();
    if (exchange == nullptr)
        return CryptoError::NoKey;
    if (blob == nullptr || blobLength < kSimpleBlobHeader)
        return CryptoError::BadData;
    if (blob[1] != KeyBlob::CurrentVersion)
        return CryptoError::BadVer;
    if (blob[2] != 0 || blob[3] != 0)
        return CryptoError::BadData;
    if (blob[0] != KeyBlob::SimpleBlob)
        return CryptoError::BadType;
    if (ReadLe32(blob + KeyBlob::HeaderSize) != AlgId::RsaKeyExchange)
        return CryptoError::BadAlgId;
    const CCipherInfo* alg = FindAlgorithm(ReadLe32(blob + 4));
    if (alg == nullptr)
        return CryptoError::BadAlgId;
    std::size_t k = static_cast<std::size_t>(EVP_PKEY_get_size(exchange));
    if (blobLength < kSimpleBlobHeader + k)
        return CryptoError::BadData;

    std::vector<std::uint8_t> cipher(blob + kSimpleBlobHeader, blob + kSimpleBlobHeader + k);
    std::reverse(cipher.begin(), cipher.end());
    std::vector<std::uint8_t> em(k, 0);
    CWipeVector wipeEm{em};
    // A number not below the modulus is a blob that does not open (public);
    // a failed private key step is the server's failure, not the blob's.
    std::uint32_t good = 0;
    switch (CompareWithModulus(exchange, cipher)) {
        case Range::Unknown:
            return CryptoError::Fail;
        case Range::Below:
            if (!RawDecrypt(exchange, cipher, &em))
                return CryptoError::Fail;
            good = ~0U;
            break;
        case Range::NotBelow:
            break;
    }

    // The stand-in key: HMAC of the blob under the container's secret.
    std::uint8_t synthetic[kMaxKeyLength] = {};
    unsigned int macLen = 0;
    const auto& secret = container.RejectionSecret();
    if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), blob + 4, blobLength - 4, synthetic,
             &macLen) == nullptr)
        return CryptoError::Fail;

    // PKCS#1 v1.5 type 2 checked without branching on secret data.
    good &= EqMask(em[0], 0) & EqMask(em[1], 2);
    std::uint32_t found = 0;
    std::uint32_t zeroIndex = 0;
    for (std::size_t i = 2; i < k; ++i) {
        std::uint32_t isZero = EqMask(em[i], 0);
        zeroIndex = Select(~found & isZero, static_cast<std::uint32_t>(i), zeroIndex);
        found |= isZero;
    }
    good &= found;
    good &= ~LtMask(zeroIndex, 2 + 8);  // at least eight padding bytes
    std::uint32_t msgLen = static_cast<std::uint32_t>(k) - zeroIndex - 1;
    good &= ~LtMask(msgLen, static_cast<std::uint32_t>(alg->minLength));
    good &= ~LtMask(static_cast<std::uint32_t>(alg->maxLength), msgLen);
    std::uint32_t keyLen = Select(good, msgLen, static_cast<std::uint32_t>(alg->maxLength));

    std::uint8_t chosen[kMaxKeyLength] = {};
    CWipeArray wipeChosen{chosen};
    for (std::size_t j = 0; j < alg->maxLength; ++j) {
        std::uint32_t b = 0;
        for (std::size_t i = 0; i < k; ++i)
            b |= em[i] & EqMask(static_cast<std::uint32_t>(i), zeroIndex + 1 + static_cast<std::uint32_t>(j));
        chosen[j] = static_cast<std::uint8_t>(Select(good, b, synthetic[j]));
    }
    OPENSSL_cleanse(em.data(), em.size());
    OPENSSL_cleanse(synthetic, sizeof synthetic);

    // Out of memory, this throws to Import, which clears.
    key_.assign(chosen, chosen + keyLen);
    if (alg->id == AlgId::Rc4 && key_.size() == 5)
        key_.resize(kRc4SaltedLength, 0);
    algorithm_ = alg->id;
    return CryptoError::Success;
}

std::uint32_t CSessionKey::Encrypt(std::uint8_t* data, std::uint32_t* dataLength, std::uint32_t bufferLength) const
{
    const CCipherInfo* alg = FindAlgorithm(algorithm_);
    if (alg == nullptr)
        return CryptoError::BadKey;
    std::uint32_t length = *dataLength;
    if (alg->blockSize == 0) {
        if (bufferLength < length)
            return CryptoError::MoreData;
        CRc4(key_).Process(data, length);
        return CryptoError::Success;
    }
    auto block = static_cast<std::uint32_t>(alg->blockSize);
    std::uint32_t needed = (length / block + 1) * block;
    if (bufferLength < needed) {
        *dataLength = needed;
        return CryptoError::MoreData;
    }
    std::vector<std::uint8_t> out;
    if (!BlockCrypt(*alg, key_, true, data, length, &out))
        return CryptoError::Fail;
    std::copy(out.begin(), out.end(), data);
    *dataLength = static_cast<std::uint32_t>(out.size());
    OPENSSL_cleanse(out.data(), out.size());
    return CryptoError::Success;
}

std::uint32_t CSessionKey::Decrypt(std::uint8_t* data, std::uint32_t* dataLength) const
{
    const CCipherInfo* alg = FindAlgorithm(algorithm_);
    if (alg == nullptr)
        return CryptoError::BadKey;
    std::uint32_t length = *dataLength;
    if (alg->blockSize == 0) {
        CRc4(key_).Process(data, length);
        return CryptoError::Success;
    }
    if (length == 0 || length % alg->blockSize != 0)
        return CryptoError::BadData;
    std::vector<std::uint8_t> out;
    if (!BlockCrypt(*alg, key_, false, data, length, &out))
        return CryptoError::BadData;
    std::copy(out.begin(), out.end(), data);
    *dataLength = static_cast<std::uint32_t>(out.size());
    OPENSSL_cleanse(out.data(), out.size());
    return CryptoError::Success;
}
