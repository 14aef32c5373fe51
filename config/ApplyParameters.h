#pragma once
// The operator's way to apply a parameter reply: `zentrax --apply-parameters
// FILE`. The reply comes from a local file only; nothing that arrives over the
// network can change the merchant parameters.

#include <ostream>
#include <string>

class CParmSettingsStore;

// Reads the reply text from `file`, fills the holder from the store when it is
// still empty, applies the reply as CParmDownload::Apply does and prints the
// outcome. Returns 0 on success (a note and the new parameter dump on `out`),
// 1 on failure (the failure text on `err`).
int RunApplyParameters(const std::string& file, std::ostream& out, std::ostream& err);
// The same on a given holder.
int RunApplyParameters(CParmSettingsStore& store, const std::string& file, std::ostream& out, std::ostream& err);
