// The lane file's text and the lane fields a user types.

#include <cstdint>

#include "FuzzSupport.h"
#include "config/LanesInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text = zxfuzz::Text(data, size);

    CLaneMap lanes;
    ParseLanesText(text, lanes);
    // What the server writes back it must read back the same.
    CLaneMap again;
    ParseLanesText(LanesFileText(lanes), again);
    if (again != lanes)
        zxfuzz::Violated();

    std::vector<std::string> ids;
    SplitLaneIds(text, ids);
    const std::size_t cut = text.find('\x1C');
    CheckLaneEdit(text.substr(0, cut), cut == std::string::npos ? std::string() : text.substr(cut + 1));
    return 0;
}
