#pragma once
// The program's command line: the service switch, the managed-mode switch,
// the operator's apply command and --help. Anything else is a wrong command
// line: a typo must never start the server in a mode nobody asked for.

#include <string>
#include <vector>

// The process's exit status after a wrong command line (the usage text on
// standard error).
inline constexpr int kExitWrongCommandLine = 2;

struct CCommandLine {
    // "/started_as_service" anywhere in the command line, even inside a
    // longer argument: the service host is known to wrap it.
    bool serviceMode = false;
    // The argument "/managed": run under the managing application.
    bool managedMode = false;
    // "--apply-parameters FILE".
    bool applyParameters = false;
    std::string parameterFile;
    // "--help": the usage text, nothing else.
    bool help = false;
    // An argument that is none of the switches, or "--apply-parameters"
    // without its file; `error` is the line that says which (for standard
    // error, before the usage text).
    bool malformed = false;
    std::string error;
};

// The arguments without the program name.
CCommandLine ParseCommandLine(const std::vector<std::string>& args);
