#include "crypto/CKeyContainer.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "crypto/CryptoErrors.h"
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

}  // namespace

CKeyContainer::CKeyContainer(std::string folder, std::string name) : folder_(std::move(folder)), name_(std::move(name))
{
}

CKeyContainer::~CKeyContainer()
{
    Close();
}

void CKeyContainer::Close()
{
    EVP_PKEY_free(key_);
    key_ = nullptr;
    OPENSSL_cleanse(rejectionSecret_.data(), rejectionSecret_.size());
    open_ = false;
}

std::uint32_t CKeyContainer::UseKey(EVP_PKEY* key)
{
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        return CryptoError::BadKeyState;
    }
    // The rejection secret is a hash of the private key, so it needs no
    // storage of its own and changes whenever the pair does.
    unsigned char* der = nullptr;
    int derLen = i2d_PrivateKey(key, &der);
    if (derLen <= 0) {
        EVP_PKEY_free(key);
        return CryptoError::BadKeyState;
    }
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    unsigned int outLen = 0;
    bool ok = md != nullptr && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1 &&
              EVP_DigestUpdate(md, kRejectionLabel, sizeof kRejectionLabel) == 1 &&
              EVP_DigestUpdate(md, der, static_cast<std::size_t>(derLen)) == 1 &&
              EVP_DigestFinal_ex(md, rejectionSecret_.data(), &outLen) == 1;
    EVP_MD_CTX_free(md);
    OPENSSL_clear_free(der, static_cast<std::size_t>(derLen));
    if (!ok) {
        EVP_PKEY_free(key);
        return CryptoError::Fail;
    }
    EVP_PKEY_free(key_);
    key_ = key;
    return CryptoError::Success;
}

std::uint32_t CKeyContainer::Open()
{
    Close();
    std::string path = Path();
    std::string bytes;
    // Only a regular file: the key must not come from a fifo or a device.
    int e = zx::ReadWholeFile(path, &bytes, true);
    if (e == ENOENT)
        return CryptoError::BadKeyset;
    if (e == ENOTDIR || e == ENAMETOOLONG || e == ELOOP)
        return static_cast<std::uint32_t>(e);
    if (e != 0)
        return CryptoError::BadKeyState;
    if (!bytes.empty()) {
        BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        OPENSSL_cleanse(bytes.data(), bytes.size());
        if (key == nullptr)
            return CryptoError::BadKeyState;
        std::uint32_t used = UseKey(key);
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
    EVP_PKEY* key = EVP_RSA_gen(kKeyBits);  // public exponent 65537
    if (key == nullptr)
        return CryptoError::Fail;
    BIO* bio = BIO_new(BIO_s_mem());
    bool ok = bio != nullptr && PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    char* pem = nullptr;
    long pemLen = ok ? BIO_get_mem_data(bio, &pem) : 0;
    errno = 0;
    ok = ok && pemLen > 0 &&
         zx::WriteFileAtomic(Path(), std::string_view(pem, static_cast<std::size_t>(pemLen)), kFileMode);
    std::uint32_t result = ok ? CryptoError::Success : LastErrno(CryptoError::Fail);
    if (pem != nullptr && pemLen > 0)
        OPENSSL_cleanse(pem, static_cast<std::size_t>(pemLen));
    BIO_free(bio);
    if (!ok) {
        EVP_PKEY_free(key);
        return result;
    }
    return UseKey(key);
}
