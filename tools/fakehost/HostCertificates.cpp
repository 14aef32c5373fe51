/*
 * Makes a server certificate for the given names with the chosen fault, by changing either the
 * issuer or the leaf options before one MakeServerCert call.
 */
#include "fakehost/HostCertificates.h"

namespace fakehost
{

bool MakeHostCertificate(const zxtest::PemPair& ca, const zxtest::CertOptions& names, CertFault fault,
                         zxtest::PemPair& out, std::string* err)
{
    zxtest::CertOptions options = names;
    zxtest::PemPair issuer = ca;
    switch (fault) {
        case CertFault::None:
            break;
        case CertFault::Untrusted:
            if (!zxtest::MakeTestCa("Zentrax Untrusted Test CA", issuer, err))
                return false;
            break;
        case CertFault::Expired:
            // Both offsets are negative, so the whole validity window lies in the past.
            options.notBeforeSeconds = -2L * 24 * 3600;
            options.notAfterSeconds = -24L * 3600;
            break;
        case CertFault::WrongName:
            options.commonName = kWrongHostName;
            options.dnsNames = {kWrongHostName};
            // With the addresses cleared, the wrong name is the certificate's only identity.
            options.ipAddresses.clear();
            break;
    }
    return zxtest::MakeServerCert(issuer, options, out, err);
}

}  // namespace fakehost
