/*
 * Frames bodies with a two-byte big-endian length and reassembles them from pieces. The decoder
 * re-reads the length from its first two held bytes on every query, and held bytes are wiped
 * whenever they are released.
 */
#include "links/HostFrame.h"

#include "platform/Wipe.h"

namespace hostframe
{

std::string Encode(std::string_view body)
{
    std::string framed;
    if (body.size() > kMaxBody)
        return framed;
    framed.reserve(kHeaderSize + body.size());
    // A 300-byte body gets the header bytes 0x01, 0x2C (1*256+44).
    framed.push_back(static_cast<char>(body.size() >> 8));
    framed.push_back(static_cast<char>(body.size() & 0xFF));
    framed.append(body);
    return framed;
}

Decoder::~Decoder()
{
    zx::WipeText(held_);
}

void Decoder::Append(const char* bytes, std::size_t count)
{
    zx::AppendWiping(held_, bytes, count);
}

std::size_t Decoder::FrameSize() const
{
    if (held_.size() < kHeaderSize)
        return 0;
    // A header of 00 00 gives size 2: a frame with an empty body.
    return kHeaderSize + static_cast<unsigned char>(held_[0]) * 256u + static_cast<unsigned char>(held_[1]);
}

std::size_t Decoder::Missing() const
{
    if (held_.size() < kHeaderSize)
        return kHeaderSize - held_.size();
    const std::size_t size = FrameSize();
    return held_.size() >= size ? 0 : size - held_.size();
}

std::size_t Decoder::Excess() const
{
    if (!HasFrame())
        return 0;
    return held_.size() - FrameSize();
}

bool Decoder::Take(std::string& body)
{
    if (!HasFrame())
        return false;
    const std::size_t size = FrameSize();
    zx::WipeText(body);
    body.assign(held_, kHeaderSize, size - kHeaderSize);
    // What follows moves to the front; the bytes behind it are wiped.
    std::string rest(held_, size);
    zx::WipeText(held_);
    zx::AppendWiping(held_, rest.data(), rest.size());
    zx::WipeText(rest);
    return true;
}

void Decoder::Clear()
{
    zx::WipeText(held_);
}

}  // namespace hostframe
