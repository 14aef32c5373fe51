/*
 * Converts bytes to and from upper-case hex text. Decoding reads character pairs through Nibble,
 * and encoding indexes a sixteen-digit table with each half of a byte. The vector overload sizes
 * its buffer and hands the work to the pointer overload.
 */
#include "crypto/HexText.h"

namespace
{
std::uint8_t Nibble(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint8_t>(c - 'A' + 10);
    // Any other character, a lower-case letter included, counts 0.
    return 0;
}
}  // namespace

std::uint8_t HexPairToByte(char high, char low)
{
    return static_cast<std::uint8_t>((Nibble(high) << 4) | Nibble(low));
}

bool HexToBytes(std::size_t* count, std::uint8_t* buffer, std::string_view hex)
{
    if (hex.size() % 2 != 0)
        return false;
    std::size_t n = 0;
    // For example, "1G" gives 0x10.
    for (std::size_t i = 0; i < hex.size(); i += 2) buffer[n++] = HexPairToByte(hex[i], hex[i + 1]);
    *count = n;
    return true;
}

bool HexToBytes(std::string_view hex, std::vector<std::uint8_t>* bytes)
{
    bytes->clear();
    // An odd length returns false with the vector left empty.
    if (hex.size() % 2 != 0)
        return false;
    bytes->resize(hex.size() / 2);
    std::size_t count = 0;
    return HexToBytes(&count, bytes->data(), hex);
}

std::string BytesToHex(const std::uint8_t* bytes, std::size_t count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // Each nibble is 0 to 15, so it stays inside the table; 0xA7 becomes "A7".
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return out;
}

std::string BytesToHex(std::span<const std::uint8_t> bytes)
{
    return BytesToHex(bytes.data(), bytes.size());
}
