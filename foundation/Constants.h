/*
 * Declares the program's fixed texts as inline constexpr pointers to string literals, one
 * namespace per group, each group ending in an All array that repeats its members in the order
 * they are declared, beside the integer bounds of the merchant parameter numbering. Being inline,
 * each constant is one entity in every translation unit that includes the header, so the header
 * can be included anywhere without duplicate definitions. Two constants with equal text are two
 * pointers whose addresses the language may or may not merge, so any test between these words
 * compares the characters, never the pointers.
 */
#pragma once
// The shared vocabulary: merchant parameter numbering, parameter type codes,
// and every fixed word that requests, answers and host messages use. Code
// that needs one of these words reads the constant and never spells the text
// again. All are compile-time constants, so they are ready before any
// process-wide object is built. A word that stands twice in a group is two
// constants with the same text.

// The number of the last merchant parameter; a parameter reply carries
// NUM_PARMS + 1 records.
inline constexpr int NUM_PARMS = 23;
// Parameter numbers run from FIRST_PARM to LAST_PARM inclusive: 0 through 23 is 24 numbers, one
// for each record of a parameter reply, so a loop over them tests number <= LAST_PARM; with < it
// stops at 22 and misses the last record.
inline constexpr int FIRST_PARM = 0;
// Defined from NUM_PARMS, so changing NUM_PARMS moves this bound and the reply's record count
// together; neither is edited on its own.
inline constexpr int LAST_PARM = NUM_PARMS;

// The value of the request key "PartialAuth" that allows a partial approval.
inline constexpr const char* kPartialAuthAllow = "Allow";

// Type codes of the merchant parameters.
namespace ParmTypeCodes
{
// Each code is exactly three characters; AN1 and AN2 differ only in their last, so only a
// comparison of the whole text tells them apart.
inline constexpr const char* NS1 = "NS1";
inline constexpr const char* YN1 = "YN1";
inline constexpr const char* AN1 = "AN1";
inline constexpr const char* AN2 = "AN2";
// All is a plain array, not a container: its count is std::size(All), 4 here, and a code added as
// a constant but not listed here is missed by any loop over All. The same holds for every All
// below.
inline constexpr const char* All[] = {NS1, YN1, AN1, AN2};
}  // namespace ParmTypeCodes

// Card types. "CART", "WEX" and "VOYAGER" are kept for the vocabulary; no code reads them.
namespace CardTypeNames
{
inline constexpr const char* Amex = "AMEX";
inline constexpr const char* Visa = "VISA";
// The text holds a slash, "M/C"; the constant's name is not its value, so a request carrying "MC"
// does not match it.
inline constexpr const char* MC = "M/C";
inline constexpr const char* Dclb = "DCLB";
inline constexpr const char* Cart = "CART";
inline constexpr const char* Dcvr = "DCVR";
inline constexpr const char* Jcb = "JCB";
inline constexpr const char* Other = "OTHER";
inline constexpr const char* Wex = "WEX";
inline constexpr const char* Voyager = "VOYAGER";
// Same text as CardKindNames::Debit; the two are separate constants, equal only when their
// characters are compared.
inline constexpr const char* Debit = "DEBIT";
// Eleven entries, in the order declared above, so All[0] is Amex and All[10] is Debit.
inline constexpr const char* All[] = {Amex, Visa, MC, Dclb, Cart, Dcvr, Jcb, Other, Wex, Voyager, Debit};
}  // namespace CardTypeNames

// Check types.
namespace CheckTypeNames
{
// Both texts are case-sensitive as written; under an exact comparison of characters
// "personalcheck" does not equal PersonalCheck.
inline constexpr const char* PersonalCheck = "PersonalCheck";
inline constexpr const char* CompanyCheck = "CompanyCheck";
inline constexpr const char* All[] = {PersonalCheck, CompanyCheck};
}  // namespace CheckTypeNames

// EBT card types.
namespace EbtCardTypes
{
// These request words have counterparts in HostCodes, EbtCardTypeFoodstamp and EbtCardTypeCash,
// whose texts are "01" and "02"; the names pair up but the texts do not, so one group's text
// cannot stand in for the other's.
inline constexpr const char* Foodstamp = "Foodstamp";
inline constexpr const char* Cash = "Cash";
inline constexpr const char* All[] = {Foodstamp, Cash};
}  // namespace EbtCardTypes

