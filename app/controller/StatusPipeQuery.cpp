#include "app/controller/StatusPipeQuery.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/controller/CStatusSnapshot.h"
#include "app/controller/ShellTexts.h"
#include "foundation/CLogFile.h"
#include "foundation/Controls.h"

namespace
{

std::string Cut(std::string text, std::size_t capacity)
{
    if (text.size() > capacity - 1)
        text.resize(capacity - 1);
    return text;
}

// The traffic lines, newest first, separated by US, as many as fit whole
// with the NUL after them; the first that does not fit ends the list.
std::string TrafficView(const CStatusSnapshot& status, std::size_t capacity)
{
    std::string text;
    bool first = true;
    for (const std::string& line : status.TrafficLines()) {
        std::size_t grown = text.size() + (first ? 0 : 1) + line.size();
        if (grown >= capacity)
            break;
        if (!first)
            text += kUS;
        text += line;
        first = false;
    }
    return text;
}

}  // namespace

std::string LogFolderLocation()
{
    // The log lives under the working folder, wherever the program file is
    // (a service runs with its data folder as working folder).
    std::error_code error;
    std::filesystem::path folder = std::filesystem::current_path(error);
    if (error)
        return std::string();
    return (folder / kLogFolder).string();
}

std::string StatusPipeReply(const CStatusSnapshot& status, const char* request, std::size_t capacity)
{
    if (!request || capacity == 0)
        return std::string();
    const std::size_t prefix = std::strlen(ShellTexts::kPipeCommand);
    if (std::strncmp(request, ShellTexts::kPipeCommand, prefix) != 0 || request[prefix] != kRS)
        return std::string();
    const std::string query = request + prefix + 1;
    if (query == ShellTexts::kQueryAppName)
        return Cut(ShellTexts::kPipeAppName, capacity);
    if (query == ShellTexts::kQueryAppCaption)
        return Cut(status.Title(), capacity);
    if (query == ShellTexts::kQueryAppLogLocation)
        return Cut(LogFolderLocation(), capacity);
    if (query == ShellTexts::kQueryAppView)
        return TrafficView(status, capacity);
    return std::string();
}

void OnStatusPipeQuery(const CStatusSnapshot* status, const char* request, char* reply, std::size_t capacity)
{
    if (!reply || capacity == 0)
        return;
    reply[0] = '\0';
    if (!status || !request)
        return;
    std::string text = StatusPipeReply(*status, request, capacity);
    std::memcpy(reply, text.c_str(), text.size() + 1);
}

StatusPipeQuery StatusPipeQueryFor(const CStatusSnapshot& status)
{
    return [&status](const char* request, char* reply, std::size_t capacity) {
        OnStatusPipeQuery(&status, request, reply, capacity);
    };
}
