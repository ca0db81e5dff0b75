// The string table of the applet core (module "zqlink"); the connection
// texts are in AppletResources.cpp.
#include "platform/win32/Module.h"

namespace {

// Each row pairs an id with its text, in ascending order with gaps. Rows are told apart by id and
// not by text, since several texts recur: "Failed" is both 8091 and 8111, and "Unknown" is 8101,
// 8116 and 8118. A long text is written as adjacent literals that the language joins without
// adding anything, so the blank at the end of a piece, as in 8234, is what keeps two words apart.
const hd::win32::StringResource kStrings[] = {
    {8031, "Velkor Computer Corporation"},
    {8032, "Support for ZQ410 RAID storage devices."},
    {8033, "Storage Page"},
    {8034, "Metrics Page"},
    {8090, "No Device"},
    {8091, "Failed"},
    {8092, "Removed"},
    {8093, "Available"},
    {8094, "Good"},
    {8095, "Read Only"},
    {8096, "Spare"},
    {8097, "Reconstructing"},
    {8098, "Write Only"},
    {8099, "Critical"},
    {8100, "Offline"},
    {8101, "Unknown"},
    {8104, "0"},
    {8105, "1"},
    {8106, "0+1"},
    {8107, "5"},
    {8108, "3/5"},
    {8109, "None"},
    {8110, "JBOD"},
    {8111, "Failed"},
    {8112, "Reduced"},
    {8113, "Good"},
    {8114, "Reconstructing"},
    {8115, "Parity Check"},
    {8116, "Unknown"},
    {8117, "Other"},
    {8118, "Unknown"},
    {8119, "Write Back"},
    {8120, "Write Through"},
    {8234, "The ZQ410 device support failed to create a thread for asynchronous event processing. The applet will "
           "not report asynchronous changes in the GUI."},
    {8235, "The ZQ410 device support failed to initialize its message queue. Exit immediately."},
    {8236, "The ZQ410 device support failed to initialize client connection management. No agent information will "
           "be reported in the GUI."},
    {8237, "The ZQ410 failed to find the Helmdeck framework interface."},
    {8253, "Initializing"},
    {8295, "ZQ410 Controller presentation"},
    {8298, "ZQ410 System Management"},
    {8314, "Interface Failed."},
    {22147, "This controller's software version is not supported.  Upgrade the controller with the latest version "
            "of the controller software.  See the readme.txt file for more information."},
};

// Constructing this object hands the table to the module's strings under "zqlink" as part of
// static initialization, with no call from elsewhere. It has to stay below kStrings, which it
// names.
const hd::win32::StringTableRegistration g_registration("zqlink", kStrings);

} // namespace
