#pragma once
// The host's certificate is checked with OpenSSL, but the error the system
// reports (code and text) is the certificate policy error the host link has
// always reported, because support staff and merchants know those numbers.
// These functions translate one into the other.

#include <cstdint>
#include <string>
#include <vector>

namespace certerr
{

// Certificate policy errors, as signed 32-bit numbers.
inline constexpr std::int32_t kExpired = static_cast<std::int32_t>(0x800B0101u);
inline constexpr std::int32_t kValidityPeriodNesting = static_cast<std::int32_t>(0x800B0102u);
inline constexpr std::int32_t kRole = static_cast<std::int32_t>(0x800B0103u);
inline constexpr std::int32_t kPathLenConst = static_cast<std::int32_t>(0x800B0104u);
inline constexpr std::int32_t kCritical = static_cast<std::int32_t>(0x800B0105u);
inline constexpr std::int32_t kPurpose = static_cast<std::int32_t>(0x800B0106u);
inline constexpr std::int32_t kIssuerChaining = static_cast<std::int32_t>(0x800B0107u);
inline constexpr std::int32_t kMalformed = static_cast<std::int32_t>(0x800B0108u);
inline constexpr std::int32_t kUntrustedRoot = static_cast<std::int32_t>(0x800B0109u);
inline constexpr std::int32_t kChaining = static_cast<std::int32_t>(0x800B010Au);
inline constexpr std::int32_t kTrustFail = static_cast<std::int32_t>(0x800B010Bu);
inline constexpr std::int32_t kRevoked = static_cast<std::int32_t>(0x800B010Cu);
inline constexpr std::int32_t kUntrustedTestRoot = static_cast<std::int32_t>(0x800B010Du);
inline constexpr std::int32_t kRevocationFailure = static_cast<std::int32_t>(0x800B010Eu);
inline constexpr std::int32_t kCnNoMatch = static_cast<std::int32_t>(0x800B010Fu);
inline constexpr std::int32_t kWrongUsage = static_cast<std::int32_t>(0x800B0110u);
// A signature that does not verify; it has no text of its own.
inline constexpr std::int32_t kCertSignature = static_cast<std::int32_t>(0x80096004u);

// The text reported for a policy error; "CERT_E_UNKNOWN" for any other value.
std::string TextFor(std::int32_t policyError);

// The policy error for one OpenSSL verification error (X509_V_ERR_...);
// 0 for X509_V_OK.
std::int32_t PolicyErrorFor(int x509Error);

// The policy error for every problem found in one chain: the one the
// platform's SSL policy would report first (trust and chain before
// validity, validity before revocation and usage, the name last).
std::int32_t PolicyErrorFor(const std::vector<int>& x509Errors);

}  // namespace certerr
