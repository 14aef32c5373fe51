// Request intake: the client envelope, the session key, decryption of the
// body, and the checks every request passes before its kind's parser.

#include <cstdint>
#include <vector>

#include "config/CParmSettingsStore.h"
#include "config/ParmNumbers.h"
#include "crypto/CCryptoProvider.h"
#include "crypto/HexText.h"
#include "foundation/Constants.h"
#include "foundation/Controls.h"
#include "foundation/TextHelpers.h"
#include "platform/Wipe.h"
#include "transaction/CRequest.h"
#include "transaction/CRequestMap.h"
#include "transaction/IntakeTexts.h"
#include "transaction/ReaderTrack.h"
#include "transaction/RequestWidths.h"
#include "transaction/ReturnCodes.h"
#include "transaction/TranCodes.h"

namespace F = RequestFieldNames;
namespace W = RequestWidths;

void CRequest::SetRequest(const std::string& message)
{
    RequestText = message;
    UnwrapRequest();
    ParseRequest();
}

void CRequest::UnwrapRequest()
{
    ReturnCode = ReturnCodes::UnrecognizedFormat;
    // A message in clear carries the card as sent.
    std::string message = RequestText;
    const zx::CWipeOnExit wipeMessage(message);

    const std::size_t fs = message.find(kFS);
    if (fs == std::string::npos) {
        UserTraceData = message;
        return;
    }
    UserTraceData = message.substr(0, fs);

    const std::size_t stx = message.find(kSTX);
    if (stx == std::string::npos) {
        UserTraceData = message;
        return;
    }
    if (message.size() < fs + 3) {
        return;
    }

    switch (message[fs + 1]) {
        case EnvelopeModes::EncryptedLogged:
            LogPrefix = kZModeLogPrefix;
            [[fallthrough]];
        case EnvelopeModes::Encrypted:
        case EnvelopeModes::EncryptedM: {
            Disposition = DispProcess;
            if (!ExtractSessionKey(RequestText)) {
                Disposition = DispAnswered;
                ReturnCode = ReturnCodes::DecryptFailed;
                return;
            }
            // STX was found before the key block came out, so the block must
            // stand after STX: cut from there it leaves exactly the body behind
            // STX. Clients put it right after STX or after the body.
            std::string plainText;
            const zx::CWipeOnExit wipePlain(plainText);
            if (!DecryptRequest(SafeMidFrom(RequestText, stx + 1), plainText)) {
                Disposition = DispAnswered;
                ReturnCode = ReturnCodes::DecryptFailed;
                return;
            }
            // Swapped, not copied: the decrypted text has one buffer only,
            // the record's, and the message's buffer is wiped on the way out.
            RequestText.swap(plainText);
            break;
        }
        case EnvelopeModes::Abort:
            Disposition = DispAbort;
            break;
        case EnvelopeModes::ClearText:
            Disposition = DispAnswered;
            ReturnCode = ReturnCodes::ClearText;
            break;
        case EnvelopeModes::OldClient:
            Disposition = DispAnswered;
            ReturnCode = ReturnCodes::OldClient;
            break;
        case EnvelopeModes::WeakEncryption:
            Disposition = DispAnswered;
            ReturnCode = ReturnCodes::WeakEncryption;
            break;
        default:
            Disposition = DispAnswered;
            break;
    }
}

bool CRequest::ExtractSessionKey(std::string& message)
{
    SessionKeyHex.clear();
    const std::size_t open = message.find(kDC1);
    if (open == std::string::npos) {
        return false;
    }
    const std::size_t close = message.find(kDC2, open);
    if (close == std::string::npos) {
        return false;
    }
    SessionKeyHex = message.substr(open + 1, close - open - 1);
    message.erase(open, close - open + 1);
    return true;
}

namespace
{

// The session-key blob from its hex text; false for an empty or odd text.
bool SessionKeyBlob(const std::string& keyHex, std::vector<std::uint8_t>& blob)
{
    if (keyHex.empty() || keyHex.size() % 2 != 0) {
        return false;
    }
    blob.resize(keyHex.size() / 2);
    for (std::size_t i = 0; i < blob.size(); ++i) {
        blob[i] = HexPairToByte(keyHex[2 * i], keyHex[2 * i + 1]);
    }
    return true;
}

}  // namespace

