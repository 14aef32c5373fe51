#include "crypto/CKeyContainer.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>

#include "crypto/CryptoErrors.h"
#include "crypto/KeyMemory.h"
#include "platform/Files.h"

namespace
{
constexpr mode_t kFolderMode = zx::kOwnerOnlyFolderMode;
constexpr mode_t kFileMode = zx::kOwnerOnlyFileMode;
constexpr const char kRejectionLabel[] = "zentrax session key rejection";

std::uint32_t LastErrno(std::uint32_t fallback)
{
    return errno != 0 ? static_cast<std::uint32_t>(errno) : fallback;
}

// The library's RSA, but without the Montgomery values of the primes that
// it would otherwise work out at a key's first private operation and keep
// with the key: those hold copies of p and q in ordinary memory, outside the
// key arena, for as long as the key lives. Without them each operation
// works them out afresh and frees them wiped. The default method is what
// every RSA key of the library's own provider is made with, so it is in
// place before the first key is read or made.
int InitWithoutPrivateCache(RSA* rsa);
RSA_METHOD* g_rsaMethod = nullptr;
int (*g_libraryInit)(RSA*) = nullptr;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
int InitWithoutPrivateCache(RSA* rsa)
{
    if (g_libraryInit != nullptr && g_libraryInit(rsa) != 1)
        return 0;
    RSA_clear_flags(rsa, RSA_FLAG_CACHE_PRIVATE);
    return 1;
}

void KeepPrimesOutOfTheKeyCache()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_rsaMethod = RSA_meth_dup(RSA_PKCS1_OpenSSL());
        if (g_rsaMethod == nullptr)
            return;
        g_libraryInit = RSA_meth_get_init(g_rsaMethod);
        RSA_meth_set_init(g_rsaMethod, InitWithoutPrivateCache);
        RSA_set_default_method(g_rsaMethod);
    });
}
#pragma GCC diagnostic pop

}  // namespace

CKeyContainer::CKeyContainer(std::string folder, std::string name) : folder_(std::move(folder)), name_(std::move(name))
{
    // The library keeps a private key's numbers in key memory only when it
    // exists before the key is read or made.
    PrepareKeyMemory();
    KeepPrimesOutOfTheKeyCache();
}

CKeyContainer::~CKeyContainer()
{
    Close();
}

void CKeyContainer::Close()
{
    key_.reset();
    OPENSSL_cleanse(rejectionSecret_.data(), rejectionSecret_.size());
    open_ = false;
}

std::uint32_t CKeyContainer::UseKey(EvpPkeyPtr key)
{
    if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA)
        return CryptoError::BadKeyState;
    // The rejection secret is a hash of the private key, so it needs no
    // storage of its own and changes whenever the pair does.
    unsigned char* rawDer = nullptr;
    int derLen = i2d_PrivateKey(key.get(), &rawDer);
    if (derLen <= 0)
        return CryptoError::BadKeyState;
    // The private key's encoding is wiped as it is freed.
    auto clearFree = [derLen](unsigned char* p) { OPENSSL_clear_free(p, static_cast<std::size_t>(derLen)); };
    std::unique_ptr<unsigned char, decltype(clearFree)> der(rawDer, clearFree);
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    unsigned int outLen = 0;
    bool ok = md != nullptr && EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) == 1 &&
              EVP_DigestUpdate(md.get(), kRejectionLabel, sizeof kRejectionLabel) == 1 &&
              EVP_DigestUpdate(md.get(), der.get(), static_cast<std::size_t>(derLen)) == 1 &&
              EVP_DigestFinal_ex(md.get(), rejectionSecret_.data(), &outLen) == 1;
    if (!ok)
        return CryptoError::Fail;
    key_ = std::move(key);
    return CryptoError::Success;
}

std::uint32_t CKeyContainer::Open()
{
    Close();
    std::string path = Path();
    std::string bytes;
    // Only a regular file: the key must not come from a fifo or a device.
    int e = zx::ReadWholeFile(path, &bytes, true, nullptr, kMaxFileBytes);
    if (e == ENOENT)
        return CryptoError::BadKeyset;
    if (e == ENOTDIR || e == ENAMETOOLONG || e == ELOOP || e == EFBIG)
        return static_cast<std::uint32_t>(e);
    if (e != 0)
        return CryptoError::BadKeyState;
    if (!bytes.empty()) {
        BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
        EvpPkeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
        bio.reset();
        OPENSSL_cleanse(bytes.data(), bytes.size());
        if (key == nullptr)
            return CryptoError::BadKeyState;
        std::uint32_t used = UseKey(std::move(key));
        if (used != CryptoError::Success)
            return used;
    }
    open_ = true;
    return CryptoError::Success;
}

std::uint32_t CKeyContainer::Create()
{
    Close();
    std::string path = Path();
    struct stat st {
    };
    if (::lstat(path.c_str(), &st) == 0)
        return CryptoError::Exists;
    if (::mkdir(folder_.c_str(), kFolderMode) != 0 && errno != EEXIST)
        return LastErrno(CryptoError::Fail);
    errno = 0;
    if (!zx::WriteFileAtomic(path, "", kFileMode))
        return LastErrno(CryptoError::Fail);
    open_ = true;
    return CryptoError::Success;
}

std::uint32_t CKeyContainer::Delete()
{
    Close();
    if (::unlink(Path().c_str()) == 0)
        return CryptoError::Success;
    return errno == ENOENT ? CryptoError::BadKeyset : LastErrno(CryptoError::Fail);
}

std::uint32_t CKeyContainer::CheckExchangeKey() const
{
    if (!open_)
        return CryptoError::BadUid;
    return key_ != nullptr ? CryptoError::Success : CryptoError::NoKey;
}

std::uint32_t CKeyContainer::GenerateExchangeKey()
{
    if (!open_)
        return CryptoError::BadUid;
    EvpPkeyPtr key(EVP_RSA_gen(kKeyBits));  // public exponent 65537
    if (key == nullptr)
        return CryptoError::Fail;
    BioPtr bio(BIO_new(BIO_s_mem()));
    bool ok =
        bio != nullptr && PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    char* pem = nullptr;
    long pemLen = ok ? BIO_get_mem_data(bio.get(), &pem) : 0;
    errno = 0;
    ok = ok && pemLen > 0 &&
         zx::WriteFileAtomic(Path(), std::string_view(pem, static_cast<std::size_t>(pemLen)), kFileMode);
    std::uint32_t result = ok ? CryptoError::Success : LastErrno(CryptoError::Fail);
    if (pem != nullptr && pemLen > 0)
        OPENSSL_cleanse(pem, static_cast<std::size_t>(pemLen));
    if (!ok)
        return result;
    return UseKey(std::move(key));
}
