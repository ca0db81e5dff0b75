// The navigation console.
#include "qelm/NavdeskApp.h"

#include "platform/service/Program.h"
#include "platform/win32/Module.h"

#include <string>

namespace {
// Constructed before main runs; AfxWinMain works on this application object, so it must exist by
// then.
qelm::CNavdeskApp theApp;
}

int main(int argc, char** argv)
{
    const std::string help = "usage: qelm [-d HOST [SUBSYSTEM]]...\n"
            "\nThe navigation console: every storage subsystem of the network in one tree. Each -d adds\n"
            "HOST (with SUBSYSTEM, or the subsystems its agent reports) unless the tree has it.\n"
            "Started by an automation client it takes -Embedding. Data in $HELMDECK_HOME\n"
            "(else ~/.local/share/helmdeck).\n";
    // A result of zero or more is an exit code and ends the program here; a negative one means
    // that the console should start.
    if (const int ended = hd::program::StartWindowProgram(argc, argv, "qelm", help); ended >= 0)
        return ended;
    hd::win32::SetProgramModuleName("qelm");
    return AfxWinMain(argc, argv);
}
