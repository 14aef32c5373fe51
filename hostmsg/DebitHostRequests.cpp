// Host requests of PIN debit, EBT and batch requests.

#include "foundation/Constants.h"
#include "foundation/Controls.h"
#include "hostmsg/HostFields.h"
#include "hostmsg/HostMsgTexts.h"
#include "hostmsg/HostRequestParts.h"

static_assert(sizeof(kVendorTrailer) - 1 == 20);

bool CRequest::BuildDebitRequest()
{
    HostHeadCodes codes;
    codes.tranType = TranTypeCodeFor(*this);
    codes.cardType = HostCodes::DebitCardType00;
    codes.entryMode = Contactless ? HostCodes::EntryMode3 : HostCodes::EntryMode2;
    codes.requestClass = kRequestClassAuth;
    if (!BuildTransactionHead(*this, codes, nullptr))
        return false;

    const std::string cashBack = TranCode == 14 ? CashBackPiece(*this) : "";
    HostRequest += JoinTailPieces({Track2, "", "", cashBack, "", kPinPresentFlag, "", PartialAuthFlag(*this), InvoiceNo,
                                   "", EmvSupportFlag(), "", PinField(*this), ""});
    ReplyKind = ReplyDebit;
    return true;
}

bool CRequest::BuildEbtRequest()
{
    HostHeadCodes codes;
    codes.tranType = TranTypeCodeFor(*this);
    codes.cardType = CardType == EbtCardTypes::Cash ? HostCodes::EbtCardTypeCash : HostCodes::EbtCardTypeFoodstamp;
    codes.entryMode = SwipeEntryMode(*this);
    codes.requestClass = kRequestClassAuth;
    if (!BuildTransactionHead(*this, codes, nullptr))
        return false;

    const bool voucher = TranCode == 34;
    const std::string cashBack = TranCode == 32 ? CashBackPiece(*this) : "";
    // A paper voucher carries its number and the voice approval instead of
    // a PIN; EBT never allows a partial approval.
    const std::string voucherPiece =
        voucher ? kEbtVoucherMark + PadRight(VoucherNo, 15) + PadRight(AuthCode, 6) : kPinPresentFlag;
    HostRequest += JoinTailPieces({CardPiece(*this), "", "", cashBack, "", voucherPiece, "", kPartialAuthNotAllowed,
                                   InvoiceNo, "", kNoEmvSupportFlag, "", ""});
    if (!voucher) {
        HostRequest += PinField(*this);
        HostRequest += kFS;
    }
    ReplyKind = ReplyEbt;
    return true;
}

bool CRequest::BuildBatchHostRequest()
{
    const bool close = TranCode == 19;
    int stan = 0;
    std::string errorText;
    if (!hostsources::NextStan(stan, errorText))
        return RefuseUnstoredNumber(*this, errorText);
    std::string& out = HostRequest;
    out = MerchantHeadStart(*this);
    out += kBatchLane;
    out += ZeroPadInt(stan, 4);
    out += close ? kBatchCloseCode : kBatchSummaryCode;
    out += kRequestClassBatch;
    out += kBatchCodeZero;
    out += kBatchCodeZero;
    out += kHeadFiller;
    out += hostsources::StoredBatchNumber();
    if (close) {
        // The client's totals per card group, then the host's unused
        // groups as zeros.
        static constexpr std::size_t kTotalWidths[4] = {3, 8, 8, 8};
        for (std::size_t i = 0; i < ClientTotals.size(); ++i) out += ZeroPadLeft(ClientTotals[i], kTotalWidths[i % 4]);
        static constexpr std::size_t kZeroWidths[] = {3, 8, 8, 8, 8, 8, 3, 8, 8, 8, 8};
        for (std::size_t width : kZeroWidths) out += std::string(width, '0');
    }
    out += kVendorTrailer;
    return true;
}
