#pragma once
// The host's message framing over TLS: every message is preceded by its
// length as two bytes, high byte first. The TLS client, the fake host and
// the tools' host client all frame and unframe through this one codec.

#include <cstddef>
#include <string>
#include <string_view>

namespace hostframe
{

inline constexpr std::size_t kHeaderSize = 2;
// The most a 2-byte length can declare.
inline constexpr std::size_t kMaxBody = 0xFFFF;

// The body behind its length; empty (a frame never is) when the body is
// longer than kMaxBody.
std::string Encode(std::string_view body);

// Reads frames out of a byte stream that arrives in pieces of any size.
// What it holds is wiped before it is given back: a host message carries
// card data.
class Decoder
{
public:
    Decoder() = default;
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    void Append(const char* bytes, std::size_t count);
    // Bytes still missing before the first frame is whole: the rest of the
    // header while it is incomplete, then the rest of the body. 0 once a
    // whole frame is held.
    std::size_t Missing() const;
    bool HasFrame() const { return Missing() == 0; }
    // Bytes held behind the first frame once it is whole.
    std::size_t Excess() const;
    // Moves the first frame's body into `body` and keeps what follows it;
    // false, with nothing taken, while the frame is not whole.
    bool Take(std::string& body);
    // Everything held, as received.
    std::size_t Held() const { return held_.size(); }
    void Clear();

private:
    // Header and body of the first frame; 0 while the header is incomplete.
    std::size_t FrameSize() const;

    std::string held_;
};

}  // namespace hostframe
