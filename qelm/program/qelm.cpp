// The navigation console.
#include "qelm/NavdeskApp.h"

#include "platform/service/Program.h"
#include "platform/win32/Module.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {
qelm::CNavdeskApp theApp;
}

int main(int argc, char** argv)
{
    const std::string help = "usage: qelm [-d HOST [SUBSYSTEM]]...\n"
            "\nThe navigation console: every storage subsystem of the network in one tree. Each -d adds\n"
            "HOST (with SUBSYSTEM, or the subsystems its agent reports) unless the tree has it.\n"
            "Started by an automation client it takes -Embedding. Data in $HELMDECK_HOME\n"
            "(else ~/.local/share/helmdeck).\n";
    if (const int answered = hd::program::AnswerHelpOrVersion(argc, argv, "qelm", help); answered >= 0)
        return answered;
    // The switches of its own take one dash (or a slash); two dashes are nobody's.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--", 2) == 0)
            return hd::program::UsageError(help.substr(0, help.find("\n\n") + 1));
    if (const std::string problem = hd::program::DataRootProblem(); !problem.empty()) {
        std::fprintf(stderr, "qelm: %s\n", problem.c_str());
        return 1;
    }
    hd::program::StampOutput(false);
    hd::win32::SetProgramModuleName("qelm");
    return AfxWinMain(argc, argv);
}
