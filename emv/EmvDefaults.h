#pragma once
// The schemes' RIDs and their built-in terminal parameters. Built-in data
// only: no installation or request can change EMV parameters.

#include <string>

#include "emv/CEmvTerminalParams.h"

inline constexpr const char* RidVisa = "A000000003";
inline constexpr const char* RidMasterCard = "A000000004";
inline constexpr const char* RidAmex = "A000000025";
inline constexpr const char* RidDiscover = "A000000152";

// The schemes in the order of the terminal parameter list.
inline constexpr const char* kEmvSchemeRids[] = {RidVisa, RidMasterCard, RidAmex, RidDiscover};

// Fills `record` with the built-in parameters of the scheme whose RID is
// exactly `rid` (case-sensitive). A RID without built-in parameters leaves
// the record exactly as it was.
void SetDefaultEmvParams(CEmvTerminalParams& record, const std::string& rid);
