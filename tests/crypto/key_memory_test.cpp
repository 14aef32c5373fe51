// Key memory: the key material, the symmetric keys and the RSA private key's
// numbers sit in memory that core files leave out.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CryptoTestSupport.h"
#include "crypto/CKeyContainer.h"
#include "crypto/CKeyMaterial.h"
#include "crypto/KeyMemory.h"

// The sanitizer builds keep freed blocks aside and mark them, and reserve
// huge mappings: a scan of freed memory means nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZX_KEY_MEMORY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZX_KEY_MEMORY_SANITIZED 1
#endif
#endif

namespace
{

// The VmFlags line of the mapping of this process that holds `address`, as
// /proc/self/smaps gives it ("dd" marks a mapping left out of core dumps);
// "" when no mapping holds it.
std::string VmFlagsAt(const void* address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        if (line.rfind("VmFlags:", 0) == 0) {
            if (inside)
                return line;
            continue;
        }
        const std::size_t dash = line.find('-');
        const std::size_t blank = line.find(' ');
        if (dash == std::string::npos || blank == std::string::npos || dash > blank)
            continue;
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        std::istringstream(line.substr(0, dash)) >> std::hex >> start;
        std::istringstream(line.substr(dash + 1, blank - dash - 1)) >> std::hex >> end;
        if (start != 0 || end != 0)
            inside = at >= start && at < end;
    }
    return "";
}

// How often `needle` stands in this process's writable private memory (the
// heap and anonymous mappings), the needle's own bytes left out.
int OccurrencesInMemory(const std::uint8_t* needle, std::size_t length)
{
    std::ifstream maps("/proc/self/maps");
    std::ifstream mem("/proc/self/mem", std::ios::binary);
    const auto own = reinterpret_cast<std::uintptr_t>(needle);
    int found = 0;
    std::string line;
    std::vector<char> buffer;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, path;
        fields >> range >> perms >> offset >> device >> inode >> path;
        if (perms.rfind("rw", 0) != 0 || (!path.empty() && path != "[heap]"))
            continue;
        const std::size_t dash = range.find('-');
        const std::uintptr_t start = std::stoull(range.substr(0, dash), nullptr, 16);
        const std::uintptr_t end = std::stoull(range.substr(dash + 1), nullptr, 16);
        if (end - start > 256u * 1024 * 1024)
            continue;
        buffer.resize(end - start);
        mem.clear();
        mem.seekg(static_cast<std::streamoff>(start));
        if (!mem.read(buffer.data(), static_cast<std::streamsize>(buffer.size())))
            continue;
        for (std::size_t at = 0; at + length <= buffer.size(); ++at) {
            if (std::memcmp(buffer.data() + at, needle, length) == 0 && start + at != own)
                ++found;
        }
    }
    return found;
}

bool LeftOutOfCoreDumps(const void* address)
{
    return (VmFlagsAt(address) + " ").find(" dd ") != std::string::npos;
}

class KeyMemoryTest : public zxtest::TempDirTest
{
protected:
    void SetUp() override
    {
        zxtest::TempDirTest::SetUp();
        if (PrepareKeyMemory() == KeyMemoryState::Ordinary)
            GTEST_SKIP() << "the secure heap cannot be set up on this system";
    }
};

}  // namespace

TEST_F(KeyMemoryTest, KeyMaterialAndKeyBytesSitInMemoryLeftOutOfCoreDumps)
{
    CKeyMaterial material;
    std::string err;
    ASSERT_TRUE(material.Load(cryptotest::TestKeyFile(), &err)) << err;
    const CKeyText longText(100, 'k');
    const CKeyBytes bytes(16, 0x5A);
    struct Case {
        const char* name;
        const void* address;
    } cases[] = {
        {"login key text 1", material.LoginText1().data()},
        {"login key text 2", material.LoginText2().data()},
        {"BDK of InfiniteKpx", material.Bdk(true).data()},
        {"BDK of the other readers", material.Bdk(false).data()},
        {"a key text", longText.data()},
        {"key bytes", bytes.data()},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(LeftOutOfCoreDumps(c.address)) << c.name << ": " << VmFlagsAt(c.address);
        EXPECT_TRUE(CRYPTO_secure_allocated(c.address)) << c.name;
    }
    // Ordinary memory is not marked: the check can tell the two apart.
    const std::string ordinary(100, 'o');
    EXPECT_FALSE(LeftOutOfCoreDumps(ordinary.data())) << VmFlagsAt(ordinary.data());
}

TEST_F(KeyMemoryTest, ThePrivateKeysNumbersGoToKeyMemoryWhenThePairIsReadOrMade)
{
    CKeyContainer container("keys", "Test");
    ASSERT_EQ(container.Create(), 0u);
    const std::size_t empty = CRYPTO_secure_used();
    ASSERT_EQ(container.GenerateExchangeKey(), 0u);
    // A 1024-bit pair: the private exponent alone is 128 bytes.
    EXPECT_GE(CRYPTO_secure_used(), empty + 128);
    container.Close();
    const std::size_t closed = CRYPTO_secure_used();
    ASSERT_EQ(container.Open(), 0u);
    ASSERT_NE(container.ExchangeKey(), nullptr);
    EXPECT_GE(CRYPTO_secure_used(), closed + 128);
}

