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

bool CRequest::BuildCreditHostRequest()
{
    VoidDecision decision;
    const HostHeadCodes codes =
        CodesWithVoidRule(*this, TranCode == 9 ? kRequestClassCapture : kRequestClassAuth, decision);
    if (!BuildTransactionHead(*this, codes, &decision))
        return false;

    // A transaction the terminal declined in stand-in is reported with the
    // decline text and reason code in place of the reference and AuthCode.
    std::string decline;
    if (VSPActivation > 1)
        decline = kVspDeclined;
    else if (decision.isVoid)
        decline = decision.hostReference;

    std::string code;
    if (VSPActivation == 2)
        code = kVspCode0941;
    else if (VSPActivation == 3)
        code = kVspCode0942;
    else if (VSPActivation <= 1 && (decision.isVoid || TranCode == 9))
        code = AuthCode;

    const bool sendsAvs = TranCode == 1 || TranCode == 6 || TranCode == 7 || TranCode == 8;
    HostRequest +=
        JoinTailPieces({CardPiece(*this), decline, code, CashBackPiece(*this), "", sendsAvs ? AvsBlock(*this) : "", "",
                        PartialAuthFlag(*this), InvoiceNo, "", EmvSupportFlag()});
    ReplyKind = TranCode == 9 ? ReplyVoiceForce : ReplyAuth;
    return true;
}

bool CRequest::BuildEmvRequest()
{
    VoidDecision decision;
    HostHeadCodes codes = CodesWithVoidRule(*this, TranCode == 60 ? kRequestClassCapture : kRequestClassAuth, decision);
    codes.entryMode = EmvEntryMode(*this);
    if (!BuildTransactionHead(*this, codes, &decision))
        return false;

    const bool sendsAvs = TranCode == 56 || TranCode == 62;
    std::string avsAndPin = sendsAvs ? AvsBlock(*this) : "";
    if (!PINBlock.empty())
        avsAndPin += kPinPresentFlag;
    HostRequest += JoinTailPieces({CardPiece(*this), decision.isVoid ? decision.hostReference : "",
                                   decision.isVoid || TranCode == 60 ? AuthCode : "", CashBackPiece(*this), "",
                                   avsAndPin, "", PartialAuthFlag(*this), InvoiceNo, "", kEmvSupportFlag,
                                   BuildEmvDataBlock(), PINBlock.empty() ? "" : PinField(*this), ""});
    ReplyKind = TranCode == 60 ? ReplyVoiceForce : ReplyAuth;
    return true;
}

bool CRequest::BuildFsaRequest()
{
    if (!BuildTransactionHead(*this, CardHeadCodes(*this, kRequestClassAuth), nullptr))
        return false;

    // The healthcare amounts: the total, then each qualified amount given.
    std::string healthcare = kHealthcareMark + ZeroPadLeft(TotalAmount, 12);
    const std::pair<const char*, const std::string*> qualified[] = {
        {kHealthcarePrescription, &FSAPrescription},
        {kHealthcareVision, &FSAVision},
        {kHealthcareClinical, &FSAClinical},
        {kHealthcareDental, &FSADental},
    };
    for (const auto& [mark, amount] : qualified) {
        if (!amount->empty())
            healthcare += mark + ZeroPadLeft(*amount, 12);
    }

    HostRequest += JoinTailPieces({CardPiece(*this), "", "", "", "", AvsBlock(*this), healthcare,
                                   PartialAuthFlag(*this), InvoiceNo, "", kNoEmvSupportFlag});
    ReplyKind = ReplyAuth;
    return true;
}

bool CRequest::BuildVoiceAuthRequest()
{
    if (!BuildTransactionHead(*this, CardHeadCodes(*this, kRequestClassCapture), nullptr))
        return false;

    // The voice approval is captured against the keyed card even when the
    // card was swiped.
    const std::string operatorId = OperatorID.size() > 8 ? OperatorID.substr(OperatorID.size() - 8) : OperatorID;
    HostRequest += ZeroPadInt(0, 8) + ZeroPadInt(0, 8);
    HostRequest += JoinTailPieces({KeyedCardPiece(*this), "", AuthCode, ZeroPadLeft(Gratuity, 8), operatorId, InvoiceNo,
                                   "", "", "", "", kVoiceAuthFlag});
    ReplyKind = ReplyVoiceForce;
    return true;
}
