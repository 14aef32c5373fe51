#pragma once
// Shared by the crypto test binaries: a log that keeps its lines, the test
// key file, and one exchange pair per test binary (RSA key generation is
// slow under the sanitizers).

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <mutex>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "crypto/CCryptoProvider.h"
#include "foundation/CLogFile.h"
#include "platform/Files.h"

namespace cryptotest {

// Keeps each line without its time stamp; writes no file.
class CCaptureLog : public CLogFile {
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
        EVP_PKEY* key = EVP_RSA_gen(1024);
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
        char* data = nullptr;
        long len = BIO_get_mem_data(bio, &data);
        std::string out(data, static_cast<std::size_t>(len));
        BIO_free(bio);
        EVP_PKEY_free(key);
        return out;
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

}  // namespace cryptotest
