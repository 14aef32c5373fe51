/*
 * Builds the three answers the session gives without the host. Each document is the XML
 * declaration, an RStream with a Success CmdResponse that carries the request's trace data, and a
 * body, and the Build functions hand it to the request for framing. Only the body differs from one
 * answer to another.
 */
#include "server/ServerReplies.h"

#include "config/CParmSettingsStore.h"
#include "emv/CEmvTerminalParams.h"
#include "emv/EmvDefaults.h"
#include "foundation/TextHelpers.h"
#include "server/ServerReplyTexts.h"
#include "transaction/CCmdResponse.h"
#include "transaction/CRequest.h"
#include "transaction/ResponseTexts.h"
#include "transaction/Responses.h"

namespace
{

// Declaration, RStream, a Success CmdResponse from the server, the body,
// "</RStream>".
std::string SuccessDocument(const CRequest& request, int code, const std::string& text, const std::string& body)
{
    CCmdResponse response;
    std::string document = kXmlDeclarationLine;
    document += kRStreamOpenLine;
    document += response.BuildElement(code, kStatusLetterSuccess, text, request.UserTraceData, "");
    document += body;
    document += kRStreamCloseLine;
    return document;
}

}  // namespace

std::string ServerVersionDocument(const CRequest& request)
{
    const std::string label = kServerVersionLabel;
    // The version label is cut to its last seven characters: "VQ 5.16" is exactly seven and passes
    // whole, while a label such as "Server VQ 5.16" would give "VQ 5.16".
    const std::string version = label.size() > 7 ? label.substr(label.size() - 7) : label;
    return SuccessDocument(request, kServerVersionCode, label, FormatText(kServerVersionBody, version.c_str()));
}

std::string ParamsDocument(const CRequest& request)
{
    const std::string emvSupport = ReadMerchantParm(ParmNumbers::EmvSupport);
    std::string body = kParamsOpenLine;
    // Only a leading 1 or 2 names payment types; any other leading number, such as 0 or 3, gives
    // None.
    switch (LeadingInt(emvSupport)) {
        case 1:
            body += kPaymentTypesCredit;
            break;
        case 2:
            body += kPaymentTypesCreditDebit;
            break;
        default:
            body += kPaymentTypesNone;
            break;
    }
    body += kParamsCloseLine;
    return SuccessDocument(request, kParamsReplyCode, kParamsReplyText, body);
}

std::string OfflineDeclineDocument(const CRequest& request)
{
    CEmvTerminalParams record;
    // Only the first kRidLength (10) characters of EMVAppID pick the defaults loaded into the
    // record.
    SetDefaultEmvParams(record, SafeMid(request.EMVAppID, 0, kRidLength));
    std::string body = kOfflineDeclineOpenLine;
    body += TerminalParamsXmlRun(record, kOfflineDeclineSuffix);
    body += kOfflineDeclineCloseLine;
    // This answer reuses the server-version code and label, not the parameter reply's.
    return SuccessDocument(request, kServerVersionCode, kServerVersionLabel, body);
}

std::string BuildServerVersionReply(CRequest& request)
{
    return request.FrameEncryptedAnswer(ServerVersionDocument(request));
}

std::string BuildParamsReply(CRequest& request)
{
    return request.FrameEncryptedAnswer(ParamsDocument(request));
}

std::string BuildOfflineDeclineReply(CRequest& request)
{
    return request.FrameEncryptedAnswer(OfflineDeclineDocument(request));
}
