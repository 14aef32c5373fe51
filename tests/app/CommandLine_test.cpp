/*
 * Table test of ParseCommandLine: each row gives the arguments and every expected field, including
 * the exact error text. The rows show that the service switch is found inside a longer argument,
 * that the word after --apply-parameters is the file even when it looks like a switch, and that
 * switches are case-sensitive.
 */
#include "app/controller/CommandLine.h"

#include <gtest/gtest.h>

namespace apptest
{
namespace
{

// One row; its name also names the generated test, so it must be unique and made only of letters,
// digits and underscores.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> args;
    bool service;
    bool managed;
    bool apply;
    std::string file;
    bool help;
    std::string error;  // "" when the command line is well-formed
};

// gtest prints a failing parameter with this; only the name is printed, not the row's fields.
void PrintTo(const CommandLineCase& c, std::ostream* os)
{
    *os << c.name;
}

class CommandLineTable : public ::testing::TestWithParam<CommandLineCase>
{
};

TEST_P(CommandLineTable, ReadsTheSwitchesAndRefusesAnythingElse)
{
    const CommandLineCase& c = GetParam();
    // Switches read before the first unknown argument stay set: in TheFirstWrongArgumentIsNamed
    // the service flag is true while only "-h" is named, not "extra".
    CCommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.serviceMode, c.service);
    EXPECT_EQ(cl.managedMode, c.managed);
    EXPECT_EQ(cl.applyParameters, c.apply);
    EXPECT_EQ(cl.parameterFile, c.file);
    EXPECT_EQ(cl.help, c.help);
    // malformed must agree with a non-empty error, and an empty argument counts as unknown.
    EXPECT_EQ(cl.malformed, !c.error.empty());
    EXPECT_EQ(cl.error, c.error);
}

// ApplyWithoutItsFile leaves applyParameters false: a switch that is missing its file sets only
// the error.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTable,
    ::testing::Values(
        CommandLineCase{"Nothing", {}, false, false, false, "", false, ""},
        CommandLineCase{"Service", {"/started_as_service"}, true, false, false, "", false, ""},
        CommandLineCase{"ServiceInsideALongerArgument", {"x/started_as_servicex"}, true, false, false, "", false, ""},
        CommandLineCase{"ServiceAndManaged", {"/managed", "/started_as_service"}, true, true, false, "", false, ""},
        CommandLineCase{"Apply", {"--apply-parameters", "reply.txt"}, false, false, true, "reply.txt", false, ""},
        // The file may look like a switch: it is the file.
        CommandLineCase{
            "ApplyAFileNamedLikeASwitch", {"--apply-parameters", "--help"}, false, false, true, "--help", false, ""},
        CommandLineCase{"Help", {"--help"}, false, false, false, "", true, ""},
        CommandLineCase{"ApplyWithoutItsFile",
                        {"--apply-parameters"},
                        false,
                        false,
                        false,
                        "",
                        false,
                        "zentrax: --apply-parameters needs the FILE of a parameter reply\n"},
        // A typo of the service switch must not start a windowed server.
        CommandLineCase{"MisspeltServiceSwitch",
                        {"/started_as_servce"},
                        false,
                        false,
                        false,
                        "",
                        false,
                        "zentrax: unknown argument \"/started_as_servce\"\n"},
        CommandLineCase{"SwitchesAreCaseSensitive",
                        {"/MANAGED"},
                        false,
                        false,
                        false,
                        "",
                        false,
                        "zentrax: unknown argument \"/MANAGED\"\n"},
        CommandLineCase{"TheFirstWrongArgumentIsNamed",
                        {"/started_as_service", "-h", "extra"},
                        true,
                        false,
                        false,
                        "",
                        false,
                        "zentrax: unknown argument \"-h\"\n"},
        CommandLineCase{"AnEmptyArgument", {""}, false, false, false, "", false, "zentrax: unknown argument \"\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apptest
