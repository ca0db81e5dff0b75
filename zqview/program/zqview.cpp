// The applet host.
#include "zqview/ZqviewApp.h"

#include "platform/win32/Module.h"

namespace {
CZqviewApp theApp;
}

int main(int argc, char** argv)
{
    hd::win32::SetProgramModuleName("zqview");
    return AfxWinMain(argc, argv);
}
