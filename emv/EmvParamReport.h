#pragma once
// The EMV parameter report: a human-readable record, per merchant and
// terminal, of the CA keys and terminal parameters last sent to a client.
// Nothing reads it back. The caller supplies the merchant and terminal ids
// (merchant parameters 1 and 2), so this folder needs no parameter store.

#include <ctime>
#include <string>

#include "emv/CEmvParamTables.h"

class CLogFile;

// The text centred in exactly `width` columns (cut to its first `width`
// characters when longer), CR LF added when lineEnd is set.
std::string CenterText(const std::string& text, int width, bool lineEnd);

// A blank after every second character, trailing blanks removed, CR LF added
// when lineEnd is set: "A000000003" gives "A0 00 00 00 03".
std::string SpaceHexPairs(const std::string& text, bool lineEnd);

// The whole report text, every line ended by CR LF, dated with `local`.
std::string BuildEmvParamReport(const CEmvParamTables& tables, const std::string& merchantId,
                                const std::string& terminalId, const std::tm& local);

// "PARAM_LOADS\EMVParam_<mid>_<tid>.log", with any path separator inside the
// ids turned into '_' so that a parameter value can never leave the folder.
std::string EmvParamReportFileName(const std::string& merchantId, const std::string& terminalId);

// Builds the report (dated by the process clock) and replaces the file in
// "PARAM_LOADS", in Windows text mode. False when the folder cannot be made
// or the file cannot be written (both logged into `log`, null: the process
// log); true when the file cannot be
// opened at all (nothing logged). Concurrent writers never interleave: each
// writes its own temporary file and renames it over the report.
bool WriteEmvParamReport(const CEmvParamTables& tables, const std::string& merchantId, const std::string& terminalId,
                         CLogFile* log = nullptr);
