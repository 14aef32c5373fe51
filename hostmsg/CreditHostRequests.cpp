// Host requests of credit, EMV credit, FSA and voice authorisation
// transactions: the transaction head with each builder's codes, then its tail.

#include "foundation/Controls.h"
#include "hostmsg/HostFields.h"
#include "hostmsg/HostMsgTexts.h"
#include "hostmsg/HostRequestParts.h"

// The decline text fills the 30 characters of the reference it replaces.
static_assert(sizeof(kVspDeclined) - 1 == 30);
static_assert(sizeof(kVspCode0941) - 1 == 6 && sizeof(kVspCode0942) - 1 == 6);

namespace
{

// The head codes of the card builders; the type code is kept for the reply.
HostHeadCodes CardHeadCodes(const CRequest& request, const char* requestClass)
{
    HostHeadCodes codes;
    codes.tranType = TranTypeCodeFor(request);
    codes.cardType = CreditCardTypeCode(request);
    codes.entryMode = SwipeEntryMode(request);
    codes.requestClass = requestClass;
    codes.setHostTranTypeCode = true;
    return codes;
}

// The same for the credit and EMV builders, whose voids follow the void rule.
HostHeadCodes CodesWithVoidRule(CRequest& request, const char* requestClass, VoidDecision& decision)
{
    HostHeadCodes codes = CardHeadCodes(request, requestClass);
    if (CRequest::IsVoidTranCode(request.TranCode)) {
        decision = DecideVoid(request);
        codes.tranType = decision.tranType;
    }
    return codes;
}

}  // namespace

bool BuildCreditHostRequest(CRequest& request, IHostNumberSource& numbers)
{
    VoidDecision decision;
    const HostHeadCodes codes = CodesWithVoidRule(
        request, request.TranCode == TranCodes::PreAuthCapture ? kRequestClassCapture : kRequestClassAuth, decision);
    if (!BuildTransactionHead(request, numbers, codes, &decision))
        return false;

    // A transaction the terminal declined in stand-in is reported with the
    // decline text and reason code in place of the reference and AuthCode.
    std::string decline;
    if (request.VSPActivation > 1)
        decline = kVspDeclined;
    else if (decision.isVoid)
        decline = decision.hostReference;

    std::string code;
    if (request.VSPActivation == 2)
        code = kVspCode0941;
    else if (request.VSPActivation == 3)
        code = kVspCode0942;
    else if (request.VSPActivation <= 1 && (decision.isVoid || request.TranCode == TranCodes::PreAuthCapture))
        code = request.AuthCode;

    const bool sendsAvs = request.TranCode == TranCodes::Sale || request.TranCode == TranCodes::PreAuth ||
                          request.TranCode == TranCodes::AuthOnly || request.TranCode == TranCodes::ZeroAuth;
    request.HostRequest += JoinTailPieces({CardPiece(request), decline, code, CashBackPiece(request), "",
                                           sendsAvs ? AvsBlock(request) : "", "", PartialAuthFlag(request),
                                           request.InvoiceNo, "", EmvSupportFlag()});
    request.ReplyKind = request.TranCode == TranCodes::PreAuthCapture ? CRequest::ReplyVoiceForce : CRequest::ReplyAuth;
    return true;
}

bool BuildEmvRequest(CRequest& request, IHostNumberSource& numbers)
{
    VoidDecision decision;
    HostHeadCodes codes = CodesWithVoidRule(
        request, request.TranCode == TranCodes::EMVVoiceAuth ? kRequestClassCapture : kRequestClassAuth, decision);
    codes.entryMode = EmvEntryMode(request);
    if (!BuildTransactionHead(request, numbers, codes, &decision))
        return false;

    const bool sendsAvs = request.TranCode == TranCodes::EMVSale || request.TranCode == TranCodes::EMVZeroAuth;
    std::string avsAndPin = sendsAvs ? AvsBlock(request) : "";
    if (!request.PINBlock.empty())
        avsAndPin += kPinPresentFlag;
    request.HostRequest += JoinTailPieces(
        {CardPiece(request), decision.isVoid ? decision.hostReference : "",
         decision.isVoid || request.TranCode == TranCodes::EMVVoiceAuth ? request.AuthCode : "", CashBackPiece(request),
         "", avsAndPin, "", PartialAuthFlag(request), request.InvoiceNo, "", kEmvSupportFlag,
         BuildEmvDataBlock(request), request.PINBlock.empty() ? "" : PinField(request), ""});
    request.ReplyKind = request.TranCode == TranCodes::EMVVoiceAuth ? CRequest::ReplyVoiceForce : CRequest::ReplyAuth;
    return true;
}

bool BuildFsaRequest(CRequest& request, IHostNumberSource& numbers)
{
    if (!BuildTransactionHead(request, numbers, CardHeadCodes(request, kRequestClassAuth), nullptr))
        return false;

    // The healthcare amounts: the total, then each qualified amount given.
    std::string healthcare = kHealthcareMark + ZeroPadLeft(request.TotalAmount, 12);
    const std::pair<const char*, const std::string*> qualified[] = {
        {kHealthcarePrescription, &request.FSAPrescription},
        {kHealthcareVision, &request.FSAVision},
        {kHealthcareClinical, &request.FSAClinical},
        {kHealthcareDental, &request.FSADental},
    };
    for (const auto& [mark, amount] : qualified) {
        if (!amount->empty())
            healthcare += mark + ZeroPadLeft(*amount, 12);
    }

    request.HostRequest += JoinTailPieces({CardPiece(request), "", "", "", "", AvsBlock(request), healthcare,
                                           PartialAuthFlag(request), request.InvoiceNo, "", kNoEmvSupportFlag});
    request.ReplyKind = CRequest::ReplyAuth;
    return true;
}

bool BuildVoiceAuthRequest(CRequest& request, IHostNumberSource& numbers)
{
    if (!BuildTransactionHead(request, numbers, CardHeadCodes(request, kRequestClassCapture), nullptr))
        return false;

    // The voice approval is captured against the keyed card even when the
    // card was swiped.
    const std::string operatorId =
        request.OperatorID.size() > 8 ? request.OperatorID.substr(request.OperatorID.size() - 8) : request.OperatorID;
    request.HostRequest += ZeroPadInt(0, 8) + ZeroPadInt(0, 8);
    request.HostRequest +=
        JoinTailPieces({KeyedCardPiece(request), "", request.AuthCode, ZeroPadLeft(request.Gratuity, 8), operatorId,
                        request.InvoiceNo, "", "", "", "", kVoiceAuthFlag});
    request.ReplyKind = CRequest::ReplyVoiceForce;
    return true;
}