// Card kinds; kept in the vocabulary, read by no code.
namespace CardKindNames
{
inline constexpr const char* PrePaid = "PrePaid";
inline constexpr const char* Debit = "DEBIT";
inline constexpr const char* Retail = "RETAIL";
inline constexpr const char* Moto = "MOTO";
inline constexpr const char* Ecommerce = "ECOMMERCE";
inline constexpr const char* Petrol = "PETROL";
inline constexpr const char* All[] = {PrePaid, Debit, Retail, Moto, Ecommerce, Petrol};
}  // namespace CardKindNames

// Code texts copied into the head of a host request, in their table order (members 1 to 47). Industry codes, fixed head
// pieces, entry mode characters, transaction type codes and card type codes; the host request builders say which goes
// where.
namespace HostCodes
{
// The four industry codes are two letters each, and IndustryLG2 below repeats this one's text.
inline constexpr const char* IndustryLG = "LG";
inline constexpr const char* IndustryLF = "LF";
inline constexpr const char* IndustryLE = "LE";
// Same text, "LG", as IndustryLG, yet a member of its own, the fourth: the table's positions, not
// its texts, tell its entries apart, and a search of All by text from the front stops at
// IndustryLG, the first.
inline constexpr const char* IndustryLG2 = "LG";
// Head11's text is also DebitTranType11's, and Head4's is EntryMode4's; searching All for "11"
// from the front finds Head11, member 5, before DebitTranType11, member 25, so a text alone does
// not name its member; the constant does.
inline constexpr const char* Head11 = "11";
inline constexpr const char* Head10 = "10";
inline constexpr const char* Head08A = "08A";
inline constexpr const char* One = "1";
inline constexpr const char* Head4 = "4";
// Entry mode characters are single digits; EbtEntryMode0, 2 and 3 repeat the texts of EntryMode0,
// 2 and 3 as members 45 to 47, apart from these at members 10 to 12.
inline constexpr const char* EntryMode0 = "0";
inline constexpr const char* EntryMode2 = "2";
inline constexpr const char* EntryMode3 = "3";
inline constexpr const char* EntryMode4 = "4";
inline constexpr const char* EntryMode5 = "5";
inline constexpr const char* EntryMode6 = "6";
inline constexpr const char* EntryMode7 = "7";
// Transaction type codes are two digits; TranType01 and TranType02 share their texts with
// CardTypeVisa and CardTypeMC, DebitCardType01 and 02 and the EBT card types, so which field of
// the head a code fills follows from the constant used, never from its text.
inline constexpr const char* TranType01 = "01";
inline constexpr const char* TranType02 = "02";
inline constexpr const char* TranType03 = "03";
inline constexpr const char* TranType04 = "04";
inline constexpr const char* TranType05 = "05";
inline constexpr const char* TranType06 = "06";
inline constexpr const char* TranType08 = "08";
inline constexpr const char* TranType09 = "09";
inline constexpr const char* DebitTranType11 = "11";
inline constexpr const char* DebitTranType12 = "12";
inline constexpr const char* DebitTranType17 = "17";
inline constexpr const char* EbtTranType21 = "21";
inline constexpr const char* EbtTranType22 = "22";
// Same text as EbtTranType21, member 28; this one is member 30, so both keep a place in All.
inline constexpr const char* EbtTranType21b = "21";
inline constexpr const char* EbtTranType26 = "26";
inline constexpr const char* EbtTranType27 = "27";
// Card type codes are two digits; CardTypeVisa to CardTypeDclb, "01" to "05", have the same texts
// as TranType01 to TranType05.
inline constexpr const char* CardTypeVisa = "01";
inline constexpr const char* CardTypeMC = "02";
inline constexpr const char* CardTypeAmex = "03";
inline constexpr const char* CardTypeDcvr = "04";
inline constexpr const char* CardTypeDclb = "05";
inline constexpr const char* CardTypeJcb = "07";
// Its text, "12", is also DebitTranType12's; the digits in its name are not part of its value.
inline constexpr const char* CardTypeDcvr601104 = "12";
// Two digits each; "00" appears only here among the host codes.
inline constexpr const char* DebitCardType00 = "00";
inline constexpr const char* DebitCardType01 = "01";
inline constexpr const char* DebitCardType02 = "02";
inline constexpr const char* EbtCardTypeFoodstamp = "01";
inline constexpr const char* EbtCardTypeCash = "02";
inline constexpr const char* EbtEntryMode0 = "0";
inline constexpr const char* EbtEntryMode2 = "2";
inline constexpr const char* EbtEntryMode3 = "3";
// An entry's index in All is its member number minus one: IndustryLG is All[0] and EbtEntryMode3
// is All[46]; a constant inserted anywhere but the end moves every member after it to a new
// number.
inline constexpr const char* All[] = {IndustryLG,
                                      IndustryLF,
                                      IndustryLE,
                                      IndustryLG2,
                                      Head11,
                                      Head10,
                                      Head08A,
                                      One,
                                      Head4,
                                      EntryMode0,
                                      EntryMode2,
                                      EntryMode3,
                                      EntryMode4,
                                      EntryMode5,
                                      EntryMode6,
                                      EntryMode7,
                                      TranType01,
                                      TranType02,
                                      TranType03,
                                      TranType04,
                                      TranType05,
                                      TranType06,
                                      TranType08,
                                      TranType09,
                                      DebitTranType11,
                                      DebitTranType12,
                                      DebitTranType17,
                                      EbtTranType21,
                                      EbtTranType22,
                                      EbtTranType21b,
                                      EbtTranType26,
                                      EbtTranType27,
                                      CardTypeVisa,
                                      CardTypeMC,
                                      CardTypeAmex,
                                      CardTypeDcvr,
                                      CardTypeDclb,
                                      CardTypeJcb,
                                      CardTypeDcvr601104,
                                      DebitCardType00,
                                      DebitCardType01,
                                      DebitCardType02,
                                      EbtCardTypeFoodstamp,
                                      EbtCardTypeCash,
                                      EbtEntryMode0,
                                      EbtEntryMode2,
                                      EbtEntryMode3};
}  // namespace HostCodes

