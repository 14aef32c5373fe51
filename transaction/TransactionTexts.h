#pragma once
// Fixed texts of the transaction record.

// The name of a tran code number that has none.
inline constexpr const char* kInvalidTranCodeName = "INVALID";
