/*
 * Maps OpenSSL verification errors onto the certificate policy codes the host link reports, and
 * those codes onto their report texts. A single OpenSSL error goes through a switch. A chain's
 * list of errors goes through that switch one by one, and the code ranked earliest in kPrecedence
 * is kept. TextFor then turns the chosen code into text with a linear scan of kTexts; neither
 * table changes at run time.
 */
#include "links/CertificateErrors.h"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <iterator>

namespace certerr
{

namespace
{

struct TextEntry {
    std::int32_t error;
    const char* text;
};

// Codes absent from this table, kCertSignature among them, report kUnknownText.
constexpr TextEntry kTexts[] = {
    {kExpired, "SSL Certificate is Expired."},
    {kValidityPeriodNesting, "CERT_E_VALIDITYPERIODNESTING"},
    {kRole, "CERT_E_ROLE"},
    {kPathLenConst, "CERT_E_PATHLENCONST"},
    {kCritical, "CERT_E_CRITICAL"},
    {kPurpose, "CERT_E_PURPOSE"},
    {kIssuerChaining, "CERT_E_ISSUERCHAINING"},
    {kMalformed, "CERT_E_MALFORMED"},
    {kUntrustedRoot, "SSL Certificate - Untrusted Root"},
    {kChaining, "CERT_E_CHAINING"},
    {kTrustFail, "TRUST_E_FAIL"},
    {kRevoked, "SSL Certificate Has Been Revoked."},
    {kUntrustedTestRoot, "CERT_E_UNTRUSTEDTESTROOT"},
    {kRevocationFailure, "CERT_E_REVOCATION_FAILURE"},
    {kCnNoMatch, "SSL Certificate Common Name Does Not Match."},
    {kWrongUsage, "CERT_E_WRONG_USAGE"},
};

constexpr const char* kUnknownText = "CERT_E_UNKNOWN";

// Order in which the platform's SSL policy reports a chain's problems.
constexpr std::int32_t kPrecedence[] = {
    kCertSignature, kUntrustedRoot,     kChaining,  kExpired,   kValidityPeriodNesting,
    kRevoked,       kRevocationFailure, kMalformed, kCritical,  kRole,
    kPathLenConst,  kWrongUsage,        kPurpose,   kCnNoMatch, kTrustFail,
};

}  // namespace

// Returns the first entry whose code matches, else kUnknownText.
std::string TextFor(std::int32_t policyError)
{
    for (const auto& e : kTexts) {
        if (e.error == policyError)
            return e.text;
    }
    return kUnknownText;
}

std::int32_t PolicyErrorFor(int x509Error)
{
    // Several OpenSSL codes fold into one policy code; only X509_V_OK yields 0.
    switch (x509Error) {
        case X509_V_OK:
            return 0;
        // A root that is not in the trust store, sent by the host or the host's
        // own certificate signed by itself.
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
        case X509_V_ERR_CERT_REJECTED:
            return kUntrustedRoot;
        // No chain up to any root: an issuer is missing.
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return kChaining;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
            return kCertSignature;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return kExpired;
        case X509_V_ERR_CERT_REVOKED:
            return kRevoked;
        case X509_V_ERR_UNABLE_TO_GET_CRL:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE:
        case X509_V_ERR_CRL_SIGNATURE_FAILURE:
        case X509_V_ERR_CRL_NOT_YET_VALID:
        case X509_V_ERR_CRL_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD:
        case X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD:
        case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
            return kRevocationFailure;
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        case X509_V_ERR_INVALID_EXTENSION:
        case X509_V_ERR_INVALID_NON_CA:
            return kMalformed;
        case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
            return kCritical;
        case X509_V_ERR_INVALID_CA:
            return kRole;
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
            return kPathLenConst;
        case X509_V_ERR_INVALID_PURPOSE:
            return kWrongUsage;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return kCnNoMatch;
        // Every code not listed reports kTrustFail, which ranks last in kPrecedence.
        default:
            return kTrustFail;
    }
}

std::int32_t PolicyErrorFor(const std::vector<int>& x509Errors)
{
    std::int32_t best = 0;
    // The rank is the index in kPrecedence; a code missing from it gets the array length, 15, and
    // so ranks after every listed code.
    auto rank = [](std::int32_t e) {
        auto it = std::find(std::begin(kPrecedence), std::end(kPrecedence), e);
        return std::distance(std::begin(kPrecedence), it);
    };
    // Zero results are skipped, and a tie keeps the earlier code. Example:
    // {X509_V_ERR_HOSTNAME_MISMATCH, X509_V_ERR_CERT_HAS_EXPIRED} gives kCnNoMatch (rank 13), then
    // kExpired (rank 3), so kExpired is returned. An empty list, or one holding only X509_V_OK,
    // returns 0.
    for (int x : x509Errors) {
        std::int32_t e = PolicyErrorFor(x);
        if (e != 0 && (best == 0 || rank(e) < rank(best)))
            best = e;
    }
    return best;
}

}  // namespace certerr
