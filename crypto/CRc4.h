#pragma once
// RC4, our own: OpenSSL 3 keeps it only in its legacy provider, which a
// server installation need not load. The provider makes every call a final
// call, so each message is processed from keystream byte 0 with a fresh
// state; this class is used the same way.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

class CRc4
{
public:
    // A key of 1 to 256 bytes.
    explicit CRc4(std::span<const std::uint8_t> key);
    ~CRc4();
    CRc4(const CRc4&) = delete;
    CRc4& operator=(const CRc4&) = delete;

    // XORs the next keystream bytes into data.
    void Process(std::uint8_t* data, std::size_t count);

private:
    std::array<std::uint8_t, 256> s_{};
    std::uint8_t i_ = 0;
    std::uint8_t j_ = 0;
};
