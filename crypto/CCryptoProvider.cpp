/*
 * Holds the process's cryptographic state between Start and Stop. That state is the key material
 * from the key file, an exchange key pair in a key container, the public key text exported from
 * that pair, and two RC4 login keys derived from the material's login texts. Start takes these
 * steps in order and stops at the first failure, keeping its text as the start error. A shared
 * mutex lets random generation, encryption, key import and DUKPT decryption run together, while
 * Start, Stop and login key derivation hold it alone. The public key text has its own mutex.
 */
#include "crypto/CCryptoProvider.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "crypto/CryptoErrors.h"
#include "crypto/CryptoTexts.h"
#include "crypto/Dukpt.h"
#include "crypto/HexText.h"
#include "crypto/KeyBlobs.h"
#include "crypto/KeyMemory.h"
#include "crypto/KeyText.h"
#include "foundation/CLogFile.h"
#include "foundation/Constants.h"
#include "foundation/Controls.h"
#include "foundation/TextHelpers.h"
#include "platform/Files.h"

namespace
{
// The key length handed to DeriveRc4 for both login keys.
constexpr unsigned kLoginKeyBits = 128;
constexpr std::size_t kKsnHexLength = 20;
constexpr std::size_t kMaxDukptHexLength = 200;

// Wipes a buffer of key or card bytes when it goes out of scope.
template <typename Buffer>
struct CWipe {
    Buffer& buffer;
    // Runs on every way out of the scope, early returns and exceptions included, and wipes the
    // bytes the buffer holds at that moment.
    ~CWipe() { OPENSSL_cleanse(buffer.data(), buffer.size()); }
};
template <typename Buffer>
CWipe(Buffer&) -> CWipe<Buffer>;
}  // namespace

CCryptoProvider::CCryptoProvider() : CCryptoProvider(CCryptoSetup{}) {}

CCryptoProvider::CCryptoProvider(CCryptoSetup setup)
    : setup_(std::move(setup)), container_(setup_.containerFolder, kContainerName)
{
}

CCryptoProvider::~CCryptoProvider() = default;

CLogFile& CCryptoProvider::Log() const
{
    return LogOrProcessLog(setup_.log);
}

std::string CCryptoProvider::KeyFilePath() const
{
    // An empty key file in the setup means the configured path.
    return setup_.keyFile.empty() ? CKeyMaterial::ConfiguredPath() : setup_.keyFile;
}

void CCryptoProvider::LogStartError(std::uint32_t error, bool afterRecreate)
{
    std::string text = CryptoErrorText(error);
    // The second format reports a failure of the container's re-creation after its deletion.
    const std::string line = afterRecreate ? FormatText(CryptoText::StartError2, error, text.c_str())
                                           : FormatText(CryptoText::StartError, error, text.c_str());
    WriteLog(Log(), "%s", line.c_str());
    NoteStartError(line);
}

void CCryptoProvider::NoteStartError(const std::string& text)
{
    // Only the first failure is kept. Start clears it first, so the text names what stopped the
    // latest start and not what followed from it.
    if (!startError_.empty())
        return;
    // One line: the error texts of the system end in a line break.
    startError_ = text;
    while (!startError_.empty() && (startError_.back() == '\n' || startError_.back() == '\r')) startError_.pop_back();
}

std::string CCryptoProvider::GetStartErrorText() const
{
    // Shared: startError_ is changed only under the exclusive lock.
    std::shared_lock<std::shared_mutex> lock(lock_);
    return startError_;
}

bool CCryptoProvider::LoadKeyMaterial(std::string* err)
{
    std::string path = KeyFilePath();
    if (material_.Load(path, err))
        return true;
    WriteLog(Log(), CryptoText::KeyFileUnusable, path.c_str(), err->c_str());
    NoteStartError(FormatText(CryptoText::KeyFileUnusable, path.c_str(), err->c_str()));
    return false;
}

