// Every program an operator runs, as the operator meets its command line:
// --help and --version answer, an option it does not know is told its usage
// (exit status 2), and a data root that cannot be used ends the start in one
// line and exit status 1, never in an abort.
#include "testsupport/Programs.h"
#include "testsupport/TestHome.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

struct ProgramCase {
    const char* name;
    const char* path;
    // Command lines that reach the data root.
    std::vector<std::string> starts;
};

const ProgramCase kPrograms[] = {
    {"zqagent", ZQAGENT_PROGRAM, {"", "password </dev/null"}},
    {"spagent", SPAGENT_PROGRAM, {""}},
    {"zqsim", ZQSIM_PROGRAM, {"serve", "status"}},
    {"EventWarden", EVENTWARDEN_PROGRAM, {"-debug", "-install", "-remove", ""}},
    {"pagersim", PAGERSIM_PROGRAM, {""}},
    {"HelmMsnger", HELMMSNGER_PROGRAM, {"-m hello -t someone"}},
    {"hdreg", HDREG_PROGRAM, {"get 'HKLM\\SOFTWARE\\Tavimor\\Helmdeck' Database"}},
    {"oleinvoke", OLEINVOKE_PROGRAM, {"QELM.MGR.1 1"}},
    {"qelm", QELM_PROGRAM, {"", "-d localhost"}},
    {"zqview", ZQVIEW_PROGRAM, {"localhost", "-Embedding"}},
};

// Runs the program with `args` (shell words): its exit status, and what it
// wrote on standard output and on standard error apart.
int RunProgram(const ProgramCase& p, const std::string& args, std::string& out, std::string& err,
        const std::string& environment = {})
{
    const auto errFile = hdtest::TestHome() / (std::string(p.name) + ".err");
    const int status = hdtest::RunCommand(environment + " " + hdtest::ShellQuote(p.path) + " " + args + " 2>" +
                                              hdtest::ShellQuote(errFile.string()),
                                          &out);
    err = hdtest::ReadFile(errFile);
    return status;
}

TEST(OperatorCommands, HelpAndVersionAnswerAndAnUnknownOptionIsToldItsUsage)
{
    for (const ProgramCase& p : kPrograms) {
        std::string out, err;
        EXPECT_EQ(RunProgram(p, "--help", out, err), 0) << p.name << err;
        EXPECT_NE(out.find(p.name), std::string::npos) << p.name << ": " << out;
        EXPECT_EQ(err, "") << p.name;

        EXPECT_EQ(RunProgram(p, "--version", out, err), 0) << p.name << err;
        EXPECT_EQ(out.rfind(std::string(p.name) + " (Helmdeck) ", 0), 0u) << p.name << ": " << out;
        EXPECT_EQ(out.back(), '\n') << p.name;

        EXPECT_EQ(RunProgram(p, "--no-such-option", out, err), 2) << p.name << out << err;
        EXPECT_NE(err.find("usage"), std::string::npos) << p.name << ": " << err;
    }
}

TEST(OperatorCommands, ADataRootThatCannotBeMadeEndsTheStartInOneLine)
{
    // Below a file: no folder can be made there, whoever runs the test.
    const std::string root = "/dev/null/helmdeck";
    setenv("HELMDECK_UNIT_DIR", (hdtest::TestHome() / "units").c_str(), 1);
    for (const ProgramCase& p : kPrograms) {
        for (const std::string& args : p.starts) {
            std::string out, err;
            const int status =
                RunProgram(p, args, out, err, "env HELMDECK_HOME=" + root + " QT_QPA_PLATFORM=offscreen timeout -s KILL 60");
            EXPECT_EQ(status, 1) << p.name << " " << args << "\n" << out << err;
            // One line (with its time when the program stamps its output by then).
            EXPECT_TRUE(std::regex_match(err, std::regex(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )?)" +
                                                         std::string(p.name) + ": cannot use the data root " + root +
                                                         ": Not a directory\n")))
                << p.name << " " << args << ": " << err;
        }
    }
    unsetenv("HELMDECK_UNIT_DIR");
}

} // namespace
