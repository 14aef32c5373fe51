#include "app/controller/CommandLine.h"

#include "app/controller/ShellTexts.h"

CCommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    CCommandLine cl;
    std::string whole;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!whole.empty())
            whole += ' ';
        whole += a;
        if (a == ShellTexts::kManagedSwitch)
            cl.managedMode = true;
        else if (a == ShellTexts::kApplyParametersSwitch) {
            if (i + 1 < args.size()) {
                cl.applyParameters = true;
                cl.parameterFile = args[++i];
                whole += ' ' + cl.parameterFile;
            } else
                cl.malformed = true;
        }
    }
    cl.serviceMode = whole.find(ShellTexts::kServiceSwitch) != std::string::npos;
    return cl;
}