bool CCryptoProvider::Start()
{
    std::unique_lock<std::shared_mutex> lock(lock_);
    // Cleared at every Start, so a repeated Start that fails keeps neither the old keys nor the
    // old error.
    startError_.clear();
    loginKey1_.Clear();
    loginKey2_.Clear();
    if (PrepareKeyMemory() == KeyMemoryState::Ordinary)
        WriteLog(Log(), "%s", CryptoText::KeyMemoryOrdinary);

    // The key material first: without it no login key can be derived, and a
    // broken installation should not get as far as generating a key pair.
    std::string err;
    if (!LoadKeyMaterial(&err)) {
        // The error number tells a missing key file (ENOENT) from one that exists but cannot be
        // used (EINVAL).
        LogStartError(zx::FileExists(KeyFilePath()) ? EINVAL : ENOENT);
        return false;
    }
    if (!AcquireContainer() || !EnsureExchangeKey())
        return false;

    std::vector<std::uint8_t> blob = ExportPublicKeyBlob(container_.ExchangeKey());
    if (blob.empty()) {
        // The export gives no reason for its failure, so the container is asked; when it reports
        // success, BadKey is logged instead.
        std::uint32_t e = container_.CheckExchangeKey();
        LogStartError(e != CryptoError::Success ? e : CryptoError::BadKey);
        return false;
    }
    {
        std::lock_guard<std::mutex> textLock(publicKeyLock_);
        // The hex text between kDC1 and kDC2 is what GetPublicKeyText returns from now on; it is
        // kept until the next successful export.
        publicKeyText_ = kDC1 + BytesToHex(blob) + kDC2;
    }

    std::uint32_t e = CryptoError::Success;
    if (!DeriveLoginKey(material_.LoginText1(), &loginKey1_, &e)) {
        LogStartError(e);
        return false;
    }
    // Login key 2 is derived under the same exclusive lock, through the Locked variant, because
    // Start already holds lock_.
    return DeriveLoginKey2Locked();
}

bool CCryptoProvider::AcquireContainer()
{
    CLogFile& log = Log();
    WriteLog(log, "%s", CryptoText::TryA);
    std::uint32_t e = container_.Open();
    if (e == CryptoError::Success) {
        WriteLog(log, "%s", CryptoText::SuccessA);
        return true;
    }
    WriteLog(log, CryptoText::FailedA, e, CryptoErrorText(e).c_str());
    if (e != CryptoError::BadKeyset && e != CryptoError::BadKeyState) {
        NoteStartError(
            FormatText(CryptoText::KeyContainerUnusable, container_.Path().c_str(), CryptoErrorText(e).c_str()));
        // Go on without a container; the key step then fails the start.
        WriteLog(log, "%s", CryptoText::NotHandledAcquire);
        return true;
    }
    WriteLog(log, "%s", CryptoText::BadKeysetHandler);
    WriteLog(log, "%s", CryptoText::TryB);
    // BadKeyset or BadKeyState: the container is created anew. If that fails it is deleted and
    // created once more.
    e = container_.Create();
    if (e == CryptoError::Success) {
        WriteLog(log, "%s", CryptoText::SuccessB);
        return true;
    }
    WriteLog(log, CryptoText::FailedB, e, CryptoErrorText(e).c_str());
    WriteLog(log, "%s", CryptoText::TryC);
    e = container_.Delete();
    if (e != CryptoError::Success) {
        WriteLog(log, CryptoText::FailedC, e, CryptoErrorText(e).c_str());
        LogStartError(e);
        WriteLog(log, "%s", CryptoText::UnableToDelete);
        return false;
    }
    WriteLog(log, "%s", CryptoText::SuccessC);
    WriteLog(log, "%s", CryptoText::DeletedKeyset);
    WriteLog(log, "%s", CryptoText::TryD);
    e = container_.Create();
    if (e != CryptoError::Success) {
        WriteLog(log, CryptoText::FailedD, e, CryptoErrorText(e).c_str());
        // The second start error format marks a failure after the deletion.
        LogStartError(e, true);
        return false;
    }
    WriteLog(log, "%s", CryptoText::SuccessD);
    return true;
}

