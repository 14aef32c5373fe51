#pragma once
// The EMV terminal parameters of one card scheme (one RID). The server never
// interprets these texts; member names double as the element names of the
// parameter download answer, except ReservedText, which is never sent.

#include <array>
#include <string>

class CEmvTerminalParams
{
public:
    CEmvTerminalParams() = default;
    CEmvTerminalParams(const CEmvTerminalParams&) = default;
    CEmvTerminalParams& operator=(const CEmvTerminalParams&) = default;
    virtual ~CEmvTerminalParams() = default;

    bool operator==(const CEmvTerminalParams&) const = default;

    // Empties all 24 members.
    void Reset();

    // The 24 members in their order, each with its name (the element name
    // of the download answer); ReservedText is number 15 (index 14).
    struct Member {
        const char* Name;
        std::string CEmvTerminalParams::*Field;
    };
    static constexpr std::size_t kMemberCount = 24;
    static constexpr std::size_t kReservedTextIndex = 14;
    static const std::array<Member, kMemberCount>& Members();

    std::string EMVParamsRid;
    std::string AidList;
    std::string FloorLimit;
    std::string RSThreshold;
    std::string TargetRSPercent;
    std::string MaxTargetRSPercent;
    std::string FallBackIndicator;
    std::string TACDefault;
    std::string TACDenial;
    std::string TACOnline;
    std::string DefaultDDOL;
    std::string DefaultTDOL;
    std::string TerminalCapabilities;
    std::string AdditionalCapabilities;
    std::string ReservedText;
    std::string CtlsAidList;
    std::string CtlsFloorLimit;
    std::string CtlsTranLimit;
    std::string CtlsCVMLimit;
    std::string CtlsTACDefault;
    std::string CtlsTACDenial;
    std::string CtlsTACOnline;
    std::string CtlsTerminalCapabilities;
    std::string CtlsAdditionalCapabilities;
};
