// The navigation console.
#include "qelm/NavdeskApp.h"

#include "platform/win32/Module.h"

namespace {
qelm::CNavdeskApp theApp;
}

int main(int argc, char** argv)
{
    hd::win32::SetProgramModuleName("qelm");
    return AfxWinMain(argc, argv);
}
