#pragma once
// The key material of an installation, read from the key file named in
// zentrax.ini: the stored pieces and masks of the two login key texts and of
// the two DUKPT base derivation keys. Nothing of it is compiled in.
//
// The key file is an INI file:
//   [LoginKeys]  Text1, Text2: 60 characters each; Mask: 60 bytes as hex
//   [BDK]        MaskA: 58 bytes as hex; MaskB: 60 bytes as hex;
//                InfinitePieceA, OtherPieceA: 58 characters each;
//                InfinitePieceB, OtherPieceB: 60 characters each
// Each BDK piece, reduced by its mask, must be upper-case hex of at least 16
// bytes; the BDK is piece A XOR piece B over the first 16 bytes.

#include <cstddef>
#include <string>
#include <string_view>

#include "crypto/Des.h"
#include "crypto/KeyMemory.h"

// zentrax.ini: [Crypto] KeyFile=path (relative to the working folder).
inline constexpr const char* kCryptoSettingsSection = "Crypto";
inline constexpr const char* kKeyFileSetting = "KeyFile";
inline constexpr const char* kDefaultKeyFile = "zentrax-keys.ini";

class CKeyMaterial
{
public:
    // The values live in key memory (crypto/KeyMemory.h) from the start.
    CKeyMaterial();
    ~CKeyMaterial();
    CKeyMaterial(const CKeyMaterial&) = delete;
    CKeyMaterial& operator=(const CKeyMaterial&) = delete;

    // The key file named in zentrax.ini, or the default.
    static std::string ConfiguredPath();
    // A key file is a few lines of hex; a longer one is refused unread.
    static constexpr std::size_t kMaxFileBytes = 64 * 1024;

    // Reads and checks the whole file; false with the reason (never a key
    // value) and nothing loaded when it is missing or malformed.
    bool Load(const std::string& path, std::string* err);
    bool IsLoaded() const { return loaded_; }
    void Clear();

    // The assembled login key texts (at most 60 characters each).
    std::string_view LoginText1() const { return secrets_->login1; }
    std::string_view LoginText2() const { return secrets_->login2; }
    // The BDK of the reader kind "InfiniteKpx", or of every other kind.
    const CDoubleKey& Bdk(bool infinite) const { return infinite ? secrets_->bdkInfinite : secrets_->bdkOther; }

private:
    struct CSecrets {
        CKeyText login1;
        CKeyText login2;
        CDoubleKey bdkInfinite{};
        CDoubleKey bdkOther{};
    };

    bool loaded_ = false;
    CKeyBox<CSecrets> secrets_;
};