bool CRequest::ImportSessionKey()
{
    if (ImportedKey.IsSet() && ImportedKeyHex == SessionKeyHex) {
        return true;
    }
    ImportedKey.Clear();
    ImportedKeyHex.clear();
    std::vector<std::uint8_t> blob;
    if (!SessionKeyBlob(SessionKeyHex, blob) ||
        !GetCryptoProvider().ImportSessionKey(blob.data(), static_cast<std::uint32_t>(blob.size()), &ImportedKey)) {
        return false;
    }
    ImportedKeyHex = SessionKeyHex;
    return true;
}

bool CRequest::DecryptRequest(const std::string& bodyHex, std::string& plainText)
{
    return ImportSessionKey() && GetCryptoProvider().DecryptWithSessionKey(ImportedKey, bodyHex, &plainText);
}

bool CRequest::EncryptResponse(const std::string& plainText, std::string& cipherHex)
{
    return ImportSessionKey() && GetCryptoProvider().EncryptWithSessionKey(ImportedKey, plainText, &cipherHex);
}

void CRequest::ParseRequest()
{
    if (Disposition != DispProcess) {
        return;
    }
    ParseFields();
    if (TranCode == TranCodes::None) {
        Disposition = DispAnswered;
    }
}

namespace
{

bool AllDigits(const std::string& text)
{
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool AllLettersOrDigits(const std::string& text)
{
    for (char c : text) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit) {
            return false;
        }
    }
    return true;
}

bool IsReaderFormat(const std::string& format)
{
    for (const char* known : EncryptedFormatNames::All) {
        if (format == known) {
            return true;
        }
    }
    return false;
}

// The steps of ParseFields. Each returns 0 or the code of the check that
// failed; the order of the checks across the steps is the order clients
// learn their first mistake in.

// TStream names the request's stream: a transaction or an admin request.
int ReadTStream(CRequest& request, const CRequest::CRequestMap& fields)
{
    const std::string* tstream = fields.Find(F::TStream);
    if (!tstream) {
        return ReturnCodes::TStreamMissing;
    }
    if (*tstream != TStreamKinds::Admin && *tstream != TStreamKinds::Transaction) {
        return ReturnCodes::InvalidTStream;
    }
    request.TStream = *tstream;
    return 0;
}

// The operator's texts and the request flags; none of them can fail.
void ReadOperatorKeys(CRequest& request, const CRequest::CRequestMap& fields)
{
    if (const std::string* value = fields.Find(F::OperatorID)) {
        request.OperatorID = LeftChars(*value, W::kOperatorText);
    }
    if (const std::string* value = fields.Find(F::ShiftID)) {
        request.ShiftID = LeftChars(*value, W::kOperatorText);
    }
    if (const std::string* value = fields.Find(F::TerminalName)) {
        request.TerminalName = LeftChars(*value, W::kOperatorText);
    }
    if (const std::string* value = fields.Find(F::Memo)) {
        request.Memo = LeftChars(*value, W::kMemo);
    }
    request.DuplicateOverride = fields.Get(F::Duplicate) == TranCodeNames::Override;
    request.Contactless = fields.Get(F::AccountSource) == AccountSourceNames::Contactless;
    request.PartialAuthAllowed = fields.Get(F::PartialAuth) == kPartialAuthAllow;
    if (const std::string* value = fields.Find(IntakeKeys::VSPActivation)) {
        request.VSPActivation = LeadingInt(*value);
    }
}

// ClientID must be sent; an all-digit one gives the lane, which an explicit
// LaneID replaces.
int ReadClientAndLane(CRequest& request, const CRequest::CRequestMap& fields)
{
    const std::string* clientId = fields.Find(F::ClientID);
    if (!clientId) {
        request.ClientID.clear();
        return ReturnCodes::UpgradeRequired;
    }
    if (AllDigits(*clientId)) {
        request.ClientID = *clientId;
        request.LaneID = RightChars(*clientId, W::kLaneId);
    } else {
        request.ClientID.clear();
    }
    if (const std::string* laneId = fields.Find(F::LaneID)) {
        if (!AllLettersOrDigits(*laneId)) {
            return ReturnCodes::InvalidLaneId;
        }
        request.LaneID = RightChars(*laneId, W::kLaneId);
    }
    return 0;
}

