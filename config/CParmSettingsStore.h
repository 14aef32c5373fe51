#pragma once
// The process-wide holder of the current merchant parameter set. Every
// component reads through it, a single value under its lock or the whole
// set as a copy:
//   std::string mid = GetParmSettingsStore().GetValue(ParmNumbers::MerchantId);
//   CParmSettings set = GetParmSettingsStore().GetCopy();
// It keeps the set persistent as the saved parameter text, together with the
// program version that wrote it, in one file in the working folder (owner
// only, replaced atomically). Every change is stored before it is adopted.
//
// Two locks: readers take only the short one around the held set; changes
// are ordered by the writer lock, which is held across the file write and
// its flush to disk, so a reader never waits for the disk. The writer lock
// is always taken before the short one.

#include <mutex>
#include <string>

#include "config/CParmSettings.h"

class CLogFile;

// The store file, relative to the working folder.
inline constexpr char kParmStoreFileName[] = "zentrax-parms.dat";
// The longest saved parameter text the store takes.
inline constexpr std::size_t kMaxParmTextLength = 500;
// The longest store file that is read: "Version=" with a program version
// ("5.16"; another release's of up to 16 characters), "Parms=" with the
// longest text the store takes, each line ended by CR LF as an editor may
// save it again. A longer file was written by no server: it is refused
// unread (at start as the key files are), so that one claiming gigabytes
// cannot take the process's memory.
inline constexpr std::size_t kMaxStoredVersionLength = 16;
inline constexpr std::size_t kMaxParmStoreBytes = 8 + kMaxStoredVersionLength + 2 + 6 + kMaxParmTextLength + 2;

class CParmSettingsStore
{
public:
    // The log defaults to the process log.
    explicit CParmSettingsStore(std::string fileName = kParmStoreFileName, CLogFile* log = nullptr);
    virtual ~CParmSettingsStore();
    CParmSettingsStore(const CParmSettingsStore&) = delete;
    CParmSettingsStore& operator=(const CParmSettingsStore&) = delete;

    // A copy of the held set, taken under the lock. Any thread.
    CParmSettings GetCopy() const;
    // One value of the held set, read under the lock: what a fresh copy
    // would say, without copying the set. Any thread.
    std::string GetValue(int number) const;
    bool IsParamYes(int number) const;
    // Stores the set, and adopts it when that succeeded; on failure the held
    // set is unchanged and GetLastErrorCode/Text say why.
    bool Replace(const CParmSettings& settings);
    // Stores and adopts the default set.
    bool ResetToDefaults();

    // Writes the set's saved text to the store. Fails with 10002 when the text
    // is longer than 500 characters, or with 10003 when the file cannot be
    // written; the previous stored text then stays.
    bool Store(const CParmSettings& settings);
    // Start-up: reads the saved text over the held set. A missing file is an
    // empty store; an empty, foreign or damaged text is cleared (defaults
    // stored and held). False only when the file exists but cannot be read:
    // the held set and the file are then left as they are.
    bool Load();
    // Blanks the stored text, then stores and adopts the default set.
    bool ClearStored();

    // The start-up sequence: defaults, Load, the dump to the log, and the
    // defaults stored and held when the store was written by another program
    // version. False when the store could not be read or written; the held set
    // then has usable values (the loaded ones or the defaults) all the same.
    bool LoadAtStartup();

    int GetLastErrorCode() const;
    std::string GetLastErrorText() const;
    // The program version the stored text was read under or last written with.
    std::string GetStoredVersion() const;
    const std::string& GetFileName() const { return fileName_; }
    CLogFile& GetLog() const;

protected:
    // Replaces the store file with `bytes`; false with the cause in `err`.
    // Called with the writer lock held.
    virtual bool WriteStoreFile(const std::string& bytes, std::string* err);

private:
    struct StoredText {
        std::string version;
        std::string text;
        bool damaged = false;
    };
    // Each ...Locked step runs with writeLock_ held and takes lock_ only
    // around what it reads or changes of the held state.
    bool ReplaceLocked(const CParmSettings& settings);
    bool StoreLocked(const CParmSettings& settings);
    bool WriteStoreLocked(const std::string& text);
    bool ReadStoreLocked(StoredText* stored);
    bool LoadLocked();
    bool ClearStoredLocked();
    // Takes lock_.
    void SetError(int code, const std::string& text);

    // Orders the changes of the store; held across file writes.
    std::mutex writeLock_;
    // Guards the members below; never held across file access.
    mutable std::mutex lock_;
    CParmSettings settings_;
    int lastErrorCode_ = 0;
    std::string lastErrorText_;
    std::string storedVersion_;
    bool storeDamaged_ = false;  // the last Load found a damaged file
    bool loadStoredOk_ = true;   // the last Load needed no clearing, or cleared
                                 // the store successfully
    const std::string fileName_;
    CLogFile* log_;
};

// The process-wide holder, built on the first call.
CParmSettingsStore& GetParmSettingsStore();

// The value of merchant parameter `number` in the held set as it stands, so
// that a set replaced a moment ago is the one that decides; "" when absent.
std::string ReadMerchantParm(int number);
// The same read as a number (atoi: leading digits, 0 for none).
int ReadMerchantParmNumber(int number);
