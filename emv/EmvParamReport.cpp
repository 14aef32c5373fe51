/*
 * Builds and writes the EMV parameter report: a centred title, merchant, terminal and local date
 * and time lines, then one section per scheme in a fixed order listing that scheme's CA keys and
 * terminal records, every line ended by CR LF. Each section picks entries from the tables by RID,
 * so entries with any other RID never appear. WriteEmvParamReport makes the report folder, then
 * replaces the file named from the merchant and terminal IDs in one atomic write, logging and
 * returning false if either step fails.
 */
#include "emv/EmvParamReport.h"

#include <sys/stat.h>

#include <cerrno>

#include "emv/EmvDefaults.h"
#include "emv/EmvReportTexts.h"
#include "foundation/CLogFile.h"
#include "foundation/TextHelpers.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace
{

constexpr const char* kCrLf = "\r\n";
// Length of each modulus piece in hex characters; once spaced into pairs, each piece prints as 8
// pairs.
constexpr std::size_t kModulusPiece = 16;

std::string Line(const std::string& text)
{
    return text + kCrLf;
}

// The file error causes the log reports (the numbering of the
// Windows class library's file exception), from the system error number.
int FileErrorCause(int error)
{
    // Several system errors share one cause, and any value not listed, 0 included, maps to the
    // generic 1.
    switch (error) {
        case ENOENT:
            return 2;  // file not found
        case ENOTDIR:
            return 3;  // bad path
        case EMFILE:
        case ENFILE:
            return 4;  // too many open files
        case EACCES:
        case EPERM:
        case EROFS:
            return 5;  // access denied
        case EBADF:
            return 6;  // invalid file
        case EIO:
            return 10;  // hard I/O error
        case ENOSPC:
        case EDQUOT:
            return 13;  // disk full
        default:
            return 1;  // generic
    }
}

// A key block prints the RID and index spaced into hex pairs, the modulus only in part, then the
// exponent, and ends with a blank line.
std::string KeyBlock(const CCaPublicKey& key)
{
    std::string block;
    block += kEmvReportRidLabel + SpaceHexPairs(key.Rid, true);
    block += kEmvReportKeyIndexLabel + SpaceHexPairs(key.KeyIndex, true);
    block += Line(kEmvReportModulusLabel);
    // Never the whole modulus: its first 32 characters, a gap, its last 16.
    block += SpaceHexPairs(SafeMid(key.Modulus, 0, kModulusPiece), true);
    block += SpaceHexPairs(SafeMid(key.Modulus, kModulusPiece, kModulusPiece), true);
    block += Line(kEmvReportModulusGap);
    // A modulus of 16 characters or fewer starts its tail at the first character; a 256-character
    // modulus starts it at 240.
    const std::size_t tailStart = key.Modulus.size() > kModulusPiece ? key.Modulus.size() - kModulusPiece : 0;
    block += SpaceHexPairs(SafeMidFrom(key.Modulus, tailStart), true);
    block += kEmvReportExponentLabel + SpaceHexPairs(key.Exponent, true);
    block += kCrLf;
    return block;
}

// Prints 22 members in report order, not member order; EMVParamsRid and ReservedText are left out.
// The five amount members go through NormalizeAmount first.
std::string ParameterBlock(const CEmvTerminalParams& p)
{
    std::string block;
    auto add = [&block](const char* label, const std::string& value) { block += Line(label + value); };
    add(kEmvReportTerminalCapabilities, p.TerminalCapabilities);
    add(kEmvReportAdditionalCapabilities, p.AdditionalCapabilities);
    add(kEmvReportThresholdRs, NormalizeAmount(p.RSThreshold));
    add(kEmvReportTargetPercentRs, p.TargetRSPercent);
    add(kEmvReportMaxTargetPercentRs, p.MaxTargetRSPercent);
    add(kEmvReportDefaultDdol, p.DefaultDDOL);
    add(kEmvReportDefaultTdol, p.DefaultTDOL);
    add(kEmvReportApplicationId, p.AidList);
    add(kEmvReportFloorLimit, NormalizeAmount(p.FloorLimit));
    add(kEmvReportFallback, p.FallBackIndicator);
    add(kEmvReportTacDenial, p.TACDenial);
    add(kEmvReportTacOnline, p.TACOnline);
    add(kEmvReportTacDefault, p.TACDefault);
    add(kEmvReportCtlsTerminalCapabilities, p.CtlsTerminalCapabilities);
    add(kEmvReportCtlsAdditionalCapabilities, p.CtlsAdditionalCapabilities);
    add(kEmvReportCtlsApplicationId, p.CtlsAidList);
    add(kEmvReportCtlsFloorLimit, NormalizeAmount(p.CtlsFloorLimit));
    add(kEmvReportCtlsTranLimit, NormalizeAmount(p.CtlsTranLimit));
    add(kEmvReportCtlsCvmLimit, NormalizeAmount(p.CtlsCVMLimit));
    add(kEmvReportCtlsTacDenial, p.CtlsTACDenial);
    add(kEmvReportCtlsTacOnline, p.CtlsTACOnline);
    add(kEmvReportCtlsTacDefault, p.CtlsTACDefault);
    block += kCrLf;
    return block;
}

// Every key and every record whose RID equals rid is printed, in list order; a scheme with none
// still gets its title.
std::string SchemeSection(const CEmvParamTables& tables, const char* title, const std::string& rid)
{
    std::string section = kCrLf;
    section += CenterText(title, kEmvReportWidth, true);
    section += kCrLf;
    for (const CCaPublicKey& key : tables.CaKeys) {
        if (key.Rid == rid) {
            section += KeyBlock(key);
        }
    }
    for (const CEmvTerminalParams& params : tables.TerminalParams) {
        if (params.EMVParamsRid == rid) {
            section += ParameterBlock(params);
        }
    }
    return section;
}

// "DATE: 12/31/2025  TIME: 14:03:59".
std::string DateTimeLine(const std::tm& local)
{
    // strftime returns 0 when its output does not fit the 32 bytes, so that part of the line is
    // then empty.
    char date[32];
    char time[32];
    const std::size_t dateLength = std::strftime(date, sizeof date, kEmvReportDateFormat, &local);
    const std::size_t timeLength = std::strftime(time, sizeof time, kEmvReportTimeFormat, &local);
    return FormatText(kEmvReportDateTimeFormat, std::string(date, dateLength).c_str(),
                      std::string(time, timeLength).c_str());
}

// Replaces path separators and NULs so each ID stays inside one file name component and cannot cut
// the name short.
std::string SafeIdForFileName(std::string id)
{
    for (char& c : id) {
        if (c == '/' || c == '\\' || c == '\0') {
            c = '_';
        }
    }
    return id;
}

}  // namespace

