// The applet host.
#include "zqview/ZqviewApp.h"

#include "platform/service/Program.h"
#include "platform/win32/Module.h"

#include <string>

namespace {
// The framework finds this object through its base constructor, so it must exist before AfxWinMain
// runs.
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
    // A result of 0 or more is the exit code of a run that ends here; a negative one lets the
    // window program go on.
    if (const int ended = hd::program::StartWindowProgram(argc, argv, "zqview", help); ended >= 0)
        return ended;
    hd::win32::SetProgramModuleName("zqview");
    return AfxWinMain(argc, argv);
}