// Reversal reasons; kept in the vocabulary, read by no code.
namespace ReversalReasons
{
inline constexpr const char* WorldPayTimeout = "WorldPayTimeout";
inline constexpr const char* UndeliverableToClient = "UndeliverableToClient";
inline constexpr const char* PreviousReversalFailed = "PreviousReversalFailed";
inline constexpr const char* MACFailure = "MACFailure";
inline constexpr const char* Zeros = "00000";
// Five entries, in the order declared above, so All[4] is Zeros.
inline constexpr const char* All[] = {WorldPayTimeout, UndeliverableToClient, PreviousReversalFailed, MACFailure,
                                      Zeros};
}  // namespace ReversalReasons

// Values of the request key "TStream". The daily log skips entries holding "TStream=Corvana".
namespace TStreamKinds
{
// TStream is the first key of the request record, RequestFieldNames::All[0], and these are the
// texts its value takes.
inline constexpr const char* Transaction = "Transaction";
inline constexpr const char* Admin = "Admin";
inline constexpr const char* Corvana = "Corvana";
inline constexpr const char* All[] = {Transaction, Admin, Corvana};
}  // namespace TStreamKinds

// Values of the request key "TranType".
namespace TranTypeNames
{
// "Credit" ends "EMVCredit" and "Debit" ends "CanadianDebit", so a search for a word inside the
// value would match two members; only a comparison of the whole text picks one.
inline constexpr const char* Administrative = "Administrative";
inline constexpr const char* Credit = "Credit";
inline constexpr const char* EMVCredit = "EMVCredit";
inline constexpr const char* Debit = "Debit";
inline constexpr const char* CanadianDebit = "CanadianDebit";
inline constexpr const char* EBT = "EBT";
inline constexpr const char* CheckAuth = "CheckAuth";
inline constexpr const char* PrePaid = "PrePaid";
// Eight entries, in the order declared above.
inline constexpr const char* All[] = {Administrative, Credit, EMVCredit, Debit, CanadianDebit, EBT, CheckAuth, PrePaid};
}  // namespace TranTypeNames

