// A reply from the host, read by the parser of each reply kind into the
// record and the lane's answer. The first byte picks the kind and the
// request it answers; the rest is the reply.

#include <cstdint>

#include "TransactionFuzzSupport.h"
#include "hostmsg/FakeHostNumbers.h"
#include "hostmsg/HostMessages.h"
#include "transaction/CRequest.h"
#include "transaction/TranCodes.h"

namespace
{
struct Answered {
    int replyKind;
    int tranCode;
};
const Answered kAnswered[] = {
    {CRequest::ReplyAuth, TranCodes::Sale},          {CRequest::ReplyAuth, TranCodes::EMVSale},
    {CRequest::ReplyDebit, TranCodes::DebitSale},    {CRequest::ReplyEbt, TranCodes::EbtFoodstampSale},
    {CRequest::ReplyBatch, TranCodes::BatchSummary}, {CRequest::ReplyBatch, TranCodes::BatchClose},
    {CRequest::ReplyNotSet, TranCodes::Sale},
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    zxfuzz::EnterTransactionFolder(false);
    const Answered& kind = kAnswered[data[0] % (sizeof(kAnswered) / sizeof(kAnswered[0]))];
    CRequest request;
    request.TranCode = kind.tranCode;
    request.ReplyKind = kind.replyKind;
    request.AcctNo = "4111111111111111";
    request.ExpDate = "1229";
    request.Disposition = CRequest::DispProcess;
    request.HostReply = zxfuzz::Text(data + 1, size - 1);
    hostmsgtest::FakeHostNumbers numbers;
    ParseHostResponse(request, numbers);
    return 0;
}
