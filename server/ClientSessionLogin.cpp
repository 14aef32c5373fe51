#include <array>
#include <cstring>

#include "config/CParmSettingsStore.h"
#include "config/ParmNumbers.h"
#include "crypto/CCryptoProvider.h"
#include "crypto/HexText.h"
#include "foundation/CLogFile.h"
#include "foundation/Controls.h"
#include "foundation/TextHelpers.h"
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
// What CollectLoginMessage says while the message has no ETX yet.
constexpr int kLoginMessageIncomplete = -1;

// The client names itself kind "M" between FS and RS: its blocks go under
// the second login key.
bool IsClientKindM(const std::string& received)
{
    const std::size_t rs = received.find(kRS);
    const std::size_t fs = received.find(kFS);
    return rs != std::string::npos && fs != std::string::npos && fs < rs &&
           received.substr(fs + 1, rs - fs - 1) == kClientKindM;
}

bool EncryptLoginBlock(CCryptoProvider& crypto, bool kindM, std::uint8_t* buffer, std::uint32_t* length,
                       std::uint32_t size)
{
    return kindM ? crypto.EncryptLoginBlock2(buffer, length, size) : crypto.EncryptLoginBlock1(buffer, length, size);
}

// The answer between RS and US is the challenge under the login key.
bool AnswersChallenge(const std::string& received, bool kindM, const std::uint8_t* challenge, std::uint32_t count,
                      CCryptoProvider& crypto, bool& encryptFailed)
{
    const std::size_t rs = received.find(kRS);
    if (rs == std::string::npos)
        return false;
    const std::size_t us = received.find(kUS, rs);
    if (us == std::string::npos)
        return false;
    const std::string answer = received.substr(rs + 1, us - rs - 1);

    std::array<std::uint8_t, ClientSession::kChallengeSize> expected{};
    std::uint32_t length = count < ClientSession::kChallengeSize ? count : ClientSession::kChallengeSize;
    std::memcpy(expected.data(), challenge, length);
    if (!EncryptLoginBlock(crypto, kindM, expected.data(), &length, length)) {
        encryptFailed = true;
        return false;
    }
    return ClientSession::MatchesHex(answer, expected.data(), count);
}

// True when the message carries a key block between DC1 and DC2; a sound one
// goes into `keyBlockText` under the login key.
bool TakeKeyBlock(const std::string& received, bool kindM, CCryptoProvider& crypto, std::string& keyBlockText,
                  bool& encryptFailed)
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
        if (EncryptLoginBlock(crypto, kindM, block.data(), &blockLength, kKeyBlockBuffer))
            keyBlockText = BytesToHex(block.data(), blockLength);
        else
            // The client's own bytes back unencrypted would look like an
            // answer; nothing between RS and US tells it the truth.
            encryptFailed = true;
    }
    return true;
}

// The message ends with the client/server password.
bool EndsWithPassword(const std::string& received, const std::string& password)
{
    const std::size_t n = password.size();
    return received.size() >= n + 1 && received.compare(received.size() - n, n, password) == 0;
}

}  // namespace

bool ClientSession::Login(bool refused)
{
    if (IsGoingOffline()) {
        SendGoingOffline();
        return false;
    }
    // Until the client has logged in, anyone can make these lines again and
    // again by connecting in a loop: they are summarised per peer address.
    const std::string connectLine = FormatText(SessionText::kLogConnect, ClientDesc.c_str());
    if (LineDue(SessionText::kKindConnect, connectLine))
        WriteLog(owner_.Log(), "%s", connectLine.c_str());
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
            owner_.NoteLogin(peerAddress_, ClientDesc, preLoginBytes_);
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
    std::string password;
    const zx::CWipeOnExit wipePassword(password);
    const bool passwordInUse = ReadMerchantParm(ParmNumbers::UseClientServerPassword) == kPasswordOn;
    if (passwordInUse)
        password = ReadMerchantParm(ParmNumbers::ClientServerPassword);
    bool encryptFailed = false;
    const int verdict = JudgeLoginMessage(received, challenge, count, owner_.Crypto(),
                                          passwordInUse ? &password : nullptr, keyBlockText, encryptFailed);
    if (encryptFailed && LineDue(SessionText::kKindLoginError))
        WriteLog(owner_.Log(), "%s", SessionText::kLogEncryptFailed);
    return verdict;
}

int ClientSession::ReceiveLoginMessage(std::string& received)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limits_.loginTimeoutMs);
    if (!IsConnected())
        return LoginNoMessage;

    for (;;) {
        if (MsUntil(deadline) <= 0)
            return LoginNoMessage;
        char buffer[kReadSize + 1];
        const int n = ReceiveWithWait(buffer, kReadSize);
        if (n > 0) {
            const int collected =
                CollectLoginMessage(received, buffer, static_cast<std::size_t>(n), limits_.maxLoginText);
            zx::WipeBytes(buffer, static_cast<std::size_t>(n));
            if (collected != kLoginMessageIncomplete)
                return collected;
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
}

int ClientSession::CollectLoginMessage(std::string& received, const char* bytes, std::size_t count, std::size_t maxText)
{
    // Taken as text: a NUL byte ends what this read adds.
    zx::AppendWiping(received, bytes, strnlen(bytes, count));
    const std::size_t etx = received.find(kETX);
    if (etx != std::string::npos && etx <= maxText) {
        // Bytes after the first ETX are not part of the login.
        received.resize(etx);
        return LoginOk;
    }
    // A login message is a few hundred bytes; a client that sends more is
    // not one, and holding its bytes would cost memory.
    if (received.size() > maxText)
        return LoginNoMessage;
    return kLoginMessageIncomplete;
}

int ClientSession::JudgeLoginMessage(const std::string& message, const std::uint8_t* challenge, std::uint32_t count,
                                     CCryptoProvider& crypto, const std::string* password, std::string& keyBlockText,
                                     bool& encryptFailed)
{
    encryptFailed = false;
    const bool kindM = IsClientKindM(message);
    if (!AnswersChallenge(message, kindM, challenge, count, crypto, encryptFailed))
        return LoginBadChallenge;
    const bool keyBlockPresent = TakeKeyBlock(message, kindM, crypto, keyBlockText, encryptFailed);
    if (password != nullptr && !EndsWithPassword(message, *password))
        return LoginBadPassword;
    return keyBlockPresent ? LoginOk : LoginNoKeyBlock;
}
