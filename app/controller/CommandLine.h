#pragma once
// The program's command line: the service switch, the managed-mode switch and
// the operator's apply command.

#include <string>
#include <vector>

struct CCommandLine {
    // "/started_as_service" anywhere in the command line, even inside a
    // longer argument: the service host is known to wrap it.
    bool serviceMode = false;
    // The argument "/managed": run under the managing application.
    bool managedMode = false;
    // "--apply-parameters FILE".
    bool applyParameters = false;
    std::string parameterFile;
    // "--apply-parameters" without its file.
    bool malformed = false;
};

// The arguments without the program name.
CCommandLine ParseCommandLine(const std::vector<std::string>& args);