// Values of the request key "AccountSource"; only the first three are read.
namespace AccountSourceNames
{
inline constexpr const char* Reader = "Reader";
inline constexpr const char* Keyed = "Keyed";
inline constexpr const char* Contactless = "Contactless";
inline constexpr const char* Swiped = "Swiped";
// Same text as Keyed; a request's value "Keyed" equals both, so a test against Keyed2 never tells
// a request apart from one tested against Keyed.
inline constexpr const char* Keyed2 = "Keyed";
// Five entries but four distinct texts: "Keyed" stands at All[1] and All[4], so a walk of All
// meets it twice, and a count of distinct values taken from All gives four.
inline constexpr const char* All[] = {Reader, Keyed, Contactless, Swiped, Keyed2};
}  // namespace AccountSourceNames

// Account kinds; kept in the vocabulary, read by no code.
namespace AccountKindNames
{
inline constexpr const char* Savings = "Savings";
inline constexpr const char* Checking = "Checking";
// Checking and Chequing are different texts, one spelling each; a comparison of characters treats
// them as two words.
inline constexpr const char* Chequing = "Chequing";
inline constexpr const char* All[] = {Savings, Checking, Chequing};
}  // namespace AccountKindNames

// Values of the request key "TranCode" for transactions. "Override" is also the value of the request key "Duplicate".
namespace TranCodeNames
{
// Sale ends FSASale, NoNSFSale, VoidSale, ReverseSale and ReverseFSASale, and Return ends
// VoidReturn, VoucherReturn and ReverseReturn, so only a comparison of the whole value tells these
// codes apart; a test for a word inside it matches several.
inline constexpr const char* Sale = "Sale";
inline constexpr const char* FSASale = "FSASale";
inline constexpr const char* ReverseFSASale = "ReverseFSASale";
inline constexpr const char* NoNSFSale = "NoNSFSale";
inline constexpr const char* Return = "Return";
inline constexpr const char* Reload = "Reload";
inline constexpr const char* VoidSale = "VoidSale";
inline constexpr const char* VoidReturn = "VoidReturn";
inline constexpr const char* VoidReload = "VoidReload";
inline constexpr const char* PreAuth = "PreAuth";
inline constexpr const char* VoiceAuth = "VoiceAuth";
inline constexpr const char* PreAuthCapture = "PreAuthCapture";
inline constexpr const char* AuthOnly = "AuthOnly";
inline constexpr const char* ZeroAuth = "ZeroAuth";
inline constexpr const char* Override = "Override";
inline constexpr const char* Adjust = "Adjust";
// "None" is a value of its own: an empty or absent TranCode does not equal it.
inline constexpr const char* None = "None";
inline constexpr const char* Illegible = "Illegible";
inline constexpr const char* Balance = "Balance";
inline constexpr const char* Voucher = "Voucher";
inline constexpr const char* VoucherReturn = "VoucherReturn";
inline constexpr const char* Issue = "Issue";
inline constexpr const char* VoidIssue = "VoidIssue";
inline constexpr const char* ReverseSale = "ReverseSale";
inline constexpr const char* ReverseReturn = "ReverseReturn";
// Twenty-five entries in the order declared, Sale at All[0] and ReverseReturn at All[24].
inline constexpr const char* All[] = {
    Sale,    FSASale,   ReverseFSASale, NoNSFSale, Return,    Reload,      VoidSale,     VoidReturn, VoidReload,
    PreAuth, VoiceAuth, PreAuthCapture, AuthOnly,  ZeroAuth,  Override,    Adjust,       None,       Illegible,
    Balance, Voucher,   VoucherReturn,  Issue,     VoidIssue, ReverseSale, ReverseReturn};
}  // namespace TranCodeNames

// Request keys of reader-encrypted card data.
namespace EncryptedFieldNames
{
// These three keys are not among RequestFieldNames, so a walk of RequestFieldNames::All never
// reaches them.
inline constexpr const char* EncryptedFormat = "EncryptedFormat";
inline constexpr const char* EncryptedBlock = "EncryptedBlock";
inline constexpr const char* EncryptedKey = "EncryptedKey";
inline constexpr const char* All[] = {EncryptedFormat, EncryptedBlock, EncryptedKey};
}  // namespace EncryptedFieldNames