TEST_F(KeyMemoryTest, AKeyLargerThanTheArenaGoesToOrdinaryMemoryInstead)
{
    // Nothing fails for want of room in the arena.
    CKeyBytes huge(2 * kKeyArenaSize, 0x11);
    EXPECT_FALSE(CRYPTO_secure_allocated(huge.data()));
    EXPECT_EQ(huge[huge.size() - 1], 0x11);
    CKeyBytes small(16, 0x22);
    EXPECT_TRUE(CRYPTO_secure_allocated(small.data()));
}

TEST_F(KeyMemoryTest, PerRequestKeysLeaveTheLibraryItsMarginAndLongLivedKeysStillGetTheArena)
{
    // More keys than the whole arena holds, as a queue of thousands of
    // requests copies them: once the margin is reached they go to ordinary
    // memory, and the library still finds its pieces.
    const std::size_t before = CRYPTO_secure_used();
    ASSERT_LT(before + 4096, kKeyArenaSize - kKeyArenaMargin) << "the arena is taken already";
    const CKeyAllocator<std::uint8_t> perRequest(KeyLife::PerRequest);
    const std::size_t count = kKeyArenaSize / 16 + 1000;
    std::vector<std::unique_ptr<CKeyBytes>> keys;
    keys.reserve(count);
    std::size_t inArena = 0;
    for (std::size_t i = 0; i < count; ++i) {
        keys.push_back(std::make_unique<CKeyBytes>(16, static_cast<std::uint8_t>(i), perRequest));
        inArena += CRYPTO_secure_allocated(keys.back()->data()) ? 1 : 0;
        ASSERT_LE(CRYPTO_secure_used(), kKeyArenaSize - kKeyArenaMargin) << "key " << i;
    }
    EXPECT_TRUE(CRYPTO_secure_allocated(keys.front()->data()));
    EXPECT_FALSE(CRYPTO_secure_allocated(keys.back()->data()));
    EXPECT_GT(inArena, (kKeyArenaSize - kKeyArenaMargin - before) / 16 - 64);

    // The library's own pieces: the largest a handshake on a new thread takes
    // (512 bytes), for hundreds of handshakes at once.
    std::vector<void*> library;
    for (int i = 0; i < 800; ++i) {
        library.push_back(OPENSSL_secure_malloc(512));
        ASSERT_NE(library.back(), nullptr) << "library piece " << i;
    }
    for (void* piece : library) OPENSSL_secure_free(piece);

    // Long-lived keys are not held to the margin.
    const CKeyBytes loginKey(16, 0x77);
    EXPECT_TRUE(CRYPTO_secure_allocated(loginKey.data()));
    // A copy keeps its source's life.
    const CKeyBytes copy(*keys.back());
    EXPECT_FALSE(CRYPTO_secure_allocated(copy.data()));

    // Nothing lost: every key holds its own bytes, wherever it went.
    for (std::size_t i = 0; i < count; ++i)
        ASSERT_EQ(*keys[i], CKeyBytes(16, static_cast<std::uint8_t>(i))) << "key " << i;
    keys.clear();
    EXPECT_EQ(CRYPTO_secure_used(), before + 16);
}

