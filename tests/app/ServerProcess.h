#pragma once
// The server program and its test peers run as real processes in a working
// folder: start one, wait for its end, read the day's log it wrote.

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/Files.h"

namespace apptest {

// Starts a program in `dir` with its output in `out`; returns its pid.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& dir, const std::string& out,
                   const std::vector<std::string>& env = {})
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (chdir(dir.c_str()) != 0)
        _exit(126);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
    }
    for (const std::string& e : env)
        putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// The exit status, or -1 when it did not end in time.
inline int WaitExit(pid_t pid, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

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
