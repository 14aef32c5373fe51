// The parameter reply text of the host and the stored parameter file: FS
// separated records, each value split at '|', numbers and lengths checked.

#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "config/CParmDownload.h"
#include "config/CParmSettingsStore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zxfuzz::EnterWorkFolder();
    static zxfuzz::CDiscardLog log;
    static const auto store = [] {
        auto s = std::make_unique<CParmSettingsStore>(kParmStoreFileName, &log);
        if (!s->LoadAtStartup())
            zxfuzz::Violated();
        return s;
    }();
    const std::string text = zxfuzz::Text(data, size);

    CParmDownload download(*store);
    CParmSettings parsed;
    if (download.Parse(text, parsed)) {
        // A set the server accepted must survive its own file format.
        CParmSettings again;
        if (!again.FromString(parsed.ToString()) || again.ToString() != parsed.ToString())
            zxfuzz::Violated();
    } else if (parsed.GetParms().GetCount() != 0) {
        zxfuzz::Violated();  // a refused reply leaves the output empty
    }

    CParmSettings stored;
    stored.FromString(text);
    return 0;
}