// Values of "EncryptedFormat".
namespace EncryptedFormatNames
{
// UniMagIIKpx and UniMagSecureMagKpx share the start "UniMag" and all three end "Kpx", so neither
// a prefix nor a suffix test names a format; the whole text does.
inline constexpr const char* UniMagIIKpx = "UniMagIIKpx";
inline constexpr const char* UniMagSecureMagKpx = "UniMagSecureMagKpx";
inline constexpr const char* InfiniteKpx = "InfiniteKpx";
inline constexpr const char* All[] = {UniMagIIKpx, UniMagSecureMagKpx, InfiniteKpx};
}  // namespace EncryptedFormatNames

// Values of "TranCode" for admin requests.
namespace AdminTranCodeNames
{
// No text here is also in TranCodeNames or EmvTranCodeNames, so a TranCode value belongs to at
// most one of the three groups, and its whole text alone decides which.
inline constexpr const char* BatchClear = "BatchClear";
inline constexpr const char* BatchClose = "BatchClose";
inline constexpr const char* BatchSummary = "BatchSummary";
inline constexpr const char* ItemDetail = "ItemDetail";
inline constexpr const char* KeyChange = "KeyChange";
inline constexpr const char* ServerVersion = "ServerVersion";
inline constexpr const char* GetZentraxParms = "GetZentraxParms";
inline constexpr const char* SQLQuery = "SQLQuery";
inline constexpr const char* Brevatel = "Brevatel";
inline constexpr const char* EMVParamDownload = "EMVParamDownload";
// Ten entries, in the order declared above.
inline constexpr const char* All[] = {BatchClear,    BatchClose,      BatchSummary, ItemDetail, KeyChange,
                                      ServerVersion, GetZentraxParms, SQLQuery,     Brevatel,   EMVParamDownload};
}  // namespace AdminTranCodeNames

// Values of "EMVEntrySource".
namespace EmvEntrySourceNames
{
// MagStripe begins MagStripeFallBackMan, and ChipFallBackMag begins
// ChipFallBackMagStripeFallBackMan, so a prefix test would take the longer sources for the
// shorter; the whole value must be compared.
inline constexpr const char* ChipRead = "ChipRead";
inline constexpr const char* Manual = "Manual";
inline constexpr const char* MagStripe = "MagStripe";
inline constexpr const char* MagStripeFallBackMan = "MagStripeFallBackMan";
inline constexpr const char* ChipFallBackMag = "ChipFallBackMag";
inline constexpr const char* ChipFallBackMagStripeFallBackMan = "ChipFallBackMagStripeFallBackMan";
// Six entries, in declared order, the longest text last.
inline constexpr const char* All[] = {
    ChipRead, Manual, MagStripe, MagStripeFallBackMan, ChipFallBackMag, ChipFallBackMagStripeFallBackMan};
}  // namespace EmvEntrySourceNames

// EMV request keys.
namespace EmvFieldNames
{
// Like the encrypted-data keys, these three are not among RequestFieldNames, which holds only the
// EMV keys EMVData and EMVEntrySource; a walk of RequestFieldNames::All passes them by.
inline constexpr const char* EMVAppID = "EMVAppID";
inline constexpr const char* EMVTSCounter = "EMVTSCounter";
inline constexpr const char* EMVPANSeqNo = "EMVPANSeqNo";
inline constexpr const char* All[] = {EMVAppID, EMVTSCounter, EMVPANSeqNo};
}  // namespace EmvFieldNames

