// The answers a POS client receives for its transaction or admin request,
// and the error answers of the return-code table.

#include "transaction/Responses.h"

#include "config/CParmSettingsStore.h"
#include "emv/EmvParamReport.h"
#include "foundation/CLogFile.h"
#include "foundation/Constants.h"
#include "foundation/TextHelpers.h"
#include "transaction/CCmdResponse.h"
#include "transaction/CRequest.h"
#include "transaction/ClientFrame.h"
#include "transaction/ResponseTexts.h"
#include "transaction/ReturnCodes.h"
#include "transaction/TranCodes.h"

namespace
{

// A timed-out EMV transaction of these codes needs no reversal by the client.
bool IsNoReversalEmvCode(int tranCode)
{
    // Only these EMV codes add the RevStatus line to a no-reply error answer in
    // BuildErrorResponse; any other code, EMV or not, gets none.
    switch (tranCode) {
        case TranCodes::EMVSale:
        case TranCodes::EMVReturn:
        case TranCodes::EMVVoidSale:
        case TranCodes::EMVVoidReturn:
        case TranCodes::EMVVoiceAuth:
        case TranCodes::EMVZeroAuth:
        case TranCodes::EMVChipOverrideSale:
        case TranCodes::EMVTimeoutReversal:
            return true;
        default:
            return false;
    }
}

// Codes whose approval code the client already holds (voice approvals and
// captures): the host's reply may carry none.
bool UsesRequestAuthCode(int tranCode)
{
    // When this holds and the host's code is blank or all blanks, BuildTranResponse answers with
    // the request's AuthCode instead.
    return tranCode == TranCodes::VoiceAuth || tranCode == TranCodes::PreAuthCapture ||
           tranCode == TranCodes::DebitPreAuthCapture || tranCode == TranCodes::EbtVoucher ||
           tranCode == TranCodes::EMVVoiceAuth;
}

// A body line at two tabs, or nothing for an empty value.
std::string BodyLine(const char* name, const std::string& value)
{
    return MakeXmlElement(name, value, 2, true);
}

// An empty amount writes nothing; any other amount is normalized and written one tab deeper than
// BodyLine, inside the Amount element.
std::string AmountLine(const char* name, const std::string& cents)
{
    return cents.empty() ? std::string() : MakeXmlElement(name, NormalizeAmount(cents), 3, true);
}

}  // namespace

// The values must stand in the order of kCaKeyElements, since both are walked by the same index.
// With suffix "2", the first element is PKeyRID2.
std::string CaKeyXmlRun(const CCaPublicKey& key, const std::string& suffix)
{
    const std::string* values[6] = {&key.Rid,        &key.KeyIndex,   &key.Exponent,
                                    &key.CheckValue, &key.ExpiryDate, &key.Modulus};
    std::string run;
    for (int i = 0; i < 6; ++i) {
        run += MakeXmlElement(kCaKeyElements[i] + suffix, *values[i], 1, false);
    }
    return run;
}

// The member table gives each element's name and a pointer to the record's field. Only the
// reserved index is skipped, so every other member is written.
std::string TerminalParamsXmlRun(const CEmvTerminalParams& record, const std::string& suffix)
{
    std::string run;
    for (std::size_t i = 0; i < CEmvTerminalParams::kMemberCount; ++i) {
        if (i == CEmvTerminalParams::kReservedTextIndex) {
            continue;  // never sent
        }
        const auto& member = CEmvTerminalParams::Members()[i];
        run += MakeXmlElement(member.Name + suffix, record.*member.Field, 1, false);
    }
    return run;
}

// The ids are read again from the merchant parameters here, not taken from the request's own
// fields.
bool WriteEmvParamReport(const CRequest& transaction, CLogFile* log)
{
    return WriteEmvParamReport(transaction.EmvParams, transaction.GetMerchantId(), transaction.GetTerminalId(), log);
}

// Read on each call, so two calls can differ if the parameter set changes between them.
std::string CRequest::GetMerchantId() const
{
    return ReadMerchantParm(ParmNumbers::MerchantId);
}

std::string CRequest::GetTerminalId() const
{
    return ReadMerchantParm(ParmNumbers::TerminalId);
}

// Setting DispAnswered sends FinalizeResponse down its plain-frame branch, so this error text goes
// out unencrypted. The resolved code and text overwrite the request's own, so later reads see the
// answered values.
std::string CRequest::BuildErrorResponse(CLogFile* log)
{
    const ReturnCodeAnswer answer = ResolveReturnCode(ReturnCode, ErrorText);
    ReturnCode = answer.Code;
    ResponseText = answer.Text;
    Disposition = DispAnswered;
    const std::string extra = ReturnCode == ReturnCodes::NoReply && IsNoReversalEmvCode(TranCode) ? kRevStatusLine : "";
    CCmdResponse response;
    // The error text may carry outside text (a link's or the host's words).
    return FinalizeResponse(
        response.BuildDocument(ReturnCode, kStatusLetterError, EscapeXmlText(ResponseText), UserTraceData, extra), log);
}

