/*
 * Builds test certificates in memory. NewCert makes an unsigned certificate with a fresh P-256
 * key, a random serial, a validity window and a subject. MakeTestCa signs one with its own key as
 * a self-issued CA, and MakeServerCert reads that CA back from PEM and signs a leaf with it.
 * Results leave as PEM strings, so a CA made once can issue many leaves. TrustOnlyTestCa writes
 * the CA to a file and points OpenSSL's default verify paths at it through the environment, and
 * ForgetTestTrust removes both variables.
 */
#include "TestPki.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "crypto/OpenSslPtr.h"

namespace zxtest
{

namespace
{

using X509ExtensionPtr = OpenSslPtr<X509_EXTENSION, X509_EXTENSION_free>;

bool Fail(std::string* err, const char* what)
{
    // Takes the oldest queued OpenSSL error for the message, then clears the queue so that it does
    // not leak into later calls.
    if (err) {
        char text[256];
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        *err = std::string(what) + ": " + text;
    }
    ERR_clear_error();
    return false;
}

std::string ToPem(X509* cert)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), cert);
    char* data = nullptr;
    // The memory BIO's data is not NUL-terminated, so the returned length bounds the copy.
    long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(len));
}

std::string ToPem(EVP_PKEY* key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(len));
}

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer is needed by extensions such as the authority key identifier, which take their
    // value from it; for the CA, both roles are the same certificate.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A certificate with a fresh P-256 key, validity and subject set, not signed.
bool NewCert(const std::string& commonName, long notBefore, long notAfter, X509Ptr& cert, EvpPkeyPtr& key)
{
    key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    cert.reset(X509_new());
    if (!key || !cert)
        return false;
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the DER integer positive, as a serial number must be.
    serial[0] &= 0x7F;
    BignumPtr bn(BN_bin2bn(serial, sizeof serial, nullptr));
    BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()));
    // Version value 2 means X.509 v3, which the extensions need.
    X509_set_version(cert.get(), 2);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Zentrax Test"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    return true;
}

bool ReadPair(const PemPair& pair, X509Ptr& cert, EvpPkeyPtr& key)
{
    BioPtr c(BIO_new_mem_buf(pair.certPem.data(), static_cast<int>(pair.certPem.size())));
    BioPtr k(BIO_new_mem_buf(pair.keyPem.data(), static_cast<int>(pair.keyPem.size())));
    cert.reset(PEM_read_bio_X509(c.get(), nullptr, nullptr, nullptr));
    key.reset(PEM_read_bio_PrivateKey(k.get(), nullptr, nullptr, nullptr));
    return cert && key;
}

}  // namespace

bool MakeTestCa(const std::string& commonName, PemPair& ca, std::string* err)
{
    X509Ptr cert;
    EvpPkeyPtr key;
    // Valid from a day ago, so a small clock difference cannot make it not yet valid, and for 365
    // days from now.
    if (!NewCert(commonName, -24 * 3600, 365 * 24 * 3600, cert, key))
        return Fail(err, "CA key");
    // Issuer equals subject: the CA is self-issued and is signed below with its own key.
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    if (!AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash"))
        return Fail(err, "CA extensions");
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
        return Fail(err, "CA signature");
    ca.certPem = ToPem(cert.get());
    ca.keyPem = ToPem(key.get());
    return true;
}

bool MakeServerCert(const PemPair& ca, const CertOptions& options, PemPair& out, std::string* err)
{
    X509Ptr caCert;
    EvpPkeyPtr caKey;
    if (!ReadPair(ca, caCert, caKey))
        return Fail(err, "CA read");
    X509Ptr cert;
    EvpPkeyPtr key;
    if (!NewCert(options.commonName, options.notBeforeSeconds, options.notAfterSeconds, cert, key))
        return Fail(err, "server key");
    X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get()));
    std::string san;
    for (const auto& d : options.dnsNames) san += (san.empty() ? "" : ",") + std::string("DNS:") + d;
    for (const auto& ip : options.ipAddresses) san += (san.empty() ? "" : ",") + std::string("IP:") + ip;
    if (!AddExtension(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !AddExtension(cert.get(), caCert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
        !AddExtension(cert.get(), caCert.get(), NID_ext_key_usage,
                      options.serverAuthUsage ? "serverAuth" : "clientAuth") ||
        !AddExtension(cert.get(), caCert.get(), NID_authority_key_identifier, "keyid:always") ||
        (!san.empty() && !AddExtension(cert.get(), caCert.get(), NID_subject_alt_name, san)))
        return Fail(err, "server extensions");
    if (X509_sign(cert.get(), caKey.get(), EVP_sha256()) <= 0)
        return Fail(err, "server signature");
    out.certPem = ToPem(cert.get());
    out.keyPem = ToPem(key.get());
    return true;
}

bool WritePemFile(const std::string& path, const std::string& pem)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << pem;
    return static_cast<bool>(out);
}

bool TrustOnlyTestCa(const PemPair& ca, const std::string& pemPath)
{
    if (!WritePemFile(pemPath, ca.certPem))
        return false;
    // The third argument 1 overwrites any value already set. SSL_CERT_DIR gets pemPath with a
    // suffix added, a directory name meant to hold no certificates, so only the file supplies
    // trust.
    setenv("SSL_CERT_FILE", pemPath.c_str(), 1);
    setenv("SSL_CERT_DIR", (pemPath + ".no-such-dir").c_str(), 1);
    return true;
}

void ForgetTestTrust()
{
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
}

}  // namespace zxtest
