#include "config/CParmDownload.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "config/CParmSettingsStore.h"
#include "config/ConfigTexts.h"
#include "foundation/Constants.h"
#include "foundation/Controls.h"
#include "foundation/TextHelpers.h"

namespace
{
constexpr char kHeaderKey[] = "500";
constexpr char kErrorKey[] = "510";
constexpr unsigned kTypeField = 2;
constexpr unsigned kMinLenField = 3;
constexpr unsigned kMaxLenField = 4;
constexpr unsigned kValueField = 5;

// The reply's records: the last record of a key wins, keys keep the order in
// which they first appear, so checks report the first bad record the operator
// sees in the text.
struct Records {
    std::vector<std::string> keys;
    CStringMap values;

    void Set(const std::string& key, const std::string& value)
    {
        if (values.find(key) == values.end())
            keys.push_back(key);
        values[key] = value;
    }
    void Remove(const std::string& key)
    {
        values.erase(key);
        keys.erase(std::remove(keys.begin(), keys.end(), key), keys.end());
    }
};

Records SplitRecords(const std::string& text)
{
    Records records;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(kFS, start);
        std::string record = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::size_t eq = record.find('=');
        if (eq != std::string::npos)
            records.Set(record.substr(0, eq), record.substr(eq + 1));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return records;
}

// The field list of a record with the value field masked, for messages
// about the client/server password.
std::string MaskedRecordValue(const CFieldMap& fields)
{
    std::string text;
    for (unsigned i = 1; i <= kValueField && fields.count(i); ++i) {
        if (i > 1)
            text += '|';
        text += i == kValueField ? ConfigTexts::kMaskedSecret : GetField(fields, i);
    }
    return text;
}

// The value field of the reply's record `key`, and the record taken out of
// the ones counted as parameters; "" when the reply has no such record. An
// empty record stays and is then judged as a parameter.
std::string TakeRecordValue(Records& records, const char* key)
{
    const std::string record = LookupString(records.values, key);
    if (record.empty())
        return std::string();
    CFieldMap fields;
    SplitFields('|', record, fields);
    records.Remove(key);
    return GetField(fields, kValueField);
}

// Checks the fields of parameter `n`'s record in the order the operator is
// told of a fault: true with the new value in `newValue`, else false with the
// fault in `fault`.
bool CheckRecord(int n, const CParm& parm, const std::string& value, std::string& newValue, std::string& fault)
{
    CFieldMap fields;
    SplitFields('|', value, fields);
    const CParmType& type = parm.Type();
    const std::string typeCode = GetField(fields, kTypeField);
    if (typeCode != type.TypeCode()) {
        fault = FormatText(ConfigTexts::kWrongType, n, parm.Name().c_str(), typeCode.c_str(), type.TypeCode().c_str());
        return false;
    }
    const std::string minLen = GetField(fields, kMinLenField);
    if (LeadingInt(minLen) != type.MinLen()) {
        fault = FormatText(ConfigTexts::kWrongMinLen, n, minLen.c_str(), type.MinLen());
        return false;
    }
    const std::string maxLen = GetField(fields, kMaxLenField);
    if (LeadingInt(maxLen) != type.MaxLen()) {
        fault = FormatText(ConfigTexts::kWrongMaxLen, n, maxLen.c_str(), type.MaxLen());
        return false;
    }
    newValue = GetField(fields, kValueField);
    if (!CParmType(type.TypeCode(), type.MinLen(), type.MaxLen()).Validate(newValue)) {
        // The operator sees which record failed, never the password itself.
        const std::string shown = n == ParmNumbers::ClientServerPassword ? MaskedRecordValue(fields) : value;
        fault = FormatText(ConfigTexts::kFailedValidate1, n, shown.c_str());
        return false;
    }
    // Parameters whose value is one of a few numbers.
    const int number = LeadingInt(newValue);
    if (n == ParmNumbers::MerchantCategory && number != 0 && number != 3 && number != 4) {
        fault = FormatText(ConfigTexts::kFailedValidate2, n, value.c_str());
        return false;
    }
    if (n == ParmNumbers::TransportMethod && number != 0 && number != 1 && number != 2) {
        fault = FormatText(ConfigTexts::kFailedValidate3, n, value.c_str());
        return false;
    }
    return true;
}
}  // namespace

CParmDownload::CParmDownload() : store_(GetParmSettingsStore()) {}

CParmDownload::CParmDownload(CParmSettingsStore& store) : store_(store) {}

CParmDownload::~CParmDownload() = default;

bool CParmDownload::Parse(const std::string& reply, CParmSettings& out)
{
    out.SetParms(CParmMap());
    headerValue_.clear();
    errorValue_.clear();
    errorMessage_.clear();

    // No stored value may hold ';': it separates the saved text's fields.
    std::string text = reply;
    std::replace(text.begin(), text.end(), ';', ',');
    Records records = SplitRecords(text);

    headerValue_ = TakeRecordValue(records, kHeaderKey);
    errorValue_ = TakeRecordValue(records, kErrorKey);
    if (!errorValue_.empty())
        return false;

    const CParmMap current = store_.GetCopy().GetParms();
    const int expected = NUM_PARMS + 1;
    if (records.keys.size() != static_cast<std::size_t>(expected)) {
        errorMessage_ = FormatText(ConfigTexts::kExpectedParms, expected, static_cast<int>(records.keys.size()));
        return false;
    }

    CParmMap result;
    std::string keyOf[NUM_PARMS + 1];
    for (const std::string& key : records.keys) {
        const int n = LeadingInt(key);
        CParm parm;
        if (n < FIRST_PARM || n > LAST_PARM || !current.Lookup(n, parm)) {
            errorMessage_ = FormatText(ConfigTexts::kOutOfBounds, n);
            return false;
        }
        if (result.Contains(n)) {
            errorMessage_ = FormatText(ConfigTexts::kDuplicateParm, n, keyOf[n].c_str(), key.c_str());
            return false;
        }
        keyOf[n] = key;
        std::string newValue;
        if (!CheckRecord(n, parm, records.values[key], newValue, errorMessage_))
            return false;
        result.SetAt(n, CParm(parm.Type(), parm.Name(), newValue));
    }
    out.SetParms(result);
    return true;
}

bool CParmDownload::Apply(const std::string& reply, std::string* failureText)
{
    CParmSettings scratch;
    bool parsed = Parse(reply, scratch);
    std::string failure;
    if (!errorValue_.empty()) {
        failure = ConfigTexts::kApplyRuvoError + errorValue_;
    } else if (!parsed) {
        failure = ConfigTexts::kApplyParseError + errorMessage_;
    } else {
        CParmSettings fresh;
        fresh.SetParms(scratch.GetParms());
        if (store_.Replace(fresh))
            return true;
        failure = ConfigTexts::kApplyStoreError;
    }
    if (failureText)
        *failureText = failure;
    return false;
}
