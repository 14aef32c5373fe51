/*
 * Constant texts and sizes the EMV parameter report is built from: the file's folder and name
 * parts, the column width, the title and date lines, one heading per card association, the labels
 * of the key and parameter lines, and the printf formats of the lines logged when writing fails.
 */
#pragma once
// Texts of the EMV parameter report: its file, headings, labels and log
// lines. Support staff read these files by eye; the layout stays as it is.

inline constexpr char kEmvReportFolder[] = "PARAM_LOADS";
inline constexpr char kEmvReportFilePrefix[] = "PARAM_LOADS\\EMVParam_";
// The file name is this prefix, the merchant id, '_', the terminal id and this suffix, as
// EmvParamReportFileName describes.
inline constexpr char kEmvReportFileSuffix[] = ".log";

// A column count of the kind CenterText takes: text longer than it is cut to its first characters,
// never wrapped.
inline constexpr int kEmvReportWidth = 40;
inline constexpr char kEmvReportTitle[] = "EMV PARAMETERS";
inline constexpr char kEmvReportMerchantLabel[] = "MERCHANT ID: ";
inline constexpr char kEmvReportTerminalLabel[] = "TERM ID: ";
// Takes two strings: the date and the time, each made with the strftime formats below (two-digit
// month/day/four-digit year, and 24-hour time with seconds).
inline constexpr char kEmvReportDateTimeFormat[] = "DATE: %s  TIME: %s";
inline constexpr char kEmvReportDateFormat[] = "%m/%d/%Y";
inline constexpr char kEmvReportTimeFormat[] = "%H:%M:%S";

inline constexpr char kEmvReportSectionVisa[] = "CARD ASSOCIATION: VISA";
inline constexpr char kEmvReportSectionMasterCard[] = "CARD ASSOCIATION: MASTERCARD";
inline constexpr char kEmvReportSectionAmex[] = "CARD ASSOCIATION: AMERICAN EXPRESS";
inline constexpr char kEmvReportSectionDiscover[] = "CARD ASSOCIATION: DISCOVER";

inline constexpr char kEmvReportRidLabel[] = "RID: ";
inline constexpr char kEmvReportKeyIndexLabel[] = "KEY INDEX: ";
// Unlike the labels around it, this one carries no ": ", so whatever follows it is not joined on
// the same pattern.
inline constexpr char kEmvReportModulusLabel[] = "KEY MODULUS";
inline constexpr char kEmvReportModulusGap[] = "---";
inline constexpr char kEmvReportExponentLabel[] = "KEY EXPONENT: ";

inline constexpr char kEmvReportTerminalCapabilities[] = "Terminal Capabilities: ";
inline constexpr char kEmvReportAdditionalCapabilities[] = "Additional Capabilities: ";
inline constexpr char kEmvReportThresholdRs[] = "Threshold Value RS: ";
inline constexpr char kEmvReportTargetPercentRs[] = "Target Percent RS: ";
inline constexpr char kEmvReportMaxTargetPercentRs[] = "Maximum Target Percent RS: ";
inline constexpr char kEmvReportDefaultDdol[] = "Default DDOL: ";
inline constexpr char kEmvReportDefaultTdol[] = "Default TDOL: ";
inline constexpr char kEmvReportApplicationId[] = "Application ID: ";
inline constexpr char kEmvReportFloorLimit[] = "Chip Offline Floor Limit: ";
inline constexpr char kEmvReportFallback[] = "Fallback Indicator: ";
inline constexpr char kEmvReportTacDenial[] = "TAC Denial: ";
inline constexpr char kEmvReportTacOnline[] = "TAC Online: ";
inline constexpr char kEmvReportTacDefault[] = "TAC Default: ";
inline constexpr char kEmvReportCtlsTerminalCapabilities[] = "Ctls Terminal Capabilities: ";
inline constexpr char kEmvReportCtlsAdditionalCapabilities[] = "Ctls Additional Capabilities: ";
inline constexpr char kEmvReportCtlsApplicationId[] = "Ctls Application ID: ";
inline constexpr char kEmvReportCtlsFloorLimit[] = "Ctls Chip Offline Floor Limit: ";
inline constexpr char kEmvReportCtlsTranLimit[] = "CtlsTranLimit: ";
inline constexpr char kEmvReportCtlsCvmLimit[] = "CtlsCVMLimit: ";
inline constexpr char kEmvReportCtlsTacDenial[] = "Ctls TAC Denial: ";
inline constexpr char kEmvReportCtlsTacOnline[] = "Ctls TAC Online: ";
inline constexpr char kEmvReportCtlsTacDefault[] = "Ctls TAC Default: ";

// Each takes a number and its text (%d then %s), except the unknown-error line, which takes one
// string; only the create-folder line ends with its own newline.
inline constexpr char kLogEmvReportCreateFolder[] = "error at CreateDirectory: %d(%s)\n";
inline constexpr char kLogEmvReportWriteError[] = "Exception Writing File %d(%s)";
inline constexpr char kLogEmvReportUnknownError[] = "Exception Writing (%s) File - Unknown";
