/*
 * Turns a provider error number into message text by a linear search of a fixed table of the
 * provider's own numbers; a match returns its text with CR LF added. A number not in the table and
 * below 0x10000 is passed to the system's text lookup as an errno, and anything else gives an
 * empty string.
 */
#include "crypto/CryptoErrors.h"

#include "foundation/TextHelpers.h"

std::string CryptoErrorText(std::uint32_t error)
{
    struct Entry {
        std::uint32_t code;
        const char* text;
    };
    static const Entry kTexts[] = {
        {CryptoError::MoreData, "More data is available."},
        {CryptoError::BadUid, "Bad UID."},
        {CryptoError::BadKey, "Bad Key."},
        {CryptoError::BadLen, "Bad Length."},
        {CryptoError::BadData, "Bad Data."},
        {CryptoError::BadVer, "Bad Version of provider."},
        {CryptoError::BadAlgId, "Invalid algorithm specified."},
        {CryptoError::BadType, "Invalid type specified."},
        {CryptoError::BadKeyState, "Key not valid for use in specified state."},
        {CryptoError::NoKey, "Key does not exist."},
        {CryptoError::NoMemory, "Insufficient memory available for the operation."},
        {CryptoError::Exists, "Object already exists."},
        {CryptoError::BadKeyset, "Keyset does not exist"},
        {CryptoError::BadPublicKey, "Provider's public key is invalid."},
        {CryptoError::Fail, "An internal error occurred."},
    };
    for (const Entry& e : kTexts) {
        if (e.code == error)
            return std::string(e.text) + "\r\n";
    }
    // Success, 0, has no entry here, so it goes to the system lookup like any errno.
    if (error < 0x10000)
        return GetSystemErrorText(static_cast<int>(error));
    return "";
}
