#pragma once
// OpenSSL objects held by std::unique_ptr, so that every path out of a
// function (an early failure included) frees what it made. The TLS objects
// (SSL, SSL_CTX, SSL_SESSION) have their aliases in links/TlsPtr.h, beside
// the only code that links the TLS library.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

// Frees with the object's own OpenSSL free function; a null pointer is never
// passed to it.
template <auto FreeFunction>
struct OpenSslDeleter {
    template <typename T>
    void operator()(T* object) const
    {
        FreeFunction(object);
    }
};

template <typename T, auto FreeFunction>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter<FreeFunction>>;

using BioPtr = OpenSslPtr<BIO, BIO_free>;
using BignumPtr = OpenSslPtr<BIGNUM, BN_free>;
using EvpPkeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using EvpPkeyCtxPtr = OpenSslPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using EvpCipherCtxPtr = OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using EvpMdCtxPtr = OpenSslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using X509Ptr = OpenSslPtr<X509, X509_free>;
using X509StoreCtxPtr = OpenSslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
