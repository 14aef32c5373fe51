#include "config/CParmSettingsStore.h"

#include <sys/stat.h>

#include "config/ConfigTexts.h"
#include "foundation/CLogFile.h"
#include "foundation/TextHelpers.h"
#include "platform/Files.h"

namespace
{
// Store file layout: two labelled lines. Anything else is a damaged store.
constexpr char kVersionLabel[] = "Version=";
constexpr char kTextLabel[] = "Parms=";
// The file holds the client/server password.
constexpr mode_t kStoreMode = zx::kOwnerOnlyFileMode;

bool TakeLine(const std::string& bytes, std::size_t* pos, const std::string& label, std::string* value)
{
    if (bytes.compare(*pos, label.size(), label) != 0)
        return false;
    std::size_t start = *pos + label.size();
    std::size_t end = bytes.find('\n', start);
    if (end == std::string::npos)
        return false;
    *value = bytes.substr(start, end - start);
    *pos = end + 1;
    return true;
}
}  // namespace

CParmSettingsStore::CParmSettingsStore(std::string fileName, CLogFile* log) : fileName_(std::move(fileName)), log_(log)
{
}

CParmSettingsStore::~CParmSettingsStore() = default;

CLogFile& CParmSettingsStore::GetLog() const
{
    return log_ ? *log_ : GetLogFile();
}

CParmSettings CParmSettingsStore::GetCopy() const
{
    zx::CSingleLock lock(lock_);
    return settings_;
}

bool CParmSettingsStore::Replace(const CParmSettings& settings)
{
    zx::CSingleLock lock(lock_);
    if (!Store(settings))
        return false;
    settings_ = settings;
    return true;
}

bool CParmSettingsStore::ResetToDefaults()
{
    zx::CSingleLock lock(lock_);
    CParmSettings defaults;
    defaults.SetDefaults();
    return Replace(defaults);
}

void CParmSettingsStore::SetError(int code, const std::string& text)
{
    lastErrorCode_ = code;
    lastErrorText_ = text;
}

bool CParmSettingsStore::WriteStore(const std::string& text)
{
    std::string bytes = std::string(kVersionLabel) + ConfigTexts::kProgramVersion + "\n" + kTextLabel + text + "\n";
    std::string err;
    if (!zx::WriteFileAtomic(fileName_, bytes, kStoreMode, &err)) {
        SetError(ConfigTexts::kWriteFailedCode, FormatText(ConfigTexts::kWriteFailedText, err.c_str()));
        return false;
    }
    storedVersion_ = ConfigTexts::kProgramVersion;
    return true;
}

bool CParmSettingsStore::Store(const CParmSettings& settings)
{
    // The caller normally holds the lock already; taking it again is free
    // (the lock is re-entrant) and keeps a direct call safe.
    zx::CSingleLock lock(lock_);
    std::string text = settings.ToString();
    if (text.size() > kMaxParmTextLength) {
        SetError(ConfigTexts::kOverflowCode, ConfigTexts::kOverflowText);
        return false;
    }
    return WriteStore(text);
}

bool CParmSettingsStore::ReadStore(StoredText* stored)
{
    if (!zx::FileExists(fileName_))
        return true;  // nothing stored yet
    std::string bytes;
    std::string err;
    if (!zx::ReadFileBytes(fileName_, &bytes, &err)) {
        SetError(ConfigTexts::kReadFailedCode, FormatText(ConfigTexts::kReadFailedText, err.c_str()));
        return false;
    }
    // A store saved again by an editor may carry CR LF line ends; no value can
    // hold a CR, so reading it as text keeps the merchant's parameters.
    bytes = zx::FromTextMode(bytes);
    if (bytes.empty())
        return true;
    std::size_t pos = 0;
    StoredText found;
    if (!TakeLine(bytes, &pos, kVersionLabel, &found.version) || !TakeLine(bytes, &pos, kTextLabel, &found.text) ||
        pos != bytes.size()) {
        stored->damaged = true;
        return true;
    }
    *stored = found;
    return true;
}

bool CParmSettingsStore::Load()
{
    zx::CSingleLock lock(lock_);
    StoredText stored;
    if (!ReadStore(&stored))
        return false;
    storedVersion_ = stored.version;
    storeDamaged_ = stored.damaged;
    loadStoredOk_ = settings_.FromString(stored.text) || ClearStored();
    return true;
}

bool CParmSettingsStore::ClearStored()
{
    zx::CSingleLock lock(lock_);
    if (!WriteStore(""))
        return false;
    CParmSettings defaults;
    defaults.SetDefaults();
    if (!Store(defaults))
        return false;
    settings_ = defaults;
    return true;
}

bool CParmSettingsStore::LoadAtStartup()
{
    zx::CSingleLock lock(lock_);
    settings_.SetDefaults();
    if (!Load()) {
        // The file is there but cannot be read (permissions, a folder in its
        // place): overwriting it could destroy the merchant's parameters, so
        // it is left for the operator and the defaults are only held.
        WriteLog(GetLog(), ConfigTexts::kLogReadFailed, lastErrorText_.c_str());
        WriteLog(GetLog(), "%s", settings_.Dump().c_str());
        return false;
    }
    if (storeDamaged_)
        WriteLog(GetLog(), ConfigTexts::kLogDamaged, fileName_.c_str());
    // Passed as text: a '%' in a value must reach the log unchanged.
    WriteLog(GetLog(), "%s", settings_.Dump().c_str());
    bool ok = loadStoredOk_;
    if (ok && storedVersion_ != ConfigTexts::kProgramVersion) {
        if (!storedVersion_.empty())
            WriteLog(GetLog(), ConfigTexts::kLogOtherVersion, storedVersion_.c_str());
        // A successful write records the program version as the stored one.
        ok = ClearStored();
    }
    if (!ok)
        WriteLog(GetLog(), ConfigTexts::kLogStoreFailed, lastErrorText_.c_str());
    return ok;
}

int CParmSettingsStore::GetLastErrorCode() const
{
    zx::CSingleLock lock(lock_);
    return lastErrorCode_;
}

std::string CParmSettingsStore::GetLastErrorText() const
{
    zx::CSingleLock lock(lock_);
    return lastErrorText_;
}

std::string CParmSettingsStore::GetStoredVersion() const
{
    zx::CSingleLock lock(lock_);
    return storedVersion_;
}

CParmSettingsStore& GetParmSettingsStore()
{
    static CParmSettingsStore store;
    return store;
}

std::string ReadMerchantParm(int number)
{
    return GetParmSettingsStore().GetCopy().GetParms().GetValue(number);
}

int ReadMerchantParmNumber(int number)
{
    return LeadingInt(ReadMerchantParm(number));
}
