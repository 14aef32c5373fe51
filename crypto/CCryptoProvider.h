#pragma once
// The process-wide holder of the server's crypto state: the key container
// with the RSA key-exchange pair and its public key text, the two derived
// login keys, the import of clients' session keys, random challenges, and
// the DUKPT decryption of reader-encrypted card data.
//
// Session threads, the processing side and the user interface call at
// once. Start, Stop and DeriveLoginKey2 change the keys and hold the state
// lock alone; every other operation only reads them (the exchange pair and
// the login keys stay fixed from Start to Stop), so they share it and run
// side by side: one lane's RSA import never waits for another's.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "crypto/CKeyContainer.h"
#include "crypto/CKeyMaterial.h"
#include "crypto/CSessionKey.h"

class CLogFile;

// How a provider finds its files; the defaults are the installation's.
struct CCryptoSetup {
    // The key material file; "" = [Crypto] KeyFile of zentrax.ini, or
    // zentrax-keys.ini in the working folder.
    std::string keyFile;
    // The folder of the key container, relative to the working folder.
    std::string containerFolder = "keys";
    // The log; null = the process log.
    CLogFile* log = nullptr;
};

// The DUKPT return codes: the KSN (EncryptedKey) or the data
// (EncryptedBlock) of the request is not usable.
inline constexpr int kDukptKeyInvalid = 100255;
inline constexpr int kDukptBlockInvalid = 100254;

class CCryptoProvider
{
public:
    // The container's name: the same on every run, so the pair persists.
    static constexpr const char* kContainerName = "ZentraxExchange";

    CCryptoProvider();
    explicit CCryptoProvider(CCryptoSetup setup);
    virtual ~CCryptoProvider();
    CCryptoProvider(const CCryptoProvider&) = delete;
    CCryptoProvider& operator=(const CCryptoProvider&) = delete;

    // Opens (or creates, or replaces a damaged) key container, makes sure
    // the exchange pair exists, builds the public key text and derives both
    // login keys from the key file. False, logged, on any failure.
    bool Start();
    // Releases every key and the container.
    void Stop();
    // Why the last Start failed, as one line naming the file and the cause
    // (the key file's line of the log, say); "" after a Start that passed.
    std::string GetStartErrorText() const;

    // DC1 + hex of the exchange key's PUBLICKEYBLOB + DC2; "" before Start.
    std::string GetPublicKeyText() const;

    bool GenerateRandom(std::uint32_t count, std::uint8_t* buffer);

    // Encrypt a buffer in place with LoginKey1 / LoginKey2 (RC4, each call
    // from keystream byte 0): *dataLength bytes of a buffer of bufferLength.
    bool EncryptLoginBlock1(std::uint8_t* buffer, std::uint32_t* dataLength, std::uint32_t bufferLength);
    bool EncryptLoginBlock2(std::uint8_t* buffer, std::uint32_t* dataLength, std::uint32_t bufferLength);

    // Imports the client's SIMPLEBLOB with the exchange key into *key (the
    // RSA step of a request); false, *key cleared, when the blob is refused
    // or the provider is not started.
    bool ImportSessionKey(const std::uint8_t* blob, std::uint32_t blobLength, CSessionKey* key);
    // How many imports ran since the process started.
    std::uint64_t SessionKeyImports() const { return imports_.load(std::memory_order_relaxed); }

    // With a key imported before: Decrypt gives the plain text up to its
    // first NUL byte; Encrypt gives upper-case hex of the cipher bytes.
    bool DecryptWithSessionKey(const CSessionKey& key, const std::string& cipherHex, std::string* plain);
    bool EncryptWithSessionKey(const CSessionKey& key, const std::string& plain, std::string* cipherHex);

    // Imports the client's SIMPLEBLOB, uses it once, destroys it.
    bool DecryptWithImportedKey(const std::uint8_t* blob, std::uint32_t blobLength, const std::string& cipherHex,
                                std::string* plain);
    bool EncryptWithImportedKey(const std::uint8_t* blob, std::uint32_t blobLength, const std::string& plain,
                                std::string* cipherHex);

    // Derives LoginKey2 from its key text (a step of Start).
    bool DeriveLoginKey2();

    // Decrypts a reader's DUKPT block (hex) for its KSN (20 hex digits). True:
    // *plain holds data.size() / 2 bytes. False: *returnCode is
    // kDukptKeyInvalid or kDukptBlockInvalid and *plain is unchanged.
    bool DecryptDukpt(const std::string& readerKind, const std::string& dataHex, const std::string& ksnHex,
                      std::string* plain, int* returnCode);

private:
    CLogFile& Log() const;
    std::string KeyFilePath() const;
    bool LoadKeyMaterial(std::string* err);
    bool AcquireContainer();
    bool EnsureExchangeKey();
    bool DeriveLoginKey(std::string_view text, CSessionKey* key, std::uint32_t* error);
    // DeriveLoginKey2 for a caller that holds lock_ alone (Start).
    bool DeriveLoginKey2Locked();
    void LogStartError(std::uint32_t error, bool afterRecreate = false);
    // Keeps the first cause of a failing Start for GetStartErrorText.
    void NoteStartError(const std::string& text);
    bool EncryptLoginBlock(const CSessionKey& key, std::uint8_t* buffer, std::uint32_t* dataLength,
                           std::uint32_t bufferLength);

    CCryptoSetup setup_;
    // Held alone by the steps that change the container, the key material
    // or the login keys; shared by the steps that read them. Steps shared
    // between public ones are ...Locked.
    mutable std::shared_mutex lock_;
    std::atomic<std::uint64_t> imports_{0};
    CKeyContainer container_;
    CKeyMaterial material_;
    CSessionKey loginKey1_{KeyLife::LongLived};
    CSessionKey loginKey2_{KeyLife::LongLived};
    // Written by Start before any session exists; read without the main lock.
    mutable std::mutex publicKeyLock_;
    std::string publicKeyText_;
    // Written by Start under lock_ alone.
    std::string startError_;
};

// The process-wide provider.
CCryptoProvider& GetCryptoProvider();
