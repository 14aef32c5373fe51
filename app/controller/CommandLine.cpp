/*
 * Walks the arguments once, setting a flag for each recognised switch; anything else marks the
 * line malformed, keeping only the first error while the walk goes on.
 */
#include "app/controller/CommandLine.h"

#include "app/controller/ShellTexts.h"
#include "foundation/TextHelpers.h"

namespace
{

bool HoldsServiceSwitch(const std::string& arg)
{
    return arg.find(ShellTexts::kServiceSwitch) != std::string::npos;
}

void Malformed(CCommandLine& cl, std::string error)
{
    // The first wrong argument is the one named.
    if (!cl.malformed)
        cl.error = std::move(error);
    cl.malformed = true;
}

}  // namespace

CCommandLine ParseCommandLine(const std::vector<std::string>& args)
{
    CCommandLine cl;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Tested before the exact matches, so any argument that holds the switch anywhere counts
        // as service mode, whatever else it is.
        if (HoldsServiceSwitch(a))
            cl.serviceMode = true;
        else if (a == ShellTexts::kManagedSwitch)
            cl.managedMode = true;
        else if (a == ShellTexts::kHelpSwitch)
            cl.help = true;
        else if (a == ShellTexts::kApplyParametersSwitch) {
            // The file is the next argument, consumed by ++i so it is never parsed as a switch; as
            // the last argument the switch makes the line malformed.
            if (i + 1 < args.size()) {
                cl.applyParameters = true;
                cl.parameterFile = args[++i];
                // The file name is searched too, so a wrapped service switch that follows the
                // apply command still sets service mode.
                if (HoldsServiceSwitch(cl.parameterFile))
                    cl.serviceMode = true;
            } else
                Malformed(cl, ShellTexts::kMissingParameterFile);
        } else
            Malformed(cl, FormatText(ShellTexts::kUnknownArgument, a.c_str()));
    }
    return cl;
}