// Values of "TranCode" for EMV requests.
namespace EmvTranCodeNames
{
// Every text here begins with "EMV", but so does AdminTranCodeNames::EMVParamDownload, so a test
// for that start does not sort a TranCode into this group; EMVAdjust and Adjust, EMVSale and Sale
// and the like are distinct whole texts.
inline constexpr const char* EMVSale = "EMVSale";
inline constexpr const char* EMVReturn = "EMVReturn";
inline constexpr const char* EMVVoidSale = "EMVVoidSale";
inline constexpr const char* EMVVoidReturn = "EMVVoidReturn";
inline constexpr const char* EMVVoiceAuth = "EMVVoiceAuth";
inline constexpr const char* EMVAdjust = "EMVAdjust";
inline constexpr const char* EMVZeroAuth = "EMVZeroAuth";
inline constexpr const char* EMVOfflineApprovedSale = "EMVOfflineApprovedSale";
inline constexpr const char* EMVOfflineDeclinedSale = "EMVOfflineDeclinedSale";
inline constexpr const char* EMVChipOverrideSale = "EMVChipOverrideSale";
inline constexpr const char* EMVChipOverrideReturn = "EMVChipOverrideReturn";
inline constexpr const char* EMVTimeoutReversal = "EMVTimeoutReversal";
// Twelve entries, EMVSale at All[0] and EMVTimeoutReversal at All[11].
inline constexpr const char* All[] = {EMVSale,
                                      EMVReturn,
                                      EMVVoidSale,
                                      EMVVoidReturn,
                                      EMVVoiceAuth,
                                      EMVAdjust,
                                      EMVZeroAuth,
                                      EMVOfflineApprovedSale,
                                      EMVOfflineDeclinedSale,
                                      EMVChipOverrideSale,
                                      EMVChipOverrideReturn,
                                      EMVTimeoutReversal};
}  // namespace EmvTranCodeNames

