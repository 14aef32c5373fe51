#pragma once
// Byte values travel as upper-case hexadecimal text in every wire format of
// the system: key blobs, encrypted bodies, challenges, DUKPT blocks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One byte from two characters, the first the high nibble. Only '0'-'9' and
// 'A'-'F' count; every other character (lower-case letters too) counts 0,
// which the clients' peers rely on being silent rather than an error.
std::uint8_t HexPairToByte(char high, char low);

// False for an odd number of characters. Otherwise each pair becomes one byte
// through HexPairToByte; the caller gives room for hex.size() / 2 bytes.
bool HexToBytes(std::size_t* count, std::uint8_t* buffer, std::string_view hex);
// The same into a vector (cleared first).
bool HexToBytes(std::string_view hex, std::vector<std::uint8_t>* bytes);

// Two upper-case digits per byte, in order.
std::string BytesToHex(const std::uint8_t* bytes, std::size_t count);
std::string BytesToHex(std::span<const std::uint8_t> bytes);
