#pragma once
// A throw-away certificate authority for TLS tests: keys and certificates
// are made at test time with the OpenSSL API, nothing is read from disk.

#include <string>
#include <vector>

namespace zxtest
{

struct PemPair {
    std::string certPem;  // one certificate, PEM
    std::string keyPem;   // its private key, PEM (PKCS#8)
};

struct CertOptions {
    std::string commonName = "localhost";
    std::vector<std::string> dnsNames{"localhost"};  // subjectAltName DNS entries
    std::vector<std::string> ipAddresses;            // subjectAltName IP entries
    long notBeforeSeconds = -3600;                   // relative to now
    long notAfterSeconds = 7 * 24 * 3600;            // relative to now
    bool serverAuthUsage = true;                     // extendedKeyUsage serverAuth, else clientAuth
};

// A self-signed CA certificate with its key. False with *err on failure.
bool MakeTestCa(const std::string& commonName, PemPair& ca, std::string* err = nullptr);
// A server certificate issued by the CA.
bool MakeServerCert(const PemPair& ca, const CertOptions& options, PemPair& cert, std::string* err = nullptr);
// Writes a text file; false when it cannot be written.
bool WritePemFile(const std::string& path, const std::string& pem);
// Makes the CA's certificate, written to pemPath, the only trust OpenSSL's
// default paths give (SSL_CERT_FILE; SSL_CERT_DIR pointed nowhere).
bool TrustOnlyTestCa(const PemPair& ca, const std::string& pemPath);
// Gives the system store back.
void ForgetTestTrust();

}  // namespace zxtest
