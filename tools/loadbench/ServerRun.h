#pragma once
// The zentrax program run as a service in a working folder of its own
// against the fake host, for the load benchmark and the soak run: the
// folder (the test key file, the demo merchant's parameters applied by the
// program itself, a throw-away CA for the fake host that the server trusts
// through SSL_CERT_FILE), the start, and the process seen from outside.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestPki.h"
#include "app/controller/ShellTexts.h"
#include "foundation/CLogFile.h"
#include "platform/ProcessHardening.h"
#include "tools/serverprocess/ServerProcess.h"

namespace loadrun
{

// The threads, resident memory and open descriptors of a process.
struct ProcessSample {
    long threads = 0;
    long rssKb = 0;
    long fds = 0;
};

inline ProcessSample Sample(pid_t pid)
{
    ProcessSample s;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Threads:", 0) == 0)
            s.threads = std::atol(line.c_str() + 8);
        else if (line.rfind("VmRSS:", 0) == 0)
            s.rssKb = std::atol(line.c_str() + 6);
    }
    if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.')
                ++s.fds;
        }
        closedir(d);
    } else {
        // Not readable (see StartService): a count of 0 would pass for a
        // server without leaks.
        s.fds = -1;
    }
    return s;
}

using zxproc::DailyLogs;
using zxproc::Listening;

// A command-line number: the whole text, finite, not negative.
inline bool ParseNumber(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value) && value >= 0;
}

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline bool WriteAll(const std::string& path, const std::string& bytes, mode_t mode = 0600)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && ok;
}

inline void RemoveTree(const std::string& path)
{
    struct stat st {
    };
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = opendir(path.c_str())) {
            std::vector<std::string> names;
            while (dirent* e = readdir(d)) {
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    names.push_back(e->d_name);
            }
            closedir(d);
            for (const std::string& n : names) RemoveTree(path + "/" + n);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// A fresh working folder under /tmp (named from `prefix`) that serves once
// the program is started in it, and the fake host's certificate for
// 127.0.0.1 from the folder's CA. "" when ready, else what failed.
struct ServerFolder {
    std::string dir;
    zxtest::PemPair ca;
    zxtest::PemPair hostCert;
};

inline std::string PrepareFolder(const std::string& prefix, const std::string& zentrax, const std::string& keyFile,
                                 const std::string& caName, ServerFolder& folder)
{
    std::string dirTemplate = "/tmp/" + prefix + "-XXXXXX";
    if (!mkdtemp(dirTemplate.data()))
        return "cannot make a working folder";
    folder.dir = dirTemplate;
    const std::string& dir = folder.dir;
    const std::string keys = ReadAll(keyFile);
    if (keys.empty() || !WriteAll(dir + "/zentrax-keys.ini", keys))
        return "cannot copy the key file " + keyFile;
    if (!WriteAll(dir + "/demo-parameters.txt", zxproc::DemoParameterReply()))
        return "cannot write the parameters";
    if (zxproc::WaitExit(zxproc::Spawn({zentrax, ShellTexts::kApplyParametersSwitch, "demo-parameters.txt"}, dir,
                                       dir + "/apply.out"),
                         30000) != 0)
        return "the parameters were not applied; see " + dir + "/apply.out";

    // The fake host's throw-away CA, trusted by the server only through
    // SSL_CERT_FILE.
    zxtest::CertOptions certOptions;
    certOptions.ipAddresses = {"127.0.0.1"};
    std::string err;
    if (!zxtest::MakeTestCa(caName, folder.ca, &err) ||
        !zxtest::MakeServerCert(folder.ca, certOptions, folder.hostCert, &err) ||
        !WriteAll(dir + "/ca.pem", folder.ca.certPem))
        return "test PKI: " + err;
    return "";
}

// Starts the program as a service in the folder; its pid once its log says
// the interfaces started (knocking at the port would leave a connection
// without a login in the server's log), else -1 with the reason.
// The server makes itself non-dumpable, which gives its /proc/<pid> entries
// to root: its descriptor folder is then closed to the user who started it.
// Run by another user than root, the server is started with the core-dump
// switch (it serves the test cards under the test keys only), so that its
// descriptors can still be counted.
inline pid_t StartService(const std::string& zentrax, const std::string& dir, const std::atomic<bool>& interrupted,
                          std::string* err)
{
    std::vector<std::string> env = {"SSL_CERT_FILE=" + dir + "/ca.pem"};
    if (geteuid() != 0) {
        env.push_back(std::string(zx::kAllowCoreDumpsVariable) + "=" + zx::kAllowCoreDumpsOn);
        std::printf("(not root: the server runs with %s=%s, so that its descriptors can be counted)\n",
                    zx::kAllowCoreDumpsVariable, zx::kAllowCoreDumpsOn);
    }
    const pid_t server = zxproc::Spawn({zentrax, ShellTexts::kServiceSwitch}, dir, dir + "/server.out", env);
    for (int waited = 0; waited < 60000 && !interrupted; waited += 50) {
        if (DailyLogs(dir).find(ShellTexts::kLogInterfacesStarted) != std::string::npos)
            return server;
        if (waitpid(server, nullptr, WNOHANG) == server) {
            *err = "the server did not start; see " + dir;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(server, SIGTERM);
    zxproc::WaitExit(server, 30000);
    *err = "the server did not start; see " + dir;
    return -1;
}

}  // namespace loadrun
