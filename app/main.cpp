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
#include "app/controller/OwnFiles.h"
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

// Whether `path` is a folder of this process's user that only the user may
// enter (0700), not a link.
bool IsPrivateFolder(const char* path)
{
    struct stat st {
    };
    return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

// The window library looks for a display server's socket in the user's
// runtime folder and, when the environment names none (a service's unit
// seldom does, nor does a shell without a desktop session), makes one in the
// temporary folder and says so on standard error. The working folder stands
// in when it is the server's alone (its user's, 0700, as the set-up makes
// it): the library only looks into it, and the server makes nothing outside
// its working folder. A working folder of the user that others may read but
// not write (0750, 0755) gets a private folder of its own inside, when
// `mayMake` (the folder's check has passed). False when the library would
// still make one elsewhere.
bool UsePrivateRuntimeFolder(bool mayMake)
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return true;
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        return false;
    if (IsPrivateFolder(".")) {
        qputenv("XDG_RUNTIME_DIR", cwd);
        return true;
    }
    if (!mayMake || (::mkdir(ShellTexts::kRuntimeFolder, 0700) != 0 && errno != EEXIST) ||
        !IsPrivateFolder(ShellTexts::kRuntimeFolder))
        return false;
    qputenv("XDG_RUNTIME_DIR", (std::string(cwd) + "/" + ShellTexts::kRuntimeFolder).c_str());
    return true;
}

// A windowed start with the platform left to Qt and neither an X11 nor a
// Wayland display named has nothing to show its window on.
bool NoDisplayNamed()
{
    return qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
           qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// While QApplication opens its platform: the application whose start a
// failure refuses (none when the start is refused already), the handler Qt
// had, and the platform's warnings so far (the display that could not be
// reached, the plugin that could not load).
CServerApp* g_openingApp = nullptr;
QtMessageHandler g_qtHandler = nullptr;
QStringList g_openingWarnings;

// Standard error is the server's (a service's is its service manager's
// journal): each of the window library's lines there is a line of the
// server ("zentrax: "), in every mode. Its notes about a window nobody sees
// (the off-screen platform cannot do this or that), about the runtime
// folder, and its debug and info chatter are dropped; its warnings stay. A
// fatal message takes its usual way.
bool IsToolkitNote(QtMsgType type, const QString& message)
{
    return type == QtDebugMsg || type == QtInfoMsg || message.contains(QLatin1String("plugin does not support")) ||
           message.startsWith(QLatin1String("QStandardPaths: "));
}

void OnToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        if (g_qtHandler)
            g_qtHandler(type, context, message);
        return;
    }
    if (!IsToolkitNote(type, message))
        PrintToStandardError(message.toStdString());
}

// Qt's words for a Wayland display that cannot be opened name neither the
// display nor the variable; the X library's name the display. Where Wayland
// is asked for, the refusal names the display variables first.
std::string WaylandDisplayNamed()
{
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !qgetenv("QT_QPA_PLATFORM").startsWith("wayland"))
        return "";
    auto shown = [](const char* variable) {
        const QByteArray value = qgetenv(variable);
        return value.isEmpty() ? FormatText(ShellTexts::kDisplayVariableUnset, variable)
                               : FormatText(ShellTexts::kDisplayVariableSet, variable, value.constData());
    };
    return shown("WAYLAND_DISPLAY") + ", " + shown("DISPLAY") + ": ";
}

void OnMessageWhileOpening(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type != QtFatalMsg) {
        // The platform's own warnings (categories "qt.qpa...") are held: a
        // refused start names them in its one line, an opened platform
        // passes them on after. The notes of other parts pass at once.
        if ((type == QtWarningMsg || type == QtCriticalMsg) && context.category &&
            std::strncmp(context.category, "qt.qpa", 6) == 0)
            g_openingWarnings << message;
        else
            OnToolkitMessage(type, context, message);
        return;
    }
    // Qt found no platform it could open (most often, the display named
    // cannot be reached) and would abort the process. The start is refused
    // instead, with its reason, and nothing has been started that would need
    // an ordered stop. A start refused already, only waiting to show why,
    // has said so.
    if (g_openingApp == nullptr)
        std::_Exit(kExitRefusedStart);
    QStringList words = g_openingWarnings.isEmpty() ? QStringList{message.section('\n', 0, 0)} : g_openingWarnings;
    for (QString& each : words) each = each.trimmed();
    const std::string why = WaylandDisplayNamed() + words.join("; ").toStdString();
    g_openingApp->RefuseStart(FormatText(ShellTexts::kDisplayFailed, why.c_str()));
    GetLogFile().Flush();
    std::_Exit(kExitRefusedStart);
}

