// Outside text on its way into the daily log: every masking step.

#include <cstdint>

#include "FuzzSupport.h"
#include "foundation/LogMasking.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = zxfuzz::Text(data, size);
    MaskForLog(text);
    MaskDocumentForLog(text);
    std::string line = text;
    MaskCardNumbers(line);
    MaskAccountNumber(text);
    LuhnCheck(text);
    return 0;
}