bool CCryptoProvider::EnsureExchangeKey()
{
    CLogFile& log = Log();
    WriteLog(log, "%s", CryptoText::TryGA);
    std::uint32_t e = container_.CheckExchangeKey();
    if (e == CryptoError::Success) {
        WriteLog(log, "%s", CryptoText::SuccessGA);
        return true;
    }
    WriteLog(log, CryptoText::FailedGA, e, CryptoErrorText(e).c_str());
    // Any error other than NoKey lets the start go on; the export just after this step then finds
    // no usable key and fails the start.
    if (e != CryptoError::NoKey) {
        WriteLog(log, "%s", CryptoText::NotHandledUserKey);
        return true;
    }
    WriteLog(log, "%s", CryptoText::NoKey);
    WriteLog(log, "%s", CryptoText::TryGB);
    e = container_.GenerateExchangeKey();
    if (e != CryptoError::Success) {
        WriteLog(log, CryptoText::FailedGB, e, CryptoErrorText(e).c_str());
        LogStartError(e);
        return false;
    }
    WriteLog(log, "%s", CryptoText::SuccessGB);
    return true;
}

bool CCryptoProvider::DeriveLoginKey(std::string_view text, CSessionKey* key, std::uint32_t* error)
{
    // Cleared first, so every failure below leaves the key unset.
    key->Clear();
    if (!material_.IsLoaded()) {
        *error = CryptoError::BadKeyState;
        return false;
    }
    std::vector<std::uint8_t> buffer;
    CWipe wipeBuffer{buffer};
    if (!TransformLoginKeyText(text, &buffer)) {
        *error = CryptoError::BadLen;
        return false;
    }
    std::vector<std::uint8_t> hash(EVP_MAX_MD_SIZE);
    CWipe wipeHash{hash};
    unsigned int hashLen = 0;
    // SHA-1 of the transformed login text; the digest is the seed of the RC4 key.
    if (EVP_Digest(buffer.data(), text.size(), hash.data(), &hashLen, EVP_sha1(), nullptr) != 1) {
        *error = CryptoError::Fail;
        return false;
    }
    // Cut from EVP_MAX_MD_SIZE to the digest's real length (20 bytes for SHA-1) before it seeds
    // the key.
    hash.resize(hashLen);
    if (!key->DeriveRc4(hash, kLoginKeyBits)) {
        *error = CryptoError::BadLen;
        return false;
    }
    return true;
}

bool CCryptoProvider::DeriveLoginKey2()
{
    std::unique_lock<std::shared_mutex> lock(lock_);
    // The public entry takes the exclusive lock itself. Start must not call this, as it already
    // holds lock_.
    return DeriveLoginKey2Locked();
}

bool CCryptoProvider::DeriveLoginKey2Locked()
{
    std::uint32_t e = CryptoError::Success;
    if (!DeriveLoginKey(material_.LoginText2(), &loginKey2_, &e)) {
        LogStartError(e);
        return false;
    }
    return true;
}

void CCryptoProvider::Stop()
{
    std::unique_lock<std::shared_mutex> lock(lock_);
    loginKey1_.Clear();
    container_.Close();
    loginKey2_.Clear();
    material_.Clear();
}

std::string CCryptoProvider::GetPublicKeyText() const
{
    std::lock_guard<std::mutex> textLock(publicKeyLock_);
    return publicKeyText_;
}

