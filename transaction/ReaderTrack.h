#pragma once
// Card data that a card reader encrypted under DUKPT.

#include <string>

// Decrypts a reader block (EncryptedFormat, EncryptedBlock, EncryptedKey)
// and cuts track 2 out of the clear data: the characters between the first
// ';' and the first '?' after it, without any ';' or '?'. Returns 0, or the
// return code of a block or key the provider refused (100254, 100255).
// `track2` is left empty when the clear data holds no such track: the
// request then fails for want of card data, as a wrong key does.
int DecryptReaderTrack(const std::string& format, const std::string& blockHex, const std::string& ksnHex,
                       std::string& track2);
