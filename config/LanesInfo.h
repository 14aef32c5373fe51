#pragma once
// The lane descriptions: free texts the operator gives to the lane IDs of
// merchant parameter 23, kept in "LanesInfo.dat" in the working folder. One
// text-mode line per described lane: the lane ID, FS, the description. The
// lane dialogs of the window use this; nothing else reads the file.
//
// The texts of the lane dialogs and the lane file's log lines stand here too.

#include <map>
#include <string>
#include <vector>

class CLogFile;

inline constexpr char kLanesFileName[] = "LanesInfo.dat";

// Lane ID -> description; exact, case-sensitive keys.
using CLaneMap = std::map<std::string, std::string>;

namespace LaneTexts
{
// Messages of the lane dialogs.
inline constexpr char kNoLaneIds[] = "No LaneId(s) stored.";
inline constexpr char kBadLaneIds[] = "Lane Id(s) are not formatted correctly -  they should be 1-8 in length.";
inline constexpr char kSelectItem[] = "Select the item you wish to Edit.";
inline constexpr char kDescriptionTooLong[] = "Description is too long (50 chars max).";
inline constexpr char kLaneIdLength[] = "RUVO Lane IDs must be 1-8 digits.";
// A line break would split the lane's line in the file.
inline constexpr char kDescriptionLineBreak[] = "The description must be on one line.";
// A file that exists but cannot be read or written, and one with lines the
// reader cannot take (lines without FS, lines after an empty line).
inline constexpr char kReadFailed[] = "The lane descriptions could not be read from LanesInfo.dat: %s";
inline constexpr char kEditNotSaved[] =
    "The lane descriptions could not be read from LanesInfo.dat, so the edited description was not saved "
    "(saving would lose the others): %s";
inline constexpr char kWriteFailed[] = "The lane description could not be saved to LanesInfo.dat: %s";
inline constexpr char kDamaged[] =
    "LanesInfo.dat is damaged: %u line(s) could not be read and are not shown. They are dropped from the file "
    "when a description is saved.";

// Log lines of the lane file (the number is the system's error number).
inline constexpr char kLogReadError[] = "Exception Reading Lanes File %d";
inline constexpr char kLogReadUnknown[] = "Exception Reading Lanes File - Unknown";
inline constexpr char kLogWriteError[] = "Exception Writing Lanes File %d";
inline constexpr char kLogWriteUnknown[] = "Exception Writing Lanes File - Unknown";
}  // namespace LaneTexts

// What a read or write of the lane file met.
struct LanesFileStatus {
    // The system's error number of a failed read or write, 0 when none.
    int errorNumber = 0;
    std::string errorText;
    // Lines the read left out: lines without FS, and lines after the first
    // empty line (where reading stops).
    unsigned ignoredLines = 0;
};

// The file's text (before text mode) from the map: "ID" FS "description"
// "\n" per entry, in the map's order.
std::string LanesFileText(const CLaneMap& lanes);
// Fills the map from the file's text (after text mode): reading stops at the
// first empty line; a line without FS is skipped; the ID is the text before
// the first FS, the description all after it; a later line with the same ID
// replaces an earlier one. Returns the number of lines left out.
unsigned ParseLanesText(const std::string& text, CLaneMap& lanes);

// Empties the map and fills it from the file. A missing file is no error:
// true with the map empty. A file that exists but cannot be read logs
// "Exception Reading Lanes File %d" and returns false with the map empty.
// The log defaults to the process log.
bool ReadLanesFile(CLaneMap& lanes, LanesFileStatus* status = nullptr, CLogFile* log = nullptr,
                   const std::string& fileName = kLanesFileName);
// Replaces the file atomically with the map's lines. False (the old file
// unchanged) when it cannot be written, after logging
// "Exception Writing Lanes File %d".
bool WriteLanesFile(const CLaneMap& lanes, LanesFileStatus* status = nullptr, CLogFile* log = nullptr,
                    const std::string& fileName = kLanesFileName);

// The lane IDs of a parameter 23 value, split at '$' (an empty piece after
// the last '$' is no lane).
enum class LaneIdsResult { Ok, NoLanes, BadFormat };
LaneIdsResult SplitLaneIds(const std::string& value, std::vector<std::string>& ids);
// The dialog message for an outcome other than Ok.
const char* LaneIdsMessage(LaneIdsResult result);

// The checks of the lane edit, in order: "" when the edit may be kept, else
// the message to show. The description counts characters, not bytes (the
// text is UTF-8).
std::string CheckLaneEdit(const std::string& laneId, const std::string& description);
inline constexpr std::size_t kMaxLaneDescription = 50;
inline constexpr std::size_t kMinLaneIdLength = 1;
inline constexpr std::size_t kMaxLaneIdLength = 8;
// The longest lane file that is read. A line is an ID, FS, a description of
// 50 characters (4 bytes each at most in UTF-8) and CR LF: 211 bytes.
// Parameter 23 (300 characters at most) names at most 150 lanes, and the
// lines of lanes no longer in it stay: room for 32 whole sets of them. A
// longer file (a runaway writer, a sparse file claiming gigabytes) is
// refused unread, at start as the key files are.
inline constexpr std::size_t kMaxLaneLineBytes = kMaxLaneIdLength + 1 + 4 * kMaxLaneDescription + 2;
inline constexpr std::size_t kMaxLanesFileBytes = 32 * 150 * kMaxLaneLineBytes;
