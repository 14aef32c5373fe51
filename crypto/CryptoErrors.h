#pragma once
// Error numbers of the crypto provider. The container and key steps report
// the numbers the Windows provider reports for the same condition, so that
// a log line names a condition by the number support knows it by;
// file-system failures keep their errno.

#include <cstdint>
#include <string>

namespace CryptoError
{
inline constexpr std::uint32_t Success = 0;
inline constexpr std::uint32_t MoreData = 234;  // ERROR_MORE_DATA
inline constexpr std::uint32_t BadUid = 0x80090001;
inline constexpr std::uint32_t BadKey = 0x80090003;
inline constexpr std::uint32_t BadLen = 0x80090004;
inline constexpr std::uint32_t BadData = 0x80090005;
inline constexpr std::uint32_t BadVer = 0x80090007;
inline constexpr std::uint32_t BadAlgId = 0x80090008;
inline constexpr std::uint32_t BadType = 0x8009000A;
inline constexpr std::uint32_t BadKeyState = 0x8009000B;
inline constexpr std::uint32_t NoKey = 0x8009000D;
inline constexpr std::uint32_t NoMemory = 0x8009000E;
inline constexpr std::uint32_t Exists = 0x8009000F;
inline constexpr std::uint32_t BadKeyset = 0x80090016;
inline constexpr std::uint32_t BadPublicKey = 0x80090015;
inline constexpr std::uint32_t Fail = 0x80090020;
}  // namespace CryptoError

// The message text for an error number, ended with CR LF as the Windows
// message table gives it: the provider's own texts for its numbers, the
// system's text for an errno, "" when there is none.
std::string CryptoErrorText(std::uint32_t error);
