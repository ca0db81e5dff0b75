/*
 * Registers the library's English texts under the module name "zqlink" and looks them up by id
 * through the Win32 and MFC resource calls. Texts come back with their %1 markers still in place,
 * for the caller to fill in. ZqlinkResourceScope switches the current MFC resource module for code
 * that loads resources without naming a module.
 */
#include "zqlink/applet/AppletResources.h"

#include "platform/ui/Afx.h"
#include "platform/win32/Module.h"

namespace {

// The library's string table; registered under its module name, so that it
// never becomes the program's current resource module.
const hd::win32::StringResource kStrings[] = {
        {8036, "ZQ410 RAID controller connected via PCI bus and supporting up to two shelves of disk drives."},
        {8296, "Allocation Failed."},
        {8297, "The ZQ410 failed to allocate memory preparing controller %1 for entry into the Nav Tree. "
               "Controller not shown."},
        {8300, "The ZQ410 failed to find system %1. No action taken to disconnect from it."},
        {8301, "ZQ410 Connection Management"},
        {8302, "Connection Failed."},
        {8303, "The ZQ410 failed to open a connection to system %1. "},
        {8304, "The ZQ410 failed to open a connection to system %1 due to a failure to allocate memory."},
        {8305, "ZQ410 Controller Management"},
        {8306, "The ZQ410 failed to get a list of devices from system %1 due to a connection problem."},
        {8307, "The security check failed. This client system is not listed in the agent's known client list, "
               "\"zqclient.ini\"."},
        {8308, "The security check failed. The agent could not find the client's IP address in the Name Service."},
        {8309, "The security check failed. The client attempted a privileged operation without security. The "
               "client and agent may not be compatible. Refer to online help to resolve this issue."},
        {8310, "The security check failed. The client sent an outdated token to the agent. Please upgrade the "
               "client to the latest version."},
        {8311, "The security check failed. This client is not assigned sufficient rights on the remote system "
               "agent to open a Storage page."},
        {8313, "The security check failed. The agent returned \"%1\"."},
};

// Registration is a side effect of constructing this object during static initialisation; nothing
// else refers to it.
const hd::win32::StringTableRegistration kRegistration("zqlink", kStrings);

} // namespace

HINSTANCE ZqlinkResourceHandle() { return hd::win32::ModuleHandleFor("zqlink"); }

FNCString LoadZqlinkString(UINT id)
{
    // LoadStringA cuts a longer text to 1023 characters plus the NUL. It returns 0 for an unknown
    // id, which becomes an empty string here.
    char text[1024] = {};
    if (LoadStringA(ZqlinkResourceHandle(), id, text, sizeof text) <= 0)
        return FNCString();
    return FNCString(text);
}

// The caller's handle is saved in the initialiser, before the body replaces it. Nested scopes
// therefore restore correctly as long as they end in reverse order.
ZqlinkResourceScope::ZqlinkResourceScope() : previous_(AfxGetResourceHandle())
{
    AfxSetResourceHandle(ZqlinkResourceHandle());
}

ZqlinkResourceScope::~ZqlinkResourceScope() { AfxSetResourceHandle(previous_); }
