#pragma once
// Card data that a card reader encrypted under DUKPT.

#include <string>

// Decrypts a reader block (EncryptedFormat, EncryptedBlock, EncryptedKey)
// and cuts track 2 out of the clear data: the characters between the first
// ';' and the first '?' after it, without any ';' or '?'. Returns 0, or the
// return code of a block or key the provider refused (100254, 100255).
// `found` is false when the clear data holds no such track (or only noise):
// the request then fails for want of card data, as a wrong key does. A
// track found empty (";?") is found: it stands in the request as an empty
// Track2, and the parser refuses it as a short card.
int DecryptReaderTrack(const std::string& format, const std::string& blockHex, const std::string& ksnHex,
                       std::string& track2, bool& found);
