/*
 * Turns INI text into one map whose keys join the lowercased section and key, so lookups ignore
 * case and a repeated key keeps its last value. Load reads the file through ReadOwnTextFile within
 * kMaxSettingsFileBytes, then LoadText parses it. One process-wide copy sits behind a mutex: the
 * first GetSettings loads it, and ReloadSettings reads it again.
 */
#include "platform/IniFile.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <mutex>

#include "platform/Files.h"

namespace zx
{
namespace
{
std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s)
{
    std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}
}  // namespace

std::string CIniFile::Key(const std::string& section, const std::string& key)
{
    // Lines are split on '\n', so neither part can hold one and no two pairs share a key: ("Net",
    // "Port") gives "net\nport".
    return Lower(section) + '\n' + Lower(key);
}

bool CIniFile::Load(const std::string& path, std::string* err)
{
    // Cleared first, so a failed read leaves every lookup at its default.
    values_.clear();
    std::string text;
    if (!ReadOwnTextFile(path, &text, err, kMaxSettingsFileBytes))
        return false;
    LoadText(text);
    return true;
}

void CIniFile::LoadText(const std::string& text)
{
    values_.clear();
    std::string section;
    std::size_t pos = 0;
    // The "<=" also parses a last line with no newline: for "a=1", nl is npos, the line is "a=1"
    // and pos becomes 4, which ends the loop.
    while (pos <= text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::string line = Trim(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            section = Trim(line.substr(1, line.size() - 2));
            continue;
        }
        std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        // Keys before any header fall in section "", and the value runs from the first '=', so it
        // may contain more.
        values_[Key(section, Trim(line.substr(0, eq)))] = Trim(line.substr(eq + 1));
    }
}

std::string CIniFile::GetString(const std::string& section, const std::string& key, const std::string& def) const
{
    auto it = values_.find(Key(section, key));
    return it == values_.end() ? def : it->second;
}

int CIniFile::GetInt(const std::string& section, const std::string& key, int def) const
{
    std::string v = GetString(section, key);
    int out = 0;
    // The whole string must parse; "12x", "+5" or an out-of-range number returns def.
    auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    if (ec != std::errc() || p != v.data() + v.size() || v.empty())
        return def;
    return out;
}

bool CIniFile::Has(const std::string& section, const std::string& key) const
{
    return values_.count(Key(section, key)) != 0;
}

namespace
{
std::mutex g_settingsMutex;
CIniFile g_settings;
bool g_settingsLoaded = false;
}  // namespace

const CIniFile& GetSettings()
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    if (!g_settingsLoaded) {
        // A failed load is ignored and never retried.
        g_settings.Load(kSettingsFileName);
        g_settingsLoaded = true;
    }
    return g_settings;
}

bool ReloadSettings(std::string* err)
{
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_settingsLoaded = true;
    // errno is read only after a failed Load.
    if (g_settings.Load(kSettingsFileName, err) || errno == ENOENT)
        return true;
    return false;
}

}  // namespace zx
