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

#include <string>

#include "crypto/Des.h"

// zentrax.ini: [Crypto] KeyFile=path (relative to the working folder).
inline constexpr const char* kCryptoSettingsSection = "Crypto";
inline constexpr const char* kKeyFileSetting = "KeyFile";
inline constexpr const char* kDefaultKeyFile = "zentrax-keys.ini";

class CKeyMaterial
{
public:
    CKeyMaterial() = default;
    ~CKeyMaterial();
    CKeyMaterial(const CKeyMaterial&) = delete;
    CKeyMaterial& operator=(const CKeyMaterial&) = delete;

    // The key file named in zentrax.ini, or the default.
    static std::string ConfiguredPath();

    // Reads and checks the whole file; false with the reason (never a key
    // value) and nothing loaded when it is missing or malformed.
    bool Load(const std::string& path, std::string* err);
    bool IsLoaded() const { return loaded_; }
    void Clear();

    // The assembled login key texts (at most 60 characters each).
    const std::string& LoginText1() const { return login1_; }
    const std::string& LoginText2() const { return login2_; }
    // The BDK of the reader kind "InfiniteKpx", or of every other kind.
    const CDoubleKey& Bdk(bool infinite) const { return infinite ? bdkInfinite_ : bdkOther_; }

private:
    bool loaded_ = false;
    std::string login1_;
    std::string login2_;
    CDoubleKey bdkInfinite_{};
    CDoubleKey bdkOther_{};
};
