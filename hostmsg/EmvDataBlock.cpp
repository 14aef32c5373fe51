// The EMV data block of an EMV host request: the chip data of the card as
// one fixed-width text in which every tag the host reads has its own slot.

#include "hostmsg/HostFields.h"
#include "hostmsg/HostMessages.h"

namespace
{

struct EmvSlot {
    const char* tag;  // nullptr: a run of blanks
    char kind;        // 'N' or 'S'
    std::size_t width;
};

// Slots 4 to 34; slots 1 to 3 have rules of their own.
constexpr EmvSlot kTagSlots[] = {
    {"84", 'S', 32},    {"9F09", 'S', 4},   {"9F34", 'S', 6}, {"9F1E", 'S', 16}, {"9F33", 'S', 6},  {"9F35", 'N', 2},
    {"9F41", 'N', 8},   {"9F26", 'S', 16},  {"82", 'S', 4},   {"9F36", 'N', 4},  {"9F27", 'S', 2},  {"9F10", 'S', 64},
    {"9F02", 'N', 12},  {"9F1A", 'N', 3},   {"95", 'S', 10},  {"5F2A", 'N', 3},  {"9A", 'N', 6},    {"9F3C", 'N', 3},
    {"9C", 'N', 2},     {"9F37", 'N', 8},   {"9F07", 'S', 3}, {"8A", 'S', 3},    {"9F06", 'S', 32}, {"91", 'S', 32},
    {"9F5B", 'S', 10},  {nullptr, 'S', 74}, {"9F6E", 'S', 8}, {"9F7C", 'S', 20}, {"9F53", 'S', 1},  {"5F24", 'N', 6},
    {nullptr, 'S', 94},
};

}  // namespace

std::string BuildEmvDataBlock(const CRequest& request)
{
    if (request.EMVData.empty())
        return "";
    const CStringMap tags = ParseEmvTags(request.EMVData);

    // The PAN sequence number is blank, not zero, when the card has none.
    std::string block = LookupString(tags, "5F34").empty() ? std::string(2, ' ') : PadEmvTagValue(tags, "5F34", 2, 'N');
    block += PadRight(request.Track2, 38);
    std::string amountOther = PadEmvTagValue(tags, "9F03", 12, 'N');
    if (amountOther == std::string(12, '0') && LeadingInt(request.CashBack) > 0)
        amountOther = ZeroPadLeft(request.CashBack, 12);
    block += amountOther;
    for (const EmvSlot& slot : kTagSlots)
        block +=
            slot.tag == nullptr ? std::string(slot.width, ' ') : PadEmvTagValue(tags, slot.tag, slot.width, slot.kind);
    return block;
}
