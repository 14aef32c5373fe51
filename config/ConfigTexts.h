#pragma once
// Every text the merchant configuration writes: parameter keys and defaults
// stay in the parameter table (CParmSettings.cpp); the reply messages, store
// failures, log lines and operator answers are here. Formats are filled with
// FormatText, so outside text only ever travels as a "%s" argument.

#include <string>

#include "foundation/TextHelpers.h"

namespace ConfigTexts
{

// Version of the saved parameter text (its first field).
inline constexpr char kParmSetVersion[] = "2";
// Program version the stored text is written under: the last four
// characters of the version label "VQ 5.16". A store written under another
// version is replaced by the defaults at start-up.
inline constexpr char kProgramVersion[] = "5.16";

// Parameter dump for the start-up log.
inline constexpr char kDumpHeader[] = "Param Settings:\n";
inline constexpr char kDumpVersion[] = "Ver=";
inline constexpr char kDumpLine[] = "No.%d %s.%s.%d.%d.%s\n";
// Stands for the client/server password in the dump, so the log never holds it.
inline constexpr char kMaskedSecret[] = "********";

// Parameter reply checks.
inline constexpr char kExpectedParms[] = "Expected %d Parms Got %d";
inline constexpr char kOutOfBounds[] = "Parm#: %d is out of bounds.";
inline constexpr char kWrongType[] = "Parm#: %d [%s] Receive Data Type: [%s] is incorrect expecting: [%s].";
inline constexpr char kWrongMinLen[] = "Parm#: %d MinLen %s is incorrect [%d].";
inline constexpr char kWrongMaxLen[] = "Parm#: %d MaxLen %s is incorrect [%d].";
inline constexpr char kFailedValidate1[] = "Parm#: %d failed to Validate (1) [%s]";
inline constexpr char kFailedValidate2[] = "Parm#: %d failed to Validate (2) [%s]";
inline constexpr char kFailedValidate3[] = "Parm#: %d failed to Validate (3) [%s]";
// Two records that read as one number would leave another number missing
// from the saved set, so such a reply is refused.
inline constexpr char kDuplicateParm[] = "Parm#: %d is given twice (keys [%s] and [%s]).";

// Failure texts of applying a reply.
inline constexpr char kApplyRuvoError[] = "Error(RUVO): ";
inline constexpr char kApplyParseError[] = "Parameter Parsing Error: ";
inline constexpr char kApplyStoreError[] = "Unable to Store Param Settings!";

// Store failures: code and text kept by the holder.
inline constexpr int kOverflowCode = 10002;
inline constexpr char kOverflowText[] = "Param Settings would overflow";
inline constexpr int kWriteFailedCode = 10003;
inline constexpr char kWriteFailedText[] = "Param Settings could not be stored: %s";
inline constexpr int kReadFailedCode = 10004;
inline constexpr char kReadFailedText[] = "Param Settings could not be read: %s";

// Start-up log lines.
inline constexpr char kLogReadFailed[] =
    "Param Settings could not be read, the defaults are used and the store is left as it is: %s";
inline constexpr char kLogDamaged[] = "Param Settings store %s is damaged; the defaults are stored.";
inline constexpr char kLogOtherVersion[] = "Param Settings were stored under version [%s]; the defaults are stored.";
inline constexpr char kLogStoreFailed[] = "Param Settings defaults could not be stored: %s";

// The operator's apply command.
inline constexpr char kApplyReadFailed[] = "Cannot read the parameter reply file: %s";
// The reply's and the store's full paths: run in another folder than the
// server's, the command says where it read and wrote.
inline constexpr char kApplyDone[] =
    "Parameters from %s applied and stored in %s. A running server uses them from its next start.";
inline constexpr char kApplyNotStored[] = "The parameter store %s is unchanged.";
inline constexpr char kApplyRefused[] = "The parameter reply %s is refused; the parameter store %s is unchanged.";
inline constexpr char kLogApplied[] = "Param Settings applied from %s";
inline constexpr char kLogApplyRefused[] = "Param Settings reply from %s refused: %s";

}  // namespace ConfigTexts