// `zentrax --apply-parameters FILE`: applies the reply and says how it
// went, in the working folder of its owner only.
int ApplyParameters(const std::string& file, const std::vector<std::string>& args)
{
    if (std::string reason; !ownfiles::RunByFolderOwner(ShellTexts::kApplyRefusedLead, args, &reason)) {
        PrintToStandardError(reason);
        return kExitRefusedStart;
    }
    std::ostringstream errors;
    const int rc = RunApplyParameters(file, std::cout, errors);
    std::cout.flush();
    if (std::string text = errors.str(); !text.empty()) {
        while (!text.empty() && text.back() == '\n') text.pop_back();
        PrintToStandardError(text);
    }
    return rc;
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
        // The usage text too is the server's, line by line.
        std::fputs(cl.error.c_str(), stderr);
        std::fflush(stderr);
        PrintToStandardError(TrimTrailingLineEnds(ShellTexts::kUsage));
        return kExitWrongCommandLine;
    }
    if (cl.help) {
        std::fputs(ShellTexts::kUsage, stdout);
        return 0;
    }
    if (cl.applyParameters)
        return ApplyParameters(cl.parameterFile, args);

    // A service has no screen: the window is made all the same, off screen.
    if (cl.serviceMode)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::signal(SIGPIPE, SIG_IGN);

    // Holds no Qt object until InitInstance, so it can refuse a start before
    // QApplication exists. The working folder's owner and the single-instance
    // lock come first in every mode: a start refused for any other reason
    // writes into the log of the working folder, which belongs to the server
    // that holds the lock.
    CServerApp app;
    const bool locked = app.BeginStart(args);
    std::string err;
    if (!WatchStopSignals(&err)) {
        if (locked)
            app.RefuseStart(FormatText(ShellTexts::kSignalSetupFailed, err.c_str()));
        return kExitRefusedStart;
    }
    if (locked && !cl.serviceMode && NoDisplayNamed()) {
        app.RefuseStart(ShellTexts::kNoDisplay);
        return kExitRefusedStart;
    }
    // The working folder is checked before the window toolkit is set up,
    // which would otherwise make its runtime folder outside it.
    const bool admitted = locked && app.CheckFolder();
    // A refusal a windowed operator is to see in a window waits for the
    // toolkit, where one can be set up without making anything elsewhere.
    const bool runtimeFolderKept = UsePrivateRuntimeFolder(admitted);
    if (!admitted && (cl.serviceMode || !app.HasHeldRefusal() || NoDisplayNamed() || !runtimeFolderKept))
        return app.StartExitStatus();

    g_openingApp = admitted ? &app : nullptr;
    g_qtHandler = qInstallMessageHandler(OnMessageWhileOpening);
    QApplication qapp(argc, argv);
    qInstallMessageHandler(OnToolkitMessage);
    g_openingApp = nullptr;
    for (const QString& warning : g_openingWarnings)
        if (!IsToolkitNote(QtWarningMsg, warning))
            PrintToStandardError(warning.toStdString());
    g_openingWarnings.clear();

    qapp.setQuitOnLastWindowClosed(false);
    QSocketNotifier stopNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopNotifier, &QSocketNotifier::activated, [&app] {
        char buf[64];
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        app.RequestStop();
    });

    if (!admitted) {
        app.ShowHeldRefusal(args);
        return app.StartExitStatus();
    }
    if (!app.InitInstance(args))
        return app.StartExitStatus();
    int rc = qapp.exec();
    return app.ExitInstance(rc);
}
