#pragma once
// The server program and its test peers run as real processes in a working
// folder: start one, wait for its end, read the day's log it wrote.

#include <dirent.h>

#include <string>

#include "TestSupport.h"
#include "platform/Files.h"
#include "tools/serverprocess/ServerProcess.h"

namespace apptest
{

using zxproc::Spawn;
using zxproc::WaitExit;

// The day's log of a working folder, text mode undone ("" when none).
inline std::string DailyLog(const std::string& dir)
{
    std::string found;
    if (DIR* d = opendir((dir + "/CORVANA_LOGS").c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind("KPX", 0) == 0)
                found = dir + "/CORVANA_LOGS/" + e->d_name;
        closedir(d);
    }
    return found.empty() ? "" : zx::FromTextMode(zxtest::ReadAll(found));
}

}  // namespace apptest
