// A decrypted request: the key=value items, every parser behind the dispatch,
// then what the server does with the record: the host request of an accepted
// one (EMV data block included), the error answer of a refused one.

#include <cstdint>

#include "TransactionFuzzSupport.h"
#include "hostmsg/FakeHostNumbers.h"
#include "hostmsg/HostMessages.h"
#include "transaction/CRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zxfuzz::EnterTransactionFolder(false);
    CRequest request;
    request.RequestText = zxfuzz::Text(data, size);
    request.Disposition = CRequest::DispProcess;
    request.ParseRequest();
    if (request.Disposition == CRequest::DispAnswered) {
        request.BuildErrorResponse();
        return 0;
    }
    if (request.TranCode == 0)
        zxfuzz::Violated();  // accepted without a transaction
    hostmsgtest::FakeHostNumbers numbers;
    BuildHostRequest(request, numbers);
    BuildEmvDataBlock(request);
    return 0;
}