// The keys of the key=value request record, in record order.
namespace RequestFieldNames
{
// The request record's first key; its values are the TStreamKinds texts, as TranType's are
// TranTypeNames and AccountSource's are AccountSourceNames.
inline constexpr const char* TStream = "TStream";
inline constexpr const char* CardType = "CardType";
inline constexpr const char* Track2 = "Track2";
inline constexpr const char* AcctNo = "AcctNo";
inline constexpr const char* ExpDate = "ExpDate";
inline constexpr const char* DriversLicense = "DriversLicense";
inline constexpr const char* StateCode = "StateCode";
inline constexpr const char* DateOfBirth = "DateOfBirth";
inline constexpr const char* MICR = "MICR";
inline constexpr const char* RoutingNo = "RoutingNo";
// TranCode ends OriginalTranCode, as PINBlock ends FleetPINBlock and DervdKey ends FleetDervdKey,
// so a key is found by its whole text; a search inside a record line for "TranCode=" also hits
// "OriginalTranCode=".
inline constexpr const char* TranCode = "TranCode";
inline constexpr const char* OriginalTranCode = "OriginalTranCode";
inline constexpr const char* TranType = "TranType";
inline constexpr const char* Purchase = "Purchase";
inline constexpr const char* CashBack = "CashBack";
inline constexpr const char* Tax = "Tax";
inline constexpr const char* FSAPrescription = "FSAPrescription";
inline constexpr const char* FSAVision = "FSAVision";
inline constexpr const char* FSADental = "FSADental";
inline constexpr const char* FSAClinical = "FSAClinical";
inline constexpr const char* CustomerCode = "CustomerCode";
inline constexpr const char* Authorize = "Authorize";
inline constexpr const char* Gratuity = "Gratuity";
inline constexpr const char* Selection = "Selection";
inline constexpr const char* AccountSource = "AccountSource";
inline constexpr const char* EMVData = "EMVData";
inline constexpr const char* EMVEntrySource = "EMVEntrySource";
inline constexpr const char* PINBlock = "PINBlock";
inline constexpr const char* DervdKey = "DervdKey";
inline constexpr const char* MACValue = "MACValue";
inline constexpr const char* SequenceNo = "SequenceNo";
inline constexpr const char* PinPadSerialNo = "PinPadSerialNo";
inline constexpr const char* ReversalQueNo = "ReversalQueNo";
inline constexpr const char* AuthCode = "AuthCode";
inline constexpr const char* RefNo = "RefNo";
inline constexpr const char* InvoiceNo = "InvoiceNo";
inline constexpr const char* VoucherNo = "VoucherNo";
inline constexpr const char* Address = "Address";
inline constexpr const char* Zip = "Zip";
inline constexpr const char* ShiftID = "ShiftID";
inline constexpr const char* TerminalName = "TerminalName";
inline constexpr const char* MerchantID = "MerchantID";
inline constexpr const char* TerminalID = "TerminalID";
inline constexpr const char* OperatorID = "OperatorID";
inline constexpr const char* LaneID = "LaneID";
inline constexpr const char* Memo = "Memo";
inline constexpr const char* AcqRefData = "AcqRefData";
inline constexpr const char* CVVData = "CVVData";
inline constexpr const char* CVVResult = "CVVResult";
inline constexpr const char* AVSResult = "AVSResult";
inline constexpr const char* Duplicate = "Duplicate";
inline constexpr const char* Name = "Name";
inline constexpr const char* BatchNo = "BatchNo";
inline constexpr const char* BatchItemCount = "BatchItemCount";
inline constexpr const char* NetBatchTotal = "NetBatchTotal";
inline constexpr const char* PartialAuth = "PartialAuth";
inline constexpr const char* ClientID = "ClientID";
inline constexpr const char* CreditPurchaseCount = "CreditPurchaseCount";
inline constexpr const char* CreditPurchaseAmount = "CreditPurchaseAmount";
inline constexpr const char* CreditReturnCount = "CreditReturnCount";
inline constexpr const char* CreditReturnAmount = "CreditReturnAmount";
inline constexpr const char* DebitPurchaseCount = "DebitPurchaseCount";
inline constexpr const char* DebitPurchaseAmount = "DebitPurchaseAmount";
inline constexpr const char* DebitReturnCount = "DebitReturnCount";
inline constexpr const char* DebitReturnAmount = "DebitReturnAmount";
inline constexpr const char* DriverNumber = "DriverNumber";
inline constexpr const char* VehicleNumber = "VehicleNumber";
inline constexpr const char* OdometerReading = "OdometerReading";
inline constexpr const char* FleetPINBlock = "FleetPINBlock";
inline constexpr const char* FleetDervdKey = "FleetDervdKey";
// Nine items of four keys each, ItemCode1 to ItemTotal9, 36 keys in all; the record has no keys
// for a tenth item.
inline constexpr const char* ItemCode1 = "ItemCode1";
inline constexpr const char* ItemQuantity1 = "ItemQuantity1";
inline constexpr const char* ItemUnitCost1 = "ItemUnitCost1";
inline constexpr const char* ItemTotal1 = "ItemTotal1";
inline constexpr const char* ItemCode2 = "ItemCode2";
inline constexpr const char* ItemQuantity2 = "ItemQuantity2";
inline constexpr const char* ItemUnitCost2 = "ItemUnitCost2";
inline constexpr const char* ItemTotal2 = "ItemTotal2";
inline constexpr const char* ItemCode3 = "ItemCode3";
inline constexpr const char* ItemQuantity3 = "ItemQuantity3";
inline constexpr const char* ItemUnitCost3 = "ItemUnitCost3";
inline constexpr const char* ItemTotal3 = "ItemTotal3";
inline constexpr const char* ItemCode4 = "ItemCode4";
inline constexpr const char* ItemQuantity4 = "ItemQuantity4";
inline constexpr const char* ItemUnitCost4 = "ItemUnitCost4";
inline constexpr const char* ItemTotal4 = "ItemTotal4";
inline constexpr const char* ItemCode5 = "ItemCode5";
inline constexpr const char* ItemQuantity5 = "ItemQuantity5";
inline constexpr const char* ItemUnitCost5 = "ItemUnitCost5";
inline constexpr const char* ItemTotal5 = "ItemTotal5";
inline constexpr const char* ItemCode6 = "ItemCode6";
inline constexpr const char* ItemQuantity6 = "ItemQuantity6";
inline constexpr const char* ItemUnitCost6 = "ItemUnitCost6";
inline constexpr const char* ItemTotal6 = "ItemTotal6";
inline constexpr const char* ItemCode7 = "ItemCode7";
inline constexpr const char* ItemQuantity7 = "ItemQuantity7";
inline constexpr const char* ItemUnitCost7 = "ItemUnitCost7";
inline constexpr const char* ItemTotal7 = "ItemTotal7";
inline constexpr const char* ItemCode8 = "ItemCode8";
inline constexpr const char* ItemQuantity8 = "ItemQuantity8";
inline constexpr const char* ItemUnitCost8 = "ItemUnitCost8";
inline constexpr const char* ItemTotal8 = "ItemTotal8";
inline constexpr const char* ItemCode9 = "ItemCode9";
inline constexpr const char* ItemQuantity9 = "ItemQuantity9";
inline constexpr const char* ItemUnitCost9 = "ItemUnitCost9";
inline constexpr const char* ItemTotal9 = "ItemTotal9";
inline constexpr const char* Query = "Query";
inline constexpr const char* NumFields = "NumFields";
inline constexpr const char* Special = "Special";
inline constexpr const char* RawReversalReason = "RawReversalReason";
// One hundred and ten entries, as declared above, TStream at All[0] and RawReversalReason at
// All[109]; a key inserted here out of its record place moves every key after it.
inline constexpr const char* All[] = {TStream,
                                      CardType,
                                      Track2,
                                      AcctNo,
                                      ExpDate,
                                      DriversLicense,
                                      StateCode,
                                      DateOfBirth,
                                      MICR,
                                      RoutingNo,
                                      TranCode,
                                      OriginalTranCode,
                                      TranType,
                                      Purchase,
                                      CashBack,
                                      Tax,
                                      FSAPrescription,
                                      FSAVision,
                                      FSADental,
                                      FSAClinical,
                                      CustomerCode,
                                      Authorize,
                                      Gratuity,
                                      Selection,
                                      AccountSource,
                                      EMVData,
                                      EMVEntrySource,
                                      PINBlock,
                                      DervdKey,
                                      MACValue,
                                      SequenceNo,
                                      PinPadSerialNo,
                                      ReversalQueNo,
                                      AuthCode,
                                      RefNo,
                                      InvoiceNo,
                                      VoucherNo,
                                      Address,
                                      Zip,
                                      ShiftID,
                                      TerminalName,
                                      MerchantID,
                                      TerminalID,
                                      OperatorID,
                                      LaneID,
                                      Memo,
                                      AcqRefData,
                                      CVVData,
                                      CVVResult,
                                      AVSResult,
                                      Duplicate,
                                      Name,
                                      BatchNo,
                                      BatchItemCount,
                                      NetBatchTotal,
                                      PartialAuth,
                                      ClientID,
                                      CreditPurchaseCount,
                                      CreditPurchaseAmount,
                                      CreditReturnCount,
                                      CreditReturnAmount,
                                      DebitPurchaseCount,
                                      DebitPurchaseAmount,
                                      DebitReturnCount,
                                      DebitReturnAmount,
                                      DriverNumber,
                                      VehicleNumber,
                                      OdometerReading,
                                      FleetPINBlock,
                                      FleetDervdKey,
                                      ItemCode1,
                                      ItemQuantity1,
                                      ItemUnitCost1,
                                      ItemTotal1,
                                      ItemCode2,
                                      ItemQuantity2,
                                      ItemUnitCost2,
                                      ItemTotal2,
                                      ItemCode3,
                                      ItemQuantity3,
                                      ItemUnitCost3,
                                      ItemTotal3,
                                      ItemCode4,
                                      ItemQuantity4,
                                      ItemUnitCost4,
                                      ItemTotal4,
                                      ItemCode5,
                                      ItemQuantity5,
                                      ItemUnitCost5,
                                      ItemTotal5,
                                      ItemCode6,
                                      ItemQuantity6,
                                      ItemUnitCost6,
                                      ItemTotal6,
                                      ItemCode7,
                                      ItemQuantity7,
                                      ItemUnitCost7,
                                      ItemTotal7,
                                      ItemCode8,
                                      ItemQuantity8,
                                      ItemUnitCost8,
                                      ItemTotal8,
                                      ItemCode9,
                                      ItemQuantity9,
                                      ItemUnitCost9,
                                      ItemTotal9,
                                      Query,
                                      NumFields,
                                      Special,
                                      RawReversalReason};
}  // namespace RequestFieldNames
