#include <array>
#include <cstring>

#include "config/CParmSettingsStore.h"
#include "config/ParmNumbers.h"
#include "crypto/CCryptoProvider.h"
#include "crypto/HexText.h"
#include "foundation/CLogFile.h"
#include "foundation/Controls.h"
#include "platform/Thread.h"
#include "platform/Wipe.h"
#include "server/ClientSession.h"
#include "server/ClientSessionTexts.h"
#include "transaction/ResponseTexts.h"

// The login handshake of a POS client: the greeting with the server's public
// key and a random challenge, then the login message judged part by part
// (the challenge answer, the key block, the client/server password).

namespace
{

using Clock = std::chrono::steady_clock;

// The key block a client may send at login: hex of at most 255 bytes.
constexpr std::size_t kMaxKeyBlockHex = 512;
constexpr std::size_t kKeyBlockBuffer = 256;
constexpr std::size_t kMaxChallengeHex = 256;
constexpr char kClientKindM[] = "M";
constexpr char kPasswordOn[] = "Y";

}  // namespace

bool ClientSession::Login(bool refused)
{
    if (IsGoingOffline()) {
        SendGoingOffline();
        return false;
    }
    // Until the client has logged in, anyone can make these lines again and
    // again by connecting in a loop: they are summarised per peer address.
    if (LineDue(SessionText::kKindConnect))
        WriteLog(owner_.Log(), SessionText::kLogConnect, ClientDesc.c_str());
    preLoginKind_ = SessionText::kKindLoginAnswer;

    std::array<std::uint8_t, kChallengeSize> challenge{};
    if (!owner_.Crypto().GenerateRandom(kChallengeSize, challenge.data())) {
        // A challenge of zeros would let anyone who once saw a login answer
        // log in: the client is turned away instead.
        if (LineDue(SessionText::kKindLoginError))
            WriteLog(owner_.Log(), "%s", SessionText::kLogRandomFailed);
        SendSessionAnswer(SessionCode::kChallengeFailed, kStatusLetterError, SessionText::kChallengeFailed);
        return false;
    }

    std::string greeting = SessionText::kGreetingPrompt;
    if (refused)
        greeting += SessionText::kRefusedMark;
    greeting += owner_.Crypto().GetPublicKeyText();
    greeting += kRS;
    greeting += BytesToHex(challenge.data(), challenge.size());
    greeting += kUS;
    preLoginKind_ = SessionText::kKindGreeting;
    SendSessionAnswer(SessionCode::kGreeting, kStatusLetterSuccess, greeting);
    preLoginKind_ = SessionText::kKindLoginAnswer;

    std::string keyBlockText;
    const int result = VerifyLogin(challenge.data(), kChallengeSize, keyBlockText);
    switch (result) {
        case LoginOk:
            // Greeted without the mark, the client may still find the maximum
            // reached by lanes that logged in meanwhile: it is refused the same.
            if (refused || !owner_.ConnectionLoggedIn(*this)) {
                SendSessionAnswer(SessionCode::kMaxConnections, kStatusLetterError, SessionText::kMaxConnections);
                return false;
            }
            preLoginKind_ = nullptr;
            laneHeld_ = true;
            owner_.NoteLogin(peerAddress_);
            SendSessionAnswer(SessionCode::kLoginVerified, kStatusLetterSuccess,
                              std::string(SessionText::kLoginVerified) + kRS + keyBlockText + kUS);
            return true;
        case LoginNoMessage:
            SendLoginFailure(
                SessionDocument(SessionCode::kLoginFailed, kStatusLetterError, SessionText::kLoginFailed, ""));
            return false;
        case LoginBadPassword:
            SendSessionAnswer(SessionCode::kPasswordFailed, kStatusLetterError, SessionText::kPasswordFailed);
            return false;
        case LoginBadChallenge:
            SendSessionAnswer(SessionCode::kChallengeFailed, kStatusLetterError, SessionText::kChallengeFailed);
            return false;
        case LoginNoKeyBlock:
            SendSessionAnswer(SessionCode::kUpgradeRequired, kStatusLetterError, SessionText::kUpgradeRequired);
            return false;
        default:  // going off line: 2003 already sent
            return false;
    }
}

bool ClientSession::MatchesHex(const std::string& hex, const std::uint8_t* bytes, std::uint32_t count)
{
    if (hex.size() % 2 != 0 || hex.size() > kMaxChallengeHex || hex.size() / 2 != count)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (HexPairToByte(hex[2 * i], hex[2 * i + 1]) != bytes[i])
            return false;
    }
    return true;
}

int ClientSession::VerifyLogin(const std::uint8_t* challenge, std::uint32_t count, std::string& keyBlockText)
{
    // The login message ends with the lane password in clear.
    std::string received;
    const zx::CWipeOnExit wipeReceived(received);
    const int waited = ReceiveLoginMessage(received);
    if (waited != LoginOk)
        return waited;
    const bool kindM = IsClientKindM(received);
    if (!AnswersChallenge(received, kindM, challenge, count))
        return LoginBadChallenge;
    const bool keyBlockPresent = TakeKeyBlock(received, kindM, keyBlockText);
    if (!PasswordMatches(received))
        return LoginBadPassword;
    return keyBlockPresent ? LoginOk : LoginNoKeyBlock;
}

