#pragma once
// The server program and its peers as real processes, for the tests and the
// load benchmark: start one in a working folder, wait for its end, see
// whether a port is taken, read its daily logs, and the demo merchant's
// parameter reply that makes a fresh folder serve.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/CLogFile.h"
#include "foundation/Controls.h"
#include "platform/Files.h"

namespace zxproc
{

// The server's lane port and the fake host's port: fixed, as the server
// program and the demo configuration use them.
inline constexpr int kServerPort = 9000;
inline constexpr int kHostPort = 6661;

// The IPv4 address of the port on `host` (INADDR_LOOPBACK, INADDR_ANY).
inline sockaddr_in PortAddress(int port, in_addr_t host)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(host);
    return a;
}

// True when something accepts connections on the loopback port.
inline bool Listening(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = PortAddress(port, INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// Empty when the server's fixed ports are free; otherwise a plain sentence
// per port that another program holds (a server left running, the demo of
// run.sh), so a run that needs the ports stops with that instead of a
// refused start further on. A port is taken when a socket of its own, set
// as the server and the fake host set theirs, cannot be bound to it.
inline std::string FixedPortsTaken(std::vector<int> ports = {kServerPort, kHostPort})
{
    std::string taken;
    for (const int port : ports) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = PortAddress(port, INADDR_ANY);
        const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (!free)
            taken += "Port " + std::to_string(port) +
                     " is taken by another program; stop it (a running zentrax or fakehost, the run.sh demo) or "
                     "run in a network namespace of its own (unshare -n).\n";
    }
    return taken;
}

// Every daily log of a working folder, joined, text mode undone. Only
// regular files: a fifo a test put in a log's place would hold the reader.
inline std::string DailyLogs(const std::string& dir)
{
    std::string all;
    const std::string logs = dir + "/" + kLogFolder;
    if (DIR* d = ::opendir(logs.c_str())) {
        while (dirent* e = ::readdir(d)) {
            struct stat st {
            };
            if (std::string(e->d_name).rfind(kLogFilePrefix, 0) != 0 ||
                ::stat((logs + "/" + e->d_name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            std::ifstream in(logs + "/" + e->d_name, std::ios::binary);
            all += zx::FromTextMode(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
        ::closedir(d);
    }
    return all;
}

// Runs the program in `dir` with its output in `outFile` (its standard
// error in `errFile` when one is given); returns its pid. Each entry of `env`
// is NAME=VALUE to set, or a bare NAME to remove. `coreLimit`, when given, is
// the child's core size limit (soft and hard) from before the exec. The child
// ends with the thread that started it, so no server outlives a test or
// benchmark that died.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& dir, const std::string& outFile,
                   const std::vector<std::string>& env = {}, const std::string& errFile = "",
                   std::optional<rlim_t> coreLimit = std::nullopt)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (coreLimit) {
        const rlimit limit{*coreLimit, *coreLimit};
        if (setrlimit(RLIMIT_CORE, &limit) != 0)
            _exit(125);
    }
    if (chdir(dir.c_str()) != 0)
        _exit(126);
    int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        ::close(fd);
    }
    if (!errFile.empty()) {
        fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 2);
            ::close(fd);
        }
    }
    for (const std::string& e : env) {
        if (e.find('=') == std::string::npos)
            unsetenv(e.c_str());
        else
            putenv(const_cast<char*>(e.c_str()));
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

// The wait status as waitpid gives it, or -1 when the process did not end
// within the time.
inline int WaitStatus(pid_t pid, int timeoutMs)
{
    for (int waited = 0;; waited += 20) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return status;
        if (r < 0 || waited >= timeoutMs)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The exit status (128 + the signal for a killed one), or -1 when it did not
// end within the time.
inline int WaitExit(pid_t pid, int timeoutMs)
{
    const int status = WaitStatus(pid, timeoutMs);
    if (status == -1)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The demo merchant's parameter reply: IP only, the host's certificate
// checked, lane 1. For `zentrax --apply-parameters`.
inline std::string DemoParameterReply()
{
    static const char* const kRecords[] = {
        "0=P|NS1|1|2|23",
        "1=P|NS1|15|15|494901000000001",
        "2=P|NS1|8|8|00000001",
        "3=P|NS1|1|1|1",
        "4=P|NS1|1|2|0",
        "5=P|YN1|0|0|N",
        "6=P|YN1|0|0|N",
        "7=P|YN1|0|0|N",
        "8=P|AN2|0|12|",
        "9=P|YN1|0|0|N",
        "10=P|YN1|0|0|Y",
        "11=P|YN1|0|0|N",
        "12=P|YN1|0|0|N",
        "13=P|NS1|4|4|0400",
        "14=P|NS1|1|2|0",
        "15=P|NS1|1|3|1",
        "16=P|AN2|0|24|",
        "17=P|NS1|1|11|18005550100",
        "18=P|NS1|1|2|3",
        "19=P|NS1|1|1|0",
        "20=P|AN2|1|40|Demo Market",
        "21=P|NS1|1|2|1",
        "22=P|AN1|2|6|00",
        "23=P|AN2|1|300|1",
    };
    std::string text;
    for (const char* r : kRecords) {
        if (!text.empty())
            text += kFS;
        text += r;
    }
    return text;
}

}  // namespace zxproc
