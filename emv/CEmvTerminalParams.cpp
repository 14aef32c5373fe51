/*
 * Pairs each of the 24 terminal parameter members with its element name in one static table of
 * member pointers, so code can walk every field in declaration order. Reset walks that table to
 * empty them all, and the scheme defaults write their values through it by position.
 */
#include "emv/CEmvTerminalParams.h"

void CEmvTerminalParams::Reset()
{
    // Only members listed in the table are cleared, so a member added to the class must be added
    // there too.
    for (const Member& member : Members()) {
        (this->*member.Field).clear();
    }
}

const std::array<CEmvTerminalParams::Member, CEmvTerminalParams::kMemberCount>& CEmvTerminalParams::Members()
{
    using P = CEmvTerminalParams;
    // Built on the first call as a function-local static. Its order must keep ReservedText at
    // kReservedTextIndex and match the scheme value columns, which are read by position.
    static const std::array<Member, kMemberCount> members = {{
        {"EMVParamsRid", &P::EMVParamsRid},
        {"AidList", &P::AidList},
        {"FloorLimit", &P::FloorLimit},
        {"RSThreshold", &P::RSThreshold},
        {"TargetRSPercent", &P::TargetRSPercent},
        {"MaxTargetRSPercent", &P::MaxTargetRSPercent},
        {"FallBackIndicator", &P::FallBackIndicator},
        {"TACDefault", &P::TACDefault},
        {"TACDenial", &P::TACDenial},
        {"TACOnline", &P::TACOnline},
        {"DefaultDDOL", &P::DefaultDDOL},
        {"DefaultTDOL", &P::DefaultTDOL},
        {"TerminalCapabilities", &P::TerminalCapabilities},
        {"AdditionalCapabilities", &P::AdditionalCapabilities},
        {"ReservedText", &P::ReservedText},
        {"CtlsAidList", &P::CtlsAidList},
        {"CtlsFloorLimit", &P::CtlsFloorLimit},
        {"CtlsTranLimit", &P::CtlsTranLimit},
        {"CtlsCVMLimit", &P::CtlsCVMLimit},
        {"CtlsTACDefault", &P::CtlsTACDefault},
        {"CtlsTACDenial", &P::CtlsTACDenial},
        {"CtlsTACOnline", &P::CtlsTACOnline},
        {"CtlsTerminalCapabilities", &P::CtlsTerminalCapabilities},
        {"CtlsAdditionalCapabilities", &P::CtlsAdditionalCapabilities},
    }};
    return members;
}
