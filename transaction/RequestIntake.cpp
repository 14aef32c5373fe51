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
#include "transaction/CRequest.h"
#include "transaction/CRequestMap.h"
#include "transaction/IntakeTexts.h"
#include "transaction/ReaderTrack.h"
#include "transaction/ReturnCodes.h"
#include "transaction/TranCodes.h"

namespace F = RequestFieldNames;

void CRequest::SetRequest(const std::string& message)
{
    RequestText = message;
    UnwrapRequest();
    ParseRequest();
}

void CRequest::UnwrapRequest()
{
    ReturnCode = ReturnCodes::UnrecognizedFormat;
    const std::string message = RequestText;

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
            if (!DecryptRequest(SafeMidFrom(RequestText, stx + 1), plainText)) {
                Disposition = DispAnswered;
                ReturnCode = ReturnCodes::DecryptFailed;
                return;
            }
            RequestText = plainText;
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

bool CRequest::DecryptRequest(const std::string& bodyHex, std::string& plainText)
{
    std::vector<std::uint8_t> blob;
    if (!SessionKeyBlob(SessionKeyHex, blob)) {
        return false;
    }
    return GetCryptoProvider().DecryptWithImportedKey(blob.data(), static_cast<std::uint32_t>(blob.size()), bodyHex,
                                                      &plainText);
}

bool CRequest::EncryptResponse(const std::string& plainText, std::string& cipherHex)
{
    std::vector<std::uint8_t> blob;
    if (!SessionKeyBlob(SessionKeyHex, blob)) {
        return false;
    }
    return GetCryptoProvider().EncryptWithImportedKey(blob.data(), static_cast<std::uint32_t>(blob.size()), plainText,
                                                      &cipherHex);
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

}  // namespace

void CRequest::ParseFields()
{
    // Kept when every check passes: only a refused request is answered with
    // its code.
    ReturnCode = ReturnCodes::InvalidCommandFormat;
    CRequestMap fields(RequestText);

    // The keys every request carries, in this order: the first failure is
    // the one the client hears of.
    const std::string* tstream = fields.Find(F::TStream);
    if (!tstream) {
        ReturnCode = ReturnCodes::TStreamMissing;
        return;
    }
    const bool admin = *tstream == TStreamKinds::Admin;
    if (!admin && *tstream != TStreamKinds::Transaction) {
        ReturnCode = ReturnCodes::InvalidTStream;
        return;
    }
    TStream = *tstream;

    if (const std::string* name = fields.Find(F::Name)) {
        Name = LeftChars(*name, 30);
    }
    if (!fields.Has(F::MerchantID)) {
        // The value is not kept: answers carry the merchant's own number.
        ReturnCode = ReturnCodes::MerchantIdMissing;
        return;
    }
    if (const std::string* value = fields.Find(F::OperatorID)) {
        OperatorID = LeftChars(*value, 20);
    }
    if (const std::string* value = fields.Find(F::ShiftID)) {
        ShiftID = LeftChars(*value, 20);
    }
    if (const std::string* value = fields.Find(F::TerminalName)) {
        TerminalName = LeftChars(*value, 20);
    }
    if (const std::string* value = fields.Find(F::Memo)) {
        Memo = LeftChars(*value, 40);
    }
    DuplicateOverride = fields.Get(F::Duplicate) == TranCodeNames::Override;
    Contactless = fields.Get(F::AccountSource) == AccountSourceNames::Contactless;
    PartialAuthAllowed = fields.Get(F::PartialAuth) == kPartialAuthAllow;
    if (const std::string* value = fields.Find(IntakeKeys::VSPActivation)) {
        VSPActivation = LeadingInt(*value);
    }

    const std::string* clientId = fields.Find(F::ClientID);
    if (!clientId) {
        ClientID.clear();
        ReturnCode = ReturnCodes::UpgradeRequired;
        return;
    }
    if (AllDigits(*clientId)) {
        ClientID = *clientId;
        LaneID = RightChars(*clientId, 4);
    } else {
        ClientID.clear();
    }
    if (const std::string* laneId = fields.Find(F::LaneID)) {
        if (!AllLettersOrDigits(*laneId)) {
            ReturnCode = ReturnCodes::InvalidLaneId;
            return;
        }
        LaneID = RightChars(*laneId, 4);
    }

    const std::string* tranType = fields.Find(F::TranType);
    if (!admin && !tranType) {
        ReturnCode = ReturnCodes::InvalidTranType;
        return;
    }

    // Only merchants of category 5 send a terminal number of their own.
    if (ReadMerchantParmNumber(ParmNumbers::MerchantCategory) == 5) {
        const std::string terminalId = fields.Get(F::TerminalID);
        if (terminalId.size() != 3) {
            ReturnCode = ReturnCodes::InvalidTerminalId;
            return;
        }
        TerminalID = terminalId;
    }

    if (admin) {
        ParseAdminFields(fields);
        return;
    }

    const std::string* invoiceNo = fields.Find(F::InvoiceNo);
    if (!invoiceNo) {
        ReturnCode = ReturnCodes::InvoiceNoMissing;
        return;
    }
    InvoiceNo = RightChars(*invoiceNo, 25);
    const std::string* refNo = fields.Find(F::RefNo);
    if (!refNo) {
        ReturnCode = ReturnCodes::RefNoMissing;
        return;
    }
    RefNo = UnderscoresToSpaces(LeftChars(*refNo, 16));

    if (const std::string* format = fields.Find(EncryptedFieldNames::EncryptedFormat)) {
        if (!IsReaderFormat(*format)) {
            ReturnCode = ReturnCodes::InvalidEncryptedFormat;
            return;
        }
        const std::string* block = fields.Find(EncryptedFieldNames::EncryptedBlock);
        if (!block) {
            ReturnCode = ReturnCodes::InvalidEncryptedBlock;
            return;
        }
        const std::string* ksn = fields.Find(EncryptedFieldNames::EncryptedKey);
        if (!ksn) {
            ReturnCode = ReturnCodes::InvalidEncryptedKey;
            return;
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
        bool trackFound = false;
        const int code = DecryptReaderTrack(formatText, blockText, ksnText, track2, trackFound);
        if (code != 0) {
            ReturnCode = code;
            return;
        }
        if (trackFound) {
            fields.Set(F::Track2, track2);
        }
    }

    const std::string& kind = *tranType;
    if (kind == TranTypeNames::Credit) {
        ParseCreditFields(fields);
    } else if (kind == TranTypeNames::EMVCredit) {
        if (ReadMerchantParmNumber(ParmNumbers::EmvSupport) == 0) {
            ReturnCode = ReturnCodes::EmvNotEnabled;
            return;
        }
        if (ParseEmvFields(fields)) {
            ParseEmvCreditFields(fields);
        }
    } else if (kind == TranTypeNames::Debit) {
        ParseDebitFields(fields);
    } else if (kind == TranTypeNames::CheckAuth) {
        ParseCheckFields(fields);
    } else if (kind == TranTypeNames::EBT) {
        ParseEbtFields(fields);
    } else {
        ReturnCode = ReturnCodes::InvalidTranType;
    }
}
