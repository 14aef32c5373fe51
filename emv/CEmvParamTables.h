#pragma once
// The EMV parameter set a transaction carries: CA public keys and terminal
// parameter records, each list in the order clients receive it. Empty until
// an EMV parameter download is answered; copied element by element with the
// transaction record.

#include <vector>

#include "emv/CCaPublicKey.h"
#include "emv/CEmvTerminalParams.h"

class CEmvParamTables
{
public:
    CEmvParamTables() = default;
    CEmvParamTables(const CEmvParamTables&) = default;
    CEmvParamTables& operator=(const CEmvParamTables&) = default;
    virtual ~CEmvParamTables() = default;

    bool operator==(const CEmvParamTables&) const = default;

    // Replaces both lists with the built-in tables: the eight CA keys and one
    // terminal record per scheme (Visa, MasterCard, American Express,
    // Discover), whatever the set held before.
    void LoadBuiltIn();

    std::vector<CCaPublicKey> CaKeys;
    std::vector<CEmvTerminalParams> TerminalParams;
};