bool CCryptoProvider::GenerateRandom(std::uint32_t count, std::uint8_t* buffer)
{
    std::shared_lock<std::shared_mutex> lock(lock_);
    // Random bytes are given only while the container is open, that is between a successful Start
    // and Stop. A null buffer is accepted only for a count of 0.
    if (!container_.IsOpen() || (buffer == nullptr && count != 0))
        return false;
    // RAND_bytes takes an int, so a larger count is refused rather than cut short.
    if (count > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        return false;
    return count == 0 || RAND_bytes(buffer, static_cast<int>(count)) == 1;
}

bool CCryptoProvider::EncryptLoginBlock(const CSessionKey& key, std::uint8_t* buffer, std::uint32_t* dataLength,
                                        std::uint32_t bufferLength)
{
    std::shared_lock<std::shared_mutex> lock(lock_);
    // As in GenerateRandom, a null buffer passes only for a data length of 0.
    if (!key.IsSet() || dataLength == nullptr || (buffer == nullptr && *dataLength != 0))
        return false;
    return key.Encrypt(buffer, dataLength, bufferLength) == CryptoError::Success;
}

bool CCryptoProvider::EncryptLoginBlock1(std::uint8_t* buffer, std::uint32_t* dataLength, std::uint32_t bufferLength)
{
    return EncryptLoginBlock(loginKey1_, buffer, dataLength, bufferLength);
}

bool CCryptoProvider::EncryptLoginBlock2(std::uint8_t* buffer, std::uint32_t* dataLength, std::uint32_t bufferLength)
{
    return EncryptLoginBlock(loginKey2_, buffer, dataLength, bufferLength);
}

bool CCryptoProvider::ImportSessionKey(const std::uint8_t* blob, std::uint32_t blobLength, CSessionKey* key)
{
    // Shared: the exchange pair does not change between Start and Stop, and
    // each import works on its own key.
    std::shared_lock<std::shared_mutex> lock(lock_);
    // A plain count of imports; relaxed order suffices because no other data is read by way of it.
    imports_.fetch_add(1, std::memory_order_relaxed);
    return key->Import(blob, blobLength, container_) == CryptoError::Success;
}

bool CCryptoProvider::DecryptWithImportedKey(const std::uint8_t* blob, std::uint32_t blobLength,
                                             const std::string& cipherHex, std::string* plain)
{
    CSessionKey key;
    return ImportSessionKey(blob, blobLength, &key) && DecryptWithSessionKey(key, cipherHex, plain);
}

bool CCryptoProvider::EncryptWithImportedKey(const std::uint8_t* blob, std::uint32_t blobLength,
                                             const std::string& plain, std::string* cipherHex)
{
    CSessionKey key;
    return ImportSessionKey(blob, blobLength, &key) && EncryptWithSessionKey(key, plain, cipherHex);
}

// The two below touch no state of the provider: the key is the caller's.

bool CCryptoProvider::DecryptWithSessionKey(const CSessionKey& key, const std::string& cipherHex, std::string* plain)
{
    if (!key.IsSet())
        return false;
    // Empty or odd-length hex is refused before anything is allocated: "0A1" can be no whole
    // number of bytes.
    if (cipherHex.empty() || cipherHex.size() % 2 != 0)
        return false;
    std::vector<std::uint8_t> buffer;
    CWipe wipe{buffer};
    try {
        // Two hex characters make one byte: "0A1B" needs 2 bytes here.
        buffer.resize(cipherHex.size() / 2 + 5);
    } catch (const std::bad_alloc&) {
        return false;
    }
    std::size_t count = 0;
    HexToBytes(&count, buffer.data(), cipherHex);
    auto length = static_cast<std::uint32_t>(count);
    std::uint32_t e = key.Decrypt(buffer.data(), &length);
    if (e != CryptoError::Success) {
        WriteLog(Log(), CryptoText::DecryptError, e);
        return false;
    }
    const auto* text = reinterpret_cast<const char*>(buffer.data());
    // strnlen stops at the first NUL inside the decrypted length, so the text ends at a terminator
    // if the plaintext carries one.
    plain->assign(text, strnlen(text, length));
    return true;
}

bool CCryptoProvider::EncryptWithSessionKey(const CSessionKey& key, const std::string& plain, std::string* cipherHex)
{
    if (!key.IsSet())
        return false;
    constexpr std::uint32_t kSlack = 8;
    // The room kept below the largest uint32 stops plainLength + kSlack, here and in the Encrypt
    // call, from wrapping around to a small size.
    if (plain.size() > std::numeric_limits<std::uint32_t>::max() - 64) {
        WriteLog(Log(), "%s", CryptoText::AllocEncrypt1);
        return false;
    }
    auto plainLength = static_cast<std::uint32_t>(plain.size());
    std::vector<std::uint8_t> buffer;
    CWipe wipe{buffer};
    try {
        buffer.resize(plainLength + kSlack);
    } catch (const std::bad_alloc&) {
        WriteLog(Log(), "%s", CryptoText::AllocEncrypt1);
        return false;
    }
    std::memcpy(buffer.data(), plain.data(), plainLength);
    std::uint32_t length = plainLength;
    std::uint32_t e = key.Encrypt(buffer.data(), &length, plainLength + kSlack);
    if (e == CryptoError::MoreData) {
        // A block cipher with a larger block than the slack: the provider
        // said how much room it needs.
        std::uint32_t needed = length;
        // The plaintext copy is wiped before assign, which may move the data to new memory and
        // free the old block without clearing it.
        OPENSSL_cleanse(buffer.data(), buffer.size());
        try {
            buffer.assign(needed, 0);
        } catch (const std::bad_alloc&) {
            WriteLog(Log(), "%s", CryptoText::AllocEncrypt2);
            return false;
        }
        std::memcpy(buffer.data(), plain.data(), plainLength);
        length = plainLength;
        e = key.Encrypt(buffer.data(), &length, needed);
    }
    if (e != CryptoError::Success) {
        WriteLog(Log(), "%s", CryptoErrorText(e).c_str());
        return false;
    }
    *cipherHex = BytesToHex(buffer.data(), length);
    return true;
}

bool CCryptoProvider::DecryptDukpt(const std::string& readerKind, const std::string& dataHex, const std::string& ksnHex,
                                   std::string* plain, int* returnCode)
{
    std::shared_lock<std::shared_mutex> lock(lock_);
    // The checks run in this order: KSN length, data length and parity, then the KSN counter. A
    // 20-character KSN with 201 hex characters of data gives kDukptBlockInvalid, while a
    // 19-character KSN gives kDukptKeyInvalid whatever the data is.
    if (ksnHex.size() != kKsnHexLength) {
        *returnCode = kDukptKeyInvalid;
        return false;
    }
    CKsn ksn{};
    CWipe wipeKsn{ksn};
    for (std::size_t i = 0; i < ksn.size(); ++i) ksn[i] = HexPairToByte(ksnHex[2 * i], ksnHex[2 * i + 1]);
    if (dataHex.size() > kMaxDukptHexLength || dataHex.size() % 2 != 0) {
        *returnCode = kDukptBlockInvalid;
        return false;
    }
    // A KSN whose counter reads 0 is refused as an invalid key.
    if (DukptCounter(ksn) == 0) {
        *returnCode = kDukptKeyInvalid;
        return false;
    }
    // A fresh buffer per call: nothing of an earlier decryption can show in
    // this one's result.
    std::vector<std::uint8_t> data;
    CWipe wipeData{data};
    HexToBytes(dataHex, &data);

    if (!material_.IsLoaded()) {
        // Loading changes the provider's state: alone, then shared again.
        lock.unlock();
        bool loaded = true;
        {
            std::unique_lock<std::shared_mutex> alone(lock_);
            std::string err;
            if (!material_.IsLoaded() && !LoadKeyMaterial(&err)) {
                WriteLog(Log(), CryptoText::DukptKeysUnavailable, err.c_str());
                loaded = false;
            }
        }
        lock.lock();
        // Tested again under the shared lock: a Stop between the two locks may have cleared the
        // material.
        if (!loaded || !material_.IsLoaded()) {
            *returnCode = kDukptKeyInvalid;
            return false;
        }
    }
    // Exact, case-sensitive: any other kind uses the other readers' BDK.
    bool infinite = readerKind == EncryptedFormatNames::InfiniteKpx;
    CDoubleKey initialKey = DukptInitialKey(material_.Bdk(infinite), ksn);
    CWipe wipeInitial{initialKey};
    CDoubleKey transactionKey = DukptTransactionKey(initialKey, ksn);
    CWipe wipeTransaction{transactionKey};
    CDoubleKey dataKey = DukptDataKey(transactionKey);
    CWipe wipeDataKey{dataKey};
    // Decrypts the data in place; every decrypted byte goes into plain, with no NUL cut as in
    // DecryptWithSessionKey.
    CTdes2Key(dataKey).DecryptCbc(data.data(), data.size());
    plain->assign(reinterpret_cast<const char*>(data.data()), data.size());
    return true;
}

CCryptoProvider& GetCryptoProvider()
{
    // A function-local static: built on the first call, once, even when threads call at the same
    // time (C++11), and destroyed at process exit.
    static CCryptoProvider provider;
    return provider;
}