// Every answer built here has origin Processor and return code 0. Admin requests use the Success
// or Error letter, and transactions use Approved or Declined. The element always comes before the
// body.
std::string CRequest::BuildRStream(CLogFile* log)
{
    CCmdResponse response;
    response.ResponseOrigin = kOriginProcessor;
    std::string element;
    std::string body;
    if (TStream == TStreamKinds::Admin) {
        element = response.BuildElement(0, AdminSuccess ? kStatusLetterSuccess : kStatusLetterError,
                                        EscapeXmlText(AdminResponseText), UserTraceData, "");
        body = BuildAdminResponseBody(log);
    } else {
        element = response.BuildElement(0, Approved ? kStatusLetterApproved : kStatusLetterDeclined,
                                        EscapeXmlText(HostResponseText), UserTraceData, "");
        body = BuildTranResponse();
    }
    std::string document = kXmlDeclarationLine;
    document += kRStreamOpenLine;
    document += element;
    document += body;
    document += kRStreamCloseLine;
    return document;
}

std::string CRequest::BuildTranResponse()
{
    // This must run before the trim below, so a borrowed request code is trimmed too. Because
    // HostAuthCode itself changes, LogApprovalToVoid later logs the code the client was sent.
    if (UsesRequestAuthCode(TranCode) && TrimTrailingBlanks(HostAuthCode).empty()) {
        HostAuthCode = AuthCode;
    }
    HostAuthCode = TrimTrailingBlanks(HostAuthCode);
    HostAvsResult = TrimTrailingBlanks(HostAvsResult);

    std::string body = kTranResponseOpenLine;
    body += BodyLine("MerchantID", GetMerchantId());
    body += BodyLine("TerminalID", GetTerminalId());
    body += BodyLine("AcctNo", MaskAccountNumber(AcctNo));
    body += BodyLine("ExpDate", MaskExpiryDate(ExpDate));
    body += BodyLine("CardType", CardType);
    body += BodyLine("TranCode", TranCodeText);
    body += BodyLine("AuthCode", HostAuthCode);
    if (TranCode == TranCodes::EbtVoucher) {
        body += BodyLine("VoucherNo", VoucherNo);
    }
    // PreAuth, AuthOnly and ZeroAuth never write a capture status, not even when approved.
    // Declines never write one either.
    if (Approved && TranCode != TranCodes::PreAuth && TranCode != TranCodes::AuthOnly &&
        TranCode != TranCodes::ZeroAuth) {
        body += FormatText(kCaptureStatusFormat, Captured ? kCaptured : kNotCaptured);
    }
    // Always written, even empty: clients key their records on it.
    body += "\t\t<RefNo>" + EscapeXmlText(SpacesToUnderscores(HostRefNo.empty() ? RefNo : HostRefNo)) + "</RefNo>\r\n";
    body += BodyLine("InvoiceNo", InvoiceNo);
    body += BodyLine("AVSResult", HostAvsResult);
    body += BodyLine("CVVResult", HostCvvResult);
    body += BodyLine("EMVResult", EmvResult);
    body += BodyLine("OperatorID", OperatorID);
    body += BodyLine("Memo", Memo);
    body += kAmountOpenLine;
    body += AmountLine("Purchase", Purchase);
    body += AmountLine("Authorize", TotalAmount);
    body += AmountLine("Gratuity", Gratuity);
    body += AmountLine("CashBack", CashBack);
    // The three balances go straight from the host's fields and skip NormalizeAmount, unlike the
    // amounts above.
    body += MakeXmlElement("Balance", Balance, 3, true);
    body += MakeXmlElement("FoodBalance", FoodBalance, 3, true);
    body += MakeXmlElement("CashBalance", CashBalance, 3, true);
    body += kAmountCloseLine;
    body += BodyLine("AcqRefData", SpacesToUnderscores(HostAcqRefData));
    body += kTranResponseCloseLine;
    return body;
}

