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
static_assert(kMaxParmStoreBytes ==
              sizeof kVersionLabel - 1 + kMaxStoredVersionLength + 2 + sizeof kTextLabel - 1 + kMaxParmTextLength + 2);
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
    return LogOrProcessLog(log_);
}

CParmSettings CParmSettingsStore::GetCopy() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return settings_;
}

std::string CParmSettingsStore::GetValue(int number) const
{
    std::lock_guard<std::mutex> lock(lock_);
    return settings_.Parms().GetValue(number);
}

bool CParmSettingsStore::IsParamYes(int number) const
{
    std::lock_guard<std::mutex> lock(lock_);
    return settings_.Parms().IsParamYes(number);
}

bool CParmSettingsStore::Replace(const CParmSettings& settings)
{
    std::lock_guard<std::mutex> writer(writeLock_);
    return ReplaceLocked(settings);
}

bool CParmSettingsStore::ReplaceLocked(const CParmSettings& settings)
{
    if (!StoreLocked(settings))
        return false;
    std::lock_guard<std::mutex> lock(lock_);
    settings_ = settings;
    return true;
}

bool CParmSettingsStore::ResetToDefaults()
{
    std::lock_guard<std::mutex> writer(writeLock_);
    CParmSettings defaults;
    defaults.SetDefaults();
    return ReplaceLocked(defaults);
}

void CParmSettingsStore::SetError(int code, const std::string& text)
{
    std::lock_guard<std::mutex> lock(lock_);
    lastErrorCode_ = code;
    lastErrorText_ = text;
}

bool CParmSettingsStore::WriteStoreFile(const std::string& bytes, std::string* err)
{
    return zx::WriteFileAtomic(fileName_, bytes, kStoreMode, err);
}

bool CParmSettingsStore::WriteStoreLocked(const std::string& text)
{
    std::string bytes = std::string(kVersionLabel) + ConfigTexts::kProgramVersion + "\n" + kTextLabel + text + "\n";
    std::string err;
    if (!WriteStoreFile(bytes, &err)) {
        SetError(ConfigTexts::kWriteFailedCode, FormatText(ConfigTexts::kWriteFailedText, err.c_str()));
        return false;
    }
    std::lock_guard<std::mutex> lock(lock_);
    storedVersion_ = ConfigTexts::kProgramVersion;
    return true;
}

bool CParmSettingsStore::Store(const CParmSettings& settings)
{
    std::lock_guard<std::mutex> writer(writeLock_);
    return StoreLocked(settings);
}

bool CParmSettingsStore::StoreLocked(const CParmSettings& settings)
{
    std::string text = settings.ToString();
    if (text.size() > kMaxParmTextLength) {
        SetError(ConfigTexts::kOverflowCode, ConfigTexts::kOverflowText);
        return false;
    }
    return WriteStoreLocked(text);
}

bool CParmSettingsStore::ReadStoreLocked(StoredText* stored)
{
    if (!zx::FileExists(fileName_))
        return true;  // nothing stored yet
    std::string bytes;
    std::string err;
    if (!zx::ReadOwnFileBytes(fileName_, &bytes, &err, kMaxParmStoreBytes)) {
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
    std::lock_guard<std::mutex> writer(writeLock_);
    return LoadLocked();
}

bool CParmSettingsStore::LoadLocked()
{
    StoredText stored;
    if (!ReadStoreLocked(&stored))
        return false;
    bool parsed = false;
    {
        std::lock_guard<std::mutex> lock(lock_);
        storedVersion_ = stored.version;
        storeDamaged_ = stored.damaged;
        // Read over the held set, as a change would be: only the writer
        // changes it, and readers see the set before or after, never half.
        CParmSettings loaded = settings_;
        parsed = loaded.FromString(stored.text);
        settings_ = loaded;
    }
    const bool ok = parsed || ClearStoredLocked();
    std::lock_guard<std::mutex> lock(lock_);
    loadStoredOk_ = ok;
    return true;
}

bool CParmSettingsStore::ClearStored()
{
    std::lock_guard<std::mutex> writer(writeLock_);
    return ClearStoredLocked();
}

bool CParmSettingsStore::ClearStoredLocked()
{
    if (!WriteStoreLocked(""))
        return false;
    CParmSettings defaults;
    defaults.SetDefaults();
    return ReplaceLocked(defaults);
}

bool CParmSettingsStore::LoadAtStartup()
{
    std::lock_guard<std::mutex> writer(writeLock_);
    {
        std::lock_guard<std::mutex> lock(lock_);
        settings_.SetDefaults();
    }
    // Only this thread changes the held state while it holds the writer
    // lock, so what it reads back between the steps is its own.
    if (!LoadLocked()) {
        // The file is there but cannot be read (permissions, a folder in its
        // place): overwriting it could destroy the merchant's parameters, so
        // it is left for the operator and the defaults are only held.
        WriteLog(GetLog(), ConfigTexts::kLogReadFailed, GetLastErrorText().c_str());
        WriteLog(GetLog(), "%s", GetCopy().Dump().c_str());
        return false;
    }
    bool damaged = false;
    bool ok = false;
    std::string storedVersion;
    {
        std::lock_guard<std::mutex> lock(lock_);
        damaged = storeDamaged_;
        ok = loadStoredOk_;
        storedVersion = storedVersion_;
    }
    if (damaged)
        WriteLog(GetLog(), ConfigTexts::kLogDamaged, fileName_.c_str());
    // Passed as text: a '%' in a value must reach the log unchanged.
    WriteLog(GetLog(), "%s", GetCopy().Dump().c_str());
    if (ok && storedVersion != ConfigTexts::kProgramVersion) {
        if (!storedVersion.empty())
            WriteLog(GetLog(), ConfigTexts::kLogOtherVersion, storedVersion.c_str());
        // A successful write records the program version as the stored one.
        ok = ClearStoredLocked();
    }
    if (!ok)
        WriteLog(GetLog(), ConfigTexts::kLogStoreFailed, GetLastErrorText().c_str());
    return ok;
}

int CParmSettingsStore::GetLastErrorCode() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return lastErrorCode_;
}

std::string CParmSettingsStore::GetLastErrorText() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return lastErrorText_;
}

std::string CParmSettingsStore::GetStoredVersion() const
{
    std::lock_guard<std::mutex> lock(lock_);
    return storedVersion_;
}

CParmSettingsStore& GetParmSettingsStore()
{
    static CParmSettingsStore store;
    return store;
}

std::string ReadMerchantParm(int number)
{
    return GetParmSettingsStore().GetValue(number);
}

int ReadMerchantParmNumber(int number)
{
    return LeadingInt(ReadMerchantParm(number));
}