// Left padding is half the spare width, rounded up: a 5-character text in width 12 gets 4 spaces
// before it and 3 after. A longer text is cut to the width, and a width of zero or less gives an
// empty line.
std::string CenterText(const std::string& text, int width, bool lineEnd)
{
    const long cols = width > 0 ? width : 0;
    const long diff = cols - static_cast<long>(text.size());
    long left = 0;
    if (diff > 0) {
        left = diff / 2 + (diff % 2 != 0 ? 1 : 0);
    }
    std::string centred(static_cast<std::size_t>(left), ' ');
    centred += text;
    centred.append(static_cast<std::size_t>(cols), ' ');
    centred.resize(static_cast<std::size_t>(cols));
    if (lineEnd) {
        centred += kCrLf;
    }
    return centred;
}

// Puts a space after every second character, then trims trailing blanks, so "A0000003" gives "A0
// 00 00 03"; with an odd length the last character stands alone.
std::string SpaceHexPairs(const std::string& text, bool lineEnd)
{
    std::string spaced;
    spaced.reserve(text.size() + text.size() / 2 + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        spaced += text[i];
        if (i % 2 == 1) {
            spaced += ' ';
        }
    }
    spaced = TrimTrailingBlanks(std::move(spaced));
    if (lineEnd) {
        spaced += kCrLf;
    }
    return spaced;
}

// Takes the local time as an argument; WriteEmvParamReport passes the clock's current local time.
std::string BuildEmvParamReport(const CEmvParamTables& tables, const std::string& merchantId,
                                const std::string& terminalId, const std::tm& local)
{
    std::string report = CenterText(kEmvReportTitle, kEmvReportWidth, true);
    report += kCrLf;
    report += Line(kEmvReportMerchantLabel + merchantId);
    report += Line(kEmvReportTerminalLabel + terminalId);
    report += Line(DateTimeLine(local));
    report += SchemeSection(tables, kEmvReportSectionVisa, RidVisa);
    report += SchemeSection(tables, kEmvReportSectionMasterCard, RidMasterCard);
    report += SchemeSection(tables, kEmvReportSectionAmex, RidAmex);
    report += SchemeSection(tables, kEmvReportSectionDiscover, RidDiscover);
    return report;
}

std::string EmvParamReportFileName(const std::string& merchantId, const std::string& terminalId)
{
    return std::string(kEmvReportFilePrefix) + SafeIdForFileName(merchantId) + "_" + SafeIdForFileName(terminalId) +
           kEmvReportFileSuffix;
}

bool WriteEmvParamReport(const CEmvParamTables& tables, const std::string& merchantId, const std::string& terminalId,
                         CLogFile* log)
{
    const std::string report = BuildEmvParamReport(tables, merchantId, terminalId, zx::GetClock().LocalNow());
    const std::string fileName = EmvParamReportFileName(merchantId, terminalId);

    if (::mkdir(zx::NativePath(kEmvReportFolder).c_str(), zx::kOwnerOnlyFolderMode) != 0 && errno != EEXIST) {
        // A plain file of that name also reports "exists"; the write below
        // then fails and is logged.
        const int error = errno;
        // The folder failure logs the raw system error number, while the write failure below logs
        // the mapped cause.
        WriteLog(LogOrProcessLog(log), kLogEmvReportCreateFolder, error, kEmvReportFolder);
        return false;
    }

    // The report replaces the last one whole (a temporary file of its own,
    // flushed to disk and renamed over it), so two downloads at once never
    // mix their lines and a crash never leaves half a report. A report that
    // cannot be written is logged and told to the caller.
    if (!zx::WriteTextFileAtomic(fileName, report, zx::kOwnerOnlyFileMode)) {
        // errno is saved before WriteLog runs, since that call may change it.
        const int error = errno;
        WriteLog(LogOrProcessLog(log), kLogEmvReportWriteError, FileErrorCause(error), fileName.c_str());
        return false;
    }
    return true;
}
