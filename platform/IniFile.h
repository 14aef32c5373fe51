#pragma once
// Installation settings that no merchant parameter covers live in an INI file
// in the working folder (the Windows profile's stand-in): "[Section]" lines,
// "key=value" lines, ';' or '#' comments. Names compare without case.

#include <cstddef>
#include <map>
#include <string>

namespace zx
{

inline constexpr const char* kSettingsFileName = "zentrax.ini";
// A settings file holds a few lines; one longer than this is not one.
inline constexpr std::size_t kMaxSettingsFileBytes = 64 * 1024;

class CIniFile
{
public:
    // False with the error text when the file cannot be read (errno says
    // why); a missing file is reported as such, and callers treat it as "all
    // defaults". Only a regular file of at most kMaxSettingsFileBytes is read:
    // it chooses key files and devices, so no link may stand in its place.
    bool Load(const std::string& path, std::string* err = nullptr);
    void LoadText(const std::string& text);
    std::string GetString(const std::string& section, const std::string& key, const std::string& def = "") const;
    int GetInt(const std::string& section, const std::string& key, int def) const;
    bool Has(const std::string& section, const std::string& key) const;

private:
    static std::string Key(const std::string& section, const std::string& key);
    std::map<std::string, std::string> values_;
};

// zentrax.ini of the working folder, read once; later reads see that copy.
const CIniFile& GetSettings();
// Reads the settings file again (start-up, and tests that change it). False
// with the error text when it is there but cannot be read (the settings are
// then all defaults); a missing file is no error.
bool ReloadSettings(std::string* err = nullptr);

}  // namespace zx
