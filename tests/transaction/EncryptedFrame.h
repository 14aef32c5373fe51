#pragma once
// Opens an encrypted client frame the way a POS client does: FS, '2', "00",
// STX, uppercase hex, ETX; the hex decrypted with the client's session key.

#include <gtest/gtest.h>

#include <string>

#include "tools/clientcrypto/ClientCrypto.h"

namespace answertest
{

// The plain document inside an encrypted frame; the frame's bytes around the
// hex are checked on the way.
inline std::string OpenEncryptedFrame(const zxclient::CClientSessionKey& key, const std::string& frame)
{
    EXPECT_GE(frame.size(), 6u);
    if (frame.size() < 6) {
        return std::string();
    }
    EXPECT_EQ(frame.substr(0, 5), std::string("\x1C"
                                              "200"
                                              "\x02"));
    EXPECT_EQ(frame.back(), '\x03');
    const std::string hex = frame.substr(5, frame.size() - 6);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    std::string plain;
    EXPECT_TRUE(key.DecryptFromHex(hex, &plain));
    return plain;
}

}  // namespace answertest
