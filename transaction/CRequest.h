#pragma once
// The transaction record: one client request from the moment its bytes
// arrive until its answer has been sent. It travels by value between the
// client session, the transaction queue, the processing thread, its workers
// and the dial-backup link; every copy carries the whole transaction, so no
// member may ever point at shared state.
//
// The fields stand in a head, five groups and a tail. Each is its own plain
// struct, copied as a whole, so a field added to a group is copied with it
// without touching the record's copy rules. An empty text means the value was
// not given or not produced; amount texts hold whole cents (digits only).

#include <array>
#include <ctime>
#include <string>

#include "crypto/CSessionKey.h"
#include "emv/CEmvParamTables.h"
#include "transaction/ReturnCodes.h"
#include "transaction/TranCodes.h"

class CLogFile;

// Envelope values, return code, tran code and queue bookkeeping.
struct CRequestHead {
    // What becomes of the request.
    enum Disposition : int {
        DispProcess = 0,     // accepted for processing
        DispAbort = 1,       // cancels the same client's queued requests
        DispAnswered = 2,    // answered by an error reply, never processed
        DispBatchClose = 3,  // accepted BatchClose, the queue's settlement item
    };

    // Processing state; 0 before the request is queued.
    enum QueueStatus : int {
        StatusNotQueued = 0,
        StatusQueued = 1,
        StatusInProgress = 2,
        StatusCancelled = 3,
        StatusNoReply = 4,
        StatusFailed = 5,
        StatusNotStarted = 6,
        StatusDelivered = 7,
        StatusReplied = 8,
        StatusDialPending = 9,
        StatusDialReplied = 10,
        StatusDialFailed = 11,
        StatusDialDone = 12,
        StatusDialNoReply = 13,  // no operation sets it
    };

    // How the host reply is read. 3, 6 and 7 are not used. ReplyNotSet is
    // outside the set on purpose: a reply parsed for a record whose kind was
    // never set must be treated as an unknown kind.
    enum ReplyKind : int {
        ReplyNotSet = -1,
        ReplyAuth = 0,        // credit, FSA and EMV authorisations
        ReplyVoiceForce = 1,  // VoiceAuth, PreAuthCapture, EMVVoiceAuth
        ReplyDebit = 2,
        ReplyEbt = 4,
        ReplyBatch = 5,      // BatchSummary and BatchClose
        ReplyEmvParams = 8,  // EMVParamDownload, no host message
    };
    using HostReplyKind = enum ReplyKind;

    std::string SessionKeyHex;  // hex of the client's session-key blob
    // The key imported from the blob for this request and the hex it came
    // from: the answer is encrypted with it, so a request costs one RSA
    // import. Every copy of the record holds and wipes its own bytes.
    CSessionKey ImportedKey;
    std::string ImportedKeyHex;
    std::string TStream;        // "Transaction" or "Admin"
    std::string UserTraceData;  // envelope text before the first FS, echoed in every answer
    std::string RequestText;    // raw message, then the decrypted key=value payload
    std::string WireResponse;   // framed answer ready to send
    int ReturnCode = ReturnCodes::NotSet;
    std::string ResponseText;
    int TranCode = TranCodes::None;
    // The tran code an EMVTimeoutReversal reverses.
    int OriginalTranCode = TranCodes::None;
    std::string TranCodeText;     // TranCodeName(TranCode)
    int ReplyKind = ReplyNotSet;  // a HostReplyKind value
    int QueueStatus = StatusNotQueued;
    int Disposition = DispAnswered;
    std::string AuthCode;
    std::string RefNo;
    std::string InvoiceNo;
    std::string VoucherNo;
    std::string ClientDesc;        // "%s:%04d": client address and socket
    std::string HostSeqNo;         // 4-digit host sequence number
    std::string HostTranTypeCode;  // 2-character host transaction type code
};

// Card and customer values of the request.
struct CRequestCardGroup {
    int MicrSource = 0;  // CheckAuth MICR entry: 0 reader, 1 keyed
    std::string Track2;
    std::string AcctNo;
    std::string ExpDate;  // MMYY
    std::string CardType;
    std::string StateCode;
    std::string RoutingNo;
    std::string SequenceNo;
    std::string PINBlock;
    std::string DervdKey;
    std::string Name;
    std::string Address;
    std::string Zip;
    std::string CustomerCode;
    std::string AcqRefData;  // '_' already turned into blanks
    std::string CVVData;
    std::string EMVAppID;
    std::string EMVPANSeqNo;
};

// Amounts (whole cents) and request flags.
struct CRequestAmountGroup {
    std::string TotalAmount;
    std::string CashBack;
    std::string Gratuity;
    std::string Purchase;
    std::string Tax;
    std::string Authorize;
    std::string FSAPrescription;
    std::string FSAVision;
    std::string FSADental;
    std::string FSAClinical;
    bool Swiped = false;
    bool ZipGiven = false;
    bool DuplicateOverride = false;
    bool CvvGiven = false;
    bool TaxGiven = false;
    bool Contactless = false;
    bool PartialAuthAllowed = false;
    bool PartialApproved = false;
    std::string EMVData;  // tag:value items separated by '|'
    std::string EMVEntrySource;
    std::string EMVTSCounter;
    int VSPActivation = 0;
};

