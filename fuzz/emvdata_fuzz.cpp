// The EMV data text of a chip sale (tag:value items), through the EMV parser
// into the host request's EMV data block.

#include <cstdint>

#include "TransactionFuzzSupport.h"
#include "hostmsg/FakeHostNumbers.h"
#include "hostmsg/HostMessages.h"
#include "transaction/CRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zxfuzz::EnterTransactionFolder(false);
    // The sale record is built once per process. Each item is ended by FS (0x1C), and EMVData
    // comes last so the fuzz input runs to the end of the text.
    static const std::string kSale = [] {
        const char* items[] = {"TStream=Transaction", "MerchantID=494901",       "ClientID=0012345",
                               "TranType=EMVCredit",  "InvoiceNo=1001",          "RefNo=1001",
                               "TranCode=EMVSale",    "EMVEntrySource=ChipRead", "AcctNo=4111111111111111",
                               "ExpDate=1229",        "Purchase=10.00"};
        std::string record;
        for (const char* item : items) record += std::string(item) + '\x1C';
        return record;
    }();
    CRequest request;
    request.RequestText = kSale + "EMVData=" + zxfuzz::Text(data, size);
    request.Disposition = CRequest::DispProcess;
    request.ParseRequest();
    const std::string block = BuildEmvDataBlock(request);
    // A built block is either empty or exactly 546 characters wide.
    if (!block.empty() && block.size() != 546)
        zxfuzz::Violated();  // the block's fixed width
    // When parsing has already answered the request with an error, the host request is not built.
    if (request.Disposition != CRequest::DispAnswered) {
        hostmsgtest::FakeHostNumbers numbers;
        BuildHostRequest(request, numbers);
    }
    return 0;
}
