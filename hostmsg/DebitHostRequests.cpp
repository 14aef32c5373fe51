// Host requests of PIN debit, EBT and batch requests.

#include "foundation/Constants.h"
#include "foundation/Controls.h"
#include "hostmsg/HostFields.h"
#include "hostmsg/HostMsgTexts.h"
#include "hostmsg/HostRequestParts.h"

// The batch request ends with this trailer, and the host reads each record by position, so its
// length must stay exactly 20 characters.
static_assert(sizeof(kVendorTrailer) - 1 == 20);

// Debit requests always use the debit card type, with entry mode 3 for contactless and 2
// otherwise. If BuildTransactionHead fails, the function returns false before any tail is added.
bool BuildDebitRequest(CRequest& request, IHostNumberSource& numbers)
{
    HostHeadCodes codes;
    codes.tranType = TranTypeCodeFor(request);
    codes.cardType = HostCodes::DebitCardType00;
    codes.entryMode = request.Contactless ? HostCodes::EntryMode3 : HostCodes::EntryMode2;
    codes.requestClass = kRequestClassAuth;
    if (!BuildTransactionHead(request, numbers, codes, nullptr))
        return false;

    // Only a DebitSale carries cash back; every other debit code sends an empty piece in that
    // slot.
    const std::string cashBack = request.TranCode == TranCodes::DebitSale ? CashBackPiece(request) : "";
    // The raw Track2 is sent where the card builders use CardPiece. The PIN-present flag is always
    // sent, and PinField sits second to last.
    request.HostRequest +=
        JoinTailPieces({request.Track2, "", "", cashBack, "", kPinPresentFlag, "", PartialAuthFlag(request),
                        request.InvoiceNo, "", EmvSupportFlag(), "", PinField(request), ""});
    request.ReplyKind = CRequest::ReplyDebit;
    return true;
}

bool BuildEbtRequest(CRequest& request, IHostNumberSource& numbers)
{
    HostHeadCodes codes;
    codes.tranType = TranTypeCodeFor(request);
    // Only EbtCardTypes::Cash selects the cash code; any other CardType value is sent as
    // foodstamp.
    codes.cardType =
        request.CardType == EbtCardTypes::Cash ? HostCodes::EbtCardTypeCash : HostCodes::EbtCardTypeFoodstamp;
    codes.entryMode = SwipeEntryMode(request);
    codes.requestClass = kRequestClassAuth;
    if (!BuildTransactionHead(request, numbers, codes, nullptr))
        return false;

    const bool voucher = request.TranCode == TranCodes::EbtVoucher;
    const std::string cashBack = request.TranCode == TranCodes::EbtCashSale ? CashBackPiece(request) : "";
    // A paper voucher carries its number and the voice approval instead of
    // a PIN; EBT never allows a partial approval.
    const std::string voucherPiece =
        voucher ? kEbtVoucherMark + PadRight(request.VoucherNo, 15) + PadRight(request.AuthCode, 6) : kPinPresentFlag;
    request.HostRequest += JoinTailPieces({CardPiece(request), "", "", cashBack, "", voucherPiece, "",
                                           kPartialAuthNotAllowed, request.InvoiceNo, "", kNoEmvSupportFlag, "", ""});
    // The PIN field and a closing FS are appended after the joined tail, so a voucher request ends
    // without them.
    if (!voucher) {
        request.HostRequest += PinField(request);
        request.HostRequest += kFS;
    }
    request.ReplyKind = CRequest::ReplyEbt;
    return true;
}

// The request draws its STAN before anything is written. If no number could be stored, the
// function returns through RefuseUnstoredNumber.
bool BuildBatchHostRequest(CRequest& request, IHostNumberSource& numbers)
{
    const bool close = request.TranCode == TranCodes::BatchClose;
    int stan = 0;
    std::string errorText;
    if (!numbers.NextStan(stan, errorText))
        return RefuseUnstoredNumber(request, errorText);
    std::string& out = request.HostRequest;
    // This is an assignment, so any earlier HostRequest content is replaced by the batch head.
    out = MerchantHeadStart(request);
    out += kBatchLane;
    // ZeroPadInt keeps the last four digits: STAN 12345 gives "2345", and STAN 0 gives "0000".
    out += ZeroPadInt(stan, 4);
    out += close ? kBatchCloseCode : kBatchSummaryCode;
    out += kRequestClassBatch;
    out += kBatchCodeZero;
    out += kBatchCodeZero;
    out += kHeadFiller;
    out += numbers.StoredBatchNumber();
    if (close) {
        // The client's totals per card group, then the host's unused
        // groups as zeros.
        static constexpr std::size_t kTotalWidths[4] = {3, 8, 8, 8};
        // The widths repeat every four totals: index 0 gets 3, and indexes 1 to 3 get 8. Index 5
        // gets 8 because 5 % 4 is 1.
        for (std::size_t i = 0; i < request.ClientTotals.size(); ++i)
            out += ZeroPadLeft(request.ClientTotals[i], kTotalWidths[i % 4]);
        // This appends 78 zeros in eleven fields (3+8+8+8+8+8+3+8+8+8+8).
        static constexpr std::size_t kZeroWidths[] = {3, 8, 8, 8, 8, 8, 3, 8, 8, 8, 8};
        for (std::size_t width : kZeroWidths) out += std::string(width, '0');
    }
    out += kVendorTrailer;
    return true;
}
