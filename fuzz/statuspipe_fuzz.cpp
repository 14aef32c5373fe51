// A query of the managing application on the status pipe.

#include <cstdint>
#include <deque>

#include "FuzzSupport.h"
#include "app/controller/CStatusSnapshot.h"
#include "app/controller/StatusPipeQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CStatusSnapshot status;
    static const bool filled = [] {
        status.SetTitle("Zentrax - Online");
        status.SetTrafficLines({"Lane 1 Sale Approved", "Lane 2 Return Approved", std::string(300, 'x')});
        return true;
    }();
    (void)filled;
    // The pipe hands the callback a NUL-terminated request.
    const std::string request = zxfuzz::Text(data, size);
    for (const std::size_t capacity : {std::size_t{1}, std::size_t{16}, std::size_t{4096}}) {
        const std::string reply = StatusPipeReply(status, request.c_str(), capacity);
        if (reply.size() > capacity - 1)
            zxfuzz::Violated();
    }
    return 0;
}