int ClientSession::ReceiveLoginMessage(std::string& received)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits_.loginTimeoutMs);
    if (!IsConnected())
        return LoginNoMessage;

    std::size_t etx = std::string::npos;
    for (;;) {
        if (MsUntil(deadline) <= 0)
            return LoginNoMessage;
        char buffer[kReadSize + 1];
        const int n = ReceiveWithWait(buffer, kReadSize);
        if (n > 0) {
            // Taken as text: a NUL byte ends what this read adds.
            zx::AppendWiping(received, buffer, strnlen(buffer, static_cast<std::size_t>(n)));
            zx::WipeBytes(buffer, static_cast<std::size_t>(n));
            etx = received.find(kETX);
            if (etx != std::string::npos && etx <= limits_.maxLoginText)
                break;
            // A login message is a few hundred bytes; a client that sends
            // more is not one, and holding its bytes would cost memory.
            if (received.size() > limits_.maxLoginText)
                return LoginNoMessage;
        } else if (n < 0) {
            zx::SleepMs(1);
        }
        if (IsGoingOffline()) {
            SendGoingOffline();
            return LoginGoingOffline;
        }
        if (!IsConnected())
            return LoginNoMessage;
    }
    // Bytes after the first ETX are not part of the login.
    received.resize(etx);
    return LoginOk;
}

bool ClientSession::IsClientKindM(const std::string& received)
{
    const std::size_t rs = received.find(kRS);
    const std::size_t fs = received.find(kFS);
    return rs != std::string::npos && fs != std::string::npos && fs < rs &&
           received.substr(fs + 1, rs - fs - 1) == kClientKindM;
}

bool ClientSession::EncryptLoginBlock(bool kindM, std::uint8_t* buffer, std::uint32_t* length, std::uint32_t size)
{
    CCryptoProvider& crypto = owner_.Crypto();
    return kindM ? crypto.EncryptLoginBlock2(buffer, length, size) : crypto.EncryptLoginBlock1(buffer, length, size);
}

bool ClientSession::AnswersChallenge(const std::string& received, bool kindM, const std::uint8_t* challenge,
                                     std::uint32_t count)
{
    const std::size_t rs = received.find(kRS);
    if (rs == std::string::npos)
        return false;
    const std::size_t us = received.find(kUS, rs);
    if (us == std::string::npos)
        return false;
    const std::string answer = received.substr(rs + 1, us - rs - 1);

    std::array<std::uint8_t, kChallengeSize> expected{};
    std::uint32_t length = count < kChallengeSize ? count : kChallengeSize;
    std::memcpy(expected.data(), challenge, length);
    if (!EncryptLoginBlock(kindM, expected.data(), &length, length)) {
        if (LineDue(SessionText::kKindLoginError))
            WriteLog(owner_.Log(), "%s", SessionText::kLogEncryptFailed);
        return false;
    }
    return MatchesHex(answer, expected.data(), count);
}

bool ClientSession::TakeKeyBlock(const std::string& received, bool kindM, std::string& keyBlockText)
{
    const std::size_t dc1 = received.find(kDC1);
    const std::size_t dc2 = dc1 == std::string::npos ? std::string::npos : received.find(kDC2, dc1);
    if (dc2 == std::string::npos)
        return false;
    const std::string hex = received.substr(dc1 + 1, dc2 - dc1 - 1);
    if (hex.size() < kMaxKeyBlockHex && hex.size() % 2 == 0) {
        std::array<std::uint8_t, kKeyBlockBuffer> block{};
        std::uint32_t blockLength = static_cast<std::uint32_t>(hex.size() / 2);
        for (std::uint32_t i = 0; i < blockLength; ++i) block[i] = HexPairToByte(hex[2 * i], hex[2 * i + 1]);
        if (EncryptLoginBlock(kindM, block.data(), &blockLength, kKeyBlockBuffer))
            keyBlockText = BytesToHex(block.data(), blockLength);
        else if (LineDue(SessionText::kKindLoginError))
            // The client's own bytes back unencrypted would look like an
            // answer; nothing between RS and US tells it the truth.
            WriteLog(owner_.Log(), "%s", SessionText::kLogEncryptFailed);
    }
    return true;
}

bool ClientSession::PasswordMatches(const std::string& received)
{
    if (ReadMerchantParm(ParmNumbers::UseClientServerPassword) != kPasswordOn)
        return true;
    std::string password = ReadMerchantParm(ParmNumbers::ClientServerPassword);
    const zx::CWipeOnExit wipePassword(password);
    const std::size_t n = password.size();
    return received.size() >= n + 1 && received.compare(received.size() - n, n, password) == 0;
}
