// zentrax: the payment transaction server.
//
//   zentrax [/started_as_service] [/managed]
//   zentrax --apply-parameters FILE
//   zentrax --help
//
// SIGTERM and SIGINT end every message or question waiting for a click and
// close the main window the ordinary way, so the interfaces stop in order
// and the log ends with the shut-down line; before the window exists they
// end the start.
//
// Exit statuses: 0 after an ordered stop, 1 for a refused start, 2 for a
// wrong command line, 3 for a service whose interfaces cannot start. Each
// non-zero one says why on standard error.

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "app/CMainFrame.h"
#include "app/CServerApp.h"
#include "app/controller/CServerAppCore.h"
#include "app/controller/CommandLine.h"
#include "app/controller/ShellTexts.h"
#include "app/controller/StandardError.h"
#include "config/ApplyParameters.h"
#include "foundation/CLogFile.h"
#include "foundation/TextHelpers.h"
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

// The window library looks for a display server's socket in the user's
// runtime folder and, when the environment names none, makes one in /tmp
// and says so on standard error. A service's unit seldom names one: the
// working folder stands in when it is the server's alone (its user's, 0700,
// as the set-up makes it) — the library only looks into it, and the server
// makes nothing outside its working folder.
void UseWorkingFolderAsRuntimeFolder()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    struct stat st {
    };
    char cwd[4096];
    if (::stat(".", &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700 ||
        ::getcwd(cwd, sizeof cwd) == nullptr)
        return;
    qputenv("XDG_RUNTIME_DIR", cwd);
}

// A windowed start with the platform left to Qt and neither an X11 nor a
// Wayland display named has nothing to show its window on.
bool NoDisplayNamed()
{
    return qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
           qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// While QApplication opens its platform: the application whose start a
// failure refuses, the handler Qt had, and Qt's warnings so far (the
// display that could not be reached, the plugin that could not load).
CServerApp* g_openingApp = nullptr;
QtMessageHandler g_qtHandler = nullptr;
QStringList g_openingWarnings;
bool g_serviceMode = false;

// A service's standard error is its service manager's journal, where each
// line is the server's ("zentrax: "). The window library's notes about a
// window nobody sees (the off-screen platform cannot do this or that) and
// its debug and info chatter are dropped; its warnings stay, as lines of
// the server. A fatal message takes its usual way.
void OnMessageInService(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        if (g_qtHandler)
            g_qtHandler(type, context, message);
        return;
    }
    if (type == QtDebugMsg || type == QtInfoMsg || message.contains(QLatin1String("plugin does not support")))
        return;
    PrintToStandardError(message.toStdString());
}

void OnMessageWhileOpening(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        // The platform's own warnings only (categories "qt.qpa..."), not
        // the notes of other parts that come meanwhile.
        if ((type == QtWarningMsg || type == QtCriticalMsg) && context.category &&
            std::strncmp(context.category, "qt.qpa", 6) == 0)
            g_openingWarnings << message;
        if (g_serviceMode)
            OnMessageInService(type, context, message);
        else if (g_qtHandler)
            g_qtHandler(type, context, message);
        return;
    }
    // Qt found no platform it could open (most often, the display named
    // cannot be reached) and would abort the process. The start is refused
    // instead, with its reason, and nothing has been started that would need
    // an ordered stop.
    const QString why = g_openingWarnings.isEmpty() ? message.section('\n', 0, 0) : g_openingWarnings.join("; ");
    g_openingApp->RefuseStart(FormatText(ShellTexts::kDisplayFailed, why.toStdString().c_str()));
    GetLogFile().Flush();
    std::_Exit(kExitRefusedStart);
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
        PrintToStandardError(why);
        return kExitRefusedStart;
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
    // A wrong argument wins over --help: the operator learns of the typo.
    if (cl.malformed) {
        std::fputs(cl.error.c_str(), stderr);
        std::fputs(ShellTexts::kUsage, stderr);
        return kExitWrongCommandLine;
    }
    if (cl.help) {
        std::fputs(ShellTexts::kUsage, stdout);
        return 0;
    }
    if (cl.applyParameters) {
        std::ostringstream errors;
        const int rc = RunApplyParameters(cl.parameterFile, std::cout, errors);
        std::cout.flush();
        if (std::string text = errors.str(); !text.empty()) {
            while (!text.empty() && text.back() == '\n') text.pop_back();
            PrintToStandardError(text);
        }
        return rc;
    }

    // A service has no screen: the window is made all the same, off screen.
    if (cl.serviceMode) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        UseWorkingFolderAsRuntimeFolder();
    }
    g_serviceMode = cl.serviceMode;
    std::signal(SIGPIPE, SIG_IGN);

    // Holds no Qt object until InitInstance, so it can refuse a start before
    // QApplication exists.
    CServerApp app;
    std::string err;
    if (!WatchStopSignals(&err)) {
        app.RefuseStart(FormatText(ShellTexts::kSignalSetupFailed, err.c_str()));
        return kExitRefusedStart;
    }
    if (!cl.serviceMode && NoDisplayNamed()) {
        app.RefuseStart(ShellTexts::kNoDisplay);
        return kExitRefusedStart;
    }

    g_openingApp = &app;
    g_qtHandler = qInstallMessageHandler(OnMessageWhileOpening);
    QApplication qapp(argc, argv);
    qInstallMessageHandler(g_serviceMode ? OnMessageInService : g_qtHandler);
    g_openingApp = nullptr;
    g_openingWarnings.clear();

    qapp.setQuitOnLastWindowClosed(false);
    QSocketNotifier stopNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, [&app] {
        char buf[64];
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        app.RequestStop();
    });

    if (!app.InitInstance(args))
        return app.StartExitStatus();
    int rc = qapp.exec();
    return app.ExitInstance(rc);
}
