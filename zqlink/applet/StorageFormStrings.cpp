// The storage form's texts (module "zqlink"): the legend's words and the
// messages of clearing, printing and saving the controller's configuration.
#include "zqlink/applet/StoragePictures.h"

#include "platform/win32/Module.h"

#include <mutex>

namespace {

// Pairs of text id and text, not sorted by id: 8263 stands before 8136. Adjacent literals join
// without a separator, so a continued sentence needs its space at the end of the broken line.
// Messages 8136 and 8164 repeat the same opening sentence and the same closing question, so a
// change of wording belongs in both. The %s in 8247 takes one string when the message is
// formatted; dropping it or adding another placeholder would no longer match that single argument.
const hd::win32::StringResource kStrings[] = {
    {8085, "Good"},
    {8086, "Reconstructing"},
    {8087, "Reduced"},
    {8088, "Failed"},
    {8089, "Spare"},
    {8092, "Removed"},
    {8098, "Write Only"},
    {8115, "Parity Check"},
    {8126, "Available"},
    {8263, "Initialize"},
    {8136, "Clearing the controller configuration will destroy all of the data on any configured virtual disks.\n\n"
           "Are you sure that you want to clear the configuration?"},
    {8164, "Clearing the controller configuration will destroy all of the data on any configured virtual disks.\n\n"
           "WARNING: You must reboot your UNIX system before creating any new virtual disks on this controller.  "
           "The operating system will not be able to access any new virtual disks correctly until the reboot is "
           "performed.\n\nAre you sure that you want to clear the configuration?"},
    {8328, "The ZQ410 failed to clear configuration."},
    {8240, "ERROR: Failed to retrieve Configuration data from remote system!\n\n"
           "Configuration save failed, aborting operation."},
    {8241, "ERROR: Failed to retrieve Config2 data from remote system!\n\n"
           "Configuration save failed, aborting operation."},
    {8243, "The version of the ZQ410 agent you are connected to does not support this operation.  If you wish to "
           "create a backup of your controller configuration, you should either upgrade the ZQ410 agent you are "
           "currently connected to or bring down the agent system and use the standalone RAID Configuration "
           "Utility (XTQ) to create the backup file."},
    {8177, "The controller configuration will be saved to a file that can be used by the ZQ410 RAID Configuration "
           "Utility (XTQ) Restore function.  To restore your configuration in the future, the XTQ requires the "
           "following:\n\n1. The configuration file must be at the same location as the XTQ executable, usually "
           "on the XTQ diskette.\n2. The configuration file name must be no longer than 8 characters and must not "
           "contain any spaces.\n3. The configuration file extension must be no longer than 3 characters and must "
           "not contain any spaces.\n\nYou will now be able to specify the location and name of the file to save "
           "the configuration to.  Press OK to continue."},
    {8188, "The file name you have entered will not be compatible with the standalong RAID Configuration Utility, "
           "or XTQ.  Make sure the name you specify is in the 8.3 naming format (maximum 8 character file name and "
           "3 character extension) and that there are no spaces in the name."},
    {8244, "ERROR: Failed to create specified configuration file!\n\nConfiguration save failed, aborting operation."},
    {8247, "Configuration backup file %s created successfully!\n\n"
           "If you have not done so already, please remember to save this file to your XTQ diskette!"},
};

} // namespace

// Puts the table under the module name "zqlink", the name the form's own resources are registered
// with too. It may be called repeatedly, since the flag below lets the registration run a single
// time.
void RegisterStorageFormStrings()
{
    // With call_once, a thread that arrives during the registration waits until it is finished, so
    // no caller returns before the texts are in place. The table has static storage and outlives
    // the call.
    static std::once_flag once;
    std::call_once(once, [] { hd::win32::RegisterStringTable("zqlink", kStrings); });
}