// Lane and operator values of the request.
struct CRequestLaneGroup {
    std::string OperatorID;
    std::string Memo;
    std::string TerminalID;
    std::string PinPadSerialNo;
    std::string ShiftID;
    std::string TerminalName;
    std::string LaneID;  // last four characters; its last two give the host lane number
};

// What the host (or the server on its behalf) answered.
struct CRequestHostResults {
    bool Approved = false;
    bool Captured = false;
    bool AdminSuccess = false;
    std::string HostRequest;
    std::string HostReply;
    std::string HostAuthCode;
    std::string HostRefNo;
    std::string ErrorText;  // link or setting error text, answered with 4003
    // The host request build stopped because a sequence number could not be
    // stored: there is nothing to send (ErrorText holds the file's text).
    bool SequenceNotStored = false;
    std::string HostResponseText;
    std::string HostCvvResult;
    std::string HostAvsResult;
    std::string EmvResult;
    std::string Balance;
    std::string HostAcqRefData;
    std::string FoodBalance;
    std::string CashBalance;
    std::string AdminResponseText;
    std::string HostBatchNo;
    std::string HostBatchItemCount;
    std::string HostNetBatchTotal;
    // Count, purchase, return and net for credit, then debit, then EBT.
    std::array<std::string, 12> HostTotals;
    std::string HostControlNo;
    CEmvParamTables EmvParams;
};

// Batch totals the client sent with a BatchClose.
struct CRequestClientTotals {
    std::string ClientNetBatchTotal;
    // CreditCount, CreditPurchaseAmount, CreditReturnAmount, NetCreditAmount,
    // then the same four for debit and for EBT.
    std::array<std::string, 12> ClientTotals;
};

// Queue and worker bookkeeping (LogPrefix, the last field, is the record's own).
struct CRequestTail {
    std::time_t StartTime = 0;  // when a worker took the request
    int QueueSeq = -1;
    int DialRetry = 0;
    std::string ClientID;  // all digits, or empty
    bool ForceCompletion = false;
};

