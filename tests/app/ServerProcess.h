#pragma once
// The server program and its test peers run as real processes in a working
// folder: start one, wait for its end, read the daily logs it wrote.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "tools/serverprocess/ServerProcess.h"

namespace apptest
{

using zxproc::DailyLogs;
using zxproc::Listening;
using zxproc::Spawn;
using zxproc::WaitExit;

// The built programs the tests run.
inline const std::string kZentrax = std::string(ZX_BINARY_DIR) + "/app/zentrax";
inline const std::string kFakeHost = std::string(ZX_BINARY_DIR) + "/tools/fakehost/fakehost";
inline const std::string kPosClient = std::string(ZX_BINARY_DIR) + "/tools/posclient/posclient";

// Waits until something accepts connections on the loopback port.
inline bool WaitListening(int port, int timeoutMs)
{
    return zxtest::WaitUntil([&] { return Listening(port); }, timeoutMs);
}

// What is wrong with a standard error the server wrote: a line that does not
// begin "zentrax: ", or one that comes twice; "" when nothing is.
inline std::string StandardErrorFault(const std::string& err)
{
    std::set<std::string> seen;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        if (end == std::string::npos)
            end = err.size();
        const std::string line = err.substr(start, end - start);
        if (line.rfind("zentrax: ", 0) != 0)
            return "not the server's: " + line;
        if (!seen.insert(line).second)
            return "twice: " + line;
        start = end + 1;
    }
    return "";
}

// A temporary folder for the server's environment (TMPDIR), outside its
// working folder: anything a start makes outside the working folder where
// the temporary folder is the place (the window toolkit's runtime folder
// among them) lands here. Anyone may write it, as /tmp, so that a server
// run as another user may make its files here too.
class TempProbe
{
public:
    explicit TempProbe(std::string path) : path_(std::move(path))
    {
        std::filesystem::remove_all(path_);
        ::mkdir(path_.c_str(), 0700);
        ::chmod(path_.c_str(), 01777);
    }
    ~TempProbe() { std::filesystem::remove_all(path_); }
    TempProbe(const TempProbe&) = delete;
    TempProbe& operator=(const TempProbe&) = delete;

    std::string Env() const { return "TMPDIR=" + path_; }
    // The names made in it.
    std::vector<std::string> Made() const
    {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(path_.c_str())) {
            while (dirent* e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }

private:
    std::string path_;
};

// Every name under `folder`, sorted; none when it does not exist.
inline std::vector<std::string> EntriesOf(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        names.push_back(it->path().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every entry of `folder`, the folder itself included, with its type and
// mode, its owner and group, and its bytes (a link's target): what a run
// that may make nothing there must leave as it found.
inline std::string FolderImage(const std::string& folder)
{
    std::vector<std::string> paths = EntriesOf(folder);
    paths.insert(paths.begin(), folder);
    std::string image;
    for (const std::string& path : paths) {
        struct stat st {
        };
        if (lstat(path.c_str(), &st) != 0) {
            image += path + " gone\n";
            continue;
        }
        image += path + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                 std::to_string(st.st_gid) + " ";
        if (S_ISREG(st.st_mode))
            image += zxtest::ReadAll(path);
        else if (S_ISLNK(st.st_mode))
            image += std::filesystem::read_symlink(path).string();
        image += "\n";
    }
    return image;
}

}  // namespace apptest
