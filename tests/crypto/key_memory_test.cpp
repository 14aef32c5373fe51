// Key memory: the key material, the symmetric keys and the RSA private key's
// numbers sit in memory that core files leave out.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CryptoTestSupport.h"
#include "crypto/CKeyContainer.h"
#include "crypto/CKeyMaterial.h"
#include "crypto/KeyMemory.h"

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
