// A whole message from a lane as the session hands it on: the envelope (trace
// text, mode, key block, body), the lane's session-key blob imported and the
// body decrypted with it, then the parsers.

#include <cstdint>

#include "TransactionFuzzSupport.h"
#include "transaction/CRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zxfuzz::EnterTransactionFolder(true);
    CRequest request;
    request.SetRequest(zxfuzz::Text(data, size));
    if (request.Disposition == CRequest::DispAnswered)
        request.BuildErrorResponse();
    return 0;
}
