#pragma once
// The key container: the server's persistent RSA key-exchange pair. On
// Windows it lives in the user's key store; here it is one PEM file under
// keys/ in the working folder, owner-only and replaced atomically. The
// container steps report the Windows provider's error numbers so that the
// start-up recovery (create, delete and create again, generate) runs the
// same way:
//   no file                       -> open fails with NTE_BAD_KEYSET
//   unreadable or damaged file    -> open fails with NTE_BAD_KEY_STATE
//   empty file (a keyset, no pair)-> open succeeds, the pair is NTE_NO_KEY

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/OpenSslPtr.h"

class CKeyContainer
{
public:
    // The pair's size and exponent are the Windows provider's defaults, which
    // the clients size their key blobs for.
    static constexpr int kKeyBits = 1024;
    // The PEM of one such pair is under 1 KB; a longer file is refused unread
    // (EFBIG from Open), and never taken for a broken container to replace.
    static constexpr std::size_t kMaxFileBytes = 64 * 1024;

    CKeyContainer(std::string folder, std::string name);
    ~CKeyContainer();
    CKeyContainer(const CKeyContainer&) = delete;
    CKeyContainer& operator=(const CKeyContainer&) = delete;

    // Each returns 0 or an error number (CryptoErrors.h, or an errno).
    std::uint32_t Open();    // an existing container
    std::uint32_t Create();  // a new, empty container; NTE_EXISTS if there is one
    std::uint32_t Delete();  // removes the container; it is closed afterwards
    void Close();
    bool IsOpen() const { return open_; }

    // The exchange pair of the open container: NTE_NO_KEY when it has none.
    std::uint32_t CheckExchangeKey() const;
    // Generates a new pair and stores it in the open container.
    std::uint32_t GenerateExchangeKey();

    // The pair (null when there is none) and the secret derived from it that
    // stands in for a session key whose RSA padding is wrong.
    EVP_PKEY* ExchangeKey() const { return key_.get(); }
    const std::array<std::uint8_t, 32>& RejectionSecret() const { return rejectionSecret_; }

    std::string Path() const { return folder_ + "/" + name_ + ".pem"; }

private:
    std::uint32_t UseKey(EvpPkeyPtr key);

    std::string folder_;
    std::string name_;
    bool open_ = false;
    EvpPkeyPtr key_;
    std::array<std::uint8_t, 32> rejectionSecret_{};
};
