#include "transaction/ReaderTrack.h"

#include "crypto/CCryptoProvider.h"
#include "platform/Wipe.h"
#include "transaction/ReturnCodes.h"

// The provider sits below the return-code table and names its two refusals
// itself; they reach the client unchanged, so they must stay the table's.
static_assert(kDukptKeyInvalid == ReturnCodes::InvalidEncryptedKey);
static_assert(kDukptBlockInvalid == ReturnCodes::InvalidEncryptedBlock);

namespace
{

bool Printable(const std::string& text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
            return false;
        }
    }
    return true;
}

}  // namespace

int DecryptReaderTrack(const std::string& format, const std::string& blockHex, const std::string& ksnHex,
                       std::string& track2, bool& found)
{
    track2.clear();
    found = false;
    std::string clear;
    const zx::CWipeOnExit wipeClear(clear);
    int code = 0;
    if (!GetCryptoProvider().DecryptDukpt(format, blockHex, ksnHex, &clear, &code)) {
        return code;
    }
    const std::size_t start = clear.find(';');
    if (start == std::string::npos) {
        return 0;
    }
    const std::size_t end = clear.find('?', start);
    if (end == std::string::npos) {
        return 0;
    }
    std::string track;
    const zx::CWipeOnExit wipeTrack(track);
    track.reserve(end - start);
    for (std::size_t i = start + 1; i < end; ++i) {
        if (clear[i] != ';' && clear[i] != '?') {
            track += clear[i];
        }
    }
    // A wrong key or reader kind decrypts to noise, which must not reach a
    // host message as card data.
    if (Printable(track)) {
        track2 = track;
        found = true;
    }
    return 0;
}
