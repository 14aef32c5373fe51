// The first message of a lane, read and judged as a session does, in memory:
// the bytes come in reads of the session's size (a NUL ends what a read
// adds) up to the first ETX, which the client's send appends, then the
// verdict on the client kind, the challenge answer, the key block and, in a
// second pass, the client/server password. The challenge is fixed, so seeds
// that answer it lead the fuzzer on to the key block and the password.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "TransactionFuzzSupport.h"
#include "foundation/Controls.h"
#include "server/ClientServer.h"
#include "server/ClientSession.h"

namespace
{

constexpr std::array<std::uint8_t, ClientSession::kChallengeSize> kChallenge = {
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
// What the seeds that end in a password end in.
const std::string kPassword = "Lane7pw";

// The input read by reads of at most `step` bytes, then the ETX of the send.
int Collect(std::string& received, const std::uint8_t* data, std::size_t size, std::size_t step, std::size_t maxText)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    for (std::size_t at = 0; at < size; at += step) {
        const int result = ClientSession::CollectLoginMessage(received, bytes + at, std::min(step, size - at), maxText);
        if (result >= 0)
            return result;
    }
    const char etx = kETX;
    return ClientSession::CollectLoginMessage(received, &etx, 1, maxText);
}

bool IsUpperHex(const std::string& text)
{
    return text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zxfuzz::EnterTransactionFolder(true);
    const std::size_t maxText = ClientSessionLimits{}.maxLoginText;

    // Sent at once, and one byte a read: without a NUL, which ends a read's
    // text, the message is the same whatever the reads.
    std::string message;
    const int collected = Collect(message, data, size, ClientSession::kReadSize, maxText);
    std::string bytewise;
    const int collectedBytewise = Collect(bytewise, data, size, 1, maxText);
    if (std::memchr(data, '\0', size) == nullptr && (collected != collectedBytewise || message != bytewise))
        zxfuzz::Violated();
    if (collected == ClientSession::LoginNoMessage)
        return 0;
    if (collected != ClientSession::LoginOk || message.find(kETX) != std::string::npos || message.size() > maxText)
        zxfuzz::Violated();

    std::string keyBlockText;
    bool encryptFailed = false;
    const int verdict = ClientSession::JudgeLoginMessage(message, kChallenge.data(), ClientSession::kChallengeSize,
                                                         GetCryptoProvider(), nullptr, keyBlockText, encryptFailed);
    // The started provider encrypts every block a message can carry.
    if (encryptFailed)
        zxfuzz::Violated();
    if (verdict != ClientSession::LoginOk && verdict != ClientSession::LoginBadChallenge &&
        verdict != ClientSession::LoginNoKeyBlock)
        zxfuzz::Violated();
    if (verdict != ClientSession::LoginBadChallenge) {
        // Passed the challenge: 32 digits between the first RS and a US.
        const std::size_t rs = message.find(kRS);
        const std::size_t us = rs == std::string::npos ? rs : message.find(kUS, rs);
        if (us == std::string::npos || us - rs - 1 != 2 * ClientSession::kChallengeSize)
            zxfuzz::Violated();
    }
    // At most 255 bytes, under the login key, as upper-case hex.
    if (keyBlockText.size() % 2 != 0 || keyBlockText.size() > 510 || !IsUpperHex(keyBlockText) ||
        (!keyBlockText.empty() && verdict != ClientSession::LoginOk))
        zxfuzz::Violated();

    // With the password in use: the same verdict, or the password's where
    // the message passed the challenge without ending in it.
    std::string keyBlockWithPassword;
    const int withPassword =
        ClientSession::JudgeLoginMessage(message, kChallenge.data(), ClientSession::kChallengeSize, GetCryptoProvider(),
                                         &kPassword, keyBlockWithPassword, encryptFailed);
    const bool endsInPassword = message.size() > kPassword.size() &&
                                message.compare(message.size() - kPassword.size(), kPassword.size(), kPassword) == 0;
    const int expected =
        verdict == ClientSession::LoginBadChallenge || endsInPassword ? verdict : ClientSession::LoginBadPassword;
    if (withPassword != expected || keyBlockWithPassword != keyBlockText)
        zxfuzz::Violated();
    return 0;
}