// What a thread holds of the arena: the library's random generators of the
// thread, made at its first draw and kept until it ends, whatever it draws
// meanwhile. Every session thread draws its greeting's challenge and imports
// session keys; every worker makes a TLS handshake.
TEST_F(KeyMemoryTest, AThreadThatDrawsRandomBytesHoldsItsPieceOfTheArenaUntilItEnds)
{
    // This thread's generators and the key made first: only the new thread's
    // own pieces count.
    unsigned char mine[16];
    ASSERT_EQ(RAND_bytes(mine, sizeof mine), 1);
    ASSERT_EQ(RAND_priv_bytes(mine, sizeof mine), 1);
    EVP_PKEY* rsa = EVP_RSA_gen(1024);
    ASSERT_NE(rsa, nullptr);
    std::vector<unsigned char> wrapped(128);
    std::size_t wrappedLength = wrapped.size();
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(rsa, nullptr);
        ASSERT_TRUE(ctx != nullptr && EVP_PKEY_encrypt_init(ctx) == 1 &&
                    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                    EVP_PKEY_encrypt(ctx, wrapped.data(), &wrappedLength, mine, sizeof mine) == 1);
        EVP_PKEY_CTX_free(ctx);
    }
    const auto unwrap = [&] {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(rsa, nullptr);
        unsigned char key[128];
        std::size_t keyLength = sizeof key;
        const bool done = ctx != nullptr && EVP_PKEY_decrypt_init(ctx) == 1 &&
                          EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
                          EVP_PKEY_decrypt(ctx, key, &keyLength, wrapped.data(), wrappedLength) == 1;
        EVP_PKEY_CTX_free(ctx);
        return done;
    };
    unsigned char bytes[64];
    const struct Case {
        const char* name;
        std::function<bool()> draw;
        std::size_t holds;
    } cases[] = {
        {"public random bytes (a greeting's challenge)", [&] { return RAND_bytes(bytes, sizeof bytes) == 1; }, 256},
        {"a session key's import after the challenge", [&] { return RAND_bytes(bytes, sizeof bytes) == 1 && unwrap(); },
         512},
        {"public and private random bytes (as a TLS handshake draws them)",
         [&] { return RAND_bytes(bytes, sizeof bytes) == 1 && RAND_priv_bytes(bytes, sizeof bytes) == 1; }, 512},
    };
    for (const Case& c : cases) {
        const std::size_t before = CRYPTO_secure_used();
        std::mutex lock;
        std::condition_variable changed;
        int step = 0;  // 1: drawn once; 2: go on; 3: drawn again; 4: end
        std::size_t first = 0;
        std::size_t later = 0;
        const auto waitFor = [&](std::unique_lock<std::mutex>& held, int wanted) {
            changed.wait(held, [&] { return step >= wanted; });
        };
        std::thread drawer([&] {
            const bool drawn = c.draw();
            std::unique_lock<std::mutex> held(lock);
            first = drawn ? CRYPTO_secure_used() : 0;
            step = 1;
            changed.notify_all();
            waitFor(held, 2);
            for (int i = 0; i < 100; ++i) c.draw();
            later = CRYPTO_secure_used();
            step = 3;
            changed.notify_all();
            waitFor(held, 4);
        });
        {
            std::unique_lock<std::mutex> held(lock);
            waitFor(held, 1);
            step = 2;
            changed.notify_all();
            waitFor(held, 3);
            step = 4;
            changed.notify_all();
        }
        drawer.join();
        const std::size_t after = CRYPTO_secure_used();
        std::printf("%s: %zu bytes of the arena after the first, %zu after 100 more, %zu once the thread ended\n",
                    c.name, first - before, later - before, after - before);
        EXPECT_EQ(first - before, c.holds) << c.name;
        EXPECT_EQ(later - before, c.holds) << c.name;
        EXPECT_EQ(after, before) << c.name;
    }
    EVP_PKEY_free(rsa);
}

TEST_F(KeyMemoryTest, PerRequestKeysBeyondTheMarginAreWipedFromOrdinaryMemoryWhenFreed)
{
#if defined(ZX_KEY_MEMORY_SANITIZED)
    GTEST_SKIP() << "freed memory is the sanitizer's";
#endif
    const CKeyAllocator<std::uint8_t> perRequest(KeyLife::PerRequest);
    // The arena's share for per-request keys taken first.
    std::vector<std::unique_ptr<CKeyBytes>> filler;
    do filler.push_back(std::make_unique<CKeyBytes>(16, 0x00, perRequest));
    while (CRYPTO_secure_allocated(filler.back()->data()));

    // Keys of 64 bytes, each byte made where it stands: no other copy exists.
    // Freed memory keeps its bytes past the allocator's own first 16 or so,
    // so the last 32 bytes of each are looked for.
    constexpr std::size_t kKeys = 200;
    constexpr std::size_t kLength = 64;
    const auto byteOf = [](std::size_t i) { return static_cast<std::uint8_t>(0xA5 ^ (i * 37 + 11)); };
    {
        std::vector<CKeyBytes> keys;
        keys.reserve(kKeys);
        for (std::size_t k = 0; k < kKeys; ++k) {
            keys.emplace_back(kLength, 0, perRequest);
            for (std::size_t i = 0; i < kLength; ++i) keys.back()[i] = byteOf(i);
            ASSERT_FALSE(CRYPTO_secure_allocated(keys.back().data()));
        }
        std::uint8_t tail[32];
        for (std::size_t i = 0; i < sizeof tail; ++i) tail[i] = byteOf(kLength - sizeof tail + i);
        ASSERT_GE(OccurrencesInMemory(tail, sizeof tail), static_cast<int>(kKeys));
    }
    std::uint8_t tail[32];
    for (std::size_t i = 0; i < sizeof tail; ++i) tail[i] = byteOf(kLength - sizeof tail + i);
    EXPECT_EQ(OccurrencesInMemory(tail, sizeof tail), 0);
}

TEST_F(KeyMemoryTest, TheTestSeamFailsExactlyTheAllocationsAskedFor)
{
    FailKeyAllocationsForTest(2);
    EXPECT_EQ(AllocateKeyMemory(16), nullptr);
    EXPECT_EQ(AllocateKeyMemory(16, KeyLife::PerRequest), nullptr);
    void* piece = AllocateKeyMemory(16);
    ASSERT_NE(piece, nullptr);
    FreeKeyMemory(piece, 16);
    FailKeyAllocationsForTest(1);
    EXPECT_THROW(CKeyBytes(16, 0x01), std::bad_alloc);
    EXPECT_EQ(CKeyBytes(16, 0x01).size(), 16u);
}
