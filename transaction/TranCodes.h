#pragma once
// The tran code numbers: what a request is, once intake has read its
// TStream, TranType, CardType and TranCode keys. The numbers are the ones the
// record carries in CRequest::TranCode, the logs print and the host message
// builders switch on; CRequest::TranCodeName gives each its key value.
//
// A plain enum with a fixed int type inside a namespace: the names stay
// scoped (TranCodes::Sale) while the record's int fields, the printf log
// lines and the switches keep working with them as the numbers they are.

namespace TranCodes
{
enum TranCode : int {
    None = 0,  // intake has not accepted the request

    // Credit and FSA (TranType "Credit").
    Sale = 1,
    Return = 2,
    VoidSale = 3,
    VoidReturn = 4,
    VoiceAuth = 5,
    PreAuth = 6,
    AuthOnly = 7,
    ZeroAuth = 8,
    PreAuthCapture = 9,
    FSASale = 10,
    ReverseFSASale = 11,
    Balance = 12,

    // PIN debit (TranType "Debit"); intake sets only the sale and return.
    DebitSale = 14,
    DebitReturn = 15,
    DebitPreAuth = 16,
    DebitPreAuthCapture = 17,

    // Admin requests answered from the host's batch.
    BatchSummary = 18,
    BatchClose = 19,

    // EBT (TranType "EBT"): Foodstamp and Cash benefits.
    EbtFoodstampSale = 30,
    EbtFoodstampReturn = 31,
    EbtCashSale = 32,
    EbtVoucher = 34,
    EbtBalance = 36,

    // Check authorisation (TranType "CheckAuth"), by CardType.
    PersonalCheckSale = 40,
    CompanyCheckSale = 41,

    // Admin: the EMV parameter download, answered without a host message.
    EMVParamDownload = 54,

    // EMV credit (TranType "EMVCredit").
    EMVSale = 56,
    EMVReturn = 57,
    EMVVoidSale = 58,
    EMVVoidReturn = 59,
    EMVVoiceAuth = 60,
    EMVAdjust = 61,
    EMVZeroAuth = 62,
    EMVOfflineApprovedSale = 63,  // only as the OriginalTranCode of a reversal
    EMVOfflineDeclinedSale = 64,  // answered by the session, never queued
    EMVChipOverrideSale = 65,
    EMVTimeoutReversal = 66,

    // Admin requests the session answers itself.
    ServerVersion = 900,
    GetZentraxParms = 901,
};
}  // namespace TranCodes