// The keys every request carries, admin requests included.
int ReadCommonKeys(CRequest& request, const CRequest::CRequestMap& fields)
{
    if (const int code = ReadTStream(request, fields)) {
        return code;
    }
    if (const std::string* name = fields.Find(F::Name)) {
        request.Name = LeftChars(*name, W::kName);
    }
    if (!fields.Has(F::MerchantID)) {
        // The value is not kept: answers carry the merchant's own number.
        return ReturnCodes::MerchantIdMissing;
    }
    ReadOperatorKeys(request, fields);
    if (const int code = ReadClientAndLane(request, fields)) {
        return code;
    }
    const bool admin = request.TStream == TStreamKinds::Admin;
    if (!admin && !fields.Has(F::TranType)) {
        return ReturnCodes::InvalidTranType;
    }
    // Only merchants of category 5 send a terminal number of their own.
    if (ReadMerchantParmNumber(ParmNumbers::MerchantCategory) == 5) {
        const std::string terminalId = fields.Get(F::TerminalID);
        if (terminalId.size() != W::kTerminalIdLength) {
            return ReturnCodes::InvalidTerminalId;
        }
        request.TerminalID = terminalId;
    }
    return 0;
}

// The references every transaction (not admin) request carries.
int ReadInvoiceAndRefNo(CRequest& request, const CRequest::CRequestMap& fields)
{
    const std::string* invoiceNo = fields.Find(F::InvoiceNo);
    if (!invoiceNo) {
        return ReturnCodes::InvoiceNoMissing;
    }
    request.InvoiceNo = RightChars(*invoiceNo, W::kInvoiceNo);
    const std::string* refNo = fields.Find(F::RefNo);
    if (!refNo) {
        return ReturnCodes::RefNoMissing;
    }
    request.RefNo = UnderscoresToSpaces(LeftChars(*refNo, W::kRefNo));
    return 0;
}

// Card data a reader encrypted: when the request names a reader format, the
// decrypted track replaces whatever card keys came beside the block.
int ReadReaderBlock(CRequest::CRequestMap& fields)
{
    const std::string* format = fields.Find(EncryptedFieldNames::EncryptedFormat);
    if (!format) {
        return 0;
    }
    if (!IsReaderFormat(*format)) {
        return ReturnCodes::InvalidEncryptedFormat;
    }
    const std::string* block = fields.Find(EncryptedFieldNames::EncryptedBlock);
    if (!block) {
        return ReturnCodes::InvalidEncryptedBlock;
    }
    const std::string* ksn = fields.Find(EncryptedFieldNames::EncryptedKey);
    if (!ksn) {
        return ReturnCodes::InvalidEncryptedKey;
    }
    // Card data sent beside a reader block is never trusted: only what
    // the reader encrypted reaches the parser.
    const std::string formatText = *format;
    const std::string blockText = *block;
    const std::string ksnText = *ksn;
    fields.Remove(F::AcctNo);
    fields.Remove(F::ExpDate);
    fields.Remove(F::Track2);
    std::string track2;
    const zx::CWipeOnExit wipeTrack(track2);
    bool trackFound = false;
    if (const int code = DecryptReaderTrack(formatText, blockText, ksnText, track2, trackFound)) {
        return code;
    }
    if (trackFound) {
        fields.Set(F::Track2, track2);
    }
    return 0;
}

// Hands a transaction request to the parser of its TranType; the parsers
// store their own codes.
void DispatchByTranType(CRequest& request, const CRequest::CRequestMap& fields)
{
    const std::string kind = fields.Get(F::TranType);
    if (kind == TranTypeNames::Credit) {
        request.ParseCreditFields(fields);
    } else if (kind == TranTypeNames::EMVCredit) {
        if (ReadMerchantParmNumber(ParmNumbers::EmvSupport) == 0) {
            request.ReturnCode = ReturnCodes::EmvNotEnabled;
            return;
        }
        if (request.ParseEmvFields(fields)) {
            request.ParseEmvCreditFields(fields);
        }
    } else if (kind == TranTypeNames::Debit) {
        request.ParseDebitFields(fields);
    } else if (kind == TranTypeNames::CheckAuth) {
        request.ParseCheckFields(fields);
    } else if (kind == TranTypeNames::EBT) {
        request.ParseEbtFields(fields);
    } else {
        request.ReturnCode = ReturnCodes::InvalidTranType;
    }
}

}  // namespace

void CRequest::ParseFields()
{
    // Kept when every check passes: only a refused request is answered with
    // its code.
    ReturnCode = ReturnCodes::InvalidCommandFormat;
    CRequestMap fields(RequestText);

    if (const int code = ReadCommonKeys(*this, fields)) {
        ReturnCode = code;
        return;
    }
    if (TStream == TStreamKinds::Admin) {
        ParseAdminFields(fields);
        return;
    }
    if (const int code = ReadInvoiceAndRefNo(*this, fields)) {
        ReturnCode = code;
        return;
    }
    if (const int code = ReadReaderBlock(fields)) {
        ReturnCode = code;
        return;
    }
    DispatchByTranType(*this, fields);
}
