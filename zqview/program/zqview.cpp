// The applet host.
#include "zqview/ZqviewApp.h"

#include "platform/service/Program.h"
#include "platform/win32/Module.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {
CZqviewApp theApp;
}

int main(int argc, char** argv)
{
    const std::string help = "usage: zqview HOST\n"
            "       zqview -Regserver | -Unregserver | -Embedding\n"
            "\nThe storage window of the ZQ410 controller of HOST (a name or a dotted address).\n"
            "-Regserver enters its OLE class Zq410.Document in the registry, -Unregserver takes it\n"
            "out; the console starts it with -Embedding. Data in $HELMDECK_HOME\n"
            "(else ~/.local/share/helmdeck).\n";
    if (const int answered = hd::program::AnswerHelpOrVersion(argc, argv, "zqview", help); answered >= 0)
        return answered;
    // The switches of its own take one dash (or a slash); two dashes are nobody's.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--", 2) == 0)
            return hd::program::UsageError(help.substr(0, help.find("\n\n") + 1));
    if (const std::string problem = hd::program::DataRootProblem(); !problem.empty()) {
        std::fprintf(stderr, "zqview: %s\n", problem.c_str());
        return 1;
    }
    hd::program::StampOutput(false);
    hd::win32::SetProgramModuleName("zqview");
    return AfxWinMain(argc, argv);
}
