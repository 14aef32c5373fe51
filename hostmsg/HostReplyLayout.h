#pragma once
// Where the fields of the WorldPay host's reply stand: the FS-separated
// fields by number, and the pieces of the head (the first field) and of the
// tail fields by position and width. The reply parser reads every reply by
// these; anything else that looks into a reply uses the same names.

#include <cstddef>

// A field of the reply's head (its first FS-separated field), by position
// and width.
struct HeadField {
    std::size_t position;
    std::size_t width;
};

// A piece of a tail field, by position and width within that field.
using TailPiece = HeadField;

// The FS-separated fields of a reply, numbered from 1 (1 is the head).
namespace ReplyFieldNo
{
inline constexpr unsigned Reference = 2;       // the host's reference data
inline constexpr unsigned AuthCode = 3;        // the approval code
inline constexpr unsigned AdditionalData = 5;  // AVS and CVV results, balances
inline constexpr unsigned IssuerAuthData = 9;  // EMV issuer authentication data
inline constexpr unsigned IssuerScript71 = 10;
inline constexpr unsigned IssuerScript72 = 11;
}  // namespace ReplyFieldNo

// Authorisation replies of credit, FSA and EMV requests.
struct AuthReplyLayout {
    static constexpr HeadField ApprovedAmount{76, 8};  // read back on a partial approval
    static constexpr HeadField ResponseCode{84, 4};
    static constexpr HeadField ResponseText{88, 16};
    static constexpr TailPiece AvsResult{1, 1};
    static constexpr TailPiece CvvResult{2, 1};
    static constexpr TailPiece Balance{13, 8};  // prepaid balance inquiry
};

// Replies to a voice authorisation or capture.
struct VoiceForceReplyLayout {
    static constexpr HeadField UploadText{60, 16};
    static constexpr HeadField ResponseText{88, 16};
};

// Replies of PIN debit and EBT requests.
struct DebitReplyLayout {
    static constexpr HeadField ApprovedAmount{76, 8};
    static constexpr HeadField ResponseCode{84, 4};
    static constexpr HeadField ResponseText{88, 16};
    static constexpr TailPiece VoucherMark{0, 1};
    static constexpr TailPiece FoodBalance{13, 8};
    static constexpr TailPiece CashBalance{21, 8};
};

// Replies to a BatchSummary or a BatchClose: the answer text, then three
// groups of totals (credit, debit, EBT), each a count and three amounts.
struct BatchReplyLayout {
    static constexpr HeadField BatchNo{51, 9};
    static constexpr HeadField CloseText{60, 16};
    static constexpr HeadField SummaryText{64, 16};
    static constexpr HeadField ControlNo{92, 10};  // BatchClose only
    static constexpr std::size_t CloseTotalsStart = 76;
    static constexpr std::size_t SummaryTotalsStart = 115;
    static constexpr std::size_t TotalsGroupWidth = 27;
    static constexpr std::size_t TotalsGroups = 3;
    // Within a group.
    static constexpr HeadField Count{0, 3};
    static constexpr HeadField Purchase{3, 8};
    static constexpr HeadField Refund{11, 8};
    static constexpr HeadField Net{19, 8};
};
