#include "processing/HostExchange.h"

#include <cstdlib>

#include "config/CParmSettingsStore.h"
#include "foundation/CLogFile.h"
#include "foundation/Controls.h"
#include "foundation/ProcessObjects.h"
#include "foundation/TextHelpers.h"
#include "hostmsg/HostMessages.h"
#include "hostmsg/HostMsgTexts.h"
#include "links/CHostAddressList.h"
#include "links/SecurityInterface.h"
#include "platform/WindowMessages.h"
#include "processing/ProcessingTexts.h"
#include "transaction/TranCodes.h"

namespace
{

// The card as the host knows it: the whole track for a swiped card, else
// the account number and the expiry date turned from MMYY into YYMM.
std::string AdviceCardData(const CRequest& request)
{
    if (request.Swiped)
        return request.Track2;
    return request.AcctNo + "=" + RightChars(request.ExpDate, 2) + SafeMid(request.ExpDate, 0, 2);
}

// The advice repeats the request's head up to its request class, where the
// advice gives its own class.
constexpr std::size_t kAdviceRepeatedHeadWidth = 43;

}  // namespace

bool TryEndpoint(CSslClient& client, const CCurrentHost& host, std::uint32_t timeoutMs)
{
    return client.ConnectToServerByHostName(host.GetHost(), std::atoi(host.GetPort().c_str()), timeoutMs);
}

HostLinkContext ProcessWideHostLink()
{
    HostLinkContext link;
    link.hosts = &GetHostAddressList();
    link.security = &GetSecurityInterface();
    link.numbers = &GetHostNumbers();
    return link;
}

std::unique_ptr<CSslClient> NewHostClient(const HostLinkContext& link)
{
    auto client = std::make_unique<CSslClient>(*link.security, link.log);
    CSslTimeouts timeouts = client->GetTimeouts();
    timeouts.replyMs = link.replyWaitMs;
    client->SetTimeouts(timeouts);
    return client;
}

std::uint32_t HostConnectTimeoutMs()
{
    int seconds = ReadMerchantParmNumber(ParmNumbers::IpConnectTimeout);
    return seconds > 0 ? static_cast<std::uint32_t>(seconds) * 1000u : 0u;
}

bool ConnectToWorldPay(CSslClient& client, CHostAddressList& hosts)
{
    std::uint32_t timeoutMs = HostConnectTimeoutMs();
    CCurrentHost current = hosts.GetCurrent();
    if (TryEndpoint(client, current, timeoutMs))
        return true;
    CCurrentHost other = hosts.ReportFailure(current.GetEndpoint());
    // A stopping server tries no second endpoint: another connect limit (up
    // to 99 s) would hold the stop up.
    if (g_AppStopEvent.IsSet())
        return false;
    if (TryEndpoint(client, other, timeoutMs))
        return true;
    hosts.ReportFailure(other.GetEndpoint());
    return false;
}

bool ExchangeWithHost(CRequest& request, CSslClient& client, IHostNumberSource& numbers, CLogFile* log)
{
    client.FrameRequest(request.HostRequest);
    zx::PostViewMessage(zx::WM_TRAFFIC_IP_SEND);
    if (client.SendAndReceive()) {
        // The TLS client hands out a reply only once it is whole: exactly as
        // long as its length prefix says. Anything cut short or overlong
        // comes back as no reply and is never parsed.
        request.HostReply = client.GetHostReply().ReplyText;
        WriteLog(LogOrProcessLog(log), proctext::kLogResponse, proctext::kTruncatedReply, request.ClientDesc.c_str());
        request.QueueStatus = CRequest::StatusReplied;
        ParseHostResponse(request, numbers, log);
        return true;
    }
    if (client.GetHostReply().TimedOut) {
        request.QueueStatus = CRequest::StatusNoReply;
        return false;
    }
    request.QueueStatus = CRequest::StatusFailed;
    request.ErrorText = client.GetLastErrorText();
    WriteLog(LogOrProcessLog(log), proctext::kLogExchangeFailed, request.ErrorText.c_str(), request.ClientDesc.c_str());
    return false;
}

bool NeedsCompletion(const CRequest& request)
{
    switch (request.TranCode) {
        // Credit family.
        case TranCodes::Sale:
        case TranCodes::Return:
        case TranCodes::VoiceAuth:
        case TranCodes::PreAuth:
        case TranCodes::AuthOnly:
        case TranCodes::PreAuthCapture:
        case TranCodes::FSASale:
        // PIN debit.
        case TranCodes::DebitSale:
        case TranCodes::DebitReturn:
        case TranCodes::DebitPreAuth:
        case TranCodes::DebitPreAuthCapture:
        // EBT.
        case TranCodes::EbtFoodstampSale:
        case TranCodes::EbtFoodstampReturn:
        case TranCodes::EbtCashSale:
        case TranCodes::EbtVoucher:
        // EMV.
        case TranCodes::EMVSale:
        case TranCodes::EMVReturn:
        case TranCodes::EMVVoiceAuth:
            return true;
        default:
            return request.ForceCompletion;
    }
}

std::string BuildCompletionAdvice(const CRequest& request, bool completed, const std::string& batchNumber)
{
    std::string advice = SafeMid(request.HostRequest, 0, kAdviceRepeatedHeadWidth);
    advice += kRequestClassAdvice;
    advice += GetCategoryCode();
    advice += GetTerminalTypeCode(request.TranCode);
    advice += kHeadFiller;
    advice += batchNumber;
    advice += request.HostSeqNo;
    advice += PadRight(completed ? proctext::kCompleted : proctext::kReplyNotReceived, 16);
    advice += kFS;
    advice += AdviceCardData(request);
    advice += kFS;
    CFieldMap refParts;
    if (!request.HostAcqRefData.empty() && SplitFields(kReferenceSeparator, request.HostAcqRefData, refParts))
        advice += GetField(refParts, 1);
    while (!advice.empty() && advice.back() == kFS) advice.pop_back();
    return advice;
}

bool SendCompletion(const CRequest& request, bool completed, const HostLinkContext& link)
{
    if (!NeedsCompletion(request)) {
        WriteLog(link.Log(), proctext::kLogNoCompletion, request.ClientDesc.c_str());
        return true;
    }
    std::unique_ptr<CSslClient> client = NewHostClient(link);
    // The host has had the request: it must learn the outcome the lane was
    // given even while the server stops. So a stop does not cut the advice's
    // waits; it only bounds them, so that the stop itself ends in a known
    // time however long the connect limit is.
    CSslTimeouts timeouts = client->GetTimeouts();
    timeouts.stopGraceMs = link.adviceStopGraceMs;
    client->SetTimeouts(timeouts);
    client->SetStopReach(CSslClient::StopReach::WithinGrace);
    if (!ConnectToWorldPay(*client, *link.hosts)) {
        WriteLog(link.Log(), proctext::kLogCompletionNoConnect, request.ClientDesc.c_str());
        return false;
    }
    const std::string batchNumber = link.numbers->StoredBatchNumber();
    CRequest advice = request;
    std::string text = BuildCompletionAdvice(advice, completed, batchNumber);
    advice.ClearHostResponse();
    advice.HostRequest = text;
    client->FrameRequest(advice.HostRequest);
    client->SendAndReceive();
    WriteLog(link.Log(), proctext::kLogCompletionSent, completed ? proctext::kCompleted : proctext::kReplyNotReceived,
             request.ClientDesc.c_str());
    client->Close();
    return true;
}