std::string CRequest::BuildAdminResponseBody(CLogFile* log)
{
    const char* wrapper = nullptr;  // the body element
    // The two batch codes are excluded first, so a batch request never takes the download branch,
    // whatever ReplyKind holds.
    const bool emvDownload =
        TranCode != TranCodes::BatchSummary && TranCode != TranCodes::BatchClose && ReplyKind == ReplyEmvParams;
    if (TranCode == TranCodes::BatchSummary) {
        wrapper = kBatchSummaryElement;
    } else if (TranCode == TranCodes::BatchClose) {
        wrapper = kBatchCloseElement;
    } else if (emvDownload) {
        wrapper = kEmvParamDownloadElement;
    } else {
        return std::string();  // no admin body for anything else
    }

    std::string body = FormatText("\t<%s>\r\n", wrapper);
    body += BodyLine("MerchantID", GetMerchantId());
    // Unlike the transaction body, this uses the request's TerminalID field rather than the
    // merchant parameter.
    body += BodyLine("TerminalID", TerminalID);
    body += BodyLine("OperatorID", OperatorID);

    if (emvDownload) {
        // This must run before the loops, which read EmvParams as it leaves.
        LoadEmvParameters();
        // The numbered elements stand on one line: clients read them as one
        // run, closed by the SequenceNo element on that same line.
        int n = 0;
        for (const CCaPublicKey& key : EmvParams.CaKeys) {
            body += CaKeyXmlRun(key, IntToString(++n));
        }
        // Terminal records are numbered from 1 again, so the first key and the first record both
        // carry suffix 1.
        n = 0;
        for (const CEmvTerminalParams& record : EmvParams.TerminalParams) {
            body += TerminalParamsXmlRun(record, IntToString(++n));
        }
        body += kEmptySequenceNoLine;
        // The report's result is ignored, so the download answer goes out even when the report
        // cannot be written.
        WriteEmvParamReport(*this, log);
    } else {
        body += BodyLine("BatchNo", HostBatchNo);
        body += BodyLine("BatchItemCount", HostBatchItemCount);
        body += BodyLine("NetBatchTotal", HostNetBatchTotal);
        // Each total takes its name from kHostTotalElements at the same index. HostTotals
        // therefore must hold no more than its twelve entries.
        for (std::size_t i = 0; i < HostTotals.size(); ++i) {
            body += BodyLine(kHostTotalElements[i], HostTotals[i]);
        }
        body += BodyLine("ControlNo", HostControlNo);
    }
    body += FormatText("\t</%s>\r\n", wrapper);
    return body;
}

std::string CRequest::FinalizeResponse(const std::string& text, CLogFile* log)
{
    // In these two dispositions the document is built afresh and `text` is unused. A disposition
    // other than these and DispAnswered returns WireResponse as it already stood.
    if (Disposition == DispProcess || Disposition == DispBatchClose) {
        const std::string document = BuildRStream(log);
        // The document echoes the client's items and the host's fields.
        WriteLogBounded(LogOrProcessLog(log), kLogResponseBuilt, MaskDocumentForLog(document).c_str(),
                        ClientDesc.c_str());
        WireResponse = FrameEncryptedAnswer(document);
        // FrameEncryptedAnswer switches Disposition to DispAnswered only when encryption failed.
        // Checking it after the call is how an undeliverable approval is detected here.
        if (Disposition == DispAnswered && Approved && TStream != TStreamKinds::Admin)
            LogApprovalToVoid(*this, LogOrProcessLog(log), kUndeliverableNotEncrypted);
    } else if (Disposition == DispAnswered) {
        // Error answers go to the client as plain text, flagged unencrypted.
        WireResponse = BuildClientFrame(text, false);
    }
    return WireResponse;
}

std::string CRequest::FrameEncryptedAnswer(const std::string& document)
{
    std::string cipherHex;
    // On success, the hex cipher is framed with the encrypted flag set.
    if (EncryptResponse(document, cipherHex)) {
        return BuildClientFrame(cipherHex, true);
    }
    // Changing Disposition is the only way the caller learns that encryption failed. The fallback
    // answer is a plain EncryptFailed document rather than the built one.
    Disposition = DispAnswered;
    CCmdResponse response;
    return BuildClientFrame(
        response.BuildDocument(ReturnCodes::EncryptFailed, kStatusLetterError, kEncryptFailedText, UserTraceData, ""),
        false);
}

// The account, references, auth code and acquirer data are masked before writing. The client, tran
// code text and amount are written as they stand.
void LogApprovalToVoid(const CRequest& transaction, CLogFile& log, const char* reason)
{
    // The host holds an approval the client will never see: the operator
    // needs what finds and voids it, even once the disk is down to the log's
    // reserve.
    WriteLogAdmitted(log, LogAdmit::UndeliveredApproval, kLogApprovalUndeliverable, transaction.ClientDesc.c_str(),
                     MaskAccountNumber(transaction.AcctNo).c_str(), MaskForLog(transaction.HostRefNo).c_str(),
                     MaskForLog(transaction.HostAuthCode).c_str(), transaction.TranCodeText.c_str(),
                     transaction.TotalAmount.c_str(), MaskForLog(transaction.HostAcqRefData).c_str(), reason);
}
