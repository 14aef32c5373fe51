// The host framing codec: the length goes first as two bytes, high byte
// first, and a frame is read whole however the stream is cut into reads.

#include "links/HostFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Checks the host frame codec through hostframe::Encode and hostframe::Decoder: the headers for
// boundary lengths, refusal of a body too long for the header, how many bytes a partial frame
// still lacks, reassembly of a frame fed in pieces, and bytes left behind a frame. Each case feeds
// a fresh decoder with Append, then reads its counters (Held, Missing, Excess) before and after
// Take. Bytes turns a list of byte values into a string so that headers with zero and high bytes
// can be written out.
std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

TEST(HostFrame, TheLengthGoesFirstAsTwoBytesHighByteFirst)
{
    // The lengths hit each header byte at its bounds: 255 and 256 show the carry into the high
    // byte, and 65535 is the largest length two bytes can hold.
    const struct {
        std::size_t length;
        std::string header;
    } cases[] = {
        {0, Bytes({0x00, 0x00})},   {1, Bytes({0x00, 0x01})},      {255, Bytes({0x00, 0xFF})},
        {256, Bytes({0x01, 0x00})}, {0x1234, Bytes({0x12, 0x34})}, {65535, Bytes({0xFF, 0xFF})},
    };
    for (const auto& c : cases) {
        const std::string body(c.length, 'b');
        EXPECT_EQ(hostframe::Encode(body), c.header + body) << c.length;

        // The same bytes read back give the body and nothing more.
        hostframe::Decoder decoder;
        const std::string framed = c.header + body;
        decoder.Append(framed.data(), framed.size());
        ASSERT_TRUE(decoder.HasFrame()) << c.length;
        EXPECT_EQ(decoder.Excess(), 0u) << c.length;
        // Take must replace what the string held, not append to it.
        std::string taken = "earlier";
        ASSERT_TRUE(decoder.Take(taken)) << c.length;
        EXPECT_EQ(taken, body) << c.length;
        EXPECT_EQ(decoder.Held(), 0u) << c.length;
    }
}

TEST(HostFrame, ABodyLongerThanTwoBytesCanDeclareHasNoFrame)
{
    // 65536 would need a third length byte, so Encode gives an empty string instead of a header.
    EXPECT_EQ(hostframe::Encode(std::string(65536, 'x')), "");
}

TEST(HostFrame, APartialHeaderAsksForTheRestOfItAndGivesNothing)
{
    // Missing counts the header bytes still lacking while the header is short, then the body
    // bytes: the header 0x01 0x00 declares 256, one byte is held, so 255 remain; a zero length
    // completes the frame with the header alone.
    const struct {
        std::string held;
        std::size_t missing;
    } cases[] = {
        {"", 2},
        {Bytes({0x01}), 1},
        {Bytes({0x00, 0x03}), 3},
        {Bytes({0x00, 0x03}) + "ab", 1},
        {Bytes({0x01, 0x00}) + "x", 255},
        {Bytes({0x00, 0x00}), 0},
    };
    for (const auto& c : cases) {
        hostframe::Decoder decoder;
        decoder.Append(c.held.data(), c.held.size());
        EXPECT_EQ(decoder.Missing(), c.missing) << c.held.size();
        EXPECT_EQ(decoder.HasFrame(), c.missing == 0) << c.held.size();
        std::string body = "kept";
        EXPECT_EQ(decoder.Take(body), c.missing == 0) << c.held.size();
        if (c.missing != 0) {
            EXPECT_EQ(body, "kept");
            EXPECT_EQ(decoder.Held(), c.held.size());
        }
    }
}

TEST(HostFrame, AFrameSplitOverReadsOfAnySizeComesOutWhole)
{
    const std::string body(300, 'r');
    const std::string framed = hostframe::Encode(body);
    // The framed string is 302 bytes, so a piece of 301 leaves one byte for a second Append;
    // HasFrame must stay false until that last byte is in.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{301}}) {
        hostframe::Decoder decoder;
        std::size_t fed = 0;
        while (fed < framed.size()) {
            EXPECT_FALSE(decoder.HasFrame()) << piece << " at " << fed;
            const std::size_t n = std::min(piece, framed.size() - fed);
            decoder.Append(framed.data() + fed, n);
            fed += n;
        }
        std::string taken;
        ASSERT_TRUE(decoder.Take(taken)) << piece;
        EXPECT_EQ(taken, body) << piece;
    }
}

TEST(HostFrame, BytesBehindAFrameAreCountedAndStartTheNextOne)
{
    hostframe::Decoder decoder;
    const std::string stream = hostframe::Encode("ONE") + hostframe::Encode("TWO!") + Bytes({0x00});
    decoder.Append(stream.data(), stream.size());
    // The first frame is five bytes; behind it lie the six bytes of the second frame and one stray
    // byte, seven in all.
    EXPECT_EQ(decoder.Excess(), 6u + 1u);
    std::string body;
    ASSERT_TRUE(decoder.Take(body));
    EXPECT_EQ(body, "ONE");
    EXPECT_EQ(decoder.Excess(), 1u);
    ASSERT_TRUE(decoder.Take(body));
    EXPECT_EQ(body, "TWO!");
    EXPECT_FALSE(decoder.HasFrame());
    // The stray zero byte is half a header, so one more header byte is missing.
    EXPECT_EQ(decoder.Missing(), 1u);
    decoder.Clear();
    EXPECT_EQ(decoder.Held(), 0u);
}

}  // namespace