class CRequest : public CRequestHead,
                 public CRequestCardGroup,
                 public CRequestAmountGroup,
                 public CRequestLaneGroup,
                 public CRequestHostResults,
                 public CRequestClientTotals,
                 public CRequestTail
{
public:
    CRequest();
    // Copies carry every field but LogPrefix, which stays empty in a copy
    // and keeps its own value on assignment: it belongs to the one log line
    // the receiving session writes, never to a queued copy.
    // A record that goes, or is overwritten by assignment, wipes its card,
    // key and request texts first (Wipe), so no freed or reused buffer keeps
    // them.
    CRequest(const CRequest& other);
    CRequest& operator=(const CRequest& other);
    ~CRequest();

    // Zeroes the whole buffers of the texts that carry card data, keys or the
    // request itself and leaves them empty: the request and session-key
    // texts, every text of the card group, EMVData, and the host request and
    // reply. Each text keeps its buffer, so a value assigned later reuses it.
    void Wipe();

    // Field rules shared by the request parsers and the host message builders.

    // The amount text with every '.', '-' and '+' removed; "" gives "00".
    static std::string StripAmount(const std::string& amount);
    // "VISA", "M/C", "AMEX", "DCVR" or "OTHER", by first digit, length and prefix.
    static std::string CardTypeFromAccount(const std::string& account);
    // The mod-10 check; an empty number or one with a non-digit fails.
    static bool LuhnCheck(const std::string& account);
    // The TranCode key value of a tran code number, or "INVALID".
    static std::string TranCodeName(int tranCode);
    // VoidSale, VoidReturn, ReverseFSASale and their EMV counterparts
    // (EMVVoidSale, EMVVoidReturn, EMVChipOverrideSale): the tran codes that
    // name the transaction they undo by its RefNo.
    static bool IsVoidTranCode(int tranCode);
    // A void's RefNo is the voided transaction's number in the host message,
    // a field of this many characters.
    static constexpr std::size_t kVoidRefNoWidth = 4;
    // Two-digit host lane number from the last two characters of LaneID;
    // anything outside 1 to 99 is lane 01.
    std::string FormatLaneNumber() const;

    // Refills EmvParams with the built-in CA keys and terminal parameters.
    void LoadEmvParameters();

    // Request intake (added by the intake code)

    // Intake fills the head, the card, amount and lane groups and ClientID
    // from the decrypted key=value items; a failed check leaves its code in
    // ReturnCode and a TranCode of 0.

    // The key=value items of one request (transaction/CRequestMap.h).
    class CRequestMap;

    // Takes one received message, its ETX already removed: keeps it as
    // RequestText, unwraps and decrypts it, then parses and checks it. The
    // caller answers a request left with Disposition DispAnswered at once
    // (with ReturnCode), cancels on DispAbort, and queues the others.
    void SetRequest(const std::string& message);
    // Envelope: trace text up to the first FS, the mode character after it,
    // the key block DC1 <blob hex> DC2 and the body hex after STX.
    void UnwrapRequest();
    // Cuts the first DC1 ... DC2 block out of `message` into SessionKeyHex.
    bool ExtractSessionKey(std::string& message);
    // Decrypts the body hex with the session key; false on any failure.
    bool DecryptRequest(const std::string& bodyHex, std::string& plainText);
    // Makes ImportedKey the key of SessionKeyHex: the one imported before
    // for the same hex, else a fresh import. False when SessionKeyHex is no
    // blob or the import fails; ImportedKey is then cleared.
    bool ImportSessionKey();
    // Encrypts an answer with the session key into upper-case hex. On false
    // `cipherHex` is as the provider left it; the caller answers in clear.
    bool EncryptResponse(const std::string& plainText, std::string& cipherHex);

    // Runs ParseFields for a request accepted by the envelope and marks one
    // that ends without a TranCode as answered.
    void ParseRequest();
    // The common checks, reader-encrypted card data and the dispatch by
    // TStream and TranType. ReturnCode ends at the first failing check's
    // code, or at 1003 when the request was accepted.
    void ParseFields();

    // The parsers of each request kind. Each stops at its first failing
    // check with that check's code in ReturnCode and returns false; on
    // success it stores TranCode and TranCodeText last and returns true.
    bool ParseCreditFields(const CRequestMap& fields);
    // Reads the EMV values; false only when EMVEntrySource is missing.
    bool ParseEmvFields(const CRequestMap& fields);
    bool ParseEmvCreditFields(const CRequestMap& fields);
    bool ParseDebitFields(const CRequestMap& fields);
    bool ParseEbtFields(const CRequestMap& fields);
    bool ParseCheckFields(const CRequestMap& fields);
    bool ParseAdminFields(const CRequestMap& fields);

    std::string GetClientDesc() const { return ClientDesc; }
    // The decrypted key=value text after a good unwrap, else the message.
    // Holds card data: mask it before it is logged. A reference, so that no
    // unwiped copy of it is made on the way to the log.
    const std::string& GetRequestText() const { return RequestText; }
    std::string GetWireResponse() const { return WireResponse; }

    // Answers to the client (added by the answer code)

    // Answers turn ReturnCode into ResponseText and build WireResponse;
    // an answer built from a host or admin reply travels encrypted under
    // SessionKeyHex, error answers in clear. What they log goes into the log
    // passed in (null: the process log).

    // The error answer for ReturnCode (its text from the return-code table;
    // a code without one becomes 8888), framed in clear. Sets ResponseText
    // and Disposition (answered), leaves the answer in WireResponse and
    // returns it.
    std::string BuildErrorResponse(CLogFile* log = nullptr);
    // The whole answer document of a processed transaction or admin request:
    // declaration, RStream, CmdResponse (origin "Processor", code 000000), the
    // body, "</RStream>".
    std::string BuildRStream(CLogFile* log = nullptr);
    // The TranResponse body. Rewrites HostAuthCode (voice and capture codes
    // fall back to the request's AuthCode; trailing blanks go) and
    // HostAvsResult (trailing blanks go). Used by BuildRStream.
    std::string BuildTranResponse();
    // The BatchSummary, BatchClose or EMVParamDownload body; the download
    // refills EmvParams and rewrites the EMV parameter report. Used by
    // BuildRStream.
    std::string BuildAdminResponseBody(CLogFile* log = nullptr);
    // Makes WireResponse what the session sends, and returns a copy:
    // Disposition 0 or 3 builds the document, logs it and frames it
    // encrypted (the plain 4020 answer when encryption fails, Disposition
    // then answered); 2 frames `text` in clear; any other leaves it as it was.
    std::string FinalizeResponse(const std::string& text, CLogFile* log = nullptr);
    // The frame of `document` encrypted under SessionKeyHex, or, when that
    // fails, the plain 4020 answer with Disposition set to answered. Shared by
    // FinalizeResponse and the answers the client session builds itself.
    std::string FrameEncryptedAnswer(const std::string& document);
    // Merchant parameters 1 (MERCHANT ID) and 2 (TERMINAL ID), each read
    // from the held parameter set as it stands.
    std::string GetMerchantId() const;
    std::string GetTerminalId() const;

    // Host results. The host request and the reading of the host's reply are
    // the host message folder's (hostmsg/HostMessages.h): they fill
    // HostRequest, HostSeqNo, HostTranTypeCode and ReplyKind, and the host
    // result group.

    // Empties the host result group (HostRequest to HostControlNo, the three
    // flags); nothing else changes.
    void ClearHostResponse();

    // "Request +>" for an envelope of mode 'Z', else empty: the start of the
    // receiving session's request log line.
    std::string LogPrefix;
};
