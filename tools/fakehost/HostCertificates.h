#pragma once
// Certificates a host link must refuse, made at run time from the test CA:
// one issued by a CA nobody trusts, one whose validity has ended, one for
// another host name. The fake host presents them (SetCertificate, or the
// files --make-test-pki writes) to show that no request byte goes to a host
// whose certificate was refused.

#include <string>

#include "TestPki.h"

namespace fakehost
{

enum class CertFault {
    None,       // issued by the CA for the names asked for
    Untrusted,  // the same names, issued by a CA of its own that nobody trusts
    Expired,    // issued by the CA, valid until yesterday
    WrongName,  // issued by the CA, for another host name only
};

// The host name a WrongName certificate is issued for.
inline constexpr const char* kWrongHostName = "wrong-host.invalid";

// A server certificate for `names` (the CA's leaf options) with the fault.
bool MakeHostCertificate(const zxtest::PemPair& ca, const zxtest::CertOptions& names, CertFault fault,
                         zxtest::PemPair& out, std::string* err = nullptr);

}  // namespace fakehost
