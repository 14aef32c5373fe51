// zentrax: the payment transaction server.
//
//   zentrax [/started_as_service] [/managed]
//   zentrax --apply-parameters FILE
//
// SIGTERM and SIGINT close the main window the ordinary way, so the
// interfaces stop in order and the log ends with the shut-down line.

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "app/CMainFrame.h"
#include "app/CServerApp.h"
#include "app/controller/CServerAppCore.h"
#include "app/controller/CommandLine.h"
#include "app/controller/ShellTexts.h"
#include "config/ApplyParameters.h"
#include "platform/ProcessHardening.h"

namespace
{

int g_signalPipe[2] = {-1, -1};

void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

void OnStopSignal(int)
{
    char c = 1;
    // Only async-signal-safe work here: the user-interface thread reads it.
    ssize_t ignored = ::write(g_signalPipe[1], &c, 1);
    (void)ignored;
}

bool WatchStopSignals(std::string* err)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0) {
        *err = std::strerror(errno);
        return false;
    }
    struct sigaction sa {
    };
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &sa, nullptr) != 0 || ::sigaction(SIGINT, &sa, nullptr) != 0) {
        *err = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Sanitizer builds check for leaks at exit; fontconfig (under Qt's font
// handling) keeps its caches for the life of the process by design.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig\n";
}
#endif

int main(int argc, char** argv)
{
    // Before anything is created: whatever the server or a library makes
    // without a mode of its own (a socket's file among them) is owner-only.
    ::umask(077);
    // Card data and keys live in this process's memory: no core file and no
    // other process of the user may read it.
    if (std::string why; !zx::KeepMemoryOutOfCoreDumps(&why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    // 200 lanes, up to twice as many connections waiting for their login,
    // a wake-up descriptor per session and the workers' host connections
    // come close to the usual soft limit of 1024 descriptors: take what the
    // hard limit allows.
    RaiseDescriptorLimit();

    // The process-wide objects come first, in their fixed order.
    BuildProcessObjects();

    std::vector<std::string> args(argv + 1, argv + argc);
    CCommandLine cl = ParseCommandLine(args);
    if (cl.malformed) {
        std::fputs(ShellTexts::kUsage, stderr);
        return 2;
    }
    if (cl.applyParameters)
        return RunApplyParameters(cl.parameterFile, std::cout, std::cerr);

    // A service has no screen: the window is made all the same, off screen.
    if (cl.serviceMode)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::signal(SIGPIPE, SIG_IGN);
    std::string err;
    if (!WatchStopSignals(&err)) {
        std::fprintf(stderr, ShellTexts::kSignalSetupFailed, err.c_str());
        return 1;
    }

    QApplication qapp(argc, argv);
    qapp.setQuitOnLastWindowClosed(false);
    CServerApp app;
    QSocketNotifier stopNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, [&app] {
        char buf[64];
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        if (CMainFrame* frame = app.MainFrame())
            frame->close();
        else
            QCoreApplication::quit();
    });

    if (!app.InitInstance(args))
        return 1;
    int rc = qapp.exec();
    return app.ExitInstance(rc);
}
