#pragma once
// Shared by the crypto test binaries: a log that keeps its lines, the test
// key file, and one exchange pair per test binary (RSA key generation is
// slow under the sanitizers).

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "crypto/CCryptoProvider.h"
#include "crypto/HexText.h"
#include "crypto/OpenSslPtr.h"
#include "foundation/CLogFile.h"
#include "platform/Files.h"

namespace cryptotest
{

// Keeps each line without its time stamp; writes no file.
class CCaptureLog : public CLogFile
{
public:
    void AddLine(std::string line) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line.size() >= 10 ? line.substr(10) : line);
    }
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    bool Has(const std::string& text)
    {
        for (const std::string& l : Lines()) {
            if (l == text)
                return true;
        }
        return false;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

inline std::string TestKeyFile()
{
    return std::string(ZX_SOURCE_DIR) + "/tests/data/zentrax-keys.ini";
}

// The assembled login key texts of the test key file.
inline constexpr const char* kLoginText1 = "WF3TsLhPnA$h8@G+RU@JHQGmwswLPrnLoDXk7j5Q+Wa!_M";
inline constexpr const char* kLoginText2 = "cnNB-%7YHkQV<oqnFg6rt^M5E!t3xLnciTzB+hpTVjkL:z";

inline std::string ContainerPath()
{
    return std::string("keys/") + CCryptoProvider::kContainerName + ".pem";
}

// One 1024-bit pair for the whole binary, as the container file holds it.
inline const std::string& SharedPairPem()
{
    static std::string pem = [] {
        EvpPkeyPtr key(EVP_RSA_gen(1024));
        BioPtr bio(BIO_new(BIO_s_mem()));
        PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        long len = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<std::size_t>(len));
    }();
    return pem;
}

// Puts the shared pair into the working folder's container.
inline void InstallSharedPair()
{
    zx::CreateFolder("keys");
    zx::WriteFileAtomic(ContainerPath(), SharedPairPem(), 0600);
}

// A provider on the test key file, logging into `log`.
inline CCryptoSetup TestSetup(CLogFile* log)
{
    CCryptoSetup setup;
    setup.keyFile = TestKeyFile();
    setup.log = log;
    return setup;
}

// A fixed-size byte array from hex digits.
template <std::size_t N>
std::array<std::uint8_t, N> HexArray(const std::string& hex)
{
    std::vector<std::uint8_t> v;
    HexToBytes(hex, &v);
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N && i < v.size(); ++i) out[i] = v[i];
    return out;
}

// Two-key triple DES from OpenSSL's default provider, without padding: the
// oracle for our own DES code (single DES is the same key in both halves).
inline std::vector<std::uint8_t> OpenSslTdes(const std::uint8_t* key16, bool cbc, bool encrypt,
                                             const std::vector<std::uint8_t>& in)
{
    std::uint8_t iv[8] = {};
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    std::vector<std::uint8_t> out(in.size() + 8);
    int n1 = 0;
    int n2 = 0;
    EVP_CipherInit_ex(ctx.get(), cbc ? EVP_des_ede_cbc() : EVP_des_ede_ecb(), nullptr, key16, iv, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    EVP_CipherUpdate(ctx.get(), out.data(), &n1, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2);
    out.resize(static_cast<std::size_t>(n1 + n2));
    return out;
}

}  // namespace cryptotest
