#include "platform/Wipe.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{

// What a buffer held at the moment it was given back: read by the allocator
// itself, before the memory is freed, so nothing reads freed memory.
struct CFreedBuffer {
    std::size_t bytes = 0;
    std::size_t nonZero = 0;
};
std::vector<CFreedBuffer> g_freed;

template <typename T>
struct CCheckingAllocator {
    using value_type = T;
    CCheckingAllocator() = default;
    template <typename U>
    CCheckingAllocator(const CCheckingAllocator<U>&)
    {
    }
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n)
    {
        CFreedBuffer freed{n * sizeof(T), 0};
        const auto* bytes = reinterpret_cast<const unsigned char*>(p);
        for (std::size_t i = 0; i < freed.bytes; ++i) freed.nonZero += bytes[i] != 0 ? 1 : 0;
        g_freed.push_back(freed);
        std::allocator<T>().deallocate(p, n);
    }
    bool operator==(const CCheckingAllocator&) const { return true; }
};

using CCheckedText = std::basic_string<char, std::char_traits<char>, CCheckingAllocator<char>>;

const char kCard[] = "4111111111111111=29121010000000000000";

}  // namespace

TEST(Wipe, AWipedTextGivesBackAZeroBufferWhateverItsSize)
{
    // A text shrunk or cleared keeps its old bytes past its size: only a wipe
    // over the capacity reaches them.
    struct Case {
        const char* name;
        std::size_t keep;  // characters left before the text goes
        bool wiped;
        bool zeroExpected;
    } cases[] = {
        {"whole text, wiped", sizeof kCard - 1, true, true},
        {"shrunk to four, wiped", 4, true, true},
        {"cleared, wiped", 0, true, true},
        {"shrunk to four, not wiped", 4, false, false},
        {"cleared, not wiped", 0, false, false},
    };
    for (const Case& c : cases) {
        g_freed.clear();
        {
            CCheckedText text(kCard);
            text.resize(c.keep);
            if (c.wiped) {
                zx::WipeText(text);
                EXPECT_TRUE(text.empty()) << c.name;
            }
        }
        ASSERT_EQ(g_freed.size(), 1u) << c.name;
        EXPECT_GT(g_freed[0].bytes, sizeof kCard - 1) << c.name;
        EXPECT_EQ(g_freed[0].nonZero == 0, c.zeroExpected) << c.name << ": " << g_freed[0].nonZero;
    }
}

TEST(Wipe, AWipedTextKeepsItsBufferForTheNextValue)
{
    // A short text lives inside the string object, which no allocator sees:
    // its bytes are read through the string's own, still owned, buffer.
    for (const std::string& value : {std::string("123"), std::string(kCard)}) {
        std::string text = value;
        const char* buffer = text.data();
        const std::size_t capacity = text.capacity();
        zx::WipeText(text);
        EXPECT_TRUE(text.empty());
        ASSERT_EQ(text.data(), buffer);
        ASSERT_EQ(text.capacity(), capacity);
        for (std::size_t i = 0; i < capacity; ++i) EXPECT_EQ(buffer[i], '\0') << value << " at " << i;
    }
}

TEST(Wipe, AppendingWipesTheBufferItOutgrows)
{
    // The text starts with a buffer of 16 characters or a few more and must
    // grow at least once.
    g_freed.clear();
    CCheckedText text;
    text.reserve(16);
    for (char c : std::string(kCard)) zx::AppendWiping(text, &c, 1);
    EXPECT_EQ(text, kCard);
    ASSERT_FALSE(g_freed.empty());
    for (const CFreedBuffer& freed : g_freed) EXPECT_EQ(freed.nonZero, 0u);

    // std::string's own growth frees the old buffer as it is.
    g_freed.clear();
    CCheckedText plain;
    plain.reserve(16);
    for (char c : std::string(kCard)) plain += c;
    ASSERT_FALSE(g_freed.empty());
    EXPECT_GT(g_freed[0].nonZero, 0u);
}
