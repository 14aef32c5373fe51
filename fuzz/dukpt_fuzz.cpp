// The DUKPT arguments of a request: the reader kind, the encrypted block and
// the KSN, all hex text from the lane.

#include <cstdint>

#include "FuzzSupport.h"
#include "crypto/CCryptoProvider.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zxfuzz::EnterWorkFolder();
    static zxfuzz::CDiscardLog log;
    static CCryptoProvider provider([] {
        CCryptoSetup setup;
        setup.keyFile = ZX_SOURCE_DIR "/tests/data/zentrax-keys.ini";
        setup.log = &log;
        return setup;
    }());
    // kind RS data RS ksn, so the fuzzer can steer each argument.
    const std::string text = zxfuzz::Text(data, size);
    const std::size_t a = text.find('\x1E');
    const std::size_t b = a == std::string::npos ? a : text.find('\x1E', a + 1);
    const std::string kind = text.substr(0, a);
    const std::string block = a == std::string::npos ? "" : text.substr(a + 1, b == std::string::npos ? b : b - a - 1);
    const std::string ksn = b == std::string::npos ? "" : text.substr(b + 1);

    std::string plain = "unchanged";
    int code = 0;
    if (provider.DecryptDukpt(kind, block, ksn, &plain, &code)) {
        if (plain.size() != block.size() / 2)
            zxfuzz::Violated();
    } else if (plain != "unchanged" || (code != kDukptKeyInvalid && code != kDukptBlockInvalid)) {
        zxfuzz::Violated();
    }
    return 0;
}
