/*
 * Reads, writes and checks the lane description file. The map becomes "ID FS description" lines
 * and back again. The file is read through a byte limit and converted from text mode before it is
 * parsed. It is written atomically with owner-only mode. Every failure gives false, a log line and
 * an optional status with an error number. Two more helpers serve the lane dialogs: one splits a
 * parameter 23 value into lane IDs, the other checks one edit.
 */
#include "config/LanesInfo.h"

#include <cerrno>
#include <new>

#include "foundation/CLogFile.h"
#include "foundation/Controls.h"
#include "foundation/TextHelpers.h"
#include "platform/Files.h"

namespace
{

constexpr mode_t kLanesFileMode = zx::kOwnerOnlyFileMode;

CLogFile& LogOf(CLogFile* log)
{
    return LogOrProcessLog(log);
}

// An error number that says something even when the call left none.
int ErrorNumberOr(int e)
{
    // Callers set errno to 0 before the file call, so a failure that set no error number still
    // reports EIO.
    return e != 0 ? e : EIO;
}

void SetStatus(LanesFileStatus* status, int errorNumber, const std::string& errorText)
{
    if (status) {
        status->errorNumber = errorNumber;
        status->errorText = errorText;
    }
}

std::size_t Utf8Length(const std::string& text)
{
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

}  // namespace

std::string LanesFileText(const CLaneMap& lanes)
{
    std::string text;
    for (const auto& [id, description] : lanes) {
        text += id;
        text += kFS;
        text += description;
        text += '\n';
    }
    return text;
}

unsigned ParseLanesText(const std::string& text, CLaneMap& lanes)
{
    unsigned ignored = 0;
    bool stopped = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        // On the last line without '\n' this moves past the end and ends the loop. A trailing '\n'
        // therefore yields no empty line: "7" FS "Door" "\n" gives one entry, with nothing ignored
        // and no stop.
        pos = end + 1;
        // Once reading has stopped, empty lines are not counted; only non-empty ones are.
        if (stopped) {
            if (!line.empty())
                ++ignored;
            continue;
        }
        if (line.empty()) {
            stopped = true;
            continue;
        }
        std::size_t fs = line.find(kFS);
        if (fs == std::string::npos) {
            ++ignored;
            continue;
        }
        lanes[line.substr(0, fs)] = line.substr(fs + 1);
    }
    return ignored;
}

bool ReadLanesFile(CLaneMap& lanes, LanesFileStatus* status, CLogFile* log, const std::string& fileName)
{
    lanes.clear();
    if (status)
        *status = LanesFileStatus();
    try {
        std::string bytes;
        std::string err;
        // Cleared so that the errno read after a failure belongs to this read.
        errno = 0;
        if (!zx::ReadOwnFileBytes(fileName, &bytes, &err, kMaxLanesFileBytes)) {
            // Saved before FileExists, which may set errno itself.
            int e = errno;
            // No file yet: no lane was ever described.
            if (!zx::FileExists(fileName))
                return true;
            e = ErrorNumberOr(e);
            SetStatus(status, e, err);
            WriteLog(LogOf(log), LaneTexts::kLogReadError, e);
            return false;
        }
        unsigned ignored = ParseLanesText(zx::FromTextMode(bytes), lanes);
        if (status)
            status->ignoredLines = ignored;
        return true;
    } catch (const std::bad_alloc&) {
        // The only failure the read meets that carries no error number: a
        // file too large for memory.
        lanes.clear();
        SetStatus(status, EIO, "");
        WriteLog(LogOf(log), "%s", LaneTexts::kLogReadUnknown);
        return false;
    }
}

bool WriteLanesFile(const CLaneMap& lanes, LanesFileStatus* status, CLogFile* log, const std::string& fileName)
{
    if (status)
        *status = LanesFileStatus();
    try {
        std::string err;
        errno = 0;
        // The text is built before the atomic write starts, so running out of memory while
        // building it leaves the file as it was.
        if (!zx::WriteTextFileAtomic(fileName, LanesFileText(lanes), kLanesFileMode, &err)) {
            int e = ErrorNumberOr(errno);
            SetStatus(status, e, err);
            WriteLog(LogOf(log), LaneTexts::kLogWriteError, e);
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        // Building the file's text ran out of memory: nothing was written.
        SetStatus(status, EIO, "");
        WriteLog(LogOf(log), "%s", LaneTexts::kLogWriteUnknown);
        return false;
    }
}

LaneIdsResult SplitLaneIds(const std::string& value, std::vector<std::string>& ids)
{
    ids.clear();
    CFieldMap fields;
    SplitFields('$', value, fields);
    if (fields.empty())
        return LaneIdsResult::NoLanes;
    // The fields are numbered from 1. The first ID outside 1 to 8 bytes ends the split, so
    // "12$123456789" yields BadFormat with no IDs at all.
    for (unsigned i = 1; i <= fields.size(); ++i) {
        std::string id = GetField(fields, i);
        if (id.size() < kMinLaneIdLength || id.size() > kMaxLaneIdLength) {
            ids.clear();
            return LaneIdsResult::BadFormat;
        }
        ids.push_back(id);
    }
    return LaneIdsResult::Ok;
}

const char* LaneIdsMessage(LaneIdsResult result)
{
    switch (result) {
        case LaneIdsResult::NoLanes:
            return LaneTexts::kNoLaneIds;
        case LaneIdsResult::BadFormat:
            return LaneTexts::kBadLaneIds;
        case LaneIdsResult::Ok:
            break;
    }
    // Ok has no message: the empty string lets a caller show nothing.
    return "";
}

std::string CheckLaneEdit(const std::string& laneId, const std::string& description)
{
    // The description's length is checked before the lane ID: an edit that is wrong in both shows
    // only the description message. Fifty "é" are 100 bytes but 50 characters, and they pass.
    if (Utf8Length(description) > kMaxLaneDescription)
        return LaneTexts::kDescriptionTooLong;
    if (laneId.size() < kMinLaneIdLength || laneId.size() > kMaxLaneIdLength)
        return LaneTexts::kLaneIdLength;
    // A lone CR or a lone LF is refused alike.
    if (description.find_first_of("\r\n") != std::string::npos)
        return LaneTexts::kDescriptionLineBreak;
    return "";
}
