#include "links/ServerCertificateCheck.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <vector>

#include "foundation/TextHelpers.h"
#include "links/CertificateErrors.h"
#include "links/LinkTexts.h"
#include "links/TlsPtr.h"

namespace
{

// Keeps every problem of the chain instead of stopping at the first one, so
// the reported error can be chosen the way the platform's policy chooses it.
int CollectVerifyErrors(int ok, X509_STORE_CTX* store)
{
    if (!ok) {
        auto* errors = static_cast<std::vector<int>*>(X509_STORE_CTX_get_app_data(store));
        if (errors)
            errors->push_back(X509_STORE_CTX_get_error(store));
    }
    return 1;
}

CertificateCheckResult Failed(std::int32_t code, std::string text, std::string words = "")
{
    return CertificateCheckResult{false, code, std::move(text), std::move(words)};
}

// OpenSSL's words for the problem behind the reported policy error: the
// first one found that maps to it.
std::string VerifyWords(const std::vector<int>& problems, std::int32_t policyError)
{
    for (int problem : problems)
        if (certerr::PolicyErrorFor(problem) == policyError)
            return X509_verify_cert_error_string(problem);
    return "";
}

}  // namespace

bool IsIpLiteral(const std::string& host)
{
    in_addr a4;
    in6_addr a6;
    return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

CertificateCheckResult CheckServerCertificate(SSL* connection, SSL_CTX* trust, const std::string& hostName)
{
    if (hostName.empty())
        return Failed(linkcode::kCertificate, linktext::kCertNoHostName);
    X509* leaf = connection ? SSL_get0_peer_certificate(connection) : nullptr;
    if (!leaf)
        return Failed(linkcode::kCertificate,
                      FormatText(linktext::kCertNoRemoteCert,
                                 connection ? static_cast<int>(SSL_get_verify_result(connection)) : 0));
    X509StoreCtxPtr chain(X509_STORE_CTX_new());
    if (!chain || X509_STORE_CTX_init(chain.get(), SSL_CTX_get_cert_store(trust), leaf,
                                      SSL_get_peer_cert_chain(connection)) != 1) {
        // OpenSSL's packed error code of the failed step.
        const int status = static_cast<int>(ERR_peek_last_error());
        ERR_clear_error();
        return Failed(linkcode::kCertificate, FormatText(linktext::kCertChainFailed, status));
    }
    // A server certificate: the "server authentication" usage (or one of the
    // old server-gated-crypto usages), issued for the name we connected to.
    X509_STORE_CTX_set_default(chain.get(), "ssl_server");
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(chain.get());
    const int named = IsIpLiteral(hostName) ? X509_VERIFY_PARAM_set1_ip_asc(param, hostName.c_str())
                                            : X509_VERIFY_PARAM_set1_host(param, hostName.c_str(), 0);
    if (named != 1)
        return Failed(linkcode::kCertificate, linktext::kCertBadHostName);
    std::vector<int> problems;
    X509_STORE_CTX_set_app_data(chain.get(), &problems);
    X509_STORE_CTX_set_verify_cb(chain.get(), CollectVerifyErrors);
    const int rc = X509_verify_cert(chain.get());
    const int chainError = X509_STORE_CTX_get_error(chain.get());
    chain.reset();
    ERR_clear_error();
    if (rc < 0 || (rc == 0 && problems.empty()))
        return Failed(linkcode::kCertificate, FormatText(linktext::kCertPolicyNotRun, chainError),
                      X509_verify_cert_error_string(chainError));
    const std::int32_t policyError = certerr::PolicyErrorFor(problems);
    if (policyError != 0)
        return Failed(policyError, FormatText(linktext::kCertPolicyError, policyError) + certerr::TextFor(policyError),
                      VerifyWords(problems, policyError));
    return CertificateCheckResult{true, 0, std::string(), std::string()};
}
