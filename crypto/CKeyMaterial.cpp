/*
 * Reads the installation's key file as INI text, checks each piece and mask for exact length and
 * hex form, and assembles the two login key texts and two 16-byte BDKs into the key box. Load
 * clears first and clears again on any failure, so the object ends either fully loaded or empty.
 * Its local copies of key text are wiped before it returns, and error texts name the section and
 * entry but never a value.
 */
#include "crypto/CKeyMaterial.h"

#include <openssl/crypto.h>

#include <vector>

#include "crypto/HexText.h"
#include "crypto/KeyText.h"
#include "platform/Files.h"
#include "platform/IniFile.h"
#include "platform/Wipe.h"

namespace
{
constexpr std::size_t kLoginTextLength = 60;
constexpr std::size_t kPieceALength = 58;
constexpr std::size_t kPieceBLength = 60;
// Only the first 16 bytes of each reduced piece go into the BDK; any bytes after them are ignored.
constexpr std::size_t kBdkLength = 16;

// Only '0'-'9' and 'A'-'F' pass, so lower-case hex is refused; an empty string passes, and callers
// reject it through their length checks.
bool IsUpperHex(const std::string& text)
{
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// A mask written as hex digits, of exactly `length` bytes.
bool ReadMask(const zx::CIniFile& ini, const char* section, const char* name, std::size_t length,
              std::vector<std::uint8_t>* mask, std::string* err)
{
    std::string text = ini.GetString(section, name);
    // A mask of length bytes needs exactly twice as many digits, e.g. the 60-byte login Mask needs
    // 120.
    if (text.size() != length * 2 || !IsUpperHex(text)) {
        *err = std::string("[") + section + "] " + name + " must be " + std::to_string(length) +
               " bytes of upper-case hex";
        return false;
    }
    return HexToBytes(text, mask);
}

bool ReadPiece(const zx::CIniFile& ini, const char* section, const char* name, std::size_t length, std::string* piece,
               std::string* err)
{
    *piece = ini.GetString(section, name);
    // Only the character count is checked here; a BDK piece's content is checked after its mask
    // reduces it.
    if (piece->size() != length) {
        *err = std::string("[") + section + "] " + name + " must have " + std::to_string(length) + " characters";
        return false;
    }
    return true;
}

// Piece A and piece B of one BDK, each reduced by its mask, XORed.
bool AssembleBdk(const zx::CIniFile& ini, const char* nameA, const char* nameB, const std::vector<std::uint8_t>& maskA,
                 const std::vector<std::uint8_t>& maskB, CDoubleKey* bdk, std::string* err)
{
    std::string pieceA;
    std::string pieceB;
    // The || stops at the first bad piece, so *err keeps that piece's message.
    if (!ReadPiece(ini, "BDK", nameA, kPieceALength, &pieceA, err) ||
        !ReadPiece(ini, "BDK", nameB, kPieceBLength, &pieceB, err))
        return false;
    std::string textA = SelectKeyChars(pieceA, maskA);
    std::string textB = SelectKeyChars(pieceB, maskB);
    std::vector<std::uint8_t> a;
    std::vector<std::uint8_t> b;
    // Sixteen bytes need at least 32 selected hex digits, which is where the message's "at least
    // 32" comes from.
    bool ok = IsUpperHex(textA) && IsUpperHex(textB) && HexToBytes(textA, &a) && HexToBytes(textB, &b) &&
              a.size() >= kBdkLength && b.size() >= kBdkLength;
    if (ok) {
        for (std::size_t i = 0; i < kBdkLength; ++i) (*bdk)[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
    } else {
        *err = std::string("[BDK] ") + nameA + " and " + nameB +
               " must each select an even number, at least 32, of upper-case hex digits";
    }
    // The wipes run on success and on failure alike.
    OPENSSL_cleanse(textA.data(), textA.size());
    OPENSSL_cleanse(textB.data(), textB.size());
    OPENSSL_cleanse(a.data(), a.size());
    OPENSSL_cleanse(b.data(), b.size());
    OPENSSL_cleanse(pieceA.data(), pieceA.size());
    OPENSSL_cleanse(pieceB.data(), pieceB.size());
    return ok;
}
}  // namespace

CKeyMaterial::CKeyMaterial() : secrets_(MakeKeyBox<CSecrets>()) {}

CKeyMaterial::~CKeyMaterial()
{
    Clear();
}

std::string CKeyMaterial::ConfiguredPath()
{
    // An empty or absent setting falls back to the default file name.
    std::string path = zx::GetSettings().GetString(kCryptoSettingsSection, kKeyFileSetting);
    return path.empty() ? kDefaultKeyFile : path;
}

void CKeyMaterial::Clear()
{
    zx::WipeText(secrets_->login1);
    zx::WipeText(secrets_->login2);
    OPENSSL_cleanse(secrets_->bdkInfinite.data(), secrets_->bdkInfinite.size());
    OPENSSL_cleanse(secrets_->bdkOther.data(), secrets_->bdkOther.size());
    loaded_ = false;
}

bool CKeyMaterial::Load(const std::string& path, std::string* err)
{
    // Clearing first means a failed reload never leaves the previous keys in place.
    Clear();
    zx::CIniFile ini;
    std::string readErr;
    std::string bytes;
    // Only the file itself: a link in its place is not followed.
    if (!zx::ReadOwnFileBytes(path, &bytes, &readErr, kMaxFileBytes)) {
        *err = readErr.empty() ? "cannot be read" : readErr;
        return false;
    }
    std::string text = zx::FromTextMode(bytes);
    ini.LoadText(text);
    // The raw bytes and the converted text are wiped once the INI object has parsed them.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    OPENSSL_cleanse(text.data(), text.size());
    std::vector<std::uint8_t> loginMask;
    std::vector<std::uint8_t> maskA;
    std::vector<std::uint8_t> maskB;
    std::string text1;
    std::string text2;
    // The checks run in file-layout order, and the first one to fail writes *err and skips the
    // rest.
    bool ok = ReadPiece(ini, "LoginKeys", "Text1", kLoginTextLength, &text1, err) &&
              ReadPiece(ini, "LoginKeys", "Text2", kLoginTextLength, &text2, err) &&
              ReadMask(ini, "LoginKeys", "Mask", kLoginTextLength, &loginMask, err) &&
              ReadMask(ini, "BDK", "MaskA", kPieceALength, &maskA, err) &&
              ReadMask(ini, "BDK", "MaskB", kPieceBLength, &maskB, err) &&
              AssembleBdk(ini, "InfinitePieceA", "InfinitePieceB", maskA, maskB, &secrets_->bdkInfinite, err) &&
              AssembleBdk(ini, "OtherPieceA", "OtherPieceB", maskA, maskB, &secrets_->bdkOther, err);
    if (ok) {
        SelectKeyChars(text1, loginMask, &secrets_->login1);
        SelectKeyChars(text2, loginMask, &secrets_->login2);
        // A mask can select no characters at all, which would give an empty login key.
        if (secrets_->login1.empty() || secrets_->login2.empty()) {
            *err = "[LoginKeys] Mask leaves an empty login key text";
            ok = false;
        }
    }
    OPENSSL_cleanse(text1.data(), text1.size());
    OPENSSL_cleanse(text2.data(), text2.size());
    if (!ok) {
        // This also wipes any BDK that was already assembled before a later step failed.
        Clear();
        return false;
    }
    loaded_ = true;
    return true;
}
